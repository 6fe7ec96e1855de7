// SSE2 and AVX2 instances of the word-parallel normalisation: the body in
// kernels_body.inc compiled once for each; the AVX2 one also resamples with
// byte shuffles, eight output columns per shuffle.
#include "norm/kernels.h"

#if MOJIRD_HAVE_SSE2

#include <immintrin.h>

#include <cstring>

#include "norm/char_bitmap.h"
#include "norm/normalise.h"
#include "norm/trim.h"

namespace mojird {

constexpr int kGroups = 7;  // of eight output columns: columns 0 .. 55

// Each group's first source column, and every output column's offset from it
// (sx - first, 0 .. 14) and fraction fx; false when a group's columns read more
// than 16 source columns, more than a window holds.
struct GroupPlan {
  int32_t base[kGroups];
  int32_t offset[kGroups][8], fraction[kGroups][8];
  alignas(16) uint8_t inside[64];  // 0xFF for the band's columns
};

inline bool PlanGroups(const int32_t* columnMap, const NormRegion& band, GroupPlan* plan) {
#pragma GCC unroll 8
  for (int g = 0; g < kGroups; ++g) {
    const int32_t first = columnMap[8 * g] / 26;
    const int32_t last = columnMap[8 * g + 7 < kNormSide ? 8 * g + 7 : kNormSide - 1] / 26;
    if (last + 1 - first > 15) return false;
    plan->base[g] = first;
    for (int i = 0; i < 8; ++i) {
      const int32_t x = 8 * g + i < kNormSide ? 8 * g + i : kNormSide - 1;
      plan->offset[g][i] = columnMap[x] / 26 - first;
      plan->fraction[g][i] = columnMap[x] % 26;
    }
  }
  std::memset(plan->inside, 0, sizeof plan->inside);
  for (int32_t x = band.left; x < band.right; ++x) plan->inside[x] = 0xFF;
  return true;
}

// One output row from the 16-bit levels of seven groups of eight columns: the
// columns outside the band (0 in inside) cleared, columns 0 .. 51 written.
inline void StoreLevels(__m128i levels[kGroups + 1], const uint8_t inside[64], uint8_t* out) {
  levels[7] = _mm_setzero_si128();
  __m128i packed[4];
#pragma GCC unroll 8
  for (int v = 0; v < 4; ++v) {
    packed[v] = _mm_and_si128(_mm_packus_epi16(levels[2 * v], levels[2 * v + 1]),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(inside + 16 * v)));
  }
#pragma GCC unroll 8
  for (int v = 0; v < 3; ++v) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), packed[v]);
  const int32_t tail = _mm_cvtsi128_si32(packed[3]);
  std::memcpy(out + 48, &tail, 4);
}

