// Library state for end-to-end recognition tests without dictionary files: the
// classification state with a zero projection, so the projected vector is zero
// for every image and each candidate's distances follow from its class alone.
#ifndef MOJIRD_TESTS_SUPPORT_RECOGNITION_STATE_H
#define MOJIRD_TESTS_SUPPORT_RECOGNITION_STATE_H

#include <cstdint>
#include <vector>

#include "support/classify_state.h"

namespace mojird_test {

class RecognitionState : public ClassifyState {
 public:
  // Squared Euclidean distance of every near class to the zero projected vector.
  static constexpr float kNearEuclid = 100.0f;

  // Loaded in mode 3 (or 9 with secondSet): base codes 0x4E00 + class, second-set
  // codes 0x6000 + class, no user classes, every second-set class far away.
  explicit RecognitionState(bool secondSet = false);

  // Class c becomes a candidate of every normal-shaped request, reported as code
  // with fine distance 0.33333334 x 3 x distance (distance or a hair above it).
  void Near(int classIndex, uint16_t code, float distance);
  // count near classes with codes 'a', 'b', ... at distances from, from + 1, ...
  void Fillers(int count, float from);

  // Second-set class c at squared distance offset^2 (first 20 dimensions: 0).
  void NearSecondClass(int classIndex, uint16_t code, int16_t offset);
  // A user class at squared distance offset^2.
  void AddUserClass(uint16_t code, int16_t offset);

 private:
  std::vector<uint16_t> codes_, second_codes_;
  std::vector<int16_t> second_means_, user_means_;
  std::vector<uint16_t> near_;
  int next_filler_ = 0;
};

}  // namespace mojird_test

#endif
