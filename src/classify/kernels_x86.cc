// SSE2 and AVX2 kernels of the projection, the coarse distances and the eigen
// projections. Each lane of a vector carries a different sum; within a sum the
// terms are added one by one in the plain order, with the plain roundings. Only
// the integer eigen projections add in any order: no order can round them.
#include "classify/fine.h"
#include "classify/kernels.h"
#include "classify/layouts.h"

#if MOJIRD_HAVE_SSE2

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// The features to add: all, or those that are not zero.
int UsedFeatures(const float* features, bool skipZeros, int16_t* used) {
  int count = 0;
  for (int j = 0; j < kFeatureCount; ++j) {
    used[count] = int16_t(j);
    count += !skipZeros || features[j] != 0.0f;
  }
  return count;
}

void ProjectSse2(const double* columns, const float*, const float* features, bool skipZeros,
                 float* projected) {
  int16_t used[kFeatureCount];
  const int usedCount = UsedFeatures(features, skipZeros, used);
  // Each used feature's column and its value in both lanes, once for all passes.
  const double* starts[kFeatureCount];
  alignas(16) double values[2 * kFeatureCount];
  for (int u = 0; u < usedCount; ++u) {
    starts[u] = columns + used[u] * kProjectedDimCount;
    _mm_store_pd(values + 2 * u, _mm_set1_pd(double(features[used[u]])));
  }
  for (int first = 0; first < kProjectedDimCount; first += 2 * kSse2ProjectBlock) {
    __m128d acc[kSse2ProjectBlock];
#pragma GCC unroll 16
    for (int t = 0; t < kSse2ProjectBlock; ++t) acc[t] = _mm_setzero_pd();
    for (int u = 0; u < usedCount; ++u) {
      const __m128d x = _mm_load_pd(values + 2 * u);
      const double* column = starts[u] + first;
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
#pragma GCC unroll 5
    for (int t = 0; t < 4; ++t) acc[t] = _mm_setzero_pd();
#pragma GCC unroll 5
    for (int j = 0; j < kClusterDims; ++j) {
      const __m128d p = _mm_set1_pd(pd[j]);
      const double* row = centres + j * kCentreColumns + first;
#pragma GCC unroll 5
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
#pragma GCC unroll 5
    for (int j = 0; j < kClusterDims; ++j) {
      const __m128d p = _mm_set1_pd(pd[j]);
      const __m128 m = _mm_load_ps(block + kMemberBlock * j);
      lo = AddSquare(lo, p, _mm_cvtps_pd(m));
      hi = AddSquare(hi, p, _mm_cvtps_pd(_mm_movehl_ps(m, m)));
    }
    _mm_storeu_ps(out + kMemberBlock * i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
}

// Each of the first 20 projected values in four lanes, loaded once per request.
struct RepeatedDims {
  __m128 dims[kClusterDims];
  explicit RepeatedDims(const float* p) {
#pragma GCC unroll 20
    for (int j = 0; j < kClusterDims; ++j) dims[j] = _mm_set1_ps(p[j]);
  }
};

void ApproxBlockDistancesSse2(const float* p, const float* means, const int32_t* blocks, int count,
                              float* out) {
  const RepeatedDims x(p);
  for (int i = 0; i < count; ++i) {
    const float* block = means + blocks[i] * kMemberBlock * kClusterDims;
    __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 20
    for (int j = 0; j < kClusterDims; ++j) {
      const __m128 d = _mm_sub_ps(x.dims[j], _mm_load_ps(block + kMemberBlock * j));
      sum = _mm_add_ps(sum, _mm_mul_ps(d, d));
    }
    _mm_storeu_ps(out + kMemberBlock * i, sum);
  }
}

void ApproxOctetDistancesSse2(const float* p, const float* means, int octets, float* out,
                              float* least) {
  const RepeatedDims x(p);
  __m128 mins[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) mins[k] = _mm_set1_ps(kQueueTaken);
  for (int q = 0; q < octets; ++q) {
    const float* octet = means + q * 8 * kClusterDims;
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    // Four dimensions per step: unrolled fully, the loads were hoisted and
    // spilled. The mean first, so the repeated value is read, not copied.
#pragma GCC unroll 4
    for (int j = 0; j < kClusterDims; ++j) {
      const __m128 a = _mm_sub_ps(_mm_load_ps(octet + 8 * j), x.dims[j]);
      const __m128 b = _mm_sub_ps(_mm_load_ps(octet + 8 * j + 4), x.dims[j]);
      low = _mm_add_ps(low, _mm_mul_ps(a, a));
      high = _mm_add_ps(high, _mm_mul_ps(b, b));
    }
    _mm_storeu_ps(out + 8 * q, low);
    _mm_storeu_ps(out + 8 * q + 4, high);
    if (q & 1) {
      mins[2] = _mm_min_ps(mins[2], low);
      mins[3] = _mm_min_ps(mins[3], high);
    } else {
      mins[0] = _mm_min_ps(mins[0], low);
      mins[1] = _mm_min_ps(mins[1], high);
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) _mm_storeu_ps(least + 4 * k, mins[k]);
}

// Whole blocks, the usual case, by two stores; the others one member at a time.
int CompactAdmittedSse2(const float* blockDistances, const int32_t* blocks, int count,
                        const uint16_t* memberIds, const uint8_t* admitted, uint16_t* ids,
                        float* distances) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const int b = blocks[i];
    if (admitted[b] == 0xF) {
      _mm_storeu_ps(distances + n, _mm_loadu_ps(blockDistances + kMemberBlock * i));
      _mm_storel_epi64(
          reinterpret_cast<__m128i*>(ids + n),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(memberIds + kMemberBlock * b)));
      n += kMemberBlock;
    } else {
      n += CompactAdmittedPlain(blockDistances + kMemberBlock * i, blocks + i, 1, memberIds,
                                admitted, ids + n, distances + n);
    }
  }
  return n;
}

// Lanes past the values: not a number is neither below nor within any bounds.
constexpr float kPadding = std::numeric_limits<float>::quiet_NaN();

// SplitByValueSse2 for four values from position i.
// For each mask of four lanes, the set lanes in order (then zeros) and their count.
struct FourLaneTable {
  int32_t lanes[16][4];
  int32_t count[16];
  constexpr FourLaneTable() : lanes(), count() {
    for (int mask = 0; mask < 16; ++mask) {
      for (int lane = 0; lane < 4; ++lane) {
        if (mask >> lane & 1) lanes[mask][count[mask]++] = lane;
      }
    }
  }
};
alignas(16) constexpr FourLaneTable kFourLanes;

// The positions of the set lanes, from i, written as one vector of four.
MOJIRD_INLINE int PackFour(unsigned mask, int i, int32_t* out) {
  const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kFourLanes.lanes[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(lanes, _mm_set1_epi32(i)));
  return kFourLanes.count[mask];
}

MOJIRD_INLINE void SplitFour(__m128 v, int i, __m128 lo, __m128 hi, int32_t* inside, int32_t* band,
                             int* in, int* near) {
  const unsigned below = unsigned(_mm_movemask_ps(_mm_cmplt_ps(v, lo)));
  const unsigned within = unsigned(_mm_movemask_ps(_mm_cmple_ps(v, hi))) & ~below;
  *in += PackFour(below, i, inside + *in);
  if (within != 0) *near += PackFour(within, i, band + *near);
}

int SplitByValueSse2(const float* values, int n, float low, float high, int32_t* inside,
                     int32_t* band, int* bandCount) {
  const __m128 lo = _mm_set1_ps(low), hi = _mm_set1_ps(high);
  // As in AVX2: sixteen values none of which is at most the larger bound are
  // passed over at once.
  const __m128 most = _mm_max_ps(lo, hi);
  const bool ordered = low == low && high == high;
  int in = 0, near = 0;
  int i = 0;
  for (; ordered && i + 16 <= n; i += 16) {
    const __m128 a = _mm_loadu_ps(values + i), b = _mm_loadu_ps(values + i + 4);
    const __m128 c = _mm_loadu_ps(values + i + 8), d = _mm_loadu_ps(values + i + 12);
    const __m128 any = _mm_or_ps(_mm_or_ps(_mm_cmple_ps(a, most), _mm_cmple_ps(b, most)),
                                 _mm_or_ps(_mm_cmple_ps(c, most), _mm_cmple_ps(d, most)));
    if (_mm_movemask_ps(any) == 0) continue;
    SplitFour(a, i, lo, hi, inside, band, &in, &near);
    SplitFour(b, i + 4, lo, hi, inside, band, &in, &near);
    SplitFour(c, i + 8, lo, hi, inside, band, &in, &near);
    SplitFour(d, i + 12, lo, hi, inside, band, &in, &near);
  }
  for (; i < n; i += 4) {
    alignas(16) float lanes[4];
    for (int k = 0; k < 4; ++k) lanes[k] = i + k < n ? values[i + k] : kPadding;
    SplitFour(_mm_load_ps(lanes), i, lo, hi, inside, band, &in, &near);
  }
  *bandCount = near;
  return in;
}

// Two classes side by side, four dimensions at a time.
void ClassDistancesSse2(const double* pd, const int16_t* means, const uint16_t* ids, int count,
                        int from, int to, const float* base, float* out) {
  for (int i = 0; i < count; i += 2) {
    const int16_t* a = means + ids[i] * kProjectedDimCount;
    const int16_t* b = means + ids[i + 1] * kProjectedDimCount;
    __m128d acc = _mm_setzero_pd();
    for (int j = from; j < to; j += 4) {
      const __m128i ab =
          _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + j)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j)));
      const __m128i lo = WidenLow16(ab);   // a_j b_j a_j+1 b_j+1
      const __m128i hi = WidenHigh16(ab);  // a_j+2 b_j+2 a_j+3 b_j+3
      acc = AddSquare(acc, _mm_set1_pd(pd[j]), _mm_cvtepi32_pd(lo));
      acc = AddSquare(acc, _mm_set1_pd(pd[j + 1]), HighToDouble(lo));
      acc = AddSquare(acc, _mm_set1_pd(pd[j + 2]), _mm_cvtepi32_pd(hi));
      acc = AddSquare(acc, _mm_set1_pd(pd[j + 3]), HighToDouble(hi));
    }
    const __m128d total = _mm_add_pd(
        acc, _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(base + i)))));
    const __m128 rounded = _mm_cvtpd_ps(total);
    if (i + 1 < count) {
      _mm_store_sd(reinterpret_cast<double*>(out + i), _mm_castps_pd(rounded));
    } else {
      _mm_store_ss(out + i, rounded);
    }
  }
}

