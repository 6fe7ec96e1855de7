// Processor detection for the fast paths.
#include "base/simd.h"

namespace mojird {

SimdLevel ChosenSimdLevel = kSimdUndecided;

SimdLevel DetectSimdLevel() {
#if MOJIRD_HAVE_AVX2
  // Also checks that the operating system saves the AVX registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("popcnt")) {
    return kSimdAvx2;
  }
#endif
#if MOJIRD_HAVE_SSE2
  return kSimdSse2;
#else
  return kSimdPlain;
#endif
}

bool ForceSimdLevel(SimdLevel level) {
  if (level != kSimdUndecided && level > DetectSimdLevel()) return false;
  ChosenSimdLevel = level;
  return true;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case kSimdPlain:
      return "plain";
    case kSimdSse2:
      return "sse2";
    case kSimdAvx2:
      return "avx2";
    default:
      return "undecided";
  }
}

}  // namespace mojird
