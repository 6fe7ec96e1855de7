// The training pipeline. Two rendering passes over the same seeded samples:
// the first gathers class means and the within-class scatter of the features,
// the second, after the projection is fixed, the class covariances in the
// projected space. Nothing depends on how the classes are spread over workers:
// every class writes its own slots, and the scatter is summed per lane (a fixed
// set of classes) and the lanes in lane order.
#include "train.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "glyph.h"
#include "mark_pairs.h"
#include "parallel.h"
#include "progress.h"
#include "refine.h"
#include "samples.h"

namespace mojird::train {

using tools::Progress;
using tools::RunUnits;
using tools::SharedBuffer;
using tools::SharedProgress;
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
// One sample per row, rows contiguous.
using SampleMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

constexpr int kLanes = 64;              // fixed, so sums do not depend on the worker count
constexpr int kCalibrationSamples = 8;  // projected samples per class kept for the distance scale
constexpr uint16_t kPlaceholderCode = 0x3000;
constexpr double kMeanLimit = 30000.0;  // largest |class mean| allowed, int16 units
constexpr double kPlaceholderValue = 32000.0;
constexpr double kFineScale = 1.0 / 16384.0;  // 2^-14 of the fine distance
constexpr double kReportScale = 0.33333334;   // the library's factor on every fine distance
// The margin channel: the last dimension is left out of the projection, so every
// input projects to 0 there; base class means get a common value M in it and
// second-set means keep 0. Every base distance then carries M^2 more than any
// second-set distance, which sets the margin by which a second-set class must
// be nearer to take a base class's place.
constexpr int kMarginDim = kProjectedDimCount - 1;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rows chosen for training: present rows, restricted to config.onlyCodes when set.
std::vector<ClassRow> SelectRows(const std::vector<ClassRow>& rows, const TrainConfig& config) {
  std::vector<ClassRow> selected = rows;
  if (config.onlyCodes.empty()) return selected;
  for (ClassRow& row : selected)
    if (row.present && std::find(config.onlyCodes.begin(), config.onlyCodes.end(), row.code) ==
                           config.onlyCodes.end())
      row.present = false;
  return selected;
}

bool Boosted(const ClassRow& row, ClassSet set, const TrainConfig& config,
             const std::vector<uint16_t>& identical) {
  return set == ClassSet::kBase && NeedsMoreSamples(row.code, identical, config.boostSymbols);
}

// Per base class, the faces with a 1990 JIS form of its character; none asked: empty.
using Jis90Table = std::vector<std::vector<bool>>;

const std::vector<bool>& Jis90FacesOf(const Jis90Table& table, ClassSet set, int index) {
  static const std::vector<bool> none;
  return set == ClassSet::kBase && index < int(table.size()) ? table[index] : none;
}

Jis90Table FindJis90Forms(const std::vector<ClassRow>& rows,
                          const std::vector<tools::FontFace>& faces, const TrainConfig& config) {
  Jis90Table table(rows.size());
  if (config.jis90Variants == 0) return table;
  for (size_t f = 0; f < faces.size(); ++f) {
    tools::GlyphRenderer renderer;
    std::string error;
    if (!renderer.Open(faces[f], &error)) continue;  // the rendering passes skip it too
    for (size_t c = 0; c < rows.size(); ++c) {
      if (!rows[c].present || rows[c].direction == Direction::kVertical) continue;
      if (renderer.ChooseForm(rows[c].code, "jp90").glyph == 0) continue;
      table[c].resize(faces.size(), false);
      table[c][f] = true;
    }
  }
  return table;
}

uint64_t PlannedSamples(const std::vector<ClassRow>& rows, ClassSet set, const TrainConfig& config,
                        int faceCount, const std::vector<uint16_t>& identical,
                        const Jis90Table& jis90) {
  uint64_t total = 0;
  for (size_t c = 0; c < rows.size(); ++c)
    total +=
        PlanClassSamples(rows[c], set, config, faceCount, Boosted(rows[c], set, config, identical),
                         Jis90FacesOf(jis90, set, int(c)))
            .size();
  return total;
}

// All samples of one class as rows of X: the regular ones, the extra ones of
// need behind them, and the other forms (1990, slashed) last; *regular of them
// regular, *own of the character's own form. Shape counts go to shapes when given.
int RenderClass(SampleRenderer& renderer, ClassSet set, int index, const ClassRow& row,
                const TrainConfig& config, int faceCount, const std::vector<uint16_t>& identical,
                const Jis90Table& jis90, SampleMatrix* X, int* regular, int* own, int64_t* shapes,
                SharedProgress* progress) {
  const std::vector<PlannedSample> plan =
      PlanClassSamples(row, set, config, faceCount, Boosted(row, set, config, identical),
                       Jis90FacesOf(jis90, set, index));
  X->resize(Eigen::Index(plan.size()), kFeatureCount);
  int n = 0;
  float features[kFeatureCount];
  for (int group = 0; group < 3; ++group) {
    for (const PlannedSample& sample : plan) {
      if ((sample.jis90 || sample.slashed ? 2 : sample.scan ? 1 : 0) != group) continue;
      int shape = -1;
      if (renderer.Features(set, index, sample, features, &shape)) {
        for (int j = 0; j < kFeatureCount; ++j) (*X)(n, j) = features[j];
        if (shapes != nullptr && shape >= 0 && shape < 3) ++shapes[shape];
        ++n;
      }
    }
    if (group == 0) *regular = n;
    if (group == 1) *own = n;
  }
  progress->items.fetch_add(plan.size());
  X->conservativeResize(n, kFeatureCount);
  return n;
}

// The class mean: of the regular samples unless the extra ones count too, so
// that the extra samples of need and the 1990 forms widen a class without
// moving its centre.
template <typename Matrix>
VectorXd ClassMean(const Matrix& X, int regular, int own, const TrainConfig& config) {
  const Eigen::Index rows =
      config.extraInMeans || regular == 0 ? (own > 0 ? own : X.rows()) : regular;
  return X.topRows(rows).colwise().mean().transpose();
}

// Shared results of the first pass.
struct FirstPass {
  SharedBuffer counts;   // int64 per class: base, then second set, then user classes
  SharedBuffer means;    // double [class][kFeatureCount], same order
  SharedBuffer scatter;  // double [lane][kFeatureCount][kFeatureCount], lower triangle
  SharedBuffer shapes;   // int64 [3]: base samples by shape (summed per lane, then lanes)
};

// Shared results of the second pass, per base class.
struct SecondPassSlot {
  double mean[kProjectedDimCount];
  double values[kProjectedDimCount];     // eigenvalues, descending
  double ownValues[kProjectedDimCount];  // the same without the 1990 forms, for d
  double vectors[kEigenvectorCount][kProjectedDimCount];
  float calibration[kCalibrationSamples][kProjectedDimCount];
  int32_t calibrationCount;
  int32_t count;
  int32_t stored;  // samples of the class's own forms kept for the refinement
};

int16_t RoundToInt16(double v) {
  return static_cast<int16_t>(std::lround(std::max(-32767.0, std::min(32767.0, v))));
}

// Projection as the library forms it: double sums in increasing feature order,
// stored in single precision.
void ProjectLikeLibrary(const std::vector<float>& matrix, const double* features, double* out) {
  for (int i = 0; i < kProjectedDimCount; ++i) {
    double sum = 0.0;
    const float* row = &matrix[size_t(i) * kFeatureCount];
    for (int j = 0; j < kFeatureCount; ++j) sum += double(row[j]) * features[j];
    out[i] = float(sum);
  }
}

std::string CodeName(uint16_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", unsigned(code));
  return text;
}

// Between-class scatter with every pair of classes weighted by how easily they
// are confused (approximate pairwise accuracy criterion): w(D) = erf(D / 2 sqrt 2) / (2 D^2)
// of their Mahalanobis distance D, so near pairs steer the directions rather
// than the far ones that any projection keeps apart. As a Laplacian: M' (Diag - W) M.
MatrixXd PairWeightedBetween(const double* featureMeans, const int64_t* counts, int slots,
                             const MatrixXd& within) {
  std::vector<int> classes;
  for (int slot = 0; slot < slots; ++slot)
    if (counts[slot] > 0) classes.push_back(slot);
  const Eigen::Index n = Eigen::Index(classes.size());
  MatrixXd means(n, kFeatureCount);
  for (Eigen::Index i = 0; i < n; ++i)
    means.row(i) =
        Eigen::Map<const VectorXd>(featureMeans + size_t(classes[i]) * kFeatureCount, kFeatureCount)
            .transpose();
  // Whitened means: rows of M L^-T with within = L L'.
  const Eigen::LLT<MatrixXd> cholesky(within);
  const MatrixXd whitened = cholesky.matrixL().solve(means.transpose()).transpose();
  const MatrixXd gram = whitened * whitened.transpose();
  MatrixXd laplacian(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    double degree = 0.0;
    for (Eigen::Index j = 0; j < n; ++j) {
      if (i == j) continue;
      const double d2 = std::max(gram(i, i) + gram(j, j) - 2.0 * gram(i, j), 1e-12);
      const double w = std::erf(std::sqrt(d2) / (2.0 * std::sqrt(2.0))) / (2.0 * d2);
      laplacian(i, j) = -w;
      degree += w;
    }
    laplacian(i, i) = degree;
  }
  return means.transpose() * laplacian * means / (double(n) * double(n));
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t i = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
  return values[i];
}

// What the stages share.
struct Run {
  const TrainInputs& inputs;
  const TrainConfig& config;
  Dictionary* dictionary;
  TrainReport* report;
  int faceCount = 0;
  std::vector<ClassRow> baseRows, secondRows, userRows;
  Jis90Table jis90;  // per base class
  int userCount = 0;
  uint64_t plannedSecondPass = 0;  // base samples of the second pass, the 1990 forms too
  int totalClasses = 0;            // base, second set and user classes, in this order of slots
  uint64_t plannedBase = 0, plannedOther = 0;
  int scatterLanes = kLanes;
  FirstPass first;
  std::vector<bool> baseTrained, secondTrained;
  int64_t baseTotal = 0;
  MatrixXd within;  // pooled within-class covariance of the features
  MatrixXd pooled;  // the same in the projected space
  bool marginChannel = false;
  SharedBuffer slots;  // SecondPassSlot per base class
  double d = 0.0;
  // The refinement's projected samples, class by class from refineStart, and
  // the per-class constant it found, in unscaled distance units.
  SharedBuffer refineSamples;
  std::vector<int64_t> refineStart;
  std::vector<double> bias;

