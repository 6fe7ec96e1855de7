// SSE2 and AVX2 kernels of the projection, the coarse distances and the eigen
// projections. Each lane of a vector carries a different sum; within a sum the
// terms are added one by one in the plain order, with the plain roundings.
#include "classify/kernels.h"

#include "classify/layouts.h"

#if MOJIRD_HAVE_SSE2

#include <immintrin.h>

#include <cstring>

namespace mojird {

namespace {

#if defined(__x86_64__)
constexpr int kSse2ProjectBlock = 12;  // accumulators per pass: 16 registers
#else
constexpr int kSse2ProjectBlock = 6;  // 8 registers on 32-bit x86
#endif
constexpr int kProjectHalf = kProjectedDimCount / 2;  // AVX2: 12 accumulators of 4 per pass

// Always inlined so that AVX2 callers get them in VEX encoding (no SSE/AVX transitions).
#define MOJIRD_INLINE inline __attribute__((always_inline))

MOJIRD_INLINE __m128i LoadLow32(const void* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}

// ---------------------------------------------------------------- SSE2 --

// Two lanes of (pd - m)^2 added to acc: the square is rounded, then the sum.
inline __m128d AddSquare(__m128d acc, __m128d p, __m128d m) {
  const __m128d d = _mm_sub_pd(p, m);
  return _mm_add_pd(acc, _mm_mul_pd(d, d));
}

// Sign-extends the four int16 of the low half to int32.
inline __m128i WidenLow16(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i WidenHigh16(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }
// The two int32 of the high half as doubles.
inline __m128d HighToDouble(__m128i v) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xEE)); }

void ProjectSse2(const double* columns, const float* features, const int16_t* used, int usedCount,
                 float* projected) {
  for (int first = 0; first < kProjectedDimCount; first += 2 * kSse2ProjectBlock) {
    __m128d acc[kSse2ProjectBlock];
    #pragma GCC unroll 16
    for (int t = 0; t < kSse2ProjectBlock; ++t) acc[t] = _mm_setzero_pd();
    for (int u = 0; u < usedCount; ++u) {
      const int j = used[u];
      const __m128d x = _mm_set1_pd(double(features[j]));
      const double* column = columns + j * kProjectedDimCount + first;
      #pragma GCC unroll 16
      for (int t = 0; t < kSse2ProjectBlock; ++t) {
        acc[t] = _mm_add_pd(acc[t], _mm_mul_pd(_mm_load_pd(column + 2 * t), x));
      }
    }
    #pragma GCC unroll 16
    for (int t = 0; t < kSse2ProjectBlock; t += 2) {
      const __m128 lo = _mm_cvtpd_ps(acc[t]);
      const __m128 hi = _mm_cvtpd_ps(acc[t + 1]);
      _mm_storeu_ps(projected + first + 2 * t, _mm_movelh_ps(lo, hi));
    }
  }
}

void ClusterDistancesSse2(const double* pd, const double* centres, float* out) {
  for (int first = 0; first < kCentreColumns; first += 8) {
    __m128d acc[4];
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) acc[t] = _mm_setzero_pd();
    for (int j = 0; j < kClusterDims; ++j) {
      const __m128d p = _mm_set1_pd(pd[j]);
      const double* row = centres + j * kCentreColumns + first;
      #pragma GCC unroll 16
      for (int t = 0; t < 4; ++t) acc[t] = AddSquare(acc[t], p, _mm_load_pd(row + 2 * t));
    }
    _mm_storeu_ps(out + first, _mm_movelh_ps(_mm_cvtpd_ps(acc[0]), _mm_cvtpd_ps(acc[1])));
    _mm_storeu_ps(out + first + 4, _mm_movelh_ps(_mm_cvtpd_ps(acc[2]), _mm_cvtpd_ps(acc[3])));
  }
}