// Rows of eight int16 of four members turned into four vectors of two
// dimensions each: vector k holds dimensions 2 k and 2 k + 1 of members 0 .. 3.
MOJIRD_INLINE void TransposeEight(const int16_t* const* rows, int at, __m128i* pairs) {
  const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + at));
  const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + at));
  const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + at));
  const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + at));
  const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpackhi_epi16(r0, r1);
  const __m128i t2 = _mm_unpacklo_epi16(r2, r3), t3 = _mm_unpackhi_epi16(r2, r3);
  pairs[0] = _mm_unpacklo_epi32(t0, t2);
  pairs[1] = _mm_unpackhi_epi32(t0, t2);
  pairs[2] = _mm_unpacklo_epi32(t1, t3);
  pairs[3] = _mm_unpackhi_epi32(t1, t3);
}

// Four members side by side, eight dimensions per step.
void RestDistancesSse2(const double* pd, const int16_t* rest, const uint16_t* members, int count,
                       const float* base, float* out) {
  // Each projected value twice, to subtract from a pair of lanes straight from memory.
  alignas(16) double twice[2 * kRestDims];
  for (int j = 0; j < kRestDims; ++j) twice[2 * j] = twice[2 * j + 1] = pd[kClusterDims + j];
  for (int i = 0; i < count; i += 4) {
    const int16_t* rows[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) rows[k] = rest + members[i + k] * kRestStride;
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
#pragma GCC unroll 1
    for (int at = 0; at < kRestStride; at += 8) {
      __m128i pairs[4];
      TransposeEight(rows, at, pairs);
#pragma GCC unroll 8
      for (int d = 0; d < 8; ++d) {
        if (at + d >= kRestDims) break;
        const __m128i v = d % 2 == 0 ? WidenLow16(pairs[d / 2]) : WidenHigh16(pairs[d / 2]);
        const __m128d p = _mm_load_pd(twice + 2 * (at + d));
        // (m - p)^2 is (p - m)^2: a difference only changes sign when its operands swap.
        const __m128d dl = _mm_sub_pd(_mm_cvtepi32_pd(v), p), dh = _mm_sub_pd(HighToDouble(v), p);
        low = _mm_add_pd(low, _mm_mul_pd(dl, dl));
        high = _mm_add_pd(high, _mm_mul_pd(dh, dh));
      }
    }
    const __m128 b = _mm_loadu_ps(base + i);
    const __m128 lo = _mm_cvtpd_ps(_mm_add_pd(low, _mm_cvtps_pd(b)));
    const __m128 hi = _mm_cvtpd_ps(_mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(b, b))));
    _mm_storeu_ps(out + i, _mm_movelh_ps(lo, hi));
  }
}

// Four members side by side, each summed in four lanes of eight dimensions per
// step, the lanes of the four then added across.
void ApproxRestDistancesSse2(const float* p, const float* rest, const uint16_t* members, int count,
                             const float* base, float* out) {
  for (int i = 0; i < count; i += 4) {
    __m128 acc[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const float* row = rest + members[i + k] * kRestStride;
      __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 10
      for (int at = 0; at < kRestStride; at += 8) {
        const __m128 lo = _mm_sub_ps(_mm_load_ps(p + at), _mm_load_ps(row + at));
        const __m128 hi = _mm_sub_ps(_mm_load_ps(p + at + 4), _mm_load_ps(row + at + 4));
        sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(lo, lo), _mm_mul_ps(hi, hi)));
      }
      acc[k] = sum;
    }
    _MM_TRANSPOSE4_PS(acc[0], acc[1], acc[2], acc[3]);
    const __m128 total = _mm_add_ps(_mm_add_ps(acc[0], acc[1]), _mm_add_ps(acc[2], acc[3]));
    _mm_storeu_ps(out + i, _mm_add_ps(total, _mm_loadu_ps(base + i)));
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
      const __m128i r1 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + kProjectedDimCount + j));
      const __m128i r2 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 2 * kProjectedDimCount + j));
      const __m128i r3 =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 3 * kProjectedDimCount + j));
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

// The twenty products two at a time, each rounded once as in the plain code
// (the square of a float is exact in double), then added one by one in order.
double WeightedSquareSumSse2(const float* p, const float* w) {
  alignas(16) double terms[kEigenvectorCount];
#pragma GCC unroll 10
  for (int k = 0; k < kEigenvectorCount; k += 2) {
    // Two floats by an unaligned 8-byte load: the arrays are only float-aligned.
    const __m128d x =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k))));
    const __m128d v =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))));
    _mm_store_pd(terms + k, _mm_mul_pd(_mm_mul_pd(x, x), v));
  }
  double s = 0.0;
#pragma GCC unroll 20
  for (int k = 0; k < kEigenvectorCount; ++k) s += terms[k];
  return s;
}

void ProjectOnEigenvectorsSse2(const float* projected, const int16_t* mean,
                               const int8_t* directions, float* out) {
  alignas(16) int32_t words[kEigenvectorCount / 4 * kProjectedDimCount];
  TransposeDirections(directions, words);
  // The differences in double, exact, four at a time.
  alignas(16) double d[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; j += 4) {
    const __m128 p = _mm_loadu_ps(projected + j);
    const __m128i m = WidenLow16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mean + j)));
    _mm_store_pd(d + j, _mm_sub_pd(_mm_cvtps_pd(p), _mm_cvtepi32_pd(m)));
    _mm_store_pd(d + j + 2, _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(p, p)), HighToDouble(m)));
  }
  __m128d acc[kEigenvectorCount / 2];
#pragma GCC unroll 16
  for (int t = 0; t < kEigenvectorCount / 2; ++t) acc[t] = _mm_setzero_pd();
    // Two columns at a time, eight per loop step: the components of both come
    // widened from one 8-byte load; each sum still takes column j before j + 1.
#pragma GCC unroll 4
  for (int j = 0; j < kProjectedDimCount; j += 2) {
    const __m128d x0 = _mm_load1_pd(d + j), x1 = _mm_load1_pd(d + j + 1);
#pragma GCC unroll 16
    for (int g = 0; g < kEigenvectorCount / 4; ++g) {
      const __m128i bytes =
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(words + g * kProjectedDimCount + j));
      const __m128i w = _mm_unpacklo_epi8(bytes, bytes);
      const __m128i e0 = _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 24);
      const __m128i e1 = _mm_srai_epi32(_mm_unpackhi_epi16(w, w), 24);
      __m128d low = acc[2 * g], high = acc[2 * g + 1];
      low = _mm_add_pd(low, _mm_mul_pd(_mm_cvtepi32_pd(e0), x0));
      low = _mm_add_pd(low, _mm_mul_pd(_mm_cvtepi32_pd(e1), x1));
      high = _mm_add_pd(high, _mm_mul_pd(HighToDouble(e0), x0));
      high = _mm_add_pd(high, _mm_mul_pd(HighToDouble(e1), x1));
      acc[2 * g] = low;
      acc[2 * g + 1] = high;
    }
  }
#pragma GCC unroll 16
  for (int t = 0; t < kEigenvectorCount / 2; t += 2) {
    _mm_storeu_ps(out + 2 * t, _mm_movelh_ps(_mm_cvtpd_ps(acc[t]), _mm_cvtpd_ps(acc[t + 1])));
  }
}

// SSE2 never fuses.
void ProjectOnEigenvectorsKnownSse2(const float* projected, const int16_t* mean,
                                    const int8_t* directions, bool, float* out) {
  ProjectOnEigenvectorsSse2(projected, mean, directions, out);
}

bool FusibleProjectionsSse2(const float*) { return false; }

// Two projected values' integer parts and the two 15-bit limbs of their
// fractions times 2^Q, all by truncation, so each part has the sign of its
// value whatever the rounding mode; the int32 in the low halves. Exact for
// values below 2^15 whose last bit is at 2^-Q or above, Q <= 30.
inline void SplitTwo(__m128d x, __m128d scale, __m128i* whole, __m128i* low, __m128i* high) {
  const __m128d fraction =
      _mm_mul_pd(_mm_sub_pd(x, _mm_cvtepi32_pd(*whole = _mm_cvttpd_epi32(x))), scale);
  const __m128d upper =
      _mm_cvtepi32_pd(*high = _mm_cvttpd_epi32(_mm_mul_pd(fraction, _mm_set1_pd(0x1p-15))));
  *low = _mm_cvttpd_epi32(_mm_sub_pd(fraction, _mm_mul_pd(upper, _mm_set1_pd(0x1p15))));
}

bool SplitProjectionSse2(const float* projected, const MeanMagnitudes& means,
                         ExactProjection* exact) {
  // The least and the largest exponent field of the values that are not zero;
  // the fields fit 16 bits, so the 16-bit minimum and maximum serve.
  const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
  __m128i least = _mm_set1_epi32(255), largest = _mm_setzero_si128();
  for (int j = 0; j < kProjectedDimCount; j += 4) {
    const __m128i bits =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(projected + j)), magnitude);
    const __m128i field = _mm_srli_epi32(bits, 23);
    const __m128i zero = _mm_cmpeq_epi32(bits, _mm_setzero_si128());
    least = _mm_min_epi16(least, _mm_or_si128(field, _mm_and_si128(zero, _mm_set1_epi32(255))));
    largest = _mm_max_epi16(largest, field);
  }
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0x4E));
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, 0xB1));
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0x4E));
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0xB1));
  // A float of field f lies below 2^(f - 126) and has its last bit at
  // 2^(f - 150). None may reach 2^15 (nor be infinite or not a number), nor be
  // subnormal, nor have its last bit below 2^-30.
  if (_mm_cvtsi128_si32(largest) >= 127 + 15 || _mm_cvtsi128_si32(least) == 0) return false;
  const int q = std::max(0, 150 - _mm_cvtsi128_si32(least));
  if (q > 30) return false;
  const __m128d scale = _mm_set1_pd(std::ldexp(1.0, q));
  const __m128d absolute = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  __m128d total = _mm_setzero_pd();
  __m128i tooWide = _mm_setzero_si128();
  for (int j = 0; j < kProjectedDimCount; j += 8) {
    __m128i parts[3][4];
#pragma GCC unroll 4
    for (int h = 0; h < 4; ++h) {
      const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(projected + j + 2 * h))));
      total = _mm_add_pd(total, _mm_and_pd(x, absolute));
      SplitTwo(x, scale, &parts[0][h], &parts[1][h], &parts[2][h]);
    }
    __m128i packed[3][2];