  Run(const TrainInputs& in, Dictionary* dict, TrainReport* rep)
      : inputs(in), config(in.config), dictionary(dict), report(rep) {}
  const ClassRow& RowOf(int slot) const {
    if (slot < kClassCount) return baseRows[slot];
    if (slot < kClassCount + kSecondClassCount) return secondRows[slot - kClassCount];
    return userRows[slot - kClassCount - kSecondClassCount];
  }
  const int64_t* Counts() const { return first.counts.as<int64_t>(); }
  const double* FeatureMeans() const { return first.means.as<double>(); }
  SecondPassSlot* Slots() const { return slots.as<SecondPassSlot>(); }
};

// The scatter of the differences of a list of one-mark pairs (both trained
// base classes), scaled to weight x the trace of between and added to it, so
// the directions that hold the small marks apart are kept.
void AddMarkPairs(const Run& run, const std::vector<std::pair<uint16_t, uint16_t>>& list,
                  double weight, MatrixXd* between) {
  std::map<uint16_t, int> slotOf;
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseRows[c].present && run.Counts()[c] > 0) slotOf[run.baseRows[c].code] = c;
  MatrixXd pairs = MatrixXd::Zero(kFeatureCount, kFeatureCount);
  int count = 0;
  for (const auto& [a, b] : list) {
    const auto ia = slotOf.find(a), ib = slotOf.find(b);
    if (ia == slotOf.end() || ib == slotOf.end()) continue;
    const VectorXd d = Eigen::Map<const VectorXd>(
                           run.FeatureMeans() + size_t(ia->second) * kFeatureCount, kFeatureCount) -
                       Eigen::Map<const VectorXd>(
                           run.FeatureMeans() + size_t(ib->second) * kFeatureCount, kFeatureCount);
    pairs += d * d.transpose();
    ++count;
  }
  if (count == 0 || pairs.trace() <= 0.0) return;
  *between += (weight * between->trace() / pairs.trace()) * pairs;
}

