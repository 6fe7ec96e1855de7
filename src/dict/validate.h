// Consistency checks of dictionary contents that later serve as indices or divisors.
#ifndef MOJIRD_DICT_VALIDATE_H
#define MOJIRD_DICT_VALIDATE_H

#include <cstdint>

#include "dict/format.h"

namespace mojird {

// Longest member list the gathering can take: kGatherLimit - 1 members plus one
// whole list and its terminator must stay clear of the cluster records at the
// buffer's end.
constexpr int kMaxClusterListLength = kClassCount - kClusterCount - kGatherLimit;  // 2268

// Null when every list start lies inside the member array, every list ends with
// 0xFFFF inside it, holds only base class indices and at most 2268 of them;
// otherwise a short reason.
const char* CheckClusterArrays(const uint16_t members[kClusterMemberEntries],
                               const int16_t starts[kClusterCount]);

// Null when the scale is a finite non-zero divisor; otherwise a short reason.
const char* CheckDiscriminantScale(float scale);

}  // namespace mojird

#endif