#pragma GCC unroll 3
    for (int l = 0; l < 3; ++l) {
      packed[l][0] = _mm_unpacklo_epi64(parts[l][0], parts[l][1]);
      packed[l][1] = _mm_unpacklo_epi64(parts[l][2], parts[l][3]);
    }
    // |whole_j| + the largest |m_j|, which must stay below 2^15.
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const __m128i w = packed[0][h], sign = _mm_srai_epi32(w, 31);
      const __m128i reach = _mm_add_epi32(
          _mm_sub_epi32(_mm_xor_si128(w, sign), sign),
          _mm_load_si128(reinterpret_cast<const __m128i*>(means.largest + j + 4 * h)));
      tooWide = _mm_or_si128(tooWide, _mm_cmpgt_epi32(reach, _mm_set1_epi32(32767)));
    }
    int16_t* out[3] = {exact->whole + j, exact->fraction[0] + j, exact->fraction[1] + j};
#pragma GCC unroll 3
    for (int l = 0; l < 3; ++l) {
      _mm_store_si128(reinterpret_cast<__m128i*>(out[l]),
                      _mm_packs_epi32(packed[l][0], packed[l][1]));
    }
  }
  if (_mm_movemask_epi8(tooWide) != 0) return false;
  // A sum of 96 non-negative doubles rounds it down by far less than the margin
  // of 2^52 against the 2^53 the proof needs.
  const double sum = _mm_cvtsd_f64(_mm_add_sd(total, _mm_unpackhi_pd(total, total)));
  if (!(128.0 * std::ldexp(1.0, q) * (sum + means.sum) < 0x1p52)) return false;
  exact->scales[0] = 1.0;
  exact->scales[1] = std::ldexp(1.0, -q);
  exact->scales[2] = std::ldexp(1.0, 15 - q);
  exact->scales[3] = 0.0;
  return true;
}

// The sums of four vectors of four int32 lanes, in that order.
inline __m128i SumLanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

void ProjectOnEigenvectorsExactSse2(const ExactProjection& exact, const int16_t* mean,
                                    const int8_t* directions, float* out) {
  // The integer parts less the mean, for all 20 rows.
  alignas(16) int16_t shifted[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; j += 8) {
    _mm_store_si128(reinterpret_cast<__m128i*>(shifted + j),
                    _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(exact.whole + j)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(mean + j))));
  }
  const __m128i* whole = reinterpret_cast<const __m128i*>(shifted);
  const __m128i* low = reinterpret_cast<const __m128i*>(exact.fraction[0]);
  const __m128i* high = reinterpret_cast<const __m128i*>(exact.fraction[1]);
  const __m128d lowScales = _mm_load_pd(exact.scales), highScales = _mm_load_pd(exact.scales + 2);
  __m128d previous = _mm_setzero_pd();
  for (int k = 0; k < kEigenvectorCount; ++k, directions += kProjectedDimCount) {
    __m128i a = _mm_setzero_si128(), a0 = a, a1 = a;
    // Unrolled twice only: unrolled fully, the compiler takes every product
    // first and spills.
#pragma GCC unroll 2
    for (int c = 0; c < kProjectedDimCount / 16; ++c) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(directions) + c);
      const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
      const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
      a = _mm_add_epi32(a, _mm_madd_epi16(lo, _mm_load_si128(whole + 2 * c)));
      a = _mm_add_epi32(a, _mm_madd_epi16(hi, _mm_load_si128(whole + 2 * c + 1)));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(lo, _mm_load_si128(low + 2 * c)));
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(hi, _mm_load_si128(low + 2 * c + 1)));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(lo, _mm_load_si128(high + 2 * c)));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(hi, _mm_load_si128(high + 2 * c + 1)));
    }
    // A + A1 2^(15 - Q) and A0 2^-Q, exact; their sum is s_k.
    const __m128i sums = SumLanes(a, a0, a1, _mm_setzero_si128());
    const __m128d parts =
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(sums), lowScales),
                   _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, 0xEE)), highScales));
    if (k % 2 == 0) {
      previous = parts;
      continue;
    }
    const __m128d two =
        _mm_add_pd(_mm_unpacklo_pd(previous, parts), _mm_unpackhi_pd(previous, parts));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + k - 1), _mm_cvtpd_ps(two));
  }
}

// The values past the vectors, from whole to n, into least and most; false
// when one is not finite.
bool RangeOfTail(const float* values, int whole, int n, float* least, float* most) {
  for (int i = whole; i < n; ++i) {
    if (!std::isfinite(values[i])) return false;
    *least = values[i] < *least ? values[i] : *least;
    *most = values[i] > *most ? values[i] : *most;
  }
  return true;
}

// The values past the vectors, from whole to n, that lie in the given range
// (all when it is negative) into least and most.
void RangeOfBucketTail(const float* values, const uint8_t* bucket, int whole, int n, int range,
                       float* least, float* most) {
  for (int i = whole; i < n; ++i) {
    if (range >= 0 && bucket[i] != range) continue;
    *least = values[i] < *least ? values[i] : *least;
    *most = values[i] > *most ? values[i] : *most;
  }
}

// The value range of the m-th smallest by bisection over the 64 ranges, where
// count(bucket, vectors, limit) counts the bucket bytes below limit; *below
// gets how many lie below that range.
int RangeOfRank(int (*count)(const uint8_t*, int, int), const uint8_t* bucket, int vectors, int m,
                int* below) {
  int range = 0, last = kSelectBuckets - 1;
  while (range < last) {
    const int mid = (range + last) / 2;
    if (count(bucket, vectors, mid + 1) >= m) {
      last = mid;
    } else {
      range = mid + 1;
    }
  }
  *below = count(bucket, vectors, range);
  return range;
}

// The least of four floats, in every lane.
MOJIRD_INLINE __m128 LeastOfFour(__m128 v) {
  v = _mm_min_ps(v, _mm_shuffle_ps(v, v, 0x4E));
  return _mm_min_ps(v, _mm_shuffle_ps(v, v, 0xB1));
}

// MinQueueFillAvx2 in SSE2: each group of eight as two vectors of four.
bool MinQueueFillSse2(MinQueue* queue, const float* values, int n) {
  queue->groups = (n + kQueueGroup - 1) / kQueueGroup;
  const int padded = (queue->groups + kQueueGroup - 1) / kQueueGroup * kQueueGroup;
  const __m128 taken = _mm_set1_ps(kQueueTaken);
  __m128 finite = _mm_setzero_ps();  // lanes where v - v is not 0: v is infinite or NaN
  for (int g = 0; g < padded; ++g) {
    const int first = g * kQueueGroup;
    __m128 low = taken, high = taken;
    if (first + kQueueGroup <= n) {
      low = _mm_loadu_ps(values + first);
      high = _mm_loadu_ps(values + first + 4);
      finite = _mm_or_ps(finite, _mm_cmpneq_ps(_mm_sub_ps(low, low), _mm_setzero_ps()));
      finite = _mm_or_ps(finite, _mm_cmpneq_ps(_mm_sub_ps(high, high), _mm_setzero_ps()));
    } else if (first < n) {
      alignas(16) float lanes[kQueueGroup];
      for (int k = 0; k < kQueueGroup; ++k) {
        lanes[k] = first + k < n ? values[first + k] : kQueueTaken;
        if (first + k < n && !std::isfinite(lanes[k])) return false;
      }
      low = _mm_load_ps(lanes);
      high = _mm_load_ps(lanes + 4);
    }
    _mm_storeu_ps(queue->values + first, low);
    _mm_storeu_ps(queue->values + first + 4, high);
    queue->groupLeast[g] = _mm_cvtss_f32(LeastOfFour(_mm_min_ps(low, high)));
  }
  return _mm_movemask_ps(finite) == 0;
}

// MinQueueTakeAvx2 in SSE2.
int MinQueueTakeSse2(MinQueue* queue, float* value) {
  const int vectors = (queue->groups + kQueueGroup - 1) / kQueueGroup * 2;  // of four least values
  __m128 least = _mm_loadu_ps(queue->groupLeast);
  for (int v = 1; v < vectors; ++v)
    least = _mm_min_ps(least, _mm_loadu_ps(queue->groupLeast + 4 * v));
  least = LeastOfFour(least);
  int group = 0;
  for (int v = 0; v < vectors; ++v) {
    const int hits = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(queue->groupLeast + 4 * v), least));
    if (hits != 0) {
      group = 4 * v + __builtin_ctz(unsigned(hits));
      break;
    }
  }
  float* values = queue->values + group * kQueueGroup;
  const unsigned low = unsigned(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(values), least)));
  const unsigned high = unsigned(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(values + 4), least)));
  const int lane = __builtin_ctz(low | high << 4);
  values[lane] = kQueueTaken;
  queue->groupLeast[group] =
      _mm_cvtss_f32(LeastOfFour(_mm_min_ps(_mm_loadu_ps(values), _mm_loadu_ps(values + 4))));
  *value = _mm_cvtss_f32(least);
  return group * kQueueGroup + lane;
}

// How many of the first 16 vectors bytes are below limit (bytes hold 0 .. 64).
int CountBelowSse2(const uint8_t* bytes, int vectors, int limit) {
  const __m128i bound = _mm_set1_epi8(char(limit));
  __m128i sums = _mm_setzero_si128();
  for (int v = 0; v < vectors; v += 8) {
    __m128i counts = _mm_setzero_si128();  // at most 8 per byte lane
    for (int w = v; w < vectors && w < v + 8; ++w) {
      const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * w));
      counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(bound, b));
    }
    sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, _mm_setzero_si128()));
  }
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_shuffle_epi32(sums, 0xEE));
}