// First pass: class means and within-class scatter of the features.
bool RunFirstPass(Run& run, std::string* error) {
  const TrainConfig& config = run.config;
  FirstPass& first = run.first;
  first.counts = SharedBuffer(sizeof(int64_t) * run.totalClasses);
  first.means = SharedBuffer(sizeof(double) * size_t(run.totalClasses) * kFeatureCount);
  // Lanes 0..63 of the base set, 64..127 of the second set (only when it joins the projection).
  run.scatterLanes = config.projectionOverSecondSet ? 2 * kLanes : kLanes;
  first.scatter =
      SharedBuffer(sizeof(double) * size_t(run.scatterLanes) * kFeatureCount * kFeatureCount);
  first.shapes = SharedBuffer(sizeof(int64_t) * kLanes * 3);
  if (!first.counts.ok() || !first.means.ok() || !first.scatter.ok() || !first.shapes.ok()) {
    *error = "cannot map the shared memory of the first pass";
    return false;
  }
  Progress progress("rendering, pass 1", run.plannedBase + run.plannedOther, run.inputs.quiet);
  // Units 0..63: base lanes; 64..127: second-set lanes; 128: the user classes.
  const size_t units = 2 * kLanes + (run.userCount > 0 ? 1 : 0);
  auto task = [&](size_t unit, SharedProgress* shared) {
    SampleRenderer renderer(run.inputs.faces, config.augment, config.seed);
    renderer.PlainSymbols(config.plainSymbols != 0);
    renderer.SmallScanShare(config.smallSize, config.smallScanShare);
    SampleMatrix X;
    int64_t* counts = first.counts.as<int64_t>();
    double* means = first.means.as<double>();
    auto classTask = [&](int slot, ClassSet set, int index, int64_t* shapes) {
      const ClassRow& row = run.RowOf(slot);
      if (!row.present) return 0;
      int regular = 0, own = 0;
      // The 1990 forms stay out of the projection, which so keeps separating
      // every class as before; they join the class covariances of the second pass.
      const int n = RenderClass(renderer, set, index, row, config, run.faceCount,
                                run.inputs.identicalCodes, {}, &X, &regular, &own, shapes, shared);
      counts[slot] = n;
      if (n == 0) return 0;
      const VectorXd mean = ClassMean(X, regular, own, config);
      std::memcpy(means + size_t(slot) * kFeatureCount, mean.data(),
                  sizeof(double) * kFeatureCount);
      return n;
    };
    auto addScatter = [&](int slot, size_t lane) {
      Eigen::Map<MatrixXd> scatter(
          first.scatter.as<double>() + lane * kFeatureCount * kFeatureCount, kFeatureCount,
          kFeatureCount);
      const Eigen::Map<const VectorXd> mean(means + size_t(slot) * kFeatureCount, kFeatureCount);
      const SampleMatrix centred = X.rowwise() - mean.transpose();
      scatter.selfadjointView<Eigen::Lower>().rankUpdate(centred.transpose());
    };
    if (unit < size_t(kLanes)) {
      int64_t* shapes = first.shapes.as<int64_t>() + unit * 3;
      for (int c = int(unit); c < kClassCount; c += kLanes)
        if (classTask(c, ClassSet::kBase, c, shapes) > 0) addScatter(c, unit);
    } else if (unit < size_t(2 * kLanes)) {
      for (int c = int(unit) - kLanes; c < kSecondClassCount; c += kLanes)
        if (classTask(kClassCount + c, ClassSet::kSecond, c, nullptr) > 0 &&
            config.projectionOverSecondSet)
          addScatter(kClassCount + c, unit);
    } else {
      for (int u = 0; u < run.userCount; ++u)
        classTask(kClassCount + kSecondClassCount + u, ClassSet::kSecond, kSecondClassCount + u,
                  nullptr);
    }
    return true;
  };
  auto poll = [&](const SharedProgress& shared) { progress.Update(shared.items.load()); };
  if (!RunUnits(config.jobs, units, task, poll, error)) return false;
  progress.Finish();
  return true;
}