namespace sse2 {

typedef uint64_t WordLanes __attribute__((vector_size(16)));
constexpr int kWordLanes = 2;
constexpr bool kHavePopcount = false;  // a library call per count without it

inline bool Same(WordLanes a, WordLanes b) {
  const __m128i x = reinterpret_cast<__m128i>(a ^ b);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
}

#include "norm/kernels_body.inc"

// Every output column reads source columns sx and sx + 1; when the eight columns
// of a group read no more than 16 source columns from the group's first, one
// 16-bit window of each source row word holds all their bits. A product by
// 2^(sx - first) lifts a lane's two bits to the top of the lane, where
// arithmetic shifts make masks of them. Falls back to the scalar code otherwise.
void ResampleBand(const RegionWords& words, const NormRegion& band, const int32_t* columnMap,
                  const int32_t* rowMap, uint8_t* normImage) {
  GroupPlan plan;
  if (!PlanGroups(columnMap, band, &plan))
    return ResampleBandScalar(words, band, columnMap, rowMap, normImage);
  alignas(16) int16_t lift[kGroups][8], leftWeight[kGroups][8], rightWeight[kGroups][8];
  for (int g = 0; g < kGroups; ++g) {
    for (int i = 0; i < 8; ++i) {
      lift[g][i] = int16_t(1u << plan.offset[g][i]);  // at most 2^14
      leftWeight[g][i] = int16_t(26 - plan.fraction[g][i]);
      rightWeight[g][i] = int16_t(plan.fraction[g][i]);
    }
  }
  const int32_t* base = plan.base;
  const uint8_t* inside = plan.inside;

  const CharRegion& r = words.region;
  auto row = [&words, &r](int32_t y) -> uint64_t {
    return y < r.top || y > r.bottom ? 0 : words.rows[y - r.top];
  };
  // (26 - fx) p0 + fx p1 of every lane, from a window bit 15 of which is column base.
  auto blend = [&](__m128i window, int g) {
    const __m128i lifted =
        _mm_mullo_epi16(window, _mm_load_si128(reinterpret_cast<const __m128i*>(lift[g])));
    const __m128i p0 = _mm_srai_epi16(lifted, 15),
                  p1 = _mm_srai_epi16(_mm_add_epi16(lifted, lifted), 15);
    return _mm_add_epi16(
        _mm_and_si128(p0, _mm_load_si128(reinterpret_cast<const __m128i*>(leftWeight[g]))),
        _mm_and_si128(p1, _mm_load_si128(reinterpret_cast<const __m128i*>(rightWeight[g]))));
  };
  const __m128i scale = _mm_set1_epi16(int16_t(kLevelScale));
  for (int32_t y = band.top; y < band.bottom; ++y) {
    const int32_t sy = rowMap[y] / 26, fy = rowMap[y] % 26;
    const uint64_t upper = row(sy), lower = row(sy + 1);
    const __m128i wUpper = _mm_set1_epi16(int16_t(26 - fy)), wLower = _mm_set1_epi16(int16_t(fy));
    __m128i levels[kGroups + 1];
    for (int g = 0; g < kGroups; ++g) {
      // Columns base .. base + 15 of each word; columns past 63 shift in as 0.
      const __m128i a = _mm_set1_epi16(int16_t((upper << base[g]) >> 48));
      const __m128i b = _mm_set1_epi16(int16_t((lower << base[g]) >> 48));
      const __m128i weight =
          _mm_add_epi16(_mm_mullo_epi16(blend(a, g), wUpper), _mm_mullo_epi16(blend(b, g), wLower));
      levels[g] = _mm_srli_epi16(_mm_mulhi_epu16(weight, scale), kLevelShift - 16);
    }
    StoreLevels(levels, inside, normImage + kNormSide * y);
  }
}

}  // namespace sse2

MOJIRD_AVX2_BEGIN

namespace avx2 {

typedef uint64_t WordLanes __attribute__((vector_size(32)));
constexpr int kWordLanes = 4;
constexpr bool kHavePopcount = true;

inline bool Same(WordLanes a, WordLanes b) {
  const __m256i x = reinterpret_cast<__m256i>(a ^ b);
  return _mm256_testz_si256(x, x) != 0;
}

#include "norm/kernels_body.inc"

// Columns 0 .. 63 of a row word as bytes 0xFF (ink) and 0.
inline void ExpandRow(uint64_t word, uint8_t* out) {
  const uint64_t bytes =
      __builtin_bswap64(word);  // byte 0 = columns 0 .. 7, most significant bit first
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bytes));
  const __m128i bits = _mm_setr_epi8(char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80), 0x40,
                                     0x20, 0x10, 8, 4, 2, 1);
#pragma GCC unroll 8
  for (int t = 0; t < 4; ++t) {
    const __m128i spread = _mm_shuffle_epi8(
        raw, _mm_setr_epi8(char(2 * t), char(2 * t), char(2 * t), char(2 * t), char(2 * t),
                           char(2 * t), char(2 * t), char(2 * t), char(2 * t + 1), char(2 * t + 1),
                           char(2 * t + 1), char(2 * t + 1), char(2 * t + 1), char(2 * t + 1),
                           char(2 * t + 1), char(2 * t + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * t),
                     _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits));
  }
}

