// Library state for the merge tests: a main candidate list, the user dictionary
// and the second class set, with class means placed at exact squared distances
// from a zero projected vector; the previous state is put back on destruction.
#ifndef MOJIRD_TESTS_SUPPORT_MERGE_STATE_H
#define MOJIRD_TESTS_SUPPORT_MERGE_STATE_H

#include <cstdint>
#include <vector>

#include "api/state.h"
#include "support/classify_state.h"

namespace mojird_test {

// Fields of the records behind a main list's terminator, to see stray reads and writes.
constexpr uint16_t kLeftoverId = 0xEEEE;
constexpr float kLeftoverValue = 7.0f;

inline uint16_t UserCode(int u) { return uint16_t(0x3000 + u); }
inline uint16_t SecondCode(int c) { return uint16_t(0x4000 + c); }

class MergeState {
 public:
  // Every class starts far away from the projected vector (distance 9e8).
  MergeState(int userClasses, int secondClasses);

  // The main list: these records, the terminator, then left-over records.
  void SetMain(const std::vector<mojird::Candidate>& records);
  const mojird::Candidate* Main() const { return mojird::Library.CandidateBuffer; }

  // Squared distance of user class u over all dimensions.
  void PlaceUser(int u, int64_t squared);
  // Squared distances of second-set class c over dimensions 0..19 and 20..95.
  void PlaceSecond(int c, int64_t first20, int64_t rest);

 private:
  ClassifyState classify_;
  std::vector<int16_t> user_means_;
  std::vector<int16_t> second_means_;
  std::vector<uint16_t> second_codes_;
};

}  // namespace mojird_test

#endif