// Which classes got samples, and the sample counts of the report.
bool CountSamples(Run& run, std::string* error) {
  TrainReport* report = run.report;
  const int64_t* counts = run.Counts();
  run.baseTrained.assign(kClassCount, false);
  run.secondTrained.assign(kSecondClassCount, false);
  for (int c = 0; c < kClassCount; ++c) {
    run.baseTrained[c] = counts[c] > 0;
    run.baseTotal += counts[c];
    report->baseTrained += run.baseTrained[c];
    if (run.baseRows[c].present && !run.baseTrained[c])
      report->untrainedCodes.push_back(run.baseRows[c].code);
  }
  for (int c = 0; c < kSecondClassCount; ++c) {
    run.secondTrained[c] = counts[kClassCount + c] > 0;
    report->secondSamples += counts[kClassCount + c];
    report->secondTrained += run.secondTrained[c];
    if (run.secondRows[c].present && !run.secondTrained[c])
      report->untrainedCodes.push_back(run.secondRows[c].code);
  }
  for (int u = 0; u < run.userCount; ++u) {
    if (counts[kClassCount + kSecondClassCount + u] == 0) {
      *error = "no font renders the user class " + CodeName(run.userRows[u].code);
      return false;
    }
    ++report->userTrained;
  }
  report->baseSamples = uint64_t(run.baseTotal);
  report->skippedSamples =
      run.plannedBase + run.plannedOther - report->baseSamples - report->secondSamples;
  for (int lane = 0; lane < kLanes; ++lane)
    for (int s = 0; s < 3; ++s)
      report->shapeCounts[s] += uint64_t(run.first.shapes.as<int64_t>()[lane * 3 + s]);
  if (report->baseTrained < 2) {
    *error = "fewer than two base classes could be rendered";
    return false;
  }
  return true;
}

// The projection: discriminant directions (or principal components) in
// decreasing power, scaled to the target spread.
bool FitProjection(Run& run, std::string* error) {
  const TrainConfig& config = run.config;
  TrainReport* report = run.report;
  const int64_t* counts = run.Counts();
  const double* featureMeans = run.FeatureMeans();
  // The classes the projection separates: the base set, and the second set when asked.
  const int projectionSlots =
      config.projectionOverSecondSet ? kClassCount + kSecondClassCount : kClassCount;
  int64_t scatterSamples = 0;
  int projectionClasses = 0;
  for (int slot = 0; slot < projectionSlots; ++slot) {
    scatterSamples += counts[slot];
    projectionClasses += counts[slot] > 0;
  }
  MatrixXd& within = run.within;
  within = MatrixXd::Zero(kFeatureCount, kFeatureCount);
  for (int lane = 0; lane < run.scatterLanes; ++lane)
    within += Eigen::Map<const MatrixXd>(
        run.first.scatter.as<double>() + size_t(lane) * kFeatureCount * kFeatureCount,
        kFeatureCount, kFeatureCount);
  within = within.selfadjointView<Eigen::Lower>();
  within /= double(scatterSamples);
  VectorXd grand = VectorXd::Zero(kFeatureCount);
  for (int slot = 0; slot < projectionSlots; ++slot)
    if (counts[slot] > 0)
      grand +=
          Eigen::Map<const VectorXd>(featureMeans + size_t(slot) * kFeatureCount, kFeatureCount);
  grand /= double(projectionClasses);
  MatrixXd between = MatrixXd::Zero(kFeatureCount, kFeatureCount);
  for (int slot = 0; slot < projectionSlots; ++slot) {
    if (counts[slot] == 0) continue;
    const VectorXd d =
        Eigen::Map<const VectorXd>(featureMeans + size_t(slot) * kFeatureCount, kFeatureCount) -
        grand;
    between.selfadjointView<Eigen::Lower>().rankUpdate(d);
  }
  between = between.selfadjointView<Eigen::Lower>();
  between /= double(projectionClasses);

  const double meanVariance = within.trace() / kFeatureCount;
  MatrixXd regularised = within;
  regularised.diagonal().array() += config.ridge * meanVariance;
  if (config.projection == ProjectionKind::kWeightedLda)
    between = PairWeightedBetween(featureMeans, counts, projectionSlots, regularised);
  if (config.pairWeight > 0.0) AddMarkPairs(run, OneMarkPairs(), config.pairWeight, &between);
  if (config.ringWeight > 0.0)
    AddMarkPairs(run, DakutenHandakutenPairs(), config.ringWeight, &between);
  MatrixXd directions(kFeatureCount, kProjectedDimCount);  // columns: unit within-class spread
  report->power.clear();
  if (config.projection != ProjectionKind::kPca) {
    Eigen::GeneralizedSelfAdjointEigenSolver<MatrixXd> solver(between, regularised);
    if (solver.info() != Eigen::Success) {
      *error = "the discriminant analysis did not converge";
      return false;
    }
    for (int i = 0; i < kProjectedDimCount; ++i) {
      directions.col(i) = solver.eigenvectors().col(kFeatureCount - 1 - i);
      report->power.push_back(solver.eigenvalues()(kFeatureCount - 1 - i));
    }
  } else {
    const MatrixXd total = within + between;
    Eigen::SelfAdjointEigenSolver<MatrixXd> solver(total);
    if (solver.info() != Eigen::Success) {
      *error = "the principal component analysis did not converge";
      return false;
    }
    for (int i = 0; i < kProjectedDimCount; ++i) {
      directions.col(i) = solver.eigenvectors().col(kFeatureCount - 1 - i);
      report->power.push_back(solver.eigenvalues()(kFeatureCount - 1 - i));
    }
    // One common factor keeps PCA's geometry: unit mean within-class variance.
    const double spread =
        (directions.transpose() * within * directions).trace() / kProjectedDimCount;
    directions /= std::sqrt(spread);
  }
  // A fixed sign per direction: its largest component positive.
  for (int i = 0; i < kProjectedDimCount; ++i) {
    Eigen::Index at = 0;
    directions.col(i).cwiseAbs().maxCoeff(&at);
    if (directions(at, i) < 0.0) directions.col(i) = -directions.col(i);
  }
  run.marginChannel = config.secondSetMargin > 0.0;
  if (run.marginChannel) directions.col(kMarginDim).setZero();
  // Scale: the target spread, unless a class mean would come near the int16 limit.
  double largest = 0.0;
  for (int slot = 0; slot < run.totalClasses; ++slot) {
    if (counts[slot] == 0) continue;
    const VectorXd y =
        directions.transpose() *
        Eigen::Map<const VectorXd>(featureMeans + size_t(slot) * kFeatureCount, kFeatureCount);
    largest = std::max(largest, y.cwiseAbs().maxCoeff());
  }
  const double scale = std::min(config.withinSpread, kMeanLimit / std::max(largest, 1e-9));
  report->scale = scale;
  report->largestMean = largest * scale;
  for (int i = 0; i < kProjectedDimCount; ++i)
    for (int j = 0; j < kFeatureCount; ++j)
      run.dictionary->projection[size_t(i) * kFeatureCount + j] = float(scale * directions(j, i));
  MatrixXd projection(kProjectedDimCount, kFeatureCount);
  for (int i = 0; i < kProjectedDimCount; ++i)
    for (int j = 0; j < kFeatureCount; ++j)
      projection(i, j) = run.dictionary->projection[size_t(i) * kFeatureCount + j];
  run.pooled = projection * within * projection.transpose();
  return true;
}

