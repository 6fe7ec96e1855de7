// Mean refinement by minimum classification error. Every pass over the samples
// is split by lanes of classes, each sample writing only its own slots; the
// pulls are then summed by one process in class and sample order, so the
// result is the same whatever the number of workers.
#include "refine.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parallel.h"

namespace mojird::train {

using tools::RunUnits;
using tools::SharedBuffer;
using tools::SharedProgress;

namespace {

constexpr int kLanes = 64;
constexpr double kWeightScale = 1.0 / 16384.0;  // the weights are fixed point, 2^-14
constexpr double kReportScale = 3.0;            // reported distance = fine / 3
constexpr int kEuclideanShortlist = 24;         // nearest means, before the fine distance

// A class's directions transposed, [dimension][direction], for Fine.
void TransposeDirections(const Dictionary& dictionary, int c, double* out) {
  for (int k = 0; k < kEigenvectorCount; ++k)
    for (int j = 0; j < kProjectedDimCount; ++j)
      out[j * kEigenvectorCount + k] =
          dictionary.eigenvectors[(size_t(c) * kEigenvectorCount + k) * kProjectedDimCount + j];
}

// The fine distance with a class's directions transposed (e, [dimension][direction]):
// the eigen projections as independent sums side by side, each in dimension
// order as the library sums it, and E and each projection rounded to float.
double Fine(const Dictionary& dictionary, const double* e, const double* m, const float* y, int c,
            double bias) {
  using Column = Eigen::Matrix<double, kEigenvectorCount, 1>;
  double E = 0.0;
  Column p = Column::Zero();
  for (int j = 0; j < kProjectedDimCount; ++j, e += kEigenvectorCount) {
    const double v = double(y[j]) - m[j];
    E += v * v;
    p += v * Eigen::Map<const Column>(e);
  }
  const float* w = &dictionary.weights[size_t(c) * (kEigenvectorCount + 1)];
  double S = 0.0;
  for (int k = 0; k < kEigenvectorCount; ++k) {
    const double q = float(p[k]);
    S += q * q * double(w[k]);
  }
  return (double(float(E)) - S * kWeightScale) / double(dictionary.discriminantScale) +
         double(w[kEigenvectorCount]) + bias;
}

bool Alike(const RefineSamples& samples, int c, int r) {
  if (samples.alike.empty()) return false;
  const std::vector<int>& list = samples.alike[size_t(c)];
  return std::find(list.begin(), list.end(), r) != list.end();
}

struct Model {
  const Dictionary& dictionary;
  const std::vector<double>& directions;  // transposed
  const std::vector<double>& means;
  const std::vector<double>& bias;