// Each value's range of 64 into bucket (padded to whole vectors of 32 with 64,
// above every range): 0 when done, -1 when the values do not spread over
// ranges (all equal, or too close), -2 when one is not finite.
int ValueRangesSse2(const float* values, int n, uint8_t* bucket) {
  const int whole = n / 4 * 4;
  __m128 lo = _mm_set1_ps(kQueueTaken), hi = _mm_set1_ps(-kQueueTaken), bad = _mm_setzero_ps();
  for (int i = 0; i < whole; i += 4) {
    const __m128 v = _mm_loadu_ps(values + i);
    lo = _mm_min_ps(lo, v);
    hi = _mm_max_ps(hi, v);
    bad = _mm_or_ps(bad, _mm_cmpneq_ps(_mm_sub_ps(v, v), _mm_setzero_ps()));
  }
  if (_mm_movemask_ps(bad) != 0) return -2;
  float least = _mm_cvtss_f32(LeastOfFour(lo));
  float most = -_mm_cvtss_f32(LeastOfFour(_mm_sub_ps(_mm_setzero_ps(), hi)));
  if (!RangeOfTail(values, whole, n, &least, &most)) return -2;
  const float scale = float(kSelectBuckets) / (most - least);
  if (!(most > least) || !std::isfinite(scale)) return -1;

  // A monotonic map of the value to 64 ranges: rounding keeps the order.
  const __m128 offset = _mm_set1_ps(least), factor = _mm_set1_ps(scale);
  const __m128i top = _mm_set1_epi16(kSelectBuckets - 1);
  for (int i = 0; i < n; i += 8) {
    __m128 v[2];
    if (i + 8 <= n) {
      v[0] = _mm_loadu_ps(values + i);
      v[1] = _mm_loadu_ps(values + i + 4);
    } else {
      alignas(16) float lanes[8];
      for (int k = 0; k < 8; ++k) lanes[k] = i + k < n ? values[i + k] : least;
      v[0] = _mm_load_ps(lanes);
      v[1] = _mm_load_ps(lanes + 4);
    }
    const __m128i b0 = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(v[0], offset), factor));
    const __m128i b1 = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(v[1], offset), factor));
    const __m128i words = _mm_min_epi16(_mm_packs_epi32(b0, b1), top);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bucket + i), _mm_packus_epi16(words, words));
  }
  for (int i = n; i < (n + 31) / 32 * 32; ++i) bucket[i] = uint8_t(kSelectBuckets);
  return 0;
}

// The first round of the set selection: the range of the m-th smallest of 64
// value ranges, with the values' ranges in bucket and the count below that
// range in *below; -1 or -2 as ValueRangesSse2.
int RankBucketSse2(const float* values, int n, int m, uint8_t* bucket, int* below) {
  const int status = ValueRangesSse2(values, n, bucket);
  if (status != 0) return status;
  // The range of the m-th value by bisection over the 64 ranges.
  return RangeOfRank(CountBelowSse2, bucket, (n + 15) / 16, m, below);
}

// SelectSmallestSetAvx2 in SSE2: the first round's range, value ranges and
// counts in vectors, the positions taken bit by bit from the comparison masks.
bool SelectSmallestSetSse2(const float* values, int n, int m, int32_t* selected, int32_t* scratch) {
  if (n > kSelectLimit) return false;
  alignas(16) uint8_t bucket[kSelectLimit + 32];
  int below = 0;
  const int range = RankBucketSse2(values, n, m, bucket, &below);
  if (range == -2) return false;
  if (range == -1) return SelectSmallestSet(values, n, m, selected, scratch);

  // Positions below that range are selected, those in it go on.
  int taken = 0, kept = 0;
  const __m128i limit = _mm_set1_epi8(char(range));
  for (int i = 0; i < n; i += 16) {
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(bucket + i));
    for (unsigned low = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(limit, b))); low != 0;
         low &= low - 1) {
      selected[taken++] = i + __builtin_ctz(low);
    }
    for (unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(limit, b))); same != 0;
         same &= same - 1) {
      scratch[kept++] = i + __builtin_ctz(same);
    }
  }
  return SelectFromWorkingSet(values, scratch, kept, m - below, selected + taken);
}

bool RankRangeSse2(const float* values, int n, int m, float* low, float* high) {
  if (n > kSelectLimit) return false;
  alignas(16) uint8_t bucket[kSelectLimit + 32];
  int below = 0;
  const int range = RankBucketSse2(values, n, m, bucket, &below);
  if (range == -2) return false;
  __m128 lo = _mm_set1_ps(kQueueTaken), hi = _mm_set1_ps(-kQueueTaken);
  const __m128i wanted = _mm_set1_epi32(range);
  const int whole = n / 4 * 4;
  for (int i = 0; i < whole; i += 4) {
    const __m128i b = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(LoadLow32(bucket + i), _mm_setzero_si128()), _mm_setzero_si128());
    // Every value when they do not spread over ranges.
    const __m128 in = range < 0 ? _mm_castsi128_ps(_mm_set1_epi32(-1))
                                : _mm_castsi128_ps(_mm_cmpeq_epi32(b, wanted));
    const __m128 v = _mm_loadu_ps(values + i);
    lo = _mm_min_ps(lo, _mm_or_ps(_mm_and_ps(in, v), _mm_andnot_ps(in, _mm_set1_ps(kQueueTaken))));
    hi = _mm_max_ps(hi, _mm_or_ps(_mm_and_ps(in, v), _mm_andnot_ps(in, _mm_set1_ps(-kQueueTaken))));
  }
  float least = _mm_cvtss_f32(LeastOfFour(lo));
  float most = -_mm_cvtss_f32(LeastOfFour(_mm_sub_ps(_mm_setzero_ps(), hi)));
  RangeOfBucketTail(values, bucket, whole, n, range, &least, &most);
  *low = least;
  *high = most;
  return true;
}

// ---------------------------------------------------------------- AVX2 --

// For each mask of eight lanes, the set lanes in order (one per byte), for a
// permutation that packs them to the front.
struct PackTable {
  uint64_t lanes[256];
  constexpr PackTable() : lanes() {
    for (int mask = 0; mask < 256; ++mask) {
      uint64_t packed = 0;
      int n = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (mask >> lane & 1) packed |= uint64_t(lane) << (8 * n++);
      }
      lanes[mask] = packed;
    }
  }
};
constexpr PackTable kPackTable;

// The permutation that packs the lanes of mask (eight bits) to the front.
MOJIRD_TARGET_AVX2 inline __m256i PackOrder(unsigned mask) {
  return _mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kPackTable.lanes[mask])));
}

MOJIRD_TARGET_AVX2 inline __m256d AddSquare4(__m256d acc, __m256d p, __m256d m) {
  const __m256d d = _mm256_sub_pd(p, m);
  return _mm256_add_pd(acc, _mm256_mul_pd(d, d));  // not fused: d * d is not exact
}

// The features to add, eight at a time (the lanes that pass packed to the
// front): each as the offset of its matrix column and its value in double.
MOJIRD_TARGET_AVX2 int UsedFeaturesAvx2(const float* features, bool skipZeros, int32_t* offsets,
                                        double* values) {
  int count = 0;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int j = 0; j < kFeatureCount; j += 8) {
    const __m256 f = _mm256_loadu_ps(features + j);
    const unsigned keep =
        skipZeros ? unsigned(_mm256_movemask_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_NEQ_UQ)))
                  : 0xFFu;
    const __m256i order = PackOrder(keep);
    const __m256i columns = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_set1_epi32(j), lanes),
                                               _mm256_set1_epi32(kProjectedDimCount));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + count),
                        _mm256_permutevar8x32_epi32(columns, order));
    const __m256 packed = _mm256_permutevar8x32_ps(f, order);
    _mm256_storeu_pd(values + count, _mm256_cvtps_pd(_mm256_castps256_ps128(packed)));
    _mm256_storeu_pd(values + count + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(packed, 1)));
    count += __builtin_popcount(keep);
  }
  return count;
}

// One feature's column, times the feature, added to the 48 sums of a pass.
MOJIRD_TARGET_AVX2 inline void AddFeature(const float* column, const double* value, __m256d* acc) {
  const __m256d x = _mm256_broadcast_sd(value);
  // Both factors are floats widened to double, so their product is exact
  // (48 bits) and the fused multiply-add rounds once, like the plain add.
#pragma GCC unroll 16
  for (int t = 0; t < kProjectHalf / 4; ++t) {
    acc[t] = _mm256_fmadd_pd(_mm256_cvtps_pd(_mm_load_ps(column + 4 * t)), x, acc[t]);
  }
}

MOJIRD_TARGET_AVX2 void ProjectAvx2(const double*, const float* columns, const float* features,
                                    bool skipZeros, float* projected) {
  int32_t offsets[kFeatureCount + 8];
  alignas(32) double values[kFeatureCount + 8];
  const int usedCount = UsedFeaturesAvx2(features, skipZeros, offsets, values);
  for (int first = 0; first < kProjectedDimCount; first += kProjectHalf) {
    __m256d acc[kProjectHalf / 4];
#pragma GCC unroll 16
    for (int t = 0; t < kProjectHalf / 4; ++t) acc[t] = _mm256_setzero_pd();
    const float* base = columns + first;
    // Two features per step, in their order, so that the loop costs less per feature.
    int u = 0;
    for (; u + 2 <= usedCount; u += 2) {
      AddFeature(base + offsets[u], values + u, acc);
      AddFeature(base + offsets[u + 1], values + u + 1, acc);
    }
    if (u < usedCount) AddFeature(base + offsets[u], values + u, acc);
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
#pragma GCC unroll 5
    for (int j = 0; j < kClusterDims; ++j) {
      const __m256d p = _mm256_broadcast_sd(pd + j);
      const double* row = centres + j * kCentreColumns + first;
#pragma GCC unroll 5
      for (int t = 0; t < 4; ++t) acc[t] = AddSquare4(acc[t], p, _mm256_load_pd(row + 4 * t));
    }
#pragma GCC unroll 5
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
#pragma GCC unroll 5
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
#pragma GCC unroll 5
    for (int j = 0; j < kClusterDims; ++j) {
      a = AddSquare4(a, _mm256_broadcast_sd(pd + j), _mm256_cvtps_pd(_mm_load_ps(b + 4 * j)));
    }
    _mm_storeu_ps(out + 4 * i, _mm256_cvtpd_ps(a));
  }
}

// One block per vector, two of its dimensions at a time: the block holds
// dimensions j and j + 1 of its four members side by side, so one load takes
// both, the lanes sum the even and the odd dimensions, and the two halves are
// added at the end. Two blocks at once so that two chains of additions overlap.
MOJIRD_TARGET_AVX2 void ApproxBlockDistancesAvx2(const float* p, const float* means,
                                                 const int32_t* blocks, int count, float* out) {
  constexpr int kStride = kMemberBlock * kClusterDims;
  __m256 q[kClusterDims / 2];  // p[2 k] in the low four lanes, p[2 k + 1] in the high four
#pragma GCC unroll 10
  for (int k = 0; k < kClusterDims / 2; ++k) {
    q[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(p[2 * k])),
                                _mm_set1_ps(p[2 * k + 1]), 1);
  }
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const float* b0 = means + blocks[i] * kStride;
    const float* b1 = means + blocks[i + 1] * kStride;
    __m256 a = _mm256_setzero_ps(), b = a;
