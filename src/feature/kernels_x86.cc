// SSE2 and AVX2 instances of the feature kernels: the body in kernels_body.inc
// is compiled once for each, over the vector operations defined here.
#include "feature/kernels.h"

#if MOJIRD_HAVE_SSE2

#include <immintrin.h>

#include <cstring>

#include "feature/planes.h"
#include "feature/pooling.h"

namespace mojird {

namespace sse2 {

using V = __m128i;   // 8 lanes of int16
using VI = __m128i;  // 4 lanes of int32
using VF = __m128;
constexpr int kLanes = 8;
constexpr int kFloatLanes = 4;

inline V Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline V Zero() { return _mm_setzero_si128(); }
inline V Add(V a, V b) { return _mm_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
inline V Twice(V a) { return _mm_add_epi16(a, a); }
inline V Max(V a, V b) { return _mm_max_epi16(a, b); }
inline V Min(V a, V b) { return _mm_min_epi16(a, b); }
inline V Abs(V a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }  // ~a & b
inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
inline V Gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
// a with the sign of b (a >= 0; callers make a 0 where b is 0).
inline V SignOf(V a, V b) {
  const V negative = _mm_srai_epi16(b, 15);
  return _mm_sub_epi16(_mm_xor_si128(a, negative), negative);
}
inline V PairOf(int32_t low, int32_t high) {
  return _mm_set1_epi32(int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16));
}
inline VI Madd(V a, V b) { return _mm_madd_epi16(a, b); }
inline VI ZeroI() { return _mm_setzero_si128(); }
inline VI AddI(VI a, VI b) { return _mm_add_epi32(a, b); }
inline VI LoadI(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreI(int32_t* p, VI v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreF(float* p, VF v) { _mm_storeu_ps(p, v); }

// Lanes of columns x .. x + 7 inside [left, right).
inline V ColumnMask(int x, int left, int right) {
  const V column =
      _mm_add_epi16(_mm_set1_epi16(int16_t(x)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm_andnot_si128(_mm_cmpgt_epi16(_mm_set1_epi16(int16_t(left)), column),
                          _mm_cmpgt_epi16(_mm_set1_epi16(int16_t(right)), column));
}

// Up to eight bytes from p (available of them readable) as 16-bit lanes.
inline V LoadPixels(const uint8_t* p, int available) {
  __m128i bytes;
  if (available >= 8) {
    bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    int32_t four;
    std::memcpy(&four, p, 4);
    bytes = _mm_cvtsi32_si128(four);
  }
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// Sums of lanes 4 c .. 4 c + 3 of up into a[c] and of down into b[c], as int16,
// for the first cells (1 or 2) groups.
inline void StoreCellSumPair(V up, V down, int16_t* a, int16_t* b, int cells) {
  const __m128i ones = _mm_set1_epi16(1);
  const __m128 pu = _mm_castsi128_ps(_mm_madd_epi16(up, ones));
  const __m128 pd = _mm_castsi128_ps(_mm_madd_epi16(down, ones));
  // Pair sums regrouped as bits, not as numbers: u0 u1 d0 d1 after the addition.
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(pu, pd, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(pu, pd, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i packed = _mm_packs_epi32(_mm_add_epi32(even, odd), _mm_setzero_si128());
  const int32_t first = _mm_cvtsi128_si32(packed),
                second = _mm_cvtsi128_si32(_mm_srli_si128(packed, 4));
  std::memcpy(a, &first, size_t(cells) * sizeof(int16_t));
  std::memcpy(b, &second, size_t(cells) * sizeof(int16_t));
}

// The first count (up to 8) lanes as int32.
inline void StoreWidened(int32_t* out, V v, int count) {
  const __m128i sign = _mm_cmpgt_epi16(_mm_setzero_si128(), v);
  alignas(16) int32_t lanes[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_unpacklo_epi16(v, sign));
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), _mm_unpackhi_epi16(v, sign));
  std::memcpy(out, lanes, size_t(count < 8 ? count : 8) * sizeof(int32_t));
}

// min(255, sqrt(float(raw >> 6))): the root is correctly rounded, as sqrtf is.
inline VF CompressRoots(VI raw) {
  const VF root = _mm_sqrt_ps(_mm_cvtepi32_ps(_mm_srai_epi32(raw, 6)));
  return _mm_min_ps(root, _mm_set1_ps(255.0f));
}

constexpr bool kPairedTails = false;  // an eight-lane vector is a tail already

#include "feature/kernels_body.inc"

void PoolTails(const int16_t*, PooledPlanes&) {}

}  // namespace sse2

MOJIRD_AVX2_BEGIN

namespace avx2 {

using V = __m256i;   // 16 lanes of int16
using VI = __m256i;  // 8 lanes of int32
using VF = __m256;
constexpr int kLanes = 16;
constexpr int kFloatLanes = 8;

inline V Load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline V Zero() { return _mm256_setzero_si256(); }
inline V Add(V a, V b) { return _mm256_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V Twice(V a) { return _mm256_add_epi16(a, a); }
inline V Max(V a, V b) { return _mm256_max_epi16(a, b); }
inline V Min(V a, V b) { return _mm256_min_epi16(a, b); }
inline V Abs(V a) { return _mm256_abs_epi16(a); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }  // ~a & b
inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
inline V Gt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
inline V SignOf(V a, V b) { return _mm256_sign_epi16(a, b); }
inline V PairOf(int32_t low, int32_t high) {
  return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16));
}
inline VI Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
inline VI ZeroI() { return _mm256_setzero_si256(); }
inline VI AddI(VI a, VI b) { return _mm256_add_epi32(a, b); }
inline VI LoadI(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void StoreI(int32_t* p, VI v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void StoreF(float* p, VF v) { _mm256_storeu_ps(p, v); }

inline V ColumnMask(int x, int left, int right) {
  const V column =
      _mm256_add_epi16(_mm256_set1_epi16(int16_t(x)),
                       _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  return _mm256_andnot_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(left)), column),
                             _mm256_cmpgt_epi16(_mm256_set1_epi16(int16_t(right)), column));
}

inline V LoadPixels(const uint8_t* p, int available) {
  __m128i bytes;
  if (available >= 16) {
    bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    int32_t four;
    std::memcpy(&four, p, 4);
    bytes = _mm_cvtsi32_si128(four);
  }
  return _mm256_cvtepu8_epi16(bytes);
}

// The same for the first cells (1 to 4) groups.
inline void StoreCellSumPair(V up, V down, int16_t* a, int16_t* b, int cells) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i quads =
      _mm256_hadd_epi32(_mm256_madd_epi16(up, ones), _mm256_madd_epi16(down, ones));
  // u0 u1 d0 d1 | u2 u3 d2 d3, reordered to u0 .. u3 | d0 .. d3.
  const __m256i ordered = _mm256_permute4x64_epi64(quads, 0xD8);
  const __m128i packed =
      _mm_packs_epi32(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
  if (cells == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(packed, packed));
  } else {
    alignas(16) int16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), packed);
    std::memcpy(a, lanes, size_t(cells) * sizeof(int16_t));
    std::memcpy(b, lanes + 4, size_t(cells) * sizeof(int16_t));
  }
}

inline void StoreWidened(int32_t* out, V v, int count) {
  const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
  const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
  if (count >= 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), high);
    return;
  }
  alignas(32) int32_t lanes[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), high);
  std::memcpy(out, lanes, size_t(count) * sizeof(int32_t));
}

