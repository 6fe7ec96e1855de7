// The staged coarse search: 200 cluster centres, the members of the nearest
// clusters in 20 dimensions, the best 300 in all 96.
#include "classify/coarse.h"

#include "base/simd.h"
#include "classify/candidates.h"
#include "classify/distance.h"
#include "classify/fixed_sets.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
#include "classify/work.h"
#include "dict/dictionary.h"
#include "norm/trim.h"

namespace mojird {

namespace {

const int16_t* MeanOf(int classIndex) { return Dict.ClassMeans + classIndex * kProjectedDimCount; }

// Appends the admitted members of one cluster behind list[n]; returns the new n.
// The walk ends at the list's mark or at the end of the member array, whichever
// comes first, and never takes more members than the buffer holds in front of the
// cluster list.
int GatherCluster(int cluster, bool vertical, Candidate* list, int n) {
  const int start = Dict.ClusterListStarts[cluster];
  if (start < 0) return n;
  for (int p = start; p < kClusterMemberEntries && n < kGatherCapacity; ++p) {
    const uint16_t member = Dict.ClusterMembers[p];
    if (member == kListEnd) break;
    if (member < kClassCount && ClassAdmitted(member, vertical)) list[n++].id = member;
  }
  return n;
}

void ClassifyClusters(bool vertical) {
  const float* projected = Work.ProjectedVector;
  Candidate* list = Work.CandidateBuffer;
  Candidate* clusters = list + kClusterListOffset;

  for (int c = 0; c < kClusterCount; ++c) {
    clusters[c].id = uint16_t(c);
    clusters[c].distance =
        float(SquaredDistance(projected, Dict.ClusterCentres[c], 0, kClusterDims));
  }
  // The farthest cluster becomes the terminator and is never searched.
  SortBestCandidates(clusters, kClusterCount, kClusterCount - 1);

  int n = 0;
  for (int i = 0; clusters[i].id != kListEnd && n < kGatherLimit; ++i) {
    n = GatherCluster(clusters[i].id, vertical, list, n);
  }
  list[n].id = kListEnd;

  for (int i = 0; i < n; ++i) {
    list[i].distance = float(SquaredDistance(projected, MeanOf(list[i].id), 0, kClusterDims));
  }
  SortBestCandidates(list, n, kFirstStageKeep);
  if (n > kFirstStageKeep) n = kFirstStageKeep;

  for (int i = 0; i < n; ++i) {
    const double rest =
        SquaredDistance(projected, MeanOf(list[i].id), kClusterDims, kProjectedDimCount);
    const float total = float(rest + double(list[i].distance));
    list[i].distance = total;
    list[i].euclid = total;
  }
  SortBestCandidates(list, n, kCoarseKeep);
  Work.CoarseCandidateCount = n < kCoarseKeep ? n : kCoarseKeep;
}

void ClassifyFixedSet(const uint16_t* set, int size) {
  const float* projected = Work.ProjectedVector;
  Candidate* list = Work.CandidateBuffer;
  for (int i = 0; i < size; ++i) list[i].id = set[i];
  list[size].id = kListEnd;
  for (int i = 0; i < size; ++i) {
    const float d = float(SquaredDistance(projected, MeanOf(list[i].id), 0, kProjectedDimCount));
    list[i].distance = d;
    list[i].euclid = d;
  }
  SortBestCandidates(list, size, kFixedSetKeep);
  Work.CoarseCandidateCount = size < kFixedSetKeep ? size : kFixedSetKeep;
}

}  // namespace

const uint16_t* const WideClassSet[2] = {kWideHorizontal, kWideVertical};
const int WideClassSetSize[2] = {int(sizeof kWideHorizontal / sizeof kWideHorizontal[0]),
                                 int(sizeof kWideVertical / sizeof kWideVertical[0])};
const uint16_t* const TallClassSet[2] = {kTallHorizontal, kTallVertical};
const int TallClassSetSize[2] = {int(sizeof kTallHorizontal / sizeof kTallHorizontal[0]),
                                 int(sizeof kTallVertical / sizeof kTallVertical[0])};

bool ClassAdmitted(int classIndex, bool vertical) {
  return vertical ? !HorizontalOnlyClass(classIndex) : !VerticalOnlyClass(classIndex);
}

void ClassifyCoarsePlain() {
  const int vertical = Work.RequestFlags & kVerticalTextFlag;
  switch (Work.RequestShapeClass) {
    case kShapeWide:
      ClassifyFixedSet(WideClassSet[vertical], WideClassSetSize[vertical]);
      break;
    case kShapeTall:
      ClassifyFixedSet(TallClassSet[vertical], TallClassSetSize[vertical]);
      break;
    default:
      ClassifyClusters(vertical != 0);
      break;
  }
}

void ClassifyCoarse() {
  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  if (kernels != nullptr && ClassifyCoarseFast(*kernels)) return;
  ClassifyCoarsePlain();
}

}  // namespace mojird