#pragma GCC unroll 10
    for (int k = 0; k < kClusterDims / 2; ++k) {
      const __m256 da = _mm256_sub_ps(_mm256_loadu_ps(b0 + 8 * k), q[k]);
      const __m256 db = _mm256_sub_ps(_mm256_loadu_ps(b1 + 8 * k), q[k]);
      a = _mm256_fmadd_ps(da, da, a);
      b = _mm256_fmadd_ps(db, db, b);
    }
    const __m128 sa = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
    const __m128 sb = _mm_add_ps(_mm256_castps256_ps128(b), _mm256_extractf128_ps(b, 1));
    _mm256_storeu_ps(out + 4 * i, _mm256_set_m128(sb, sa));
  }
  if (i < count) {
    const float* b0 = means + blocks[i] * kStride;
    __m256 a = _mm256_setzero_ps();
#pragma GCC unroll 10
    for (int k = 0; k < kClusterDims / 2; ++k) {
      const __m256 da = _mm256_sub_ps(_mm256_loadu_ps(b0 + 8 * k), q[k]);
      a = _mm256_fmadd_ps(da, da, a);
    }
    _mm_storeu_ps(out + 4 * i, _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1)));
  }
}

// Two groups at once so that two chains of additions overlap.
MOJIRD_TARGET_AVX2 void ApproxOctetDistancesAvx2(const float* p, const float* means, int octets,
                                                 float* out, float* least) {
  constexpr int kStride = 8 * kClusterDims;
  __m256 evens = _mm256_set1_ps(kQueueTaken), odds = evens;
  int q = 0;
  for (; q + 2 <= octets; q += 2) {
    const float* first = means + q * kStride;
    __m256 a = _mm256_setzero_ps(), b = a;
#pragma GCC unroll 20
    for (int j = 0; j < kClusterDims; ++j) {
      const __m256 x = _mm256_broadcast_ss(p + j);
      const __m256 da = _mm256_sub_ps(x, _mm256_load_ps(first + 8 * j));
      const __m256 db = _mm256_sub_ps(x, _mm256_load_ps(first + kStride + 8 * j));
      a = _mm256_fmadd_ps(da, da, a);
      b = _mm256_fmadd_ps(db, db, b);
    }
    _mm256_storeu_ps(out + 8 * q, a);
    _mm256_storeu_ps(out + 8 * q + 8, b);
    evens = _mm256_min_ps(evens, a);
    odds = _mm256_min_ps(odds, b);
  }
  if (q < octets) {
    const float* octet = means + q * kStride;
    __m256 a = _mm256_setzero_ps();
#pragma GCC unroll 20
    for (int j = 0; j < kClusterDims; ++j) {
      const __m256 d = _mm256_sub_ps(_mm256_broadcast_ss(p + j), _mm256_load_ps(octet + 8 * j));
      a = _mm256_fmadd_ps(d, d, a);
    }
    _mm256_storeu_ps(out + 8 * q, a);
    evens = _mm256_min_ps(evens, a);
  }
  // Lanes 0 .. 3 and 4 .. 7 of the even groups, then of the odd ones, as in SSE2.
  _mm_storeu_ps(least, _mm256_castps256_ps128(evens));
  _mm_storeu_ps(least + 4, _mm256_extractf128_ps(evens, 1));
  _mm_storeu_ps(least + 8, _mm256_castps256_ps128(odds));
  _mm_storeu_ps(least + 12, _mm256_extractf128_ps(odds, 1));
}

// SplitByValueAvx2 for eight values from position i.
MOJIRD_TARGET_AVX2 inline void SplitEight(__m256 v, int i, __m256 lo, __m256 hi, int32_t* inside,
                                          int32_t* band, int* in, int* near) {
  const unsigned below = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, lo, _CMP_LT_OQ)));
  const unsigned within = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, hi, _CMP_LE_OQ))) & ~below;
  if ((below | within) == 0) return;
  const __m256i positions =
      _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(inside + *in),
                      _mm256_permutevar8x32_epi32(positions, PackOrder(below)));
  *in += __builtin_popcount(below);
  if (within != 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(band + *near),
                        _mm256_permutevar8x32_epi32(positions, PackOrder(within)));
    *near += __builtin_popcount(within);
  }
}

MOJIRD_TARGET_AVX2 int SplitByValueAvx2(const float* values, int n, float low, float high,
                                        int32_t* inside, int32_t* band, int* bandCount) {
  const __m256 lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
  // A value below low or within the band is at most the larger bound: sixteen
  // values with none of them are passed over at once (the split's usual case).
  // (A bound that is not a number leaves this to the groups of eight.)
  const __m256 most = _mm256_max_ps(lo, hi);
  const bool ordered = low == low && high == high;
  int in = 0, near = 0;
  int i = 0;
  for (; ordered && i + 16 <= n; i += 16) {
    const __m256 a = _mm256_loadu_ps(values + i), b = _mm256_loadu_ps(values + i + 8);
    const __m256 any =
        _mm256_or_ps(_mm256_cmp_ps(a, most, _CMP_LE_OQ), _mm256_cmp_ps(b, most, _CMP_LE_OQ));
    if (_mm256_movemask_ps(any) == 0) continue;
    SplitEight(a, i, lo, hi, inside, band, &in, &near);
    SplitEight(b, i + 8, lo, hi, inside, band, &in, &near);
  }
  for (; i < n; i += 8) {
    alignas(32) float rest[8];
    for (int k = 0; k < 8; ++k) rest[k] = i + k < n ? values[i + k] : kPadding;
    SplitEight(_mm256_load_ps(rest), i, lo, hi, inside, band, &in, &near);
  }
  *bandCount = near;
  return in;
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

// Eight classes per vector of gathered 32-bit words, each word holding two
// neighbouring dimensions of one class's mean.
struct EightClasses {
  __m256i words;      // index of the word of dimensions 0, 1 of each class
  __m256d low, high;  // running sums of classes 0 .. 3 and 4 .. 7
};

MOJIRD_TARGET_AVX2 inline EightClasses StartEight(const uint16_t* ids) {
  const __m256i classes =
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ids)));
  return {_mm256_mullo_epi32(classes, _mm256_set1_epi32(kProjectedDimCount / 2)),
          _mm256_setzero_pd(), _mm256_setzero_pd()};
}

// Adds two dimensions (the words at pair, pd[0] and pd[1]), in this order, to each class's sum.
MOJIRD_TARGET_AVX2 inline void AddTwoDims(EightClasses* e, const int* pair, const double* pd) {
  const __m256i w = _mm256_i32gather_epi32(pair, e->words, 4);
  const __m256i first = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
  const __m256i second = _mm256_srai_epi32(w, 16);
  const __m256d p0 = _mm256_broadcast_sd(pd), p1 = _mm256_broadcast_sd(pd + 1);
  e->low = AddSquare4(e->low, p0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(first)));
  e->high = AddSquare4(e->high, p0, _mm256_cvtepi32_pd(_mm256_extracti128_si256(first, 1)));
  e->low = AddSquare4(e->low, p1, _mm256_cvtepi32_pd(_mm256_castsi256_si128(second)));
  e->high = AddSquare4(e->high, p1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(second, 1)));
}

MOJIRD_TARGET_AVX2 inline void StoreEight(const EightClasses& e, const float* base, float* out,
                                          int n) {
  StoreTotals(e.low, base, out, n);
  if (n > 4) StoreTotals(e.high, base + 4, out + 4, n - 4);
}

MOJIRD_TARGET_AVX2 void ClassDistancesAvx2(const double* pd, const int16_t* means,
                                           const uint16_t* ids, int count, int from, int to,
                                           const float* base, float* out) {
  // Word w of a class holds its dimensions 2 w and 2 w + 1 (from and to are even).
  const int* first = reinterpret_cast<const int*>(means) + from / 2;
  const int* last = reinterpret_cast<const int*>(means) + to / 2;
  const double* start = pd + from;
  int i = 0;
  // Sixteen classes at once: four chains of additions overlap.
  for (; i + 16 <= count; i += 16) {
    EightClasses a = StartEight(ids + i), b = StartEight(ids + i + 8);
    const double* p = start;
    for (const int* pair = first; pair < last; ++pair, p += 2) {
      AddTwoDims(&a, pair, p);
      AddTwoDims(&b, pair, p);
    }
    StoreEight(a, base + i, out + i, 8);
    StoreEight(b, base + i + 8, out + i + 8, 8);
  }
  for (; i < count; i += 8) {
    EightClasses a = StartEight(ids + i);
    const double* p = start;
    for (const int* pair = first; pair < last; ++pair, p += 2) AddTwoDims(&a, pair, p);
    StoreEight(a, base + i, out + i, count - i < 8 ? count - i : 8);
  }
}

// Eight members, two groups of four side by side, eight dimensions per step.
MOJIRD_TARGET_AVX2 void RestDistancesAvx2(const double* pd, const int16_t* rest,
                                          const uint16_t* members, int count, const float* base,
                                          float* out) {
  for (int i = 0; i < count; i += 8) {
    const int16_t* rows[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) rows[k] = rest + members[i + k] * kRestStride;
    __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd();
#pragma GCC unroll 1
    for (int at = 0; at < kRestStride; at += 8) {
      __m128i pa[4], pb[4];
      TransposeEight(rows, at, pa);
      TransposeEight(rows + 4, at, pb);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        if (at + 2 * k >= kRestDims) break;
        const __m256i wa = _mm256_cvtepi16_epi32(pa[k]), wb = _mm256_cvtepi16_epi32(pb[k]);
        const __m256d p0 = _mm256_broadcast_sd(pd + kClusterDims + at + 2 * k);
        const __m256d p1 = _mm256_broadcast_sd(pd + kClusterDims + at + 2 * k + 1);
        a = AddSquare4(a, p0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wa)));
        b = AddSquare4(b, p0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(wb)));
        a = AddSquare4(a, p1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wa, 1)));
        b = AddSquare4(b, p1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(wb, 1)));
      }
    }
    const __m256 bases = _mm256_loadu_ps(base + i);
    const __m128 lo =
        _mm256_cvtpd_ps(_mm256_add_pd(a, _mm256_cvtps_pd(_mm256_castps256_ps128(bases))));
    const __m128 hi =
        _mm256_cvtpd_ps(_mm256_add_pd(b, _mm256_cvtps_pd(_mm256_extractf128_ps(bases, 1))));
    _mm256_storeu_ps(out + i, _mm256_set_m128(hi, lo));
  }
}