inline VF CompressRoots(VI raw) {
  const VF root = _mm256_sqrt_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(raw, 6)));
  return _mm256_min_ps(root, _mm256_set1_ps(255.0f));
}

// The vectors from column 48 hold 4 columns of the 52: two planes' columns 48
// .. 55 side by side, one per 128-bit half, spread and pool in one.
constexpr bool kPairedTails = true;

#include "feature/kernels_body.inc"

struct HalvesColumn {
  const int16_t *low, *high;
};

inline V ColumnAt(const HalvesColumn& column, int offset) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(column.high + offset),
                             reinterpret_cast<const __m128i*>(column.low + offset));
}

// The one cell of each half: lanes 0 .. 3 and 8 .. 11.
struct HalvesSink {
  int16_t *lowUp, *lowDown, *highUp, *highDown;  // the cell in block row 0
};

inline void PutSums(const HalvesSink& sink, int block, V up, V down) {
  const __m256i ones = _mm256_set1_epi16(1);
  // Per half: up's sums of lanes 0 .. 3 and 4 .. 7, then down's.
  const __m256i quads =
      _mm256_hadd_epi32(_mm256_madd_epi16(up, ones), _mm256_madd_epi16(down, ones));
  alignas(32) int32_t sums[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums), quads);
  const int at = block * kPooledStride;  // sums stay below 2^15
  sink.lowUp[at] = int16_t(sums[0]);
  sink.lowDown[at] = int16_t(sums[2]);
  sink.highUp[at] = int16_t(sums[4]);
  sink.highDown[at] = int16_t(sums[6]);
}

void PoolTails(const int16_t* planes, PooledPlanes& pooled) {
  const int cell = kPooledLeft + kLastX / 4;
  for (int p = 0; p < kSignedPlanes; p += 2) {
    const int16_t* low = planes + p * kPlaneSize + kLeftPad + kLastX;
    const HalvesSink sink = {pooled[kPairs[p][0]] + cell, pooled[kPairs[p][1]] + cell,
                             pooled[kPairs[p + 1][0]] + cell, pooled[kPairs[p + 1][1]] + cell};
    SpreadColumn(HalvesColumn{low, low + kPlaneSize}, sink);
  }
}

}  // namespace avx2

MOJIRD_AVX2_END

namespace {
const FeatureKernels kSse2 = {sse2::ExtractDirectionFeaturesKernel, sse2::DecomposeGradientKernel,
                              sse2::CompressFeaturesKernel};
const FeatureKernels kAvx2 = {avx2::ExtractDirectionFeaturesKernel, avx2::DecomposeGradientKernel,
                              avx2::CompressFeaturesKernel};
}  // namespace

const FeatureKernels* FeatureKernelsFor(SimdLevel level) {
  return TableForLevel(level, &kSse2, &kAvx2);
}

}  // namespace mojird

#else

namespace mojird {
const FeatureKernels* FeatureKernelsFor(SimdLevel) { return nullptr; }
}  // namespace mojird

#endif