  double Fine(const float* y, int c) const {
    return train::Fine(dictionary, &directions[size_t(c) * kProjectedDimCount * kEigenvectorCount],
                       &means[size_t(c) * kProjectedDimCount], y, c, bias[c]);
  }
};

}  // namespace

double FineDistanceOf(const Dictionary& dictionary, const double* mean, const float* y, int c,
                      double bias) {
  double e[kProjectedDimCount * kEigenvectorCount];
  TransposeDirections(dictionary, c, e);
  return Fine(dictionary, e, mean, y, c, bias);
}

bool RefineMeans(const Dictionary& dictionary, const std::vector<bool>& trained,
                 const RefineSamples& samples, const RefineOptions& options, int fixedDim,
                 std::vector<double>* meansOut, std::vector<double>* biasOut, RefineReport* report,
                 std::string* error) {
  std::vector<double>& means = *meansOut;
  std::vector<double>& bias = *biasOut;
  means.assign(size_t(kClassCount) * kProjectedDimCount, 0.0);
  for (size_t i = 0; i < means.size(); ++i) means[i] = dictionary.classMeans[i];
  bias.assign(kClassCount, 0.0);
  *report = RefineReport{};
  std::vector<int> classes;
  for (int c = 0; c < kClassCount; ++c)
    if (trained[c] && samples.count[c] > 0) classes.push_back(c);
  const int64_t total = samples.start.back();
  for (int c : classes) report->samples += uint64_t(samples.count[c]);
  const int rivals = std::max(1, std::min(options.rivals, int(classes.size()) - 1));
  if (options.epochs <= 0 || classes.size() < 2) return true;
  std::vector<double> directions(size_t(kClassCount) * kProjectedDimCount * kEigenvectorCount);
  for (int c : classes)
    TransposeDirections(dictionary, c,
                        &directions[size_t(c) * kProjectedDimCount * kEigenvectorCount]);

  // The rivals of each sample: the nearest means by Euclidean distance, then
  // the nearest of those by the fine distance, with the means as fitted.
  SharedBuffer rivalBuffer(sizeof(int32_t) * size_t(total) * size_t(rivals));
  SharedBuffer pullBuffer(sizeof(double) * size_t(total));
  SharedBuffer nearestBuffer(sizeof(int32_t) * size_t(total));
  if (!rivalBuffer.ok() || !pullBuffer.ok() || !nearestBuffer.ok()) {
    *error = "cannot map the shared memory of the refinement";
    return false;
  }
  int32_t* rivalOf = rivalBuffer.as<int32_t>();
  double* pull = pullBuffer.as<double>();
  int32_t* nearest = nearestBuffer.as<int32_t>();
  auto noPoll = [](const SharedProgress&) {};
  {
    const Eigen::Index n = Eigen::Index(classes.size());
    Eigen::MatrixXd table(kProjectedDimCount, n);
    for (Eigen::Index i = 0; i < n; ++i)
      for (int j = 0; j < kProjectedDimCount; ++j)
        table(j, i) = means[size_t(classes[i]) * kProjectedDimCount + j];
    const Eigen::VectorXd norms = table.colwise().squaredNorm().transpose();
    const Model model{dictionary, directions, means, bias};
    const int shortlist = std::min(int(n) - 1, std::max(kEuclideanShortlist, 3 * rivals));
    auto task = [&](size_t lane, SharedProgress*) {
      std::vector<std::pair<double, int>> near, fine;  // (distance, position), ascending
      for (size_t ci = lane; ci < classes.size(); ci += kLanes) {
        const int c = classes[ci];
        const int64_t first = samples.start[c], count = samples.count[c];
        Eigen::MatrixXd Y(count, kProjectedDimCount);
        for (int64_t s = 0; s < count; ++s)
          for (int j = 0; j < kProjectedDimCount; ++j)
            Y(s, j) = samples.values[size_t(first + s) * kProjectedDimCount + j];
        const Eigen::MatrixXd dots = Y * table;
        for (int64_t s = 0; s < count; ++s) {
          // The shortlist nearest means, kept sorted by insertion; ties by position.
          near.clear();
          for (int i = 0; i < int(n); ++i) {
            if (classes[size_t(i)] == c || Alike(samples, c, classes[size_t(i)])) continue;
            const std::pair<double, int> item(norms(i) - 2.0 * dots(s, i), i);
            if (int(near.size()) == shortlist) {
              if (!(item < near.back())) continue;
              near.pop_back();
            }
            near.insert(std::upper_bound(near.begin(), near.end(), item), item);
          }
          fine.clear();
          for (const auto& [distance, i] : near) {
            const int r = classes[size_t(i)];
            fine.emplace_back(
                model.Fine(&samples.values[size_t(first + s) * kProjectedDimCount], r), r);
          }
          std::sort(fine.begin(), fine.end());
          for (int k = 0; k < rivals; ++k)
            rivalOf[size_t(first + s) * rivals + k] = k < int(fine.size()) ? fine[k].second : -1;
        }
      }
      return true;
    };
    if (!RunUnits(options.jobs, kLanes, task, noPoll, error)) return false;
  }

  const double width = kReportScale * options.width;
  std::vector<double> u(size_t(kClassCount) * kProjectedDimCount), g(kClassCount),
      rivalPulls(kClassCount);
  for (int epoch = 0;; ++epoch) {
    const Model model{dictionary, directions, means, bias};
    auto task = [&](size_t lane, SharedProgress*) {
      for (size_t ci = lane; ci < classes.size(); ci += kLanes) {
        const int c = classes[ci];
        for (int64_t s = samples.start[c]; s < samples.start[c] + samples.count[c]; ++s) {
          const float* y = &samples.values[size_t(s) * kProjectedDimCount];
          const double own = model.Fine(y, c);
          double best = 0.0;
          int rival = -1;
          for (int k = 0; k < rivals; ++k) {
            const int r = rivalOf[size_t(s) * rivals + k];
            if (r < 0) break;
            const double f = model.Fine(y, r);
            if (rival < 0 || f < best) best = f, rival = r;
          }
          nearest[s] = rival < 0 || own <= best ? -1 : rival;  // -1: own class nearest
          // The pull of a sample: its own class against the nearest rival, in
          // the sigmoid's slope, 1 on the boundary.
          if (rival < 0) {
            pull[s] = 0.0;
          } else {
            const double l = 1.0 / (1.0 + std::exp(-(own - best) / width));
            pull[s] = 4.0 * l * (1.0 - l);
            if (nearest[s] < 0) nearest[s] = -2 - rival;  // right, rival noted
          }
        }
      }
      return true;
    };
    if (!RunUnits(options.jobs, kLanes, task, noPoll, error)) return false;
    uint64_t wrong = 0;
    for (int c : classes)
      for (int64_t s = samples.start[c]; s < samples.start[c] + samples.count[c]; ++s)
        wrong += nearest[s] >= 0;
    report->errors.push_back(wrong);
    if (!options.quiet)
      std::printf("  refinement, epoch %d: %llu training errors of %llu\n", epoch,
                  (unsigned long long)wrong, (unsigned long long)report->samples);
    if (epoch == options.epochs) break;

    // Pulls summed in class and sample order: own class towards the sample,
    // the rival away from it.
    std::fill(u.begin(), u.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    std::fill(rivalPulls.begin(), rivalPulls.end(), 0.0);
    for (int c : classes)
      for (int64_t s = samples.start[c]; s < samples.start[c] + samples.count[c]; ++s) {
        if (pull[s] == 0.0) continue;
        const int r = nearest[s] >= 0 ? nearest[s] : -2 - nearest[s];
        const float* y = &samples.values[size_t(s) * kProjectedDimCount];
        double* uc = &u[size_t(c) * kProjectedDimCount];
        double* ur = &u[size_t(r) * kProjectedDimCount];
        const double* mc = &means[size_t(c) * kProjectedDimCount];
        const double* mr = &means[size_t(r) * kProjectedDimCount];
        for (int j = 0; j < kProjectedDimCount; ++j) {
          uc[j] += pull[s] * (double(y[j]) - mc[j]);
          ur[j] -= pull[s] * (double(y[j]) - mr[j]);
        }
        g[c] += pull[s];
        g[r] -= pull[s];
        rivalPulls[r] += pull[s];
      }
    // The step follows the distance's gradient: the pull through the class's
    // metric, I - 2^-14 sum w_k e_k e_k', so the mean moves less along the
    // directions the class varies in.
    for (int c : classes) {
      const double* uc = &u[size_t(c) * kProjectedDimCount];
      const int8_t* e =
          &dictionary.eigenvectors[size_t(c) * kEigenvectorCount * kProjectedDimCount];
      const float* w = &dictionary.weights[size_t(c) * (kEigenvectorCount + 1)];
      double v[kProjectedDimCount];
      std::copy(uc, uc + kProjectedDimCount, v);
      for (int k = 0; k < kEigenvectorCount; ++k) {
        const int8_t* ek = e + size_t(k) * kProjectedDimCount;
        double p = 0.0;
        for (int j = 0; j < kProjectedDimCount; ++j) p += uc[j] * ek[j];
        for (int j = 0; j < kProjectedDimCount; ++j) v[j] -= kWeightScale * w[k] * p * ek[j];
      }
      const double weight = double(samples.count[c]) + options.rivalDamping * rivalPulls[c];
      const double rate = options.step / weight;
      double* m = &means[size_t(c) * kProjectedDimCount];
      for (int j = 0; j < kProjectedDimCount; ++j)
        if (j != fixedDim) m[j] += rate * v[j];
      bias[c] -= options.biasStep * width * g[c] / weight;
    }
  }
  return true;
}

}  // namespace mojird::train