// Second pass: class means and covariances in the projected space, shrunk
// towards the pooled one, and their eigen-decompositions.
bool RunSecondPass(Run& run, std::string* error) {
  const TrainConfig& config = run.config;
  run.slots = SharedBuffer(sizeof(SecondPassSlot) * kClassCount);
  if (!run.slots.ok()) {
    *error = "cannot map the shared memory of the second pass";
    return false;
  }
  {
    Progress progress("rendering, pass 2", run.plannedSecondPass, run.inputs.quiet);
    auto task = [&](size_t lane, SharedProgress* shared) {
      SampleRenderer renderer(run.inputs.faces, config.augment, config.seed);
      renderer.PlainSymbols(config.plainSymbols != 0);
      renderer.SmallScanShare(config.smallSize, config.smallScanShare);
      SampleMatrix X;
      for (int c = int(lane); c < kClassCount; c += kLanes) {
        if (!run.baseTrained[c]) continue;
        int regular = 0, own = 0;
        const int n =
            RenderClass(renderer, ClassSet::kBase, c, run.baseRows[c], config, run.faceCount,
                        run.inputs.identicalCodes, run.jis90, &X, &regular, &own, nullptr, shared);
        SecondPassSlot& slot = run.Slots()[c];
        slot.count = n;
        if (n == 0) continue;
        SampleMatrix Y(n, kProjectedDimCount);
        for (int s = 0; s < n; ++s)
          ProjectLikeLibrary(run.dictionary->projection, X.row(s).data(), Y.row(s).data());
        if (run.refineSamples.size() > 0) {
          // The 1990 and slashed forms stay out: they widen a class, not move it.
          float* kept =
              run.refineSamples.as<float>() + size_t(run.refineStart[c]) * kProjectedDimCount;
          // The extra samples of need (scan-model ones at small sizes) only
          // when asked: like the mean, the refinement follows the regular ones.
          const int keptCount = config.refineExtras || regular == 0 ? own : regular;
          for (int s = 0; s < keptCount; ++s)
            for (int j = 0; j < kProjectedDimCount; ++j)
              kept[size_t(s) * kProjectedDimCount + j] = float(Y(s, j));
          slot.stored = keptCount;
        }
        const VectorXd mean = ClassMean(Y, regular, own, config);
        const SampleMatrix centred = Y.rowwise() - mean.transpose();
        MatrixXd covariance = (centred.transpose() * centred) / double(n);
        covariance = (1.0 - config.shrink) * covariance + config.shrink * run.pooled;
        Eigen::SelfAdjointEigenSolver<MatrixXd> solver(covariance);
        for (int k = 0; k < kProjectedDimCount; ++k) {
          slot.mean[k] = mean(k);
          slot.values[k] = solver.eigenvalues()(kProjectedDimCount - 1 - k);
        }
        for (int k = 0; k < kEigenvectorCount; ++k)
          for (int j = 0; j < kProjectedDimCount; ++j)
            slot.vectors[k][j] = solver.eigenvectors()(j, kProjectedDimCount - 1 - k);
        // d and the calibration samples come from the class's own forms, as
        // without the 1990 ones, so that the other classes keep their distances.
        std::copy(slot.values, slot.values + kProjectedDimCount, slot.ownValues);
        if (own < n && own > 0) {
          const MatrixXd ownCovariance =
              (1.0 - config.shrink) * (centred.topRows(own).transpose() * centred.topRows(own)) /
                  double(own) +
              config.shrink * run.pooled;
          Eigen::SelfAdjointEigenSolver<MatrixXd> ownSolver(ownCovariance, Eigen::EigenvaluesOnly);
          for (int k = 0; k < kProjectedDimCount; ++k)
            slot.ownValues[k] = ownSolver.eigenvalues()(kProjectedDimCount - 1 - k);
        }
        slot.calibrationCount = std::min(own, kCalibrationSamples);
        for (int s = 0; s < slot.calibrationCount; ++s) {
          const int row = int((int64_t(s) * own) / slot.calibrationCount);
          for (int j = 0; j < kProjectedDimCount; ++j) slot.calibration[s][j] = float(Y(row, j));
        }
      }
      return true;
    };
    auto poll = [&](const SharedProgress& shared) { progress.Update(shared.items.load()); };
    if (!RunUnits(config.jobs, kLanes, task, poll, error)) return false;
    progress.Finish();
  }
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseTrained[c] && !run.jis90[c].empty())
      run.report->jis90Samples += uint64_t(run.Slots()[c].count - run.Counts()[c]);
  return true;
}

