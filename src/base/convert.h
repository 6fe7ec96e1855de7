// The conversions from floating point to the result record's integers.
#ifndef MOJIRD_BASE_CONVERT_H
#define MOJIRD_BASE_CONVERT_H

#include <cstdint>

namespace mojird {

// Float to int32, truncating toward zero. NaN and values outside int32 give
// INT32_MIN, the integer-indefinite value of the processor's own conversion,
// instead of undefined behaviour.
inline int32_t TruncateToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Low 16 bits of a truncated value, as the result record stores it.
inline int16_t Low16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

}  // namespace mojird

#endif