// Eight members, each summed in eight lanes of eight dimensions per step, the
// lanes of the eight then added across.
MOJIRD_TARGET_AVX2 void ApproxRestDistancesAvx2(const float* p, const float* rest,
                                                const uint16_t* members, int count,
                                                const float* base, float* out) {
  for (int i = 0; i < count; i += 8) {
    __m256 acc[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      const float* row = rest + members[i + k] * kRestStride;
      __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 10
      for (int at = 0; at < kRestStride; at += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_load_ps(p + at), _mm256_load_ps(row + at));
        sum = _mm256_fmadd_ps(d, d, sum);
      }
      acc[k] = sum;
    }
    const __m256 q0 =
        _mm256_hadd_ps(_mm256_hadd_ps(acc[0], acc[1]), _mm256_hadd_ps(acc[2], acc[3]));
    const __m256 q1 =
        _mm256_hadd_ps(_mm256_hadd_ps(acc[4], acc[5]), _mm256_hadd_ps(acc[6], acc[7]));
    const __m256 total =
        _mm256_add_ps(_mm256_permute2f128_ps(q0, q1, 0x20), _mm256_permute2f128_ps(q0, q1, 0x31));
    _mm256_storeu_ps(out + i, _mm256_add_ps(total, _mm256_loadu_ps(base + i)));
  }
}

// TransposeDirections 32 columns at a time, each vector stored whole: its two
// 128-bit halves hold columns 16 apart, so in each block of 32 columns the
// words of column 16 h + 4 q + r are at 8 q + 4 h + r (AccumulateProjections
// reads them so).
MOJIRD_TARGET_AVX2 inline void TransposeDirectionsAvx2(const int8_t* directions, int32_t* words) {
  for (int g = 0; g < kEigenvectorCount / 4; ++g) {
    const int8_t* rows = directions + 4 * g * kProjectedDimCount;
#pragma GCC unroll 20
    for (int j = 0; j < kProjectedDimCount; j += 32) {
      __m256i r[4];
#pragma GCC unroll 20
      for (int k = 0; k < 4; ++k) {
        r[k] =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + k * kProjectedDimCount + j));
      }
      const __m256i lo01 = _mm256_unpacklo_epi8(r[0], r[1]),
                    hi01 = _mm256_unpackhi_epi8(r[0], r[1]);
      const __m256i lo23 = _mm256_unpacklo_epi8(r[2], r[3]),
                    hi23 = _mm256_unpackhi_epi8(r[2], r[3]);
      const __m256i quarters[4] = {
          _mm256_unpacklo_epi16(lo01, lo23), _mm256_unpackhi_epi16(lo01, lo23),
          _mm256_unpacklo_epi16(hi01, hi23), _mm256_unpackhi_epi16(hi01, hi23)};
      __m256i* out = reinterpret_cast<__m256i*>(words + g * kProjectedDimCount + j);
#pragma GCC unroll 20
      for (int q = 0; q < 4; ++q) _mm256_storeu_si256(out + q, quarters[q]);
    }
  }
}

// True when every difference between a projected value and an int16 mean has
// at most 45 significant bits, so that its product with an 8-bit component is
// exact and a fused multiply-add rounds as the plain multiply and add: each
// value is 0, or at least 2^-4 (its last bit at 2^-27 or above) and below 2^40.
MOJIRD_TARGET_AVX2 inline bool ShortDifferences(const float* projected) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 least = _mm256_set1_ps(0.0625f), bound = _mm256_set1_ps(1099511627776.0f);
  __m256 ok = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
  for (int j = 0; j < kProjectedDimCount; j += 8) {
    const __m256 a = _mm256_and_ps(_mm256_loadu_ps(projected + j), magnitude);
    const __m256 inRange =
        _mm256_and_ps(_mm256_cmp_ps(a, least, _CMP_GE_OQ), _mm256_cmp_ps(a, bound, _CMP_LT_OQ));
    ok =
        _mm256_and_ps(ok, _mm256_or_ps(inRange, _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_EQ_OQ)));
  }
  return _mm256_movemask_ps(ok) == 0xFF;
}

template <bool kFused>
MOJIRD_TARGET_AVX2 inline __m256d AddProduct(__m256d acc, __m256d x, __m256d e) {
  return kFused ? _mm256_fmadd_pd(x, e, acc) : _mm256_add_pd(acc, _mm256_mul_pd(x, e));
}

// Two columns at a time: the components of both come widened from one 8-byte
// load at pair, for the five blocks of directions.
template <bool kFused>
MOJIRD_TARGET_AVX2 inline void AddTwoColumns(const double* d, const int32_t* pair, __m256d* acc) {
  const __m256d x0 = _mm256_broadcast_sd(d), x1 = _mm256_broadcast_sd(d + 1);
#pragma GCC unroll 16
  for (int g = 0; g < kEigenvectorCount / 4; ++g) {
    const __m256i both = _mm256_cvtepi8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair + g * kProjectedDimCount)));
    acc[g] = AddProduct<kFused>(acc[g], x0, _mm256_cvtepi32_pd(_mm256_castsi256_si128(both)));
    acc[g] = AddProduct<kFused>(acc[g], x1, _mm256_cvtepi32_pd(_mm256_extracti128_si256(both, 1)));
  }
}

// Eight columns per step, in increasing order, from where TransposeDirectionsAvx2
// put them: columns j .. j + 7 of a block of 32 start at 16 t + 4 h for
// j = 16 h + 8 t, their pairs at 0, 2, 8 and 10 from there.
template <bool kFused>
MOJIRD_TARGET_AVX2 inline void AccumulateProjections(const double* d, const int32_t* words,
                                                     __m256d* acc) {
  for (int block = 0; block < kProjectedDimCount; block += 32) {
#pragma GCC unroll 4
    for (int step = 0; step < 4; ++step) {
      const int h = step / 2, t = step % 2;
      const int j = block + 16 * h + 8 * t;
      const int32_t* at = words + block + 16 * t + 4 * h;
      AddTwoColumns<kFused>(d + j, at, acc);
      AddTwoColumns<kFused>(d + j + 2, at + 2, acc);
      AddTwoColumns<kFused>(d + j + 4, at + 8, acc);
      AddTwoColumns<kFused>(d + j + 6, at + 10, acc);
    }
  }
}

MOJIRD_TARGET_AVX2 void ProjectOnEigenvectorsKnownAvx2(const float* projected, const int16_t* mean,
                                                       const int8_t* directions, bool fusible,
                                                       float* out) {
  alignas(32) double d[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; j += 4) {
    const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(projected + j));
    const __m256d m = _mm256_cvtepi32_pd(
        _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mean + j))));
    _mm256_store_pd(d + j, _mm256_sub_pd(p, m));
  }
  alignas(32) int32_t words[kEigenvectorCount / 4 * kProjectedDimCount];
  TransposeDirectionsAvx2(directions, words);
  __m256d acc[kEigenvectorCount / 4];
#pragma GCC unroll 16
  for (int g = 0; g < kEigenvectorCount / 4; ++g) acc[g] = _mm256_setzero_pd();
  if (fusible) {
    AccumulateProjections<true>(d, words, acc);
  } else {
    AccumulateProjections<false>(d, words, acc);
  }
#pragma GCC unroll 16
  for (int g = 0; g < kEigenvectorCount / 4; ++g) {
    _mm_storeu_ps(out + 4 * g, _mm256_cvtpd_ps(acc[g]));
  }
}

MOJIRD_TARGET_AVX2 void ProjectOnEigenvectorsAvx2(const float* projected, const int16_t* mean,
                                                  const int8_t* directions, float* out) {
  ProjectOnEigenvectorsKnownAvx2(projected, mean, directions, ShortDifferences(projected), out);
}

MOJIRD_TARGET_AVX2 bool FusibleProjectionsAvx2(const float* projected) {
  return ShortDifferences(projected);
}

MOJIRD_TARGET_AVX2 void ProjectOnEigenvectorsExactAvx2(const ExactProjection& exact,
                                                       const int16_t* mean,
                                                       const int8_t* directions, float* out) {
  alignas(32) int16_t shifted[kProjectedDimCount];
  for (int j = 0; j < kProjectedDimCount; j += 16) {
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(shifted + j),
        _mm256_sub_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(exact.whole + j)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mean + j))));
  }
  const __m256i* whole = reinterpret_cast<const __m256i*>(shifted);
  const __m256i* low = reinterpret_cast<const __m256i*>(exact.fraction[0]);
  const __m256i* high = reinterpret_cast<const __m256i*>(exact.fraction[1]);
  const __m256d scales = _mm256_load_pd(exact.scales);
  for (int first = 0; first < kEigenvectorCount; first += 4) {
    __m256d parts[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const int8_t* row = directions + (first + r) * kProjectedDimCount;
      __m256i a = _mm256_setzero_si256(), a0 = a, a1 = a;
#pragma GCC unroll 6
      for (int c = 0; c < kProjectedDimCount / 16; ++c) {
        const __m256i e =
            _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row) + c));
        a = _mm256_add_epi32(a, _mm256_madd_epi16(e, _mm256_load_si256(whole + c)));
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(e, _mm256_load_si256(low + c)));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(e, _mm256_load_si256(high + c)));
      }
      // A, A0 and A1 of this row, each over its 96 terms, and a zero.
      const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(a, a0),
                                              _mm256_hadd_epi32(a1, _mm256_setzero_si256()));
      const __m128i sums =
          _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
      parts[r] = _mm256_mul_pd(_mm256_cvtepi32_pd(sums), scales);
    }
    // (A + A0 2^-Q) + A1 2^(15 - Q) of four rows, exact.
    const __m256d h01 = _mm256_hadd_pd(parts[0], parts[1]);
    const __m256d h23 = _mm256_hadd_pd(parts[2], parts[3]);
    const __m256d four = _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                                       _mm256_permute2f128_pd(h01, h23, 0x31));
    _mm_storeu_ps(out + first, _mm256_cvtpd_ps(four));
  }
}

