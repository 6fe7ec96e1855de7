/*
 * Points the global Library at vectors owned by one object, so that classification runs on
 * dictionary data a test fills in itself. The constructor copies the whole LibraryState before it
 * redirects the pointers, resets the request fields and installs the operations. The destructor
 * assigns that copy back, so nested objects have to be destroyed in reverse order of construction.
 */
#include "support/classify_state.h"

#include <cstdlib>
#include <cstring>

#include "classify/coarse.h"
#include "classify/fine.h"
#include "classify/layouts.h"

namespace mojird_test {

using namespace mojird;

ClassifyState::ClassifyState()
    : saved_(new LibraryState(Library)),
      candidates_(kClassCount),
      projected_(kProjectedDimCount),
      eigen_projections_(kEigenvectorCount),
      projection_(size_t(kProjectedDimCount) * kFeatureCount),
      means_(size_t(kClassCount) * kProjectedDimCount),
      eigenvectors_(size_t(kClassCount) * kEigenvectorCount * kProjectedDimCount),
      weights_(size_t(kClassCount) * (kEigenvectorCount + 1)) {
  Library.CandidateBuffer = candidates_.data();
  Library.ProjectedVector = projected_.data();
  Library.EigenProjections = eigen_projections_.data();
  Library.ProjectionMatrix = projection_.data();
  Library.ClassMeans = means_.data();
  Library.ClassEigenvectors = eigenvectors_.data();
  Library.ClassWeights = weights_.data();
  Library.DiscriminantScale = 1.0f;
  Library.Layouts = nullptr;  // built on request, over this state's arrays
  std::memset(Library.ClusterCentres, 0, sizeof Library.ClusterCentres);
  SetClusterLists({});
  Library.RequestFlags = 0;
  Library.RequestShapeClass = 0;
  Library.CoarseCandidateCount = 0;
  Library.Ops.ProjectFeatures = ProjectFeatures;
  Library.Ops.ClassifyCoarse = ClassifyCoarse;
  Library.Ops.FineDistance = FineDistance;
  Library.Ops.ProjectOnEigenvectors = ProjectOnEigenvectors;
}

ClassifyState::~ClassifyState() {
  // Must come before the restore: the assignment overwrites Library.Layouts, and the layouts were
  // built over vectors that die with this object.
  ReleaseFastLayouts();
  Library = *saved_;
}

// Lists {5, 9} and {7} give starts 0, 3, 5, 6 and so on. Even an empty cluster needs its end mark,
// which is why the entry count begins at kClusterCount.
void ClassifyState::SetClusterLists(const std::vector<std::vector<uint16_t>>& lists) {
  size_t entries = kClusterCount;
  for (const auto& list : lists) entries += list.size();
  if (lists.size() > size_t(kClusterCount) || entries > size_t(kClusterMemberEntries)) std::abort();
  int p = 0;
  for (int c = 0; c < kClusterCount; ++c) {
    Library.ClusterListStarts[c] = int16_t(p);
    if (c < int(lists.size())) {
      for (uint16_t member : lists[c]) Library.ClusterMembers[p++] = member;
    }
    Library.ClusterMembers[p++] = kListEnd;
  }
  while (p < kClusterMemberEntries) Library.ClusterMembers[p++] = kListEnd;
}

std::vector<uint16_t> ClassifyState::ListIds() const {
  std::vector<uint16_t> ids;
  // The bound ends the scan when all kClassCount entries are in use and none holds the terminator.
  for (int i = 0; i < kClassCount && candidates_[i].id != kListEnd; ++i) {
    ids.push_back(candidates_[i].id);
  }
  return ids;
}

}  // namespace mojird_test
