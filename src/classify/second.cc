// Second class set re-ranking (mode 9): the nearest second-set classes are
// merged with the main list into the result's code and distance slots.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/simd.h"
#include "classify/candidates.h"
#include "classify/distance.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
#include "classify/merge.h"
#include "classify/prefilter.h"
#include "classify/work.h"
#include "dict/dictionary.h"

namespace mojird {

namespace {

constexpr int kFirstStageDims = 20;
constexpr int kCompleted = 6;  // classes completed to all dimensions
// Double constants: only the confidence ratios are single-precision values.
constexpr double kScreenFactor = 1.5;
constexpr double kSecondThresholdFactor = 1.1;
constexpr int kSecondMerged = 5;
constexpr double kSecondPenalty = 1.4;

// Keeps the smallest values seen in ascending order; unset entries stay infinite,
// so with fewer classes than entries nothing is screened out.
void KeepSmallest(float* smallest, float value) {
  if (!(value < smallest[kCompleted - 1])) return;
  int k = kCompleted - 1;
  while (k > 0 && value < smallest[k - 1]) {
    smallest[k] = smallest[k - 1];
    --k;
  }
  smallest[k] = value;
}

// The classes whose first-stage distances may be among the nearest seven, by
// float approximations of all (classify/prefilter.h): into secondNear in class
// order, their exact distances into secondTotals. False when a projected value
// is out of the approximations' range.
bool NearByApproximation(const ClassifyKernels& kernels, FastLayouts* layouts, const double* pd,
                         int* count) {
  CoarseScratch& s = layouts->scratch;
  const float* projected = Work.ProjectedVector;
  if (!InPrefilterRange(projected, kFirstStageDims)) return false;
  // The whole groups hold only classes of the set, so the least of each of
  // their 16 sets are 16 different classes: the seventh of them bounds the
  // seventh approximation.
  constexpr int kWhole = kSecondClassCount / 8;
  float least[16], unused[16];
  kernels.ApproxOctetDistances(projected, layouts->secondFloatMeans, kWhole, s.secondApprox, least);
  kernels.ApproxOctetDistances(projected, layouts->secondFloatMeans + kWhole * 8 * kFirstStageDims,
                               kSecondOctets - kWhole, s.secondApprox + kWhole * 8, unused);
  std::sort(least, least + 16);
  const float high = least[kCompleted];
  if (!(high < kQueueTaken)) return false;
  int32_t none[8];
  int n = 0;
  kernels.SplitByValue(s.secondApprox, kSecondClassCount, -kQueueTaken,
                       PrefilterCut(high, kFirstStageDims), none, s.secondNear, &n);
  for (int i = 0; i < n; ++i) s.secondIds[i] = uint16_t(s.secondNear[i]);
  PadIds(s.secondIds, n);
  kernels.ClassDistances(pd, Dict.SecondSetMeans, s.secondIds, n, 0, kFirstStageDims, s.zeros,
                         s.secondTotals);
  *count = n;
  return true;
}

// The nearest six classes by the first stage, ascending, and the terminator,
// from the vector kernels over the layout of the set's leading dimensions: the
// plain screen and sort give just these when the seven smallest distances are
// distinct and finite. Their distances are then completed to all dimensions.
// False (the plain code runs) otherwise or without layouts.
bool FastNearest(Candidate* nearest) {
  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  FastLayouts* layouts = Work.Layouts;
  if (kernels == nullptr || layouts == nullptr || layouts->secondMeans == nullptr ||
      Dict.SecondClassCount != kSecondClassCount) {
    return false;
  }
  alignas(32) double pd[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; ++j) pd[j] = double(Work.ProjectedVector[j]);
  CoarseScratch& s = layouts->scratch;
  const int32_t* lanes = s.secondCompleted;
  const float* totals = s.secondTotals;
  int count = 0;
  if (NearByApproximation(*kernels, layouts, pd, &count)) {
    lanes = s.secondNear;
  } else {
    count = kernels->PrunedDistances(pd, 0, kFirstStageDims, layouts->secondMeans,
                                     layouts->secondBlocks, layouts->secondLanes, nullptr,
                                     layouts->secondBlockCount, kCompleted + 1, &s.pruned,
                                     s.secondCompleted, s.secondTotals);
  }
  if (count <= kCompleted) return false;
  // Too many for the queue: the nearest six as a set first (the seventh is then
  // farther), ordered below.
  int32_t setLanes[kCompleted];
  float setTotals[kCompleted];
  if (count > kQueueCapacity) {
    if (!kernels->SelectSmallestSet(totals, count, kCompleted, s.secondSelected, s.secondScratch))
      return false;
    for (int k = 0; k < kCompleted; ++k) {
      setLanes[k] = lanes[s.secondSelected[k]];
      setTotals[k] = totals[s.secondSelected[k]];
    }
    lanes = setLanes;
    totals = setTotals;
    count = kCompleted;
  }
  MinQueue queue;
  if (!kernels->MinQueueFill(&queue, totals, count)) return false;
  float previous = -kQueueTaken;
  for (int k = 0; k < kCompleted; ++k) {
    float value;
    const int i = kernels->MinQueueTake(&queue, &value);
    if (!(previous < value)) return false;
    previous = value;
    nearest[k].id = uint16_t(lanes[i]);
    nearest[k].euclid = 0.0f;
    nearest[k].distance = value;
  }
  if (count > kCompleted && !(previous < MinQueueLeast(&queue))) return false;
  nearest[kCompleted].id = kListEnd;

  // Completed to all dimensions as the plain loop of the merge does: the rest
  // summed from zero, then the first stage added in double.
  alignas(32) uint16_t ids[8];
  alignas(32) float base[8], completed[8];
  for (int k = 0; k < kCompleted; ++k) {
    ids[k] = nearest[k].id;
    base[k] = nearest[k].distance;
  }
  PadIds(ids, kCompleted);
  for (int k = kCompleted; k < 8; ++k) base[k] = 0.0f;
  kernels->ClassDistances(pd, Dict.SecondSetMeans, ids, kCompleted, kFirstStageDims,
                          kProjectedDimCount, base, completed);
  for (int k = 0; k < kCompleted; ++k) nearest[k].distance = completed[k];
  return true;
}

// The plain first stage over the whole set: every class with its distance, the
// screen, and the partial sort of what passes it.
void PlainNearest(Candidate* second, int n) {
  const float* p = Work.ProjectedVector;
  const int16_t* means = Dict.SecondSetMeans;
  float smallest[kCompleted];
  for (float& s : smallest) s = std::numeric_limits<float>::infinity();
  for (int c = 0; c < n; ++c) {
    second[c].id = uint16_t(c);
    second[c].euclid = 0.0f;
    second[c].distance =
        float(SquaredDistance(p, means + size_t(c) * kProjectedDimCount, 0, kFirstStageDims));
    KeepSmallest(smallest, second[c].distance);
  }
  second[n].id = kListEnd;

  // The screen only shortens the partial sort; the six nearest always pass it.
  const int screened =
      FilterCandidates(second, float(kScreenFactor * double(smallest[kCompleted - 1])));
  SortBestCandidates(second, screened, kCompleted);
}

}  // namespace

int MergeSecondClassSet(JapaneseCharResult* result) {
  // The fast path needs no list of the whole set; the plain one keeps it with
  // the layouts when they exist, so that with them no path allocates here.
  Candidate nearest[kCompleted + 1];
  Candidate* second = nearest;
  Candidate* owned = nullptr;
  const bool fast = FastNearest(nearest);  // completes them too
  if (!fast) {
    const int n = Dict.SecondClassCount;
    if (Work.Layouts != nullptr && n <= kSecondClassCount) {
      second = Work.Layouts->scratch.secondList;
    } else {
      owned = static_cast<Candidate*>(std::malloc((size_t(n) + 1) * sizeof(Candidate)));
      if (owned == nullptr) return MOJIRD_STATUS_NO_MEMORY;
      second = owned;
    }
    PlainNearest(second, n);
  }

  const float* p = Work.ProjectedVector;
  const int16_t* means = Dict.SecondSetMeans;
  for (int k = 0; !fast && second[k].id != kListEnd; ++k) {
    const int16_t* mean = means + size_t(second[k].id) * kProjectedDimCount;
    const double rest = SquaredDistance(p, mean, kFirstStageDims, kProjectedDimCount);
    second[k].distance = float(rest + double(second[k].distance));
  }

  const int selected =
      SelectMergeCandidates(second, kSecondThresholdFactor, kSecondMerged, Dict.SecondSetCodes);
  if (selected == 0) {
    std::free(owned);
    return MOJIRD_STATUS_OK;
  }
  for (int k = 0; k < selected; ++k)
    second[k].distance = float(kSecondPenalty * double(second[k].distance));

  // Converts euclid-scale distances to the main list's scale.
  const Candidate* main = Work.CandidateBuffer;
  const double ratio = double(main[0].euclid) / double(main[0].distance);
  int i = 0;
  int j = 0;
  int l = 0;
  for (; l < kReportedSlots; ++l) {
    const Candidate& m = main[i];
    if (m.id == kListEnd) break;
    const Candidate& s = second[j];
    if (s.id != kListEnd && s.distance < m.euclid) {
      int v = ReportedDistance(double(s.distance) / ratio);
      // Worse than the candidate it displaces: report halfway from the slot before.
      if (double(v) > double(m.distance)) {
        const int w = l > 0 ? result->distances[l - 1] : 0;
        v = int(double(w) + double(m.distance)) / 2;
      }
      result->codes[l] = s.id;
      result->distances[l] = int16_t(v);
      ++j;
    } else {
      result->codes[l] = m.id;
      result->distances[l] = ReportedDistance(double(m.distance));
      ++i;
    }
  }
  result->codes[l] = kListEnd;
  result->distances[l] = kDistanceEnd;

  std::free(owned);
  return MOJIRD_STATUS_OK;
}

}  // namespace mojird
