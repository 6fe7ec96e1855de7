// Instruction sets of the fast paths: chosen once from the processor, and
// overridable so that tests and benchmarks can run every path on one machine.
// Every path gives the same bits; only the speed differs.
#ifndef MOJIRD_BASE_SIMD_H
#define MOJIRD_BASE_SIMD_H

#include <cstdint>

// SSE2 kernels need a build with SSE2 (always so on x86-64, -msse2 on 32-bit x86).
// AVX2 kernels carry their own target, so the build itself needs nothing more
// and one binary runs on every x86 processor.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define MOJIRD_HAVE_SSE2 1
#define MOJIRD_HAVE_AVX2 1
#define MOJIRD_TARGET_AVX2 __attribute__((target("avx2,fma,popcnt")))
// Every function defined between the two gets the AVX2 target.
// The formatter splits the pragma's string differently on each pass.
// clang-format off
#if defined(__clang__)
#define MOJIRD_AVX2_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,fma,popcnt\"))), apply_to = function)")
#define MOJIRD_AVX2_END _Pragma("clang attribute pop")
#else
#define MOJIRD_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma,popcnt\")")
#define MOJIRD_AVX2_END _Pragma("GCC pop_options")
#endif
// clang-format on
#else
#define MOJIRD_HAVE_SSE2 0
#define MOJIRD_HAVE_AVX2 0
#endif

namespace mojird {

enum SimdLevel : uint8_t {
  kSimdUndecided = 0,  // before first use
  kSimdPlain = 1,      // the readable reference code
  kSimdSse2 = 2,
  kSimdAvx2 = 3,  // AVX2 with fused multiply-add and population count
};

// The best level the processor and the operating system support.
SimdLevel DetectSimdLevel();

// The level in use; undecided (zero) at process start.
extern SimdLevel ChosenSimdLevel;

// The level in use, detected on first use.
inline SimdLevel ActiveSimdLevel() {
  if (ChosenSimdLevel == kSimdUndecided) ChosenSimdLevel = DetectSimdLevel();
  return ChosenSimdLevel;
}

// Selects a level for the whole library; false (and no change) when the
// processor cannot run it. kSimdUndecided returns to detection.
bool ForceSimdLevel(SimdLevel level);

const char* SimdLevelName(SimdLevel level);

// The kernel table of a level: avx2 for AVX2, sse2 for SSE2, null (the plain code) otherwise.
template <typename Table>
const Table* TableForLevel(SimdLevel level, const Table* sse2, const Table* avx2) {
  return level == kSimdAvx2 ? avx2 : level == kSimdSse2 ? sse2 : nullptr;
}

}  // namespace mojird

#endif