MOJIRD_TARGET_AVX2 int CompactAdmittedAvx2(const float* blockDistances, const int32_t* blocks,
                                           int count, const uint16_t* memberIds,
                                           const uint8_t* admitted, uint16_t* ids,
                                           float* distances) {
  int n = 0;
  // Two blocks, eight members, per step; a last odd block counts its own lanes only.
  for (int i = 0; i < count; i += 2) {
    const int b0 = blocks[i], b1 = i + 1 < count ? blocks[i + 1] : b0;
    const unsigned mask = admitted[b0] | (i + 1 < count ? unsigned(admitted[b1]) << 4 : 0u);
    const __m256i order = PackOrder(mask);
    const __m256 d = _mm256_loadu_ps(blockDistances + 4 * i);
    _mm256_storeu_ps(distances + n, _mm256_permutevar8x32_ps(d, order));
    const __m128i members = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(memberIds + kMemberBlock * b0)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(memberIds + kMemberBlock * b1)));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_cvtepu16_epi32(members), order);
    const __m256i halves = _mm256_packus_epi32(packed, packed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ids + n),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(halves, 0x08)));
    n += __builtin_popcount(mask);
  }
  return n;
}

// Eight entries per step by gathers: an id as the low half of the 32-bit word
// at its position (hence the entry past it must be readable).
MOJIRD_TARGET_AVX2 void TakeListedAvx2(const uint16_t* ids, const float* values,
                                       const int32_t* positions, int n, uint16_t* outIds,
                                       float* outValues) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(positions + i));
    _mm256_storeu_ps(outValues + i, _mm256_i32gather_ps(values, at, 4));
    const __m256i words =
        _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(ids), at, 2),
                         _mm256_set1_epi32(0xFFFF));
    const __m256i halves = _mm256_packus_epi32(words, words);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(outIds + i),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(halves, 0x08)));
  }
  TakeListedPlain(ids, values, positions + i, n - i, outIds + i, outValues + i);
}

// The twenty products side by side, each rounded once as in the plain code (the
// square of a float is exact in double), then added one by one in order.
MOJIRD_TARGET_AVX2 double WeightedSquareSumAvx2(const float* p, const float* w) {
  alignas(32) double terms[kEigenvectorCount];
#pragma GCC unroll 8
  for (int k = 0; k < kEigenvectorCount; k += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(p + k));
    _mm256_store_pd(terms + k,
                    _mm256_mul_pd(_mm256_mul_pd(x, x), _mm256_cvtps_pd(_mm_loadu_ps(w + k))));
  }
  double s = 0.0;
#pragma GCC unroll 20
  for (int k = 0; k < kEigenvectorCount; ++k) s += terms[k];
  return s;
}

// The least of eight values in every lane.
MOJIRD_TARGET_AVX2 inline __m256 LeastOfEight(__m256 v) {
  v = _mm256_min_ps(v, _mm256_permute2f128_ps(v, v, 1));
  v = _mm256_min_ps(v, _mm256_shuffle_ps(v, v, 0x4E));
  return _mm256_min_ps(v, _mm256_shuffle_ps(v, v, 0xB1));
}

MOJIRD_TARGET_AVX2 bool MinQueueFillAvx2(MinQueue* queue, const float* values, int n) {
  queue->groups = (n + kQueueGroup - 1) / kQueueGroup;
  const int padded = (queue->groups + kQueueGroup - 1) / kQueueGroup * kQueueGroup;
  const __m256 taken = _mm256_set1_ps(kQueueTaken);
  __m256 finite = _mm256_setzero_ps();  // lanes where v - v is not 0: v is infinite or NaN
  for (int g = 0; g < padded; ++g) {
    const int first = g * kQueueGroup;
    __m256 v = taken;
    if (first + kQueueGroup <= n) {
      v = _mm256_loadu_ps(values + first);
      finite = _mm256_or_ps(finite,
                            _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_NEQ_UQ));
    } else if (first < n) {
      alignas(32) float lanes[kQueueGroup];
      for (int k = 0; k < kQueueGroup; ++k) {
        lanes[k] = first + k < n ? values[first + k] : kQueueTaken;
        if (first + k < n && !std::isfinite(lanes[k])) return false;
      }
      v = _mm256_load_ps(lanes);
    }
    _mm256_storeu_ps(queue->values + first, v);
    queue->groupLeast[g] = _mm256_cvtss_f32(LeastOfEight(v));
  }
  return _mm256_movemask_ps(finite) == 0;
}

MOJIRD_TARGET_AVX2 int MinQueueTakeAvx2(MinQueue* queue, float* value) {
  const int vectors = (queue->groups + kQueueGroup - 1) / kQueueGroup;
  __m256 least = _mm256_loadu_ps(queue->groupLeast);
  for (int v = 1; v < vectors; ++v)
    least = _mm256_min_ps(least, _mm256_loadu_ps(queue->groupLeast + 8 * v));
  least = LeastOfEight(least);
  int group = 0;
  for (int v = 0; v < vectors; ++v) {
    const int hits = _mm256_movemask_ps(
        _mm256_cmp_ps(_mm256_loadu_ps(queue->groupLeast + 8 * v), least, _CMP_EQ_OQ));
    if (hits != 0) {
      group = 8 * v + __builtin_ctz(unsigned(hits));
      break;
    }
  }
  float* values = queue->values + group * kQueueGroup;
  const __m256 row = _mm256_loadu_ps(values);
  const int lane =
      __builtin_ctz(unsigned(_mm256_movemask_ps(_mm256_cmp_ps(row, least, _CMP_EQ_OQ))));
  values[lane] = kQueueTaken;
  queue->groupLeast[group] = _mm256_cvtss_f32(LeastOfEight(_mm256_loadu_ps(values)));
  *value = _mm256_cvtss_f32(least);
  return group * kQueueGroup + lane;
}

// How many of the bytes (vectors of 32) are below limit.
MOJIRD_TARGET_AVX2 int CountBelow(const uint8_t* bytes, int vectors, int limit) {
  const __m256i bound = _mm256_set1_epi8(char(limit));
  __m256i sums = _mm256_setzero_si256();
  for (int v = 0; v < vectors; v += 8) {
    __m256i counts = _mm256_setzero_si256();  // at most 8 per byte lane
    for (int w = v; w < vectors && w < v + 8; ++w) {
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 32 * w));
      counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(bound, b));
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
  }
  const __m128i half =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return _mm_cvtsi128_si32(half) + _mm_extract_epi32(half, 2);
}

// ValueRangesSse2 in vectors of eight.
MOJIRD_TARGET_AVX2 int ValueRangesAvx2(const float* values, int n, uint8_t* bucket) {
  const int whole = n / 8 * 8;
  __m256 lo = _mm256_set1_ps(kQueueTaken), hi = _mm256_set1_ps(-kQueueTaken),
         bad = _mm256_setzero_ps();
  for (int i = 0; i < whole; i += 8) {
    const __m256 v = _mm256_loadu_ps(values + i);
    lo = _mm256_min_ps(lo, v);
    hi = _mm256_max_ps(hi, v);
    bad = _mm256_or_ps(bad, _mm256_cmp_ps(_mm256_sub_ps(v, v), _mm256_setzero_ps(), _CMP_NEQ_UQ));
  }
  if (_mm256_movemask_ps(bad) != 0) return -2;
  float least = _mm256_cvtss_f32(LeastOfEight(lo));
  float most = -_mm256_cvtss_f32(LeastOfEight(_mm256_sub_ps(_mm256_setzero_ps(), hi)));
  if (!RangeOfTail(values, whole, n, &least, &most)) return -2;
  const float scale = float(kSelectBuckets) / (most - least);
  if (!(most > least) || !std::isfinite(scale)) return -1;

  // A monotonic map of the value to 64 ranges: rounding keeps the order.
  const __m256 offset = _mm256_set1_ps(least), factor = _mm256_set1_ps(scale);
  const __m256i top = _mm256_set1_epi32(kSelectBuckets - 1);
  for (int i = 0; i < n; i += 8) {
    __m256 v;
    if (i + 8 <= n) {
      v = _mm256_loadu_ps(values + i);
    } else {
      alignas(32) float lanes[8];
      for (int k = 0; k < 8; ++k) lanes[k] = i + k < n ? values[i + k] : least;
      v = _mm256_load_ps(lanes);
    }
    const __m256i b =
        _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(v, offset), factor)), top);
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bucket + i), _mm_packus_epi16(words, words));
  }
  for (int i = n; i < (n + 31) / 32 * 32; ++i) bucket[i] = uint8_t(kSelectBuckets);
  return 0;
}

// RankBucketSse2 in vectors of eight.
MOJIRD_TARGET_AVX2 int RankBucketAvx2(const float* values, int n, int m, uint8_t* bucket,
                                      int* below) {
  const int status = ValueRangesAvx2(values, n, bucket);
  if (status != 0) return status;
  // The range of the m-th value by bisection over the 64 ranges, counting the
  // values below a range 32 at a time.
  return RangeOfRank(CountBelow, bucket, (n + 31) / 32, m, below);
}

// The first round of the set selection over all values in vectors (range,
// value ranges, the selected positions below the range of the m-th value),
// then the rest of the selection on that range's positions.
MOJIRD_TARGET_AVX2 bool SelectSmallestSetAvx2(const float* values, int n, int m, int32_t* selected,
                                              int32_t* scratch) {
  if (n > kSelectLimit) return false;
  alignas(32) uint8_t bucket[kSelectLimit + 64];
  int below = 0;
  const int range = RankBucketAvx2(values, n, m, bucket, &below);
  if (range == -2) return false;
  if (range == -1) return SelectSmallestSet(values, n, m, selected, scratch);

  // Positions below that range are selected, those in it go on; eight at a time.
  int taken = 0, kept = 0;
  const __m256i limit = _mm256_set1_epi8(char(range));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int i = 0; i < n; i += 32) {
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(bucket + i));
    const uint32_t lower = uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, b)));
    const uint32_t equal = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(limit, b)));
    for (int t = 0; t < 4; ++t) {
      const __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(i + 8 * t), lanes);
      const unsigned low = lower >> (8 * t) & 0xFF, same = equal >> (8 * t) & 0xFF;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(selected + taken),
                          _mm256_permutevar8x32_epi32(positions, PackOrder(low)));
      taken += __builtin_popcount(low);
      if (same != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + kept),
                            _mm256_permutevar8x32_epi32(positions, PackOrder(same)));
        kept += __builtin_popcount(same);
      }
    }
  }
  return SelectFromWorkingSet(values, scratch, kept, m - below, selected + taken);
}

