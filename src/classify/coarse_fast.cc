// The coarse search on the derived layouts: the same stages as the plain code,
// with the distances from the vector kernels and the rankings from the exact
// shortcuts. Only the final list is written to the candidate buffer.
#include <cmath>

#include "classify/coarse.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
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

bool ClassifyFixedSetFast(const ClassifyKernels& kernels, const double* pd, const uint16_t* set,
                          int size) {
  uint16_t ids[kQueueCapacity];
  float zeros[kQueueCapacity] = {};
  float distances[kQueueCapacity];
  for (int i = 0; i < size; ++i) ids[i] = set[i];
  for (int i = size; i < (size + 7) / 8 * 8; ++i) ids[i] = set[size - 1];
  kernels.ClassDistances(pd, Dict.ClassMeans, ids, size, 0, kProjectedDimCount, zeros, distances);
  return RankIntoBuffer(kernels, ids, distances, size, kFixedSetKeep);
}

bool ClassifyClustersFast(const ClassifyKernels& kernels, FastLayouts* layouts, const double* pd,
                          bool vertical) {
  if (!layouts->clustersUsable) return false;
  CoarseScratch& s = layouts->scratch;

  // Cluster ranking: only the nearest clusters that the gathering reaches.
  alignas(32) float clusterDistances[kCentreColumns];
  kernels.ClusterDistances(pd, layouts->centreColumns, clusterDistances);
  MinQueue queue;
  if (!kernels.MinQueueFill(&queue, clusterDistances, kClusterCount)) return false;
  int blockCount = 0;
  int gathered = 0;
  float previous = -kQueueTaken;
  for (int taken = 0; taken < kClusterCount - 1 && gathered < kGatherLimit; ++taken) {
    float value;
    const int c = kernels.MinQueueTake(&queue, &value);
    if (!(previous < value)) return false;
    previous = value;
    gathered += layouts->clusterAdmitted[vertical][c];
    for (int b = layouts->clusterFirstBlock[c]; b < layouts->clusterFirstBlock[c + 1]; ++b) {
      s.blocks[blockCount++] = b;
    }
  }
  if (!(previous < MinQueueLeast(&queue))) return false;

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
  for (int i = n; i < (n + 7) / 8 * 8; ++i) {
    s.ids[i] = n > 0 ? s.ids[n - 1] : 0;
    s.distances[i] = 0.0f;
  }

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
    for (unsigned mask = admitted[b]; mask != 0; mask &= mask - 1) {
      const int lane = __builtin_ctz(mask);
      ids[n] = memberIds[b * kMemberBlock + lane];
      distances[n] = blockDistances[i * kMemberBlock + lane];
      ++n;
    }
  }
  return n;
}

bool ClassifyCoarseFast(const ClassifyKernels& kernels) {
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
      return ClassifyClustersFast(kernels, layouts, pd, vertical != 0);
  }
}

}  // namespace mojird