void BlockDistancesSse2(const double* pd, const float* means, const int32_t* blocks, int count,
                        float* out) {
  for (int i = 0; i < count; ++i) {
    const float* block = means + blocks[i] * kMemberBlock * kClusterDims;
    __m128d lo = _mm_setzero_pd(), hi = _mm_setzero_pd();
    for (int j = 0; j < kClusterDims; ++j) {
      const __m128d p = _mm_set1_pd(pd[j]);
      const __m128 m = _mm_load_ps(block + kMemberBlock * j);
      lo = AddSquare(lo, p, _mm_cvtps_pd(m));
      hi = AddSquare(hi, p, _mm_cvtps_pd(_mm_movehl_ps(m, m)));
    }
    _mm_storeu_ps(out + kMemberBlock * i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
}

// Two classes side by side, four dimensions at a time.
void ClassDistancesSse2(const double* pd, const int16_t* means, const uint16_t* ids, int count,
                        int from, int to, const float* base, float* out) {
  for (int i = 0; i < count; i += 2) {
    const int16_t* a = means + ids[i] * kProjectedDimCount;
    const int16_t* b = means + ids[i + 1] * kProjectedDimCount;
    __m128d acc = _mm_setzero_pd();
    for (int j = from; j < to; j += 4) {
      const __m128i ab = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + j)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j)));
      const __m128i lo = WidenLow16(ab);   // a_j b_j a_j+1 b_j+1
      const __m128i hi = WidenHigh16(ab);  // a_j+2 b_j+2 a_j+3 b_j+3
      acc = AddSquare(acc, _mm_set1_pd(pd[j]), _mm_cvtepi32_pd(lo));
      acc = AddSquare(acc, _mm_set1_pd(pd[j + 1]), HighToDouble(lo));
      acc = AddSquare(acc, _mm_set1_pd(pd[j + 2]), _mm_cvtepi32_pd(hi));
      acc = AddSquare(acc, _mm_set1_pd(pd[j + 3]), HighToDouble(hi));
    }
    const __m128d total = _mm_add_pd(acc, _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(
                                              reinterpret_cast<const double*>(base + i)))));
    const __m128 rounded = _mm_cvtpd_ps(total);
    if (i + 1 < count) {
      _mm_store_sd(reinterpret_cast<double*>(out + i), _mm_castps_pd(rounded));
    } else {
      _mm_store_ss(out + i, rounded);
    }
  }
}

// Transposes the 20 x 96 int8 directions into five blocks of 96 int32 words,
// word j of block g holding components j of directions 4 g .. 4 g + 3.
MOJIRD_INLINE void TransposeDirections(const int8_t* directions, int32_t* words) {
  #pragma GCC unroll 16
  for (int g = 0; g < kEigenvectorCount / 4; ++g) {
    const int8_t* rows = directions + 4 * g * kProjectedDimCount;
    for (int j = 0; j < kProjectedDimCount; j += 16) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + j));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + kProjectedDimCount + j));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 2 * kProjectedDimCount + j));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 3 * kProjectedDimCount + j));
      const __m128i lo01 = _mm_unpacklo_epi8(r0, r1), hi01 = _mm_unpackhi_epi8(r0, r1);
      const __m128i lo23 = _mm_unpacklo_epi8(r2, r3), hi23 = _mm_unpackhi_epi8(r2, r3);
      __m128i* out = reinterpret_cast<__m128i*>(words + g * kProjectedDimCount + j);
      _mm_storeu_si128(out, _mm_unpacklo_epi16(lo01, lo23));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo01, lo23));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi01, hi23));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi01, hi23));
    }
  }
}

void ProjectOnEigenvectorsSse2(const float* projected, const int16_t* mean,
                               const int8_t* directions, float* out) {
  alignas(16) int32_t words[kEigenvectorCount / 4 * kProjectedDimCount];
  TransposeDirections(directions, words);
  __m128d acc[kEigenvectorCount / 2];
  #pragma GCC unroll 16
  for (int t = 0; t < kEigenvectorCount / 2; ++t) acc[t] = _mm_setzero_pd();
  for (int j = 0; j < kProjectedDimCount; ++j) {
    const __m128d d = _mm_set1_pd(double(projected[j]) - double(mean[j]));
    #pragma GCC unroll 16
    for (int g = 0; g < kEigenvectorCount / 4; ++g) {
      const __m128i bytes = LoadLow32(words + g * kProjectedDimCount + j);
      const __m128i w = _mm_unpacklo_epi8(bytes, bytes);
      const __m128i e = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 24);
      acc[2 * g] = _mm_add_pd(acc[2 * g], _mm_mul_pd(d, _mm_cvtepi32_pd(e)));
      acc[2 * g + 1] = _mm_add_pd(acc[2 * g + 1], _mm_mul_pd(d, HighToDouble(e)));
    }
  }
  #pragma GCC unroll 16
  for (int t = 0; t < kEigenvectorCount / 2; t += 2) {
    _mm_storeu_ps(out + 2 * t, _mm_movelh_ps(_mm_cvtpd_ps(acc[t]), _mm_cvtpd_ps(acc[t + 1])));
  }
}

// ---------------------------------------------------------------- AVX2 --

MOJIRD_TARGET_AVX2 inline __m256d AddSquare4(__m256d acc, __m256d p, __m256d m) {
  const __m256d d = _mm256_sub_pd(p, m);
  return _mm256_add_pd(acc, _mm256_mul_pd(d, d));  // not fused: d * d is not exact
}

