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
// float approximations (classify/prefilter.h): into secondNear, their exact
// distances into secondTotals. False when a projected value is out of the
// approximations' range.
//
// The approximations of the few groups of eight nearest by their ranges give
// 32 different classes, the seventh nearest of which bounds the seventh
// approximation of all. Only the groups whose range bound lies at or below the
// cut of that bound are approximated: the range bound is an approximation of
// the distance to the range's nearest point, whose plain distance is at most
// that of every class of the group, so a group above the cut holds no class
// of the nearest seven.
bool NearByApproximation(const ClassifyKernels& kernels, FastLayouts* layouts, const double* pd,
                         int* count) {
  constexpr int kSeeds = 4;
  constexpr int kWhole = kSecondClassCount / 8;  // groups of eight different classes
  static_assert(kSeeds * 8 > kCompleted && kWhole / 8 > 0, "seven classes from the seeds");
  CoarseScratch& s = layouts->scratch;
  const float* projected = Work.ProjectedVector;
  if (!InPrefilterRange(projected, kFirstStageDims)) return false;
  // Range bounds of every group; the seeds among the least of the eight lanes.
  alignas(32) float bounds[kBoxGroups * 8];
  int32_t nearest[8];
  kernels.RangeBounds(projected, layouts->secondBoxes, kBoxDims, kBoxGroups, kWhole / 8, bounds,
                      nearest);
  std::sort(nearest, nearest + 8, [&](int32_t x, int32_t y) { return bounds[x] < bounds[y]; });
  const float* means = layouts->secondFloatMeans;
  constexpr int kGroupFloats = 8 * kFirstStageDims;
  alignas(32) float seedValues[kSeeds * 8];
  float unused[16];
  for (int k = 0; k < kSeeds; ++k)
    kernels.ApproxOctetDistances(projected, means + nearest[k] * kGroupFloats, 1,
                                 seedValues + 8 * k, unused);
  std::nth_element(seedValues, seedValues + kCompleted, seedValues + kSeeds * 8);
  const float high = seedValues[kCompleted];
  if (!(high < kQueueTaken)) return false;
  const float cut = PrefilterCut(high, kFirstStageDims);

  // The groups that the cut leaves, their approximations side by side, each
  // run of consecutive groups at once; the lanes past the set far.
  int32_t* groups = s.secondScratch;
  int32_t none[8];
  int left = 0;
  kernels.SplitByValue(bounds, kSecondOctets, -kQueueTaken, cut, none, groups, &left);
  float* approx = s.secondApprox;
  for (int i = 0; i < left;) {
    int end = i + 1;
    while (end < left && groups[end] == groups[end - 1] + 1) ++end;
    kernels.ApproxOctetDistances(projected, means + groups[i] * kGroupFloats, end - i,
                                 approx + 8 * i, unused);
    i = end;
  }
  if (left > 0 && groups[left - 1] == kSecondOctets - 1) {
    for (int lane = kSecondClassCount - 8 * (kSecondOctets - 1); lane < 8; ++lane)
      approx[8 * (left - 1) + lane] = kQueueTaken;
  }
  int n = 0;
  kernels.SplitByValue(approx, 8 * left, -kQueueTaken, cut, none, s.secondNear, &n);
  for (int i = 0; i < n; ++i) {
    const int lane = s.secondNear[i];
    s.secondNear[i] = layouts->secondOrder[8 * groups[lane / 8] + lane % 8];
    s.secondIds[i] = uint16_t(s.secondNear[i]);
  }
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