// Class means in int16, untrained classes far from every trained one; codes.
void SetMeansAndCodes(Run& run) {
  const SecondPassSlot* slot = run.Slots();
  Dictionary* dictionary = run.dictionary;
  const int64_t* counts = run.Counts();
  const double* featureMeans = run.FeatureMeans();
  const int userCount = run.userCount;
  // Class means; untrained classes far from every trained one.
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseTrained[c])
      for (int j = 0; j < kProjectedDimCount; ++j)
        dictionary->classMeans[size_t(c) * kProjectedDimCount + j] = RoundToInt16(slot[c].mean[j]);
  std::vector<double> secondProjected(size_t(kSecondClassCount + userCount) * kProjectedDimCount);
  for (int c = 0; c < kSecondClassCount + userCount; ++c) {
    if (counts[kClassCount + c] == 0) continue;
    ProjectLikeLibrary(dictionary->projection,
                       featureMeans + size_t(kClassCount + c) * kFeatureCount,
                       &secondProjected[size_t(c) * kProjectedDimCount]);
  }
  std::vector<double> far(kProjectedDimCount);
  for (int j = 0; j < kProjectedDimCount; ++j) {
    double lo = 0.0, hi = 0.0;
    for (int c = 0; c < kClassCount; ++c)
      if (run.baseTrained[c]) {
        lo = std::min(lo, slot[c].mean[j]);
        hi = std::max(hi, slot[c].mean[j]);
      }
    far[j] = (kPlaceholderValue - hi) >= (lo + kPlaceholderValue) ? kPlaceholderValue
                                                                  : -kPlaceholderValue;
  }
  for (int c = 0; c < kClassCount; ++c)
    if (!run.baseTrained[c])
      for (int j = 0; j < kProjectedDimCount; ++j)
        dictionary->classMeans[size_t(c) * kProjectedDimCount + j] = RoundToInt16(far[j]);
  for (int c = 0; c < kSecondClassCount; ++c)
    for (int j = 0; j < kProjectedDimCount; ++j)
      dictionary->secondMeans[size_t(c) * kProjectedDimCount + j] = RoundToInt16(
          run.secondTrained[c] ? secondProjected[size_t(c) * kProjectedDimCount + j] : far[j]);
  for (int u = 0; u < userCount; ++u) {
    dictionary->userCodes.push_back(run.userRows[u].code);
    for (int j = 0; j < kProjectedDimCount; ++j)
      dictionary->userMeans.push_back(
          RoundToInt16(secondProjected[size_t(kSecondClassCount + u) * kProjectedDimCount + j]));
  }
  for (int c = 0; c < kClassCount; ++c)
    dictionary->classCodes[c] =
        run.inputs.table.base[c].present ? run.inputs.table.base[c].code : kPlaceholderCode;
  for (int c = 0; c < kSecondClassCount; ++c)
    dictionary->secondCodes[c] =
        run.inputs.table.second[c].present ? run.inputs.table.second[c].code : kPlaceholderCode;
}

// d, the common small eigenvalue.
void SetResidual(Run& run) {
  const SecondPassSlot* slot = run.Slots();
  const TrainConfig& config = run.config;
  // d: a multiple of the mean discarded eigenvalue.
  double discarded = 0.0;
  for (int c = 0; c < kClassCount; ++c) {
    if (!run.baseTrained[c]) continue;
    double sum = 0.0;
    const int kept =
        run.marginChannel ? kMarginDim : kProjectedDimCount;  // the channel's eigenvalue is 0
    for (int k = kEigenvectorCount; k < kept; ++k) sum += slot[c].ownValues[k];
    discarded += sum / (kept - kEigenvectorCount);
  }
  // Floored so a degenerate training set (a handful of samples) still divides soundly.
  run.d = std::max(config.residualFactor * discarded / run.report->baseTrained,
                   1e-3 * run.pooled.trace() / kProjectedDimCount);
  run.report->residual = run.d;
}