MOJIRD_TARGET_AVX2 void ProjectAvx2(const double* columns, const float* features,
                                    const int16_t* used, int usedCount, float* projected) {
  for (int first = 0; first < kProjectedDimCount; first += kProjectHalf) {
    __m256d acc[kProjectHalf / 4];
    #pragma GCC unroll 16
    for (int t = 0; t < kProjectHalf / 4; ++t) acc[t] = _mm256_setzero_pd();
    for (int u = 0; u < usedCount; ++u) {
      const int j = used[u];
      const __m256d x = _mm256_set1_pd(double(features[j]));
      const double* column = columns + j * kProjectedDimCount + first;
      // Both factors are floats widened to double, so their product is exact
      // (48 bits) and the fused multiply-add rounds once, like the plain add.
      #pragma GCC unroll 16
      for (int t = 0; t < kProjectHalf / 4; ++t) {
        acc[t] = _mm256_fmadd_pd(_mm256_load_pd(column + 4 * t), x, acc[t]);
      }
    }
    #pragma GCC unroll 16
    for (int t = 0; t < kProjectHalf / 4; ++t) {
      _mm_storeu_ps(projected + first + 4 * t, _mm256_cvtpd_ps(acc[t]));
    }
  }
}

MOJIRD_TARGET_AVX2 void ClusterDistancesAvx2(const double* pd, const double* centres, float* out) {
  for (int first = 0; first < kCentreColumns; first += 16) {
    __m256d acc[4];
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) acc[t] = _mm256_setzero_pd();
    for (int j = 0; j < kClusterDims; ++j) {
      const __m256d p = _mm256_broadcast_sd(pd + j);
      const double* row = centres + j * kCentreColumns + first;
      #pragma GCC unroll 16
      for (int t = 0; t < 4; ++t) acc[t] = AddSquare4(acc[t], p, _mm256_load_pd(row + 4 * t));
    }
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) _mm_storeu_ps(out + first + 4 * t, _mm256_cvtpd_ps(acc[t]));
  }
}

MOJIRD_TARGET_AVX2 void BlockDistancesAvx2(const double* pd, const float* means,
                                           const int32_t* blocks, int count, float* out) {
  constexpr int kStride = kMemberBlock * kClusterDims;
  int i = 0;
  // Four blocks at once so that four chains of additions overlap.
  for (; i + 4 <= count; i += 4) {
    const float* b0 = means + blocks[i] * kStride;
    const float* b1 = means + blocks[i + 1] * kStride;
    const float* b2 = means + blocks[i + 2] * kStride;
    const float* b3 = means + blocks[i + 3] * kStride;
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    for (int j = 0; j < kClusterDims; ++j) {
      const __m256d p = _mm256_broadcast_sd(pd + j);
      a0 = AddSquare4(a0, p, _mm256_cvtps_pd(_mm_load_ps(b0 + 4 * j)));
      a1 = AddSquare4(a1, p, _mm256_cvtps_pd(_mm_load_ps(b1 + 4 * j)));
      a2 = AddSquare4(a2, p, _mm256_cvtps_pd(_mm_load_ps(b2 + 4 * j)));
      a3 = AddSquare4(a3, p, _mm256_cvtps_pd(_mm_load_ps(b3 + 4 * j)));
    }
    _mm_storeu_ps(out + 4 * i, _mm256_cvtpd_ps(a0));
    _mm_storeu_ps(out + 4 * i + 4, _mm256_cvtpd_ps(a1));
    _mm_storeu_ps(out + 4 * i + 8, _mm256_cvtpd_ps(a2));
    _mm_storeu_ps(out + 4 * i + 12, _mm256_cvtpd_ps(a3));
  }
  for (; i < count; ++i) {
    const float* b = means + blocks[i] * kStride;
    __m256d a = _mm256_setzero_pd();
    for (int j = 0; j < kClusterDims; ++j) {
      a = AddSquare4(a, _mm256_broadcast_sd(pd + j), _mm256_cvtps_pd(_mm_load_ps(b + 4 * j)));
    }
    _mm_storeu_ps(out + 4 * i, _mm256_cvtpd_ps(a));
  }
}

// Dimensions j .. j + 3 of four class means, as four vectors of the four classes.
struct FourDims {
  __m256d d0, d1, d2, d3;
};

MOJIRD_TARGET_AVX2 inline FourDims TransposeMeans(const int16_t* a, const int16_t* b,
                                                  const int16_t* c, const int16_t* d) {
  const __m128i ab = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  const __m128i cd = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)));
  const __m256i lo = _mm256_cvtepi16_epi32(_mm_unpacklo_epi32(ab, cd));  // dims j, j + 1
  const __m256i hi = _mm256_cvtepi16_epi32(_mm_unpackhi_epi32(ab, cd));  // dims j + 2, j + 3
  FourDims r;
  r.d0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(lo));
  r.d1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(lo, 1));
  r.d2 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(hi));
  r.d3 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(hi, 1));
  return r;
}

