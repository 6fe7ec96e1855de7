/*
 * Sets up the library so that recognition results can be dictated by the test. The projected
 * vector is zero, so a class's squared distance is the sum of squares of its mean, and the helpers
 * set just one or two components to get the value they want. The constructor puts competing
 * clusters and second-set classes far off; the other calls then add candidates one at a time, in
 * addition to those already there.
 */
#include "support/recognition_state.h"

#include <cstdlib>

namespace mojird_test {

using namespace mojird;

namespace {
constexpr int kLastDim = kProjectedDimCount - 1;
constexpr int16_t kFar = 1000;
constexpr int kFillerBase = 3000;  // class indices of the fillers
}  // namespace

RecognitionState::RecognitionState(bool secondSet)
    : codes_(kClassCount),
      second_codes_(kSecondClassCount),
      second_means_(size_t(kSecondClassCount) * kProjectedDimCount, 0),
      user_means_(size_t(kUserCodeCount) * kProjectedDimCount, 0) {
  for (int c = 0; c < kClassCount; ++c) codes_[c] = uint16_t(0x4E00 + c);
  for (int c = 0; c < kSecondClassCount; ++c) {
    second_codes_[c] = uint16_t(0x6000 + c);
    second_means_[size_t(c) * kProjectedDimCount] = kFar;
  }
  Library.ClassCount = kClassCount;  // as every load sets them
  Library.ProjectedDimCount = kProjectedDimCount;
  Library.EigenvectorCount = kEigenvectorCount;
  Library.SecondClassCount = kSecondClassCount;
  Library.ClassCodes = codes_.data();
  Library.SecondSetCodes = second_codes_.data();
  Library.SecondSetMeans = second_means_.data();
  Library.SecondSetEnabled = secondSet ? 1 : 0;
  Library.UserMeans = user_means_.data();
  Library.UserClassCount = 0;
  for (uint16_t& code : Library.UserCodes) code = kListEnd;
  // Cluster 0 at the origin holds the near classes; the others lie far away.
  for (int c = 1; c < kClusterCount; ++c) Library.ClusterCentres[c][0] = kFar;
}

void RecognitionState::Near(int classIndex, uint16_t code, float distance) {
  near_.push_back(uint16_t(classIndex));
  // The lists are rebuilt from all near classes so far, as cluster 0's members; passing only the
  // new class would drop the earlier ones.
  SetClusterLists({near_});
  codes_[classIndex] = code;
  // For distance 5 the weight below is 15 - 100 = -85, the sum 100 - 85 = 15, and a third of that
  // gives 5 again.
  Mean(classIndex)[kLastDim] = 10;  // euclid 100
  // Fine distance (E - 0) / 1 + w20 = 3 x distance before the factor 0.33333334.
  Weights(classIndex)[kEigenvectorCount] = 3.0f * distance - kNearEuclid;
}

void RecognitionState::Fillers(int count, float from) {
  // The filler number runs on across calls, so a second call gets fresh classes and codes, while
  // its distances start again at its own from.
  for (int i = 0; i < count; ++i, ++next_filler_)
    Near(kFillerBase + next_filler_, uint16_t('a' + next_filler_), from + float(i));
}

void RecognitionState::NearSecondClass(int classIndex, uint16_t code, int16_t offset) {
  int16_t* mean = &second_means_[size_t(classIndex) * kProjectedDimCount];
  // Takes back the far component set by the constructor; the offset goes into the last dimension,
  // beyond the first 20, so it adds nothing to the distance over those.
  mean[0] = 0;
  mean[kLastDim] = offset;
  second_codes_[classIndex] = code;
}

void RecognitionState::AddUserClass(uint16_t code, int16_t offset) {
  const int u = Library.UserClassCount;
  if (u >= kUserCodeCount) std::abort();
  // The entries behind this one still hold kListEnd, so the code list stays terminated until the
  // table is full.
  Library.UserCodes[u] = code;
  user_means_[size_t(u) * kProjectedDimCount + kLastDim] = offset;
  Library.UserClassCount = u + 1;
}

}  // namespace mojird_test