MOJIRD_TARGET_AVX2 bool RankRangeAvx2(const float* values, int n, int m, float* low, float* high) {
  if (n > kSelectLimit) return false;
  alignas(32) uint8_t bucket[kSelectLimit + 64];
  int below = 0;
  const int range = RankBucketAvx2(values, n, m, bucket, &below);
  if (range == -2) return false;
  __m256 lo = _mm256_set1_ps(kQueueTaken), hi = _mm256_set1_ps(-kQueueTaken);
  const __m256i wanted = _mm256_set1_epi32(range);
  const int whole = n / 8 * 8;
  for (int i = 0; i < whole; i += 8) {
    // Every value when they do not spread over ranges.
    const __m256 in = range < 0 ? _mm256_castsi256_ps(_mm256_set1_epi32(-1))
                                : _mm256_castsi256_ps(_mm256_cmpeq_epi32(
                                      _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                          reinterpret_cast<const __m128i*>(bucket + i))),
                                      wanted));
    const __m256 v = _mm256_loadu_ps(values + i);
    lo = _mm256_min_ps(lo, _mm256_blendv_ps(_mm256_set1_ps(kQueueTaken), v, in));
    hi = _mm256_max_ps(hi, _mm256_blendv_ps(_mm256_set1_ps(-kQueueTaken), v, in));
  }
  float least = _mm256_cvtss_f32(LeastOfEight(lo));
  float most = -_mm256_cvtss_f32(LeastOfEight(_mm256_sub_ps(_mm256_setzero_ps(), hi)));
  RangeOfBucketTail(values, bucket, whole, n, range, &least, &most);
  *low = least;
  *high = most;
  return true;
}

// ------------------------------------------------------- pruned sums --

// All bits of lane k set when bit k of the index is.
struct LaneMaskTable {
  int32_t bits[16][4];
  constexpr LaneMaskTable() : bits() {
    for (int m = 0; m < 16; ++m) {
      for (int k = 0; k < 4; ++k) bits[m][k] = (m >> k & 1) != 0 ? -1 : 0;
    }
  }
};
alignas(16) constexpr LaneMaskTable kLaneMaskTable;

MOJIRD_INLINE __m128 LaneMask(unsigned lanes) {
  return _mm_load_ps(reinterpret_cast<const float*>(kLaneMaskTable.bits[lanes]));
}

namespace sse2 {

struct Sums {
  __m128d low, high;  // lanes 0, 1 and 2, 3
};

MOJIRD_INLINE Sums ZeroSums() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
MOJIRD_INLINE Sums LoadSums(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
MOJIRD_INLINE void StoreSums(const Sums& s, double* p) {
  _mm_storeu_pd(p, s.low);
  _mm_storeu_pd(p + 2, s.high);
}
// Bit k set when keys[k] is below the threshold, or not a number.
MOJIRD_INLINE unsigned KeysWithin(const float* keys, double threshold) {
  const __m128 t = _mm_set1_ps(float(threshold));
  const __m128 low = _mm_cmpnge_ps(_mm_loadu_ps(keys), t),
               high = _mm_cmpnge_ps(_mm_loadu_ps(keys + 4), t);
  return unsigned(_mm_movemask_ps(low) | _mm_movemask_ps(high) << 4);
}

// (value - p)^2 is (p - value)^2: a difference only changes sign when its operands swap.
MOJIRD_INLINE void AddDimension(Sums* s, const int16_t* values, const double* repeated) {
  const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values));
  const __m128i x = WidenLow16(w);
  const __m128d low = _mm_sub_pd(_mm_cvtepi32_pd(x), _mm_load_pd(repeated));
  const __m128d high = _mm_sub_pd(HighToDouble(x), _mm_load_pd(repeated + 2));
  s->low = _mm_add_pd(s->low, _mm_mul_pd(low, low));
  s->high = _mm_add_pd(s->high, _mm_mul_pd(high, high));
}

MOJIRD_INLINE unsigned LanesAbove(const Sums& s, const float* base, double threshold) {
  const __m128 b = _mm_loadu_ps(base);
  const __m128d t = _mm_set1_pd(threshold);
  const __m128d low = _mm_cmpgt_pd(_mm_add_pd(s.low, _mm_cvtps_pd(b)), t);
  const __m128d high = _mm_cmpgt_pd(_mm_add_pd(s.high, _mm_cvtps_pd(_mm_movehl_ps(b, b))), t);
  return unsigned(_mm_movemask_pd(low) | _mm_movemask_pd(high) << 2);
}

MOJIRD_INLINE void FinishSums(const Sums& s, const float* base, float* out) {
  const __m128 b = _mm_loadu_ps(base);
  const __m128 low = _mm_cvtpd_ps(_mm_add_pd(s.low, _mm_cvtps_pd(b)));
  const __m128 high = _mm_cvtpd_ps(_mm_add_pd(s.high, _mm_cvtps_pd(_mm_movehl_ps(b, b))));
  _mm_store_ps(out, _mm_movelh_ps(low, high));
}

// The least of the totals of the lanes set in lanes, infinity when none is,
// not a number when one of them is not.
MOJIRD_INLINE float LeastActive(const Sums& s, const float* base, unsigned lanes) {
  alignas(16) float out[kMemberBlock];
  FinishSums(s, base, out);
  const __m128 v = _mm_or_ps(_mm_and_ps(_mm_load_ps(out), LaneMask(lanes)),
                             _mm_andnot_ps(LaneMask(lanes), _mm_set1_ps(kQueueTaken)));
  if (_mm_movemask_ps(_mm_cmpunord_ps(v, v)) != 0) return std::numeric_limits<float>::quiet_NaN();
  const __m128 m = _mm_min_ps(v, _mm_shuffle_ps(v, v, 0x4E));
  return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 0xB1)));
}

#include "classify/pruned_body.inc"

}  // namespace sse2

MOJIRD_AVX2_BEGIN

namespace avx2 {

struct Sums {
  __m256d lanes;
};

MOJIRD_INLINE Sums ZeroSums() { return {_mm256_setzero_pd()}; }
MOJIRD_INLINE Sums LoadSums(const double* p) { return {_mm256_loadu_pd(p)}; }
MOJIRD_INLINE void StoreSums(const Sums& s, double* p) { _mm256_storeu_pd(p, s.lanes); }
MOJIRD_INLINE unsigned KeysWithin(const float* keys, double threshold) {
  return unsigned(_mm256_movemask_ps(
      _mm256_cmp_ps(_mm256_loadu_ps(keys), _mm256_set1_ps(float(threshold)), _CMP_NGE_UQ)));
}

MOJIRD_INLINE float LeastActive(const Sums& s, const float* base, unsigned lanes) {
  const __m128 out = _mm256_cvtpd_ps(_mm256_add_pd(s.lanes, _mm256_cvtps_pd(_mm_loadu_ps(base))));
  const __m128 v = _mm_blendv_ps(_mm_set1_ps(kQueueTaken), out, LaneMask(lanes));
  if (_mm_movemask_ps(_mm_cmpunord_ps(v, v)) != 0) return std::numeric_limits<float>::quiet_NaN();
  const __m128 m = _mm_min_ps(v, _mm_shuffle_ps(v, v, 0x4E));
  return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 0xB1)));
}

MOJIRD_INLINE void AddDimension(Sums* s, const int16_t* values, const double* repeated) {
  const __m256d v = _mm256_cvtepi32_pd(
      _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values))));
  const __m256d d = _mm256_sub_pd(v, _mm256_load_pd(repeated));
  s->lanes = _mm256_add_pd(s->lanes, _mm256_mul_pd(d, d));  // not fused: d * d is not exact
}

MOJIRD_INLINE unsigned LanesAbove(const Sums& s, const float* base, double threshold) {
  const __m256d bound = _mm256_add_pd(s.lanes, _mm256_cvtps_pd(_mm_loadu_ps(base)));
  return unsigned(_mm256_movemask_pd(_mm256_cmp_pd(bound, _mm256_set1_pd(threshold), _CMP_GT_OQ)));
}

MOJIRD_INLINE void FinishSums(const Sums& s, const float* base, float* out) {
  _mm_store_ps(out, _mm256_cvtpd_ps(_mm256_add_pd(s.lanes, _mm256_cvtps_pd(_mm_loadu_ps(base)))));
}

#include "classify/pruned_body.inc"

}  // namespace avx2

MOJIRD_AVX2_END

}  // namespace

const ClassifyKernels kSse2Kernels = {ProjectSse2,
                                      ClusterDistancesSse2,
                                      BlockDistancesSse2,
                                      ApproxBlockDistancesSse2,
                                      ApproxOctetDistancesSse2,
                                      SplitByValueSse2,
                                      ClassDistancesSse2,
                                      RestDistancesSse2,
                                      ApproxRestDistancesSse2,
                                      ProjectOnEigenvectorsSse2,
                                      WeightedSquareSumSse2,
                                      CompactAdmittedSse2,
                                      sse2::PrunedDistances,
                                      MinQueueFillSse2,
                                      MinQueueTakeSse2,
                                      SelectSmallestSetSse2,
                                      RankRangeSse2,
                                      ValueRangesSse2,
                                      TakeListedPlain,
                                      FusibleProjectionsSse2,
                                      ProjectOnEigenvectorsKnownSse2,
                                      SplitProjectionSse2,
                                      ProjectOnEigenvectorsExactSse2};
const ClassifyKernels kAvx2Kernels = {ProjectAvx2,
                                      ClusterDistancesAvx2,
                                      BlockDistancesAvx2,
                                      ApproxBlockDistancesAvx2,
                                      ApproxOctetDistancesAvx2,
                                      SplitByValueAvx2,
                                      ClassDistancesAvx2,
                                      RestDistancesAvx2,
                                      ApproxRestDistancesAvx2,
                                      ProjectOnEigenvectorsAvx2,
                                      WeightedSquareSumAvx2,
                                      CompactAdmittedAvx2,
                                      avx2::PrunedDistances,
                                      MinQueueFillAvx2,
                                      MinQueueTakeAvx2,
                                      SelectSmallestSetAvx2,
                                      RankRangeAvx2,
                                      ValueRangesAvx2,
                                      TakeListedAvx2,
                                      FusibleProjectionsAvx2,
                                      ProjectOnEigenvectorsKnownAvx2,
                                      SplitProjectionSse2,
                                      ProjectOnEigenvectorsExactAvx2};

const ClassifyKernels* KernelsFor(SimdLevel level) {
  return TableForLevel(level, &kSse2Kernels, &kAvx2Kernels);
}

}  // namespace mojird

#else  // no SSE2: the plain code everywhere

namespace mojird {
const ClassifyKernels* KernelsFor(SimdLevel) { return nullptr; }
}  // namespace mojird

#endif
