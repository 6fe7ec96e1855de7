// Sizes of the pipeline's images, planes and features, and the list marks,
// which every stage shares.
#ifndef MOJIRD_BASE_SIZES_H
#define MOJIRD_BASE_SIZES_H

#include <cstdint>

namespace mojird {

constexpr int kNormSide = 52;
constexpr int kNormPixels = kNormSide * kNormSide;  // 2704
constexpr int kDirectionCount = 8;
constexpr int kPooledSide = 13;
constexpr int kSampleSide = 7;
constexpr int kFeatureCount = 392;
constexpr uint16_t kListEnd = 0xFFFF;     // terminator of code and candidate lists
constexpr int16_t kDistanceEnd = 0x7FFF;  // terminator of a reported distance list

}  // namespace mojird

#endif