MOJIRD_TARGET_AVX2 inline __m256d AddFourDims(__m256d acc, const double* pd, const FourDims& m) {
  acc = AddSquare4(acc, _mm256_broadcast_sd(pd), m.d0);
  acc = AddSquare4(acc, _mm256_broadcast_sd(pd + 1), m.d1);
  acc = AddSquare4(acc, _mm256_broadcast_sd(pd + 2), m.d2);
  return AddSquare4(acc, _mm256_broadcast_sd(pd + 3), m.d3);
}

MOJIRD_TARGET_AVX2 inline void StoreTotals(__m256d acc, const float* base, float* out, int n) {
  const __m128 total = _mm256_cvtpd_ps(_mm256_add_pd(acc, _mm256_cvtps_pd(_mm_loadu_ps(base))));
  if (n >= 4) {
    _mm_storeu_ps(out, total);
  } else {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, total);
    for (int k = 0; k < n; ++k) out[k] = lanes[k];
  }
}

MOJIRD_TARGET_AVX2 void ClassDistancesAvx2(const double* pd, const int16_t* means,
                                           const uint16_t* ids, int count, int from, int to,
                                           const float* base, float* out) {
  auto row = [means, ids](int i) { return means + ids[i] * kProjectedDimCount; };
  int i = 0;
  // Eight classes at once: two chains of additions overlap.
  for (; i + 8 <= count; i += 8) {
    const int16_t *a = row(i), *b = row(i + 1), *c = row(i + 2), *d = row(i + 3);
    const int16_t *e = row(i + 4), *f = row(i + 5), *g = row(i + 6), *h = row(i + 7);
    __m256d acc0 = _mm256_setzero_pd(), acc1 = acc0;
    for (int j = from; j < to; j += 4) {
      acc0 = AddFourDims(acc0, pd + j, TransposeMeans(a + j, b + j, c + j, d + j));
      acc1 = AddFourDims(acc1, pd + j, TransposeMeans(e + j, f + j, g + j, h + j));
    }
    StoreTotals(acc0, base + i, out + i, 4);
    StoreTotals(acc1, base + i + 4, out + i + 4, 4);
  }
  for (; i < count; i += 4) {
    const int16_t *a = row(i), *b = row(i + 1), *c = row(i + 2), *d = row(i + 3);
    __m256d acc = _mm256_setzero_pd();
    for (int j = from; j < to; j += 4) {
      acc = AddFourDims(acc, pd + j, TransposeMeans(a + j, b + j, c + j, d + j));
    }
    StoreTotals(acc, base + i, out + i, count - i);
  }
}

MOJIRD_TARGET_AVX2 void ProjectOnEigenvectorsAvx2(const float* projected, const int16_t* mean,
                                                  const int8_t* directions, float* out) {
  alignas(32) double d[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; j += 4) {
    const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(projected + j));
    const __m256d m = _mm256_cvtepi32_pd(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mean + j))));
    _mm256_store_pd(d + j, _mm256_sub_pd(p, m));
  }
  alignas(16) int32_t words[kEigenvectorCount / 4 * kProjectedDimCount];
  TransposeDirections(directions, words);
  __m256d acc[kEigenvectorCount / 4];
  #pragma GCC unroll 16
  for (int g = 0; g < kEigenvectorCount / 4; ++g) acc[g] = _mm256_setzero_pd();
  for (int j = 0; j < kProjectedDimCount; ++j) {
    const __m256d x = _mm256_broadcast_sd(d + j);
    #pragma GCC unroll 16
    for (int g = 0; g < kEigenvectorCount / 4; ++g) {
      const __m256d e =
          _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(LoadLow32(words + g * kProjectedDimCount + j)));
      // Not fused: the difference may carry up to 53 bits, so x * e is rounded.
      acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(x, e));
    }
  }
  #pragma GCC unroll 16
  for (int g = 0; g < kEigenvectorCount / 4; ++g) {
    _mm_storeu_ps(out + 4 * g, _mm256_cvtpd_ps(acc[g]));
  }
}

}  // namespace

const ClassifyKernels kSse2Kernels = {ProjectSse2, ClusterDistancesSse2, BlockDistancesSse2,
                                      ClassDistancesSse2, ProjectOnEigenvectorsSse2};
const ClassifyKernels kAvx2Kernels = {ProjectAvx2, ClusterDistancesAvx2, BlockDistancesAvx2,
                                      ClassDistancesAvx2, ProjectOnEigenvectorsAvx2};

const ClassifyKernels* KernelsFor(SimdLevel level) {
  return TableForLevel(level, &kSse2Kernels, &kAvx2Kernels);
}

}  // namespace mojird

#else  // no SSE2: the plain code everywhere

namespace mojird {
const ClassifyKernels* KernelsFor(SimdLevel) { return nullptr; }
}  // namespace mojird

#endif