// The margin channel's value in the base means: the square root of a share of
// the median squared distance of a training sample to its own class.
void SetMargin(Run& run) {
  const SecondPassSlot* slot = run.Slots();
  std::vector<double> own;
  for (int c = 0; c < kClassCount; ++c) {
    if (!run.baseTrained[c]) continue;
    const int16_t* mean = &run.dictionary->classMeans[size_t(c) * kProjectedDimCount];
    for (int s = 0; s < slot[c].calibrationCount; ++s) {
      double E = 0.0;
      for (int j = 0; j < kProjectedDimCount; ++j)
        E += (slot[c].calibration[s][j] - mean[j]) * (slot[c].calibration[s][j] - mean[j]);
      own.push_back(E);
    }
  }
  const double M =
      std::min(kMeanLimit, std::sqrt(run.config.secondSetMargin * Percentile(own, 0.5)));
  run.report->margin = RoundToInt16(M);
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseTrained[c])
      run.dictionary->classMeans[size_t(c) * kProjectedDimCount + kMarginDim] = run.report->margin;
}

double BiasOf(const Run& run, int c) { return run.bias.empty() ? 0.0 : run.bias[c]; }

// Eigenvectors and weights of the fine distance, and its scale A and offset.
void SetFineDistance(Run& run) {
  SecondPassSlot* slot = run.Slots();
  Dictionary* dictionary = run.dictionary;
  TrainReport* report = run.report;
  const TrainConfig& config = run.config;
  const double d = run.d;
  // Eigenvectors as int8 with a_k = 127 / max |component|; w_k = 2^14 (1 - d / l_k) / a_k^2.
  std::vector<double> logDet(kClassCount, 0.0);
  double logDetMean = 0.0;
  for (int c = 0; c < kClassCount; ++c) {
    if (!run.baseTrained[c]) continue;
    for (int k = 0; k < kEigenvectorCount; ++k) {
      const double l = std::max(slot[c].values[k], d);
      logDet[c] += std::log(l);
      if (run.marginChannel)
        slot[c].vectors[k][kMarginDim] = 0.0;  // nothing varies along the channel
      double largestComponent = 0.0;
      for (int j = 0; j < kProjectedDimCount; ++j)
        largestComponent = std::max(largestComponent, std::fabs(slot[c].vectors[k][j]));
      const double a = 127.0 / largestComponent;
      int8_t* e =
          &dictionary->eigenvectors[(size_t(c) * kEigenvectorCount + k) * kProjectedDimCount];
      for (int j = 0; j < kProjectedDimCount; ++j)
        e[j] = static_cast<int8_t>(std::lround(a * slot[c].vectors[k][j]));
      dictionary->weights[size_t(c) * (kEigenvectorCount + 1) + k] =
          float(16384.0 * (1.0 - d / l) / (a * a));
    }
    logDetMean += logDet[c];
  }
  logDetMean /= report->baseTrained;

  // The fine distance with A = 1 and no offset, for the training samples kept
  // aside, as the library computes it from the stored arrays.
  std::vector<double> unscaled;
  for (int c = 0; c < kClassCount; ++c) {
    if (!run.baseTrained[c]) continue;
    const int16_t* mean = &dictionary->classMeans[size_t(c) * kProjectedDimCount];
    const float* w = &dictionary->weights[size_t(c) * (kEigenvectorCount + 1)];
    for (int s = 0; s < slot[c].calibrationCount; ++s) {
      const float* y = slot[c].calibration[s];
      double E = 0.0;
      for (int j = 0; j < kProjectedDimCount; ++j)
        E += (double(y[j]) - mean[j]) * (double(y[j]) - mean[j]);
      E = float(E);
      double S = 0.0;
      for (int k = 0; k < kEigenvectorCount; ++k) {
        const int8_t* e =
            &dictionary->eigenvectors[(size_t(c) * kEigenvectorCount + k) * kProjectedDimCount];
        double p = 0.0;
        for (int j = 0; j < kProjectedDimCount; ++j) p += (double(y[j]) - mean[j]) * e[j];
        p = float(p);
        S += p * p * w[k];
      }
      unscaled.push_back((E - S * kFineScale) / d + config.logDetWeight * (logDet[c] - logDetMean) +
                         BiasOf(run, c));
    }
  }
  // A and the offset K put the floorShare quantile at 5 and the median at the
  // target: reported = 0.33333334 (A f - K).
  const double low = Percentile(unscaled, config.floorShare);
  const double median = Percentile(unscaled, 0.5);
  const double A =
      median > low ? (config.correctDistance - 5.0) / (kReportScale * (median - low)) : 1.0;
  const double K = A * low - 5.0 / kReportScale;
  report->distanceScale = A;
  report->distanceOffset = K;
  report->calibrationMedian = kReportScale * (A * median - K);
  dictionary->discriminantScale = float(d / A);
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseTrained[c])
      dictionary->weights[size_t(c) * (kEigenvectorCount + 1) + kEigenvectorCount] =
          float(A * (config.logDetWeight * (logDet[c] - logDetMean) + BiasOf(run, c)) - K);
}

// Room for the refinement's samples: each class's planned own forms, in class order.
bool PrepareRefinement(Run& run, std::string* error) {
  run.refineStart.assign(kClassCount + 1, 0);
  for (int c = 0; c < kClassCount; ++c) {
    int64_t planned = 0;
    if (run.baseTrained[c])
      for (const PlannedSample& sample : PlanClassSamples(
               run.baseRows[c], ClassSet::kBase, run.config, run.faceCount,
               Boosted(run.baseRows[c], ClassSet::kBase, run.config, run.inputs.identicalCodes),
               {}))
        planned += !sample.slashed;
    run.refineStart[c + 1] = run.refineStart[c] + planned;
  }
  run.refineSamples =
      SharedBuffer(sizeof(float) * size_t(run.refineStart.back()) * kProjectedDimCount);
  if (!run.refineSamples.ok()) {
    *error = "cannot map the shared memory of the refinement's samples";
    return false;
  }
  return true;
}

