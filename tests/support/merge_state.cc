/*
 * Points the global library state at class means held by the object, placed so that their squared
 * distances to the zeroed projected vector are exact integers. The constructor puts the classes
 * far away; a later Place call overwrites one whole mean, and SetMain fills the main list
 * independently. The library gets pointers into the object's vectors, so they hold only while the
 * object lives.
 */
#include "support/merge_state.h"

#include <cmath>
#include <cstdlib>

namespace mojird_test {

using namespace mojird;

namespace {

constexpr int kLeftoverRecords = 16;
constexpr int kFirstStageDims = 20;  // the second set's screening dimensions

// Writes integer coordinates into dimensions from..to-1 whose squares sum to
// exactly `squared` (largest square first); aborts when they do not fit.
void PlaceMean(int16_t* mean, int from, int to, int64_t squared) {
  // Greedy: 7 becomes 2, 1, 1, 1 (4 + 1 + 1 + 1) with zeros after that, so a range of only three
  // dimensions would abort.
  int64_t rest = squared;
  for (int j = from; j < to; ++j) {
    // The rounded double root can be slightly off for large values; the two loops settle it on the
    // largest a with a * a <= rest.
    int64_t a = int64_t(std::sqrt(double(rest)));
    while (a * a > rest) --a;
    while ((a + 1) * (a + 1) <= rest) ++a;
    if (a > 32767) std::abort();
    mean[j] = int16_t(a);
    rest -= a * a;
  }
  if (rest != 0) std::abort();
}

void PlaceFar(int16_t* mean) {
  for (int j = 0; j < kProjectedDimCount; ++j) mean[j] = 0;
  mean[0] = 30000;
}

}  // namespace

MergeState::MergeState(int userClasses, int secondClasses)
    : user_means_(size_t(userClasses) * kProjectedDimCount),
      second_means_(size_t(secondClasses) * kProjectedDimCount),
      second_codes_(size_t(secondClasses)) {
  for (int j = 0; j < kProjectedDimCount; ++j) Library.ProjectedVector[j] = 0.0f;
  Library.UserClassCount = userClasses;
  Library.UserMeans = user_means_.data();
  for (int u = 0; u < kUserCodeCount; ++u)
    Library.UserCodes[u] = u < userClasses ? UserCode(u) : kListEnd;
  for (int u = 0; u < userClasses; ++u) PlaceFar(&user_means_[size_t(u) * kProjectedDimCount]);
  Library.SecondClassCount = secondClasses;
  Library.SecondSetMeans = second_means_.data();
  Library.SecondSetCodes = second_codes_.data();
  for (int c = 0; c < secondClasses; ++c) {
    second_codes_[c] = SecondCode(c);
    PlaceFar(&second_means_[size_t(c) * kProjectedDimCount]);
  }
}

void MergeState::SetMain(const std::vector<Candidate>& records) {
  Candidate* main = Library.CandidateBuffer;
  for (size_t i = 0; i < records.size(); ++i) main[i] = records[i];
  for (size_t i = records.size(); i < records.size() + kLeftoverRecords; ++i) {
    main[i] = {kLeftoverId, kLeftoverValue, kLeftoverValue};
  }
  // Only the id changes: the terminator keeps the left-over values, and 15 full left-over records
  // follow it.
  main[records.size()].id = kListEnd;
}

void MergeState::PlaceUser(int u, int64_t squared) {
  PlaceMean(&user_means_[size_t(u) * kProjectedDimCount], 0, kProjectedDimCount, squared);
}

void MergeState::PlaceSecond(int c, int64_t first20, int64_t rest) {
  int16_t* mean = &second_means_[size_t(c) * kProjectedDimCount];
  PlaceMean(mean, 0, kFirstStageDims, first20);
  PlaceMean(mean, kFirstStageDims, kProjectedDimCount, rest);
}

}  // namespace mojird_test