// Every output column reads source columns sx and sx + 1 with weights 26 - fx
// and fx: one shuffle of a 16-byte window brings the pairs of eight columns
// together, one multiply-add of bytes weighs them. Falls back to the scalar
// code when eight columns span more than the window.
void ResampleBand(const RegionWords& words, const NormRegion& band, const int32_t* columnMap,
                  const int32_t* rowMap, uint8_t* normImage) {
  GroupPlan plan;
  if (!PlanGroups(columnMap, band, &plan))
    return ResampleBandScalar(words, band, columnMap, rowMap, normImage);
  // Groups in pairs, one to each 128-bit half; an eighth group of zero weights
  // (columns 56 .. 63, outside the image) completes the last pair.
  constexpr int kPairs = (kGroups + 1) / 2;
  alignas(32) uint8_t index[2 * kPairs][16] = {}, weight[2 * kPairs][16] = {};
  int32_t base[2 * kPairs];
#pragma GCC unroll 8
  for (int g = 0; g < kGroups; ++g) {
    base[g] = plan.base[g];
    for (int i = 0; i < 8; ++i) {
      index[g][2 * i] = uint8_t(plan.offset[g][i]);
      index[g][2 * i + 1] = uint8_t(plan.offset[g][i] + 1);
      weight[g][2 * i] = uint8_t(26 - plan.fraction[g][i]);
      weight[g][2 * i + 1] = uint8_t(plan.fraction[g][i]);
    }
  }
  base[kGroups] = plan.base[kGroups - 1];
  const __m256i inside[2] = {
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.inside)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.inside + 32))};

  // Expanded rows of the box and a zero row for every row outside it.
  const CharRegion& r = words.region;
  const int32_t rows = r.bottom - r.top + 1;
  alignas(16) uint8_t expanded[kMostRows + 1][kExpandedRow];
  for (int32_t i = 0; i < rows; ++i) {
    ExpandRow(words.rows[i], expanded[i]);
    std::memset(expanded[i] + 64, 0, kExpandedRow - 64);
  }
  std::memset(expanded[rows], 0, kExpandedRow);
  auto source = [&](int32_t y) { return expanded[y >= r.top && y <= r.bottom ? y - r.top : rows]; };

  alignas(32) uint8_t blend[kExpandedRow] = {};
  const __m256i scale = _mm256_set1_epi16(int16_t(kLevelScale));
  for (int32_t y = band.top; y < band.bottom; ++y) {
    const int32_t sy = rowMap[y] / 26, fy = rowMap[y] % 26;
    const uint8_t* upper = source(sy);
    const uint8_t* lower = source(sy + 1);
    const __m256i wUpper = _mm256_set1_epi8(char(26 - fy)), wLower = _mm256_set1_epi8(char(fy));
#pragma GCC unroll 8
    for (int c = 0; c < 64; c += 32) {
      const __m256i a =
          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + c)), wUpper);
      const __m256i b =
          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + c)), wLower);
      _mm256_store_si256(reinterpret_cast<__m256i*>(blend + c), _mm256_add_epi8(a, b));
    }
    __m256i levels[kPairs];
#pragma GCC unroll 8
    for (int p = 0; p < kPairs; ++p) {
      const __m256i window =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(blend + base[2 * p + 1]),
                              reinterpret_cast<const __m128i*>(blend + base[2 * p]));
      const __m256i pairs = _mm256_shuffle_epi8(
          window, _mm256_load_si256(reinterpret_cast<const __m256i*>(index[2 * p])));
      const __m256i s = _mm256_maddubs_epi16(
          pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(weight[2 * p])));
      levels[p] = _mm256_srli_epi16(_mm256_mulhi_epu16(s, scale), kLevelShift - 16);
    }
    // Packing works within halves (groups 0 2 | 1 3); the permutation restores
    // the column order. Columns 0 .. 51 are written.
    __m256i packed[2];
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      packed[h] = _mm256_and_si256(
          _mm256_permute4x64_epi64(_mm256_packus_epi16(levels[2 * h], levels[2 * h + 1]), 0xD8),
          inside[h]);
    }
    uint8_t* out = normImage + kNormSide * y;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm256_castsi256_si128(packed[1]));
    const int32_t tail = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed[1], 1));
    std::memcpy(out + 48, &tail, 4);
  }
}

}  // namespace avx2

MOJIRD_AVX2_END

namespace {
const NormKernels kSse2 = {sse2::NormaliseCharImageKernel, sse2::TrimCharRegionKernel,
                           sse2::SmoothCharStrokesKernel};
const NormKernels kAvx2 = {avx2::NormaliseCharImageKernel, avx2::TrimCharRegionKernel,
                           avx2::SmoothCharStrokesKernel};
}  // namespace

const NormKernels* NormKernelsFor(SimdLevel level) { return TableForLevel(level, &kSse2, &kAvx2); }

}  // namespace mojird

#else

namespace mojird {
const NormKernels* NormKernelsFor(SimdLevel) { return nullptr; }
}  // namespace mojird

#endif