// The means moved by the refinement, the margin channel kept; the fine
// distance's constant and scale fitted again around them.
bool Refine(Run& run, std::string* error) {
  RefineOptions options;
  options.epochs = run.config.refineEpochs;
  options.step = run.config.refineStep;
  options.width = run.config.refineWidth;
  options.biasStep = run.config.refineBiasStep;
  options.rivalDamping = run.config.refineRivalDamping;
  options.rivals = run.config.refineRivals;
  options.jobs = run.config.jobs;
  options.quiet = run.inputs.quiet;
  RefineSamples samples;
  samples.values = run.refineSamples.as<float>();
  samples.start = run.refineStart;
  samples.count.assign(kClassCount, 0);
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseTrained[c]) samples.count[c] = run.Slots()[c].stored;
  samples.alike.assign(kClassCount, {});
  std::map<uint16_t, int> classOf;
  for (int c = 0; c < kClassCount; ++c)
    if (run.baseTrained[c]) classOf[run.baseRows[c].code] = c;
  for (const auto& [a, b] : run.inputs.lookalikePairs) {
    const auto ia = classOf.find(a), ib = classOf.find(b);
    if (ia != classOf.end() && ib != classOf.end())
      samples.alike[size_t(ia->second)].push_back(ib->second);
  }
  std::vector<double> means, bias;
  if (!RefineMeans(*run.dictionary, run.baseTrained, samples, options,
                   run.marginChannel ? kMarginDim : -1, &means, &bias, &run.report->refinement,
                   error))
    return false;
  for (int c = 0; c < kClassCount; ++c) {
    if (!run.baseTrained[c]) continue;
    for (int j = 0; j < kProjectedDimCount; ++j)
      if (!(run.marginChannel && j == kMarginDim))
        run.dictionary->classMeans[size_t(c) * kProjectedDimCount + j] =
            RoundToInt16(means[size_t(c) * kProjectedDimCount + j]);
  }
  // The bias came in fine-distance units of the scale A it was found at.
  run.bias.assign(kClassCount, 0.0);
  for (int c = 0; c < kClassCount; ++c) run.bias[c] = bias[c] / run.report->distanceScale;
  SetFineDistance(run);
  return true;
}

}  // namespace

bool TrainDictionary(const TrainInputs& inputs, Dictionary* dictionary, TrainReport* report,
                     std::string* error) {
  // Fixed cache sizes fix the matrix products' blocking, hence their sums.
  Eigen::setCpuCacheSizes(32 * 1024, 256 * 1024, 2 * 1024 * 1024);
  Run run(inputs, dictionary, report);
  const TrainConfig& config = inputs.config;
  run.faceCount = int(inputs.faces.size());
  if (run.faceCount == 0) {
    *error = "no training font";
    return false;
  }
  *report = TrainReport{};
  *dictionary = EmptyDictionary();
  run.baseRows = SelectRows(inputs.table.base, config);
  run.secondRows = SelectRows(inputs.table.second, config);
  for (uint16_t code : inputs.userCodes) {
    ClassRow row;
    row.present = true;
    row.code = code;
    run.userRows.push_back(row);
  }
  run.userCount = int(run.userRows.size());
  run.totalClasses = kClassCount + kSecondClassCount + run.userCount;
  const std::vector<uint16_t>& identical = inputs.identicalCodes;
  run.jis90 = FindJis90Forms(run.baseRows, inputs.faces, config);
  for (const std::vector<bool>& faces : run.jis90) report->jis90Classes += !faces.empty();
  run.plannedBase =
      PlannedSamples(run.baseRows, ClassSet::kBase, config, run.faceCount, identical, {});
  run.plannedSecondPass =
      PlannedSamples(run.baseRows, ClassSet::kBase, config, run.faceCount, identical, run.jis90);
  run.plannedOther =
      PlannedSamples(run.secondRows, ClassSet::kSecond, config, run.faceCount, identical, {}) +
      PlannedSamples(run.userRows, ClassSet::kSecond, config, run.faceCount, identical, {});

  auto step = [&](const char* name, auto&& body) {
    const auto start = Clock::now();
    const bool ok = body();
    report->seconds.emplace_back(name, SecondsSince(start));
    return ok;
  };
  if (!step("rendering, pass 1",
            [&] { return RunFirstPass(run, error) && CountSamples(run, error); }) ||
      !step("projection", [&] { return FitProjection(run, error); }) ||
      (config.refineEpochs > 0 && !PrepareRefinement(run, error)) ||
      !step("rendering, pass 2", [&] { return RunSecondPass(run, error); }))
    return false;
  step("class statistics", [&] {
    SetMeansAndCodes(run);
    SetResidual(run);
    if (run.marginChannel) SetMargin(run);
    SetFineDistance(run);
    return true;
  });
  if (config.refineEpochs > 0 && !step("refinement", [&] { return Refine(run, error); }))
    return false;
  if (!step("clusters", [&] {
        return BuildClusters(run.baseTrained, config.seed, config.kmeansIterations, dictionary,
                             &report->clusters, error);
      }))
    return false;
  if (const char* why = CheckDictionary(*dictionary)) {
    *error = std::string("internal error: ") + why;
    return false;
  }
  return true;
}

}  // namespace mojird::train
