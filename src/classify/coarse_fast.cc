// The coarse search on the derived layouts: the same stages as the plain code,
// with the distances from the vector kernels and the rankings from the exact
// shortcuts. Only the final list is written to the candidate buffer.
#include <cmath>
#include <cstring>

#include "classify/coarse.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
#include "classify/prefilter.h"
#include "classify/select.h"
#include "classify/work.h"
#include "dict/dictionary.h"
#include "norm/trim.h"

namespace mojird {

namespace {

// The best min(count, keep) of ids by their distances, ascending, as the list
// of the candidate buffer. False when ties leave the order to the plain sort.
bool RankIntoBuffer(const ClassifyKernels& kernels, const uint16_t* ids, const float* distances,
                    int count, int keep) {
  MinQueue queue;
  if (!kernels.MinQueueFill(&queue, distances, count)) return false;
  const int m = count < keep ? count : keep;
  int order[kCoarseKeep];
  float previous = -kQueueTaken;
  for (int i = 0; i < m; ++i) {
    float value;
    order[i] = kernels.MinQueueTake(&queue, &value);
    if (!(previous < value)) return false;
    previous = value;
  }
  if (m < count && !(previous < MinQueueLeast(&queue))) return false;
  Candidate* list = Work.CandidateBuffer;
  for (int i = 0; i < m; ++i) {
    list[i].id = ids[order[i]];
    list[i].distance = distances[order[i]];
    list[i].euclid = distances[order[i]];
  }
  list[m].id = kListEnd;
  Work.CoarseCandidateCount = m;
  return true;
}

// The clusters the plain walk takes: the nearest one after another while fewer
// than kGatherLimit members are admitted, never the farthest one. When the
// last one taken lies at a distance no other cluster has, they are exactly
// those at that distance or nearer, in whatever order; written to chosen,
// their count returned. -1 when another cluster lies there too (the plain
// sort's order of the two then decides) or a distance is not finite.
int ChooseClusters(const ClassifyKernels& kernels, const float* distances, const int32_t* admitted,
                   int32_t* chosen) {
  alignas(32) uint8_t range[kCentreColumns + 32];
  if (kernels.ValueRanges(distances, kClusterCount, range) != 0) return -1;
  int members[kSelectBuckets] = {}, clusters[kSelectBuckets] = {};
  for (int c = 0; c < kClusterCount; ++c) {
    members[range[c]] += admitted[c];
    ++clusters[range[c]];
  }
  // Whole ranges while the walk goes on past them, then the range it ends in,
  // whose clusters are walked in order.
  int gathered = 0, taken = 0, r = 0;
  while (gathered + members[r] < kGatherLimit && taken + clusters[r] < kClusterCount - 1) {
    gathered += members[r];
    taken += clusters[r++];
  }
  // Eight ranges per word: the clusters of lower ranges in index order, those
  // of range r sorted by distance.
  constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  static_assert(kClusterCount % 8 == 0 && kSelectBuckets < 128, "whole words of ranges");
  int order[kClusterCount];
  int n = 0, below = 0;
  for (int c = 0; c < kClusterCount; c += 8) {
    uint64_t word;
    std::memcpy(&word, range + c, sizeof word);
    // Bit 7 of each byte: its range is r or above (ranges are below 128, so no
    // byte borrows from the next).
    const uint64_t atLeast = ((word | kHigh) - kOnes * uint64_t(r)) & kHigh;
    const uint64_t above = ((word | kHigh) - kOnes * uint64_t(r + 1)) & kHigh;
    for (uint64_t lower = ~atLeast & kHigh; lower != 0; lower &= lower - 1)
      chosen[below++] = c + __builtin_ctzll(lower) / 8;
    for (uint64_t same = atLeast & ~above; same != 0; same &= same - 1) {
      const int cluster = c + __builtin_ctzll(same) / 8;
      int k = n++;
      for (; k > 0 && distances[order[k - 1]] > distances[cluster]; --k) order[k] = order[k - 1];
      order[k] = cluster;
    }
  }
  int i = 0;
  while (gathered < kGatherLimit && taken < kClusterCount - 1) {
    gathered += admitted[order[i++]];
    ++taken;
  }
  // The last one against its neighbours in order, where they share its range.
  const float last = distances[order[i - 1]];
  if (i >= 2 && !(distances[order[i - 2]] < last)) return -1;
  if (i < n && !(last < distances[order[i]])) return -1;
  for (int k = 0; k < i; ++k) chosen[below + k] = order[k];
  return below + i;
}

// Pads a list of member numbers and their values to a multiple of eight for the kernels.
void PadForKernels(uint16_t* ids, float* values, int n) {
  PadIds(ids, n);
  for (int i = n; i < (n + 7) / 8 * 8; ++i) values[i] = 0.0f;
}

// Exact first-stage distances of listed member numbers, as BlockDistances gives them.
void FirstStageOf(const ClassifyKernels& kernels, FastLayouts* layouts, const double* pd,
                  const uint16_t* numbers, int n, float* out) {
  CoarseScratch& s = layouts->scratch;
  for (int i = 0; i < n; ++i) s.classes[i] = layouts->memberIds[numbers[i]];
  PadIds(s.classes, n);
  kernels.ClassDistances(pd, Dict.ClassMeans, s.classes, n, 0, kClusterDims, s.zeros, out);
}

// Both stages on float approximations (classify/prefilter.h), with exact
// distances only for the members an approximation cannot place: the result of
// the exact stages in *decided, or false when the exact stages must run (a
// projected value out of range, or approximations tied at the 300th).
bool ApproximateStages(const ClassifyKernels& kernels, FastLayouts* layouts, const double* pd,
                       int blockCount, bool vertical, bool* decided) {
  CoarseScratch& s = layouts->scratch;
  const float* projected = Work.ProjectedVector;
  if (!InPrefilterRange(projected, kProjectedDimCount)) return false;
  kernels.ApproxBlockDistances(projected, layouts->memberMeans, s.blocks, blockCount,
                               s.blockDistances);
  const int n =
      kernels.CompactAdmitted(s.blockDistances, s.blocks, blockCount, layouts->memberNumbers,
                              layouts->memberAdmitted[vertical], s.ids, s.distances);

  // The first stage's 300: those surely nearer than the 300th, and of those
  // near it the nearest by their exact distances.
  int m = 0;
  if (n > kFirstStageKeep) {
    float low = 0.0f, high = 0.0f;
    if (!kernels.RankRange(s.distances, n, kFirstStageKeep, &low, &high)) return false;
    int band = 0;
    const int inside =
        kernels.SplitByValue(s.distances, n, PrefilterFloor(low, kClusterDims),
                             PrefilterCut(high, kClusterDims), s.selected, s.positions, &band);
    const int wanted = kFirstStageKeep - inside;
    if (wanted <= 0 || wanted > band) return false;  // the bound rules both out
    kernels.TakeListed(s.ids, s.distances, s.selected, inside, s.stageIds, s.stageBase);
    m = inside;
    for (int i = 0; i < band; ++i) s.nearIds[i] = s.ids[s.positions[i]];
    FirstStageOf(kernels, layouts, pd, s.nearIds, band, s.totals);
    int* chosen = s.positions;
    if (wanted < band) {
      if (!kernels.SelectSmallestSet(s.totals, band, wanted, s.selected, s.secondScratch))
        return false;
      chosen = s.selected;
    } else {
      for (int i = 0; i < band; ++i) chosen[i] = i;
    }
    for (int i = 0; i < wanted; ++i) {
      s.stageIds[m] = s.nearIds[chosen[i]];
      s.stageBase[m++] = s.totals[chosen[i]];
    }
  } else {
    for (int i = 0; i < n; ++i) {
      s.stageIds[i] = s.ids[i];
      s.stageBase[i] = s.distances[i];
    }
    m = n;
  }
  PadForKernels(s.stageIds, s.stageBase, m);

  // The second stage's nearest 20 by exact totals, of the members whose
  // approximate totals leave them a chance.
  int near = 0;
  alignas(32) float p[kRestStride] = {};
  for (int j = 0; j < kRestDims; ++j) p[j] = projected[kClusterDims + j];
  kernels.ApproxRestDistances(p, layouts->memberRestFloats, s.stageIds, m, s.stageBase, s.approx);
  float cut = kQueueTaken;
  if (m > kCoarseKeep) {
    MinQueue queue;
    if (!kernels.MinQueueFill(&queue, s.approx, m)) return false;
    float t = 0.0f;
    for (int i = 0; i < kCoarseKeep; ++i) kernels.MinQueueTake(&queue, &t);
    cut = PrefilterCut(t, kProjectedDimCount);
  }
  if (cut < kQueueTaken) {
    // At most the cut is below the next float; the split pads with infinity,
    // hence only for a finite cut.
    const float above = std::nextafter(cut, kQueueTaken);
    int band = 0;
    near = kernels.SplitByValue(s.approx, m, above, above, s.selected, s.positions, &band);
    for (int i = 0; i < near; ++i) s.nearIds[i] = s.stageIds[s.selected[i]];
  } else {
    for (int i = 0; i < m; ++i) {
      s.nearIds[near] = s.stageIds[i];
      near += s.approx[i] <= cut;
    }
  }
  FirstStageOf(kernels, layouts, pd, s.nearIds, near, s.nearBase);
  PadForKernels(s.nearIds, s.nearBase, near);
  kernels.RestDistances(pd, layouts->memberRest, s.nearIds, near, s.nearBase, s.totals);
  for (int i = 0; i < near; ++i) s.classes[i] = layouts->memberIds[s.nearIds[i]];
  *decided = RankIntoBuffer(kernels, s.classes, s.totals, near, kCoarseKeep);
  return true;
}

bool ClassifyFixedSetFast(const ClassifyKernels& kernels, const double* pd, const uint16_t* set,
                          int size) {
  uint16_t ids[kQueueCapacity];
  float zeros[kQueueCapacity] = {};
  float distances[kQueueCapacity];
  for (int i = 0; i < size; ++i) ids[i] = set[i];
  PadIds(ids, size);
  kernels.ClassDistances(pd, Dict.ClassMeans, ids, size, 0, kProjectedDimCount, zeros, distances);
  return RankIntoBuffer(kernels, ids, distances, size, kFixedSetKeep);
}

bool ClassifyClustersFast(const ClassifyKernels& kernels, FastLayouts* layouts, const double* pd,
                          bool vertical, CoarseStages stages) {
  if (!layouts->clustersUsable) return false;
  CoarseScratch& s = layouts->scratch;

  // Cluster ranking: only the nearest clusters that the gathering reaches.
  alignas(32) float clusterDistances[kCentreColumns];
  kernels.ClusterDistances(pd, layouts->centreColumns, clusterDistances);
  int32_t chosen[kClusterCount];
  const int chosenCount =
      ChooseClusters(kernels, clusterDistances, layouts->clusterAdmitted[vertical], chosen);
  if (chosenCount < 0) return false;
  int blockCount = 0;
  for (int t = 0; t < chosenCount; ++t) {
    // Eight block numbers per step; the list has room behind its end.
    const int first = layouts->clusterFirstBlock[chosen[t]];
    const int count = layouts->clusterFirstBlock[chosen[t] + 1] - first;
    for (int k = 0; k < count; k += 8) {
      for (int lane = 0; lane < 8; ++lane) s.blocks[blockCount + k + lane] = first + k + lane;
    }
    blockCount += count;
  }

  bool decided = false;
  if (stages != CoarseStages::kExactOnly &&
      ApproximateStages(kernels, layouts, pd, blockCount, vertical, &decided))
    return decided;
  if (stages == CoarseStages::kApproximateOnly) return false;

  // First stage over every member of those clusters; the admitted ones in walk order.
  kernels.BlockDistances(pd, layouts->memberMeans, s.blocks, blockCount, s.blockDistances);
  int n = kernels.CompactAdmitted(s.blockDistances, s.blocks, blockCount, layouts->memberNumbers,
                                  layouts->memberAdmitted[vertical], s.ids, s.distances);

  // The best 300 as a set: the second stage ranks them afresh.
  if (n > kFirstStageKeep) {
    if (!kernels.SelectSmallestSet(s.distances, n, kFirstStageKeep, s.selected, s.positions))
      return false;
    uint16_t numbers[kFirstStageKeep];
    float distances[kFirstStageKeep];
    for (int i = 0; i < kFirstStageKeep; ++i) {
      numbers[i] = s.ids[s.selected[i]];
      distances[i] = s.distances[s.selected[i]];
    }
    n = kFirstStageKeep;
    for (int i = 0; i < n; ++i) {
      s.ids[i] = numbers[i];
      s.distances[i] = distances[i];
    }
  }
  PadForKernels(s.ids, s.distances, n);

  // Second stage: the remaining 76 dimensions on top of the first-stage
  // distance, from the members' contiguous records.
  kernels.RestDistances(pd, layouts->memberRest, s.ids, n, s.distances, s.totals);
  for (int i = 0; i < n; ++i) s.classes[i] = layouts->memberIds[s.ids[i]];
  return RankIntoBuffer(kernels, s.classes, s.totals, n, kCoarseKeep);
}

}  // namespace

int CompactAdmittedPlain(const float* blockDistances, const int32_t* blocks, int count,
                         const uint16_t* memberIds, const uint8_t* admitted, uint16_t* ids,
                         float* distances) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int b = blocks[i];
    const unsigned mask = admitted[b];
    // Every lane is written and only an admitted one kept: no branch per member.
#pragma GCC unroll 4
    for (int lane = 0; lane < kMemberBlock; ++lane) {
      ids[n] = memberIds[b * kMemberBlock + lane];
      distances[n] = blockDistances[i * kMemberBlock + lane];
      n += int((mask >> lane) & 1u);
    }
  }
  return n;
}

void TakeListedPlain(const uint16_t* ids, const float* values, const int32_t* positions, int n,
                     uint16_t* outIds, float* outValues) {
  for (int i = 0; i < n; ++i) {
    outIds[i] = ids[positions[i]];
    outValues[i] = values[positions[i]];
  }
}

bool ClassifyCoarseFast(const ClassifyKernels& kernels, CoarseStages stages) {
  FastLayouts* layouts = Work.Layouts;
  if (layouts == nullptr) return false;
  alignas(32) double pd[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; ++j) pd[j] = double(Work.ProjectedVector[j]);
  const int vertical = Work.RequestFlags & kVerticalTextFlag;
  switch (Work.RequestShapeClass) {
    case kShapeWide:
      return ClassifyFixedSetFast(kernels, pd, WideClassSet[vertical], WideClassSetSize[vertical]);
    case kShapeTall:
      return ClassifyFixedSetFast(kernels, pd, TallClassSet[vertical], TallClassSetSize[vertical]);
    default:
      return ClassifyClustersFast(kernels, layouts, pd, vertical != 0, stages);
  }
}

}  // namespace mojird
