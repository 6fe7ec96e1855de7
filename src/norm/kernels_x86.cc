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

namespace sse2 {

#include "norm/kernels_body.inc"

// Columns 0 .. 63 of a row word as bytes 0xFF (ink) and 0, each source byte
// spread over eight lanes by unpacking it with itself.
inline void ExpandRowWords(uint64_t word, __m128i out[4]) {
  const uint64_t bytes =
      __builtin_bswap64(word);  // byte 0 = columns 0 .. 7, most significant bit first
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bytes));
  const __m128i bits = _mm_setr_epi8(char(0x80), 0x40, 0x20, 0x10, 8, 4, 2, 1, char(0x80), 0x40,
                                     0x20, 0x10, 8, 4, 2, 1);
  const __m128i pairs = _mm_unpacklo_epi8(raw, raw);
  const __m128i quads[2] = {_mm_unpacklo_epi16(pairs, pairs), _mm_unpackhi_epi16(pairs, pairs)};
  for (int t = 0; t < 4; ++t) {
    const __m128i spread = t % 2 == 0 ? _mm_unpacklo_epi32(quads[t / 2], quads[t / 2])
                                      : _mm_unpackhi_epi32(quads[t / 2], quads[t / 2]);
    out[t] = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
  }
}

// Each output pixel weighs source columns sx and sx + 1 of the row blend
// (26 - fy) x upper + fy x lower, which the vectors make for all 64 columns at
// once: (26 - fx) B[sx] + fx B[sx + 1] is LevelOf's weight regrouped, an exact
// integer identity. Falls back to the scalar code for a column map outside the
// blend.
void ResampleBand(const RegionWords& words, const NormRegion& band, const int32_t* columnMap,
                  const int32_t* rowMap, uint8_t* normImage) {
  int32_t source[kNormSide], left[kNormSide], right[kNormSide];
  for (int32_t x = band.left; x < band.right; ++x) {
    const int32_t sx = columnMap[x] / 26, fx = columnMap[x] % 26;
    if (sx < 0 || sx + 1 >= kExpandedRow)
      return ResampleBandScalar(words, band, columnMap, rowMap, normImage);
    source[x] = sx;
    left[x] = 26 - fx;
    right[x] = fx;
  }
  const CharRegion& r = words.region;
  auto row = [&words, &r](int32_t y) -> uint64_t {
    return y < r.top || y > r.bottom ? 0 : words.rows[y - r.top];
  };
  alignas(16) uint8_t blend[kExpandedRow];
  std::memset(blend + 64, 0, kExpandedRow - 64);
  for (int32_t y = band.top; y < band.bottom; ++y) {
    const int32_t sy = rowMap[y] / 26, fy = rowMap[y] % 26;
    __m128i upper[4], lower[4];
    ExpandRowWords(row(sy), upper);
    ExpandRowWords(row(sy + 1), lower);
    const __m128i wUpper = _mm_set1_epi8(char(26 - fy)), wLower = _mm_set1_epi8(char(fy));
    for (int c = 0; c < 4; ++c) {
      _mm_store_si128(
          reinterpret_cast<__m128i*>(blend + 16 * c),
          _mm_add_epi8(_mm_and_si128(upper[c], wUpper), _mm_and_si128(lower[c], wLower)));
    }
    uint8_t* out = normImage + kNormSide * y;
    for (int32_t x = band.left; x < band.right; ++x) {
      const int32_t weight =
          left[x] * int32_t(blend[source[x]]) + right[x] * int32_t(blend[source[x] + 1]);
      out[x] = uint8_t((weight * kLevelScale) >> kLevelShift);
    }
  }
}

}  // namespace sse2

MOJIRD_AVX2_BEGIN

namespace avx2 {

#include "norm/kernels_body.inc"

constexpr int kGroups = 7;  // of eight output columns: columns 0 .. 55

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
  alignas(16) uint8_t index[kGroups][16], weight[kGroups][16];
  int32_t base[kGroups];
#pragma GCC unroll 8
  for (int g = 0; g < kGroups; ++g) {
    const int32_t first = columnMap[8 * g] / 26;
    const int32_t last = columnMap[8 * g + 7 < kNormSide ? 8 * g + 7 : kNormSide - 1] / 26;
    if (last + 1 - first > 15) return ResampleBandScalar(words, band, columnMap, rowMap, normImage);
    base[g] = first;
    for (int i = 0; i < 8; ++i) {
      const int32_t x = 8 * g + i < kNormSide ? 8 * g + i : kNormSide - 1;
      const int32_t sx = columnMap[x] / 26, fx = columnMap[x] % 26;
      index[g][2 * i] = uint8_t(sx - first);
      index[g][2 * i + 1] = uint8_t(sx + 1 - first);
      weight[g][2 * i] = uint8_t(26 - fx);
      weight[g][2 * i + 1] = uint8_t(fx);
    }
  }
  alignas(16) uint8_t inside[64] = {};
  for (int32_t x = band.left; x < band.right; ++x) inside[x] = 0xFF;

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

  alignas(16) uint8_t blend[kExpandedRow] = {};
  const __m128i scale = _mm_set1_epi16(int16_t(kLevelScale));
  for (int32_t y = band.top; y < band.bottom; ++y) {
    const int32_t sy = rowMap[y] / 26, fy = rowMap[y] % 26;
    const uint8_t* upper = source(sy);
    const uint8_t* lower = source(sy + 1);
    const __m128i wUpper = _mm_set1_epi8(char(26 - fy)), wLower = _mm_set1_epi8(char(fy));
#pragma GCC unroll 8
    for (int c = 0; c < 64; c += 16) {
      const __m128i a =
          _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(upper + c)), wUpper);
      const __m128i b =
          _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(lower + c)), wLower);
      _mm_store_si128(reinterpret_cast<__m128i*>(blend + c), _mm_add_epi8(a, b));
    }
    __m128i levels[kGroups + 1];
#pragma GCC unroll 8
    for (int g = 0; g < kGroups; ++g) {
      const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + base[g]));
      const __m128i pairs =
          _mm_shuffle_epi8(window, _mm_load_si128(reinterpret_cast<const __m128i*>(index[g])));
      const __m128i s =
          _mm_maddubs_epi16(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(weight[g])));
      levels[g] = _mm_srli_epi16(_mm_mulhi_epu16(s, scale), kLevelShift - 16);
    }
    levels[kGroups] = _mm_setzero_si128();
    uint8_t* out = normImage + kNormSide * y;
    __m128i packed[4];
#pragma GCC unroll 8
    for (int v = 0; v < 4; ++v) {
      packed[v] = _mm_and_si128(_mm_packus_epi16(levels[2 * v], levels[2 * v + 1]),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(inside + 16 * v)));
    }
    // Columns 0 .. 51: three whole vectors and four bytes of the last.
    for (int v = 0; v < 3; ++v)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), packed[v]);
    const int32_t tail = _mm_cvtsi128_si32(packed[3]);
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
