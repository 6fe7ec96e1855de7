// Consistency checks of dictionary contents.
#include "dict/validate.h"

#include <cmath>

namespace mojird {

// Both checks stop at the first fault and return a string literal, which the caller must not free.
const char* CheckClusterArrays(const uint16_t members[kClusterMemberEntries],
                               const int16_t starts[kClusterCount]) {
  for (int c = 0; c < kClusterCount; ++c) {
    const int start = starts[c];
    if (start < 0 || start >= kClusterMemberEntries)
      return "a cluster list starts outside the member array";
    int length = 0;
    int i = start;
    for (; i < kClusterMemberEntries && members[i] != kListEnd; ++i) {
      if (members[i] >= kClassCount) return "a cluster member is not a base class";
      ++length;
    }
    // Only a scan that met no kListEnd gets here; a list starting on its terminator passes with
    // length 0.
    if (i == kClusterMemberEntries) return "a cluster list has no terminator";
    if (length > kMaxClusterListLength) return "a cluster list is longer than 2268 members";
  }
  return nullptr;
}

const char* CheckDiscriminantScale(float scale) {
  // NaN compares unequal to zero, so only isfinite catches it; -0.0f equals 0.0f and is rejected,
  // other negatives pass.
  if (!std::isfinite(scale) || scale == 0.0f) return "the discriminant scale is zero or not finite";
  return nullptr;
}

}  // namespace mojird
