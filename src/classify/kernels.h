// The arithmetic of the projection, the coarse distances and the eigen
// projections for SSE2 and AVX2. Every kernel keeps the order and the rounding
// of each sum of the plain code and vectorises only across independent sums, so
// its results are the plain results bit for bit. The one exception is the
// integer eigen projection, whose sums are exact in any order (classify/fine.cc).
#ifndef MOJIRD_CLASSIFY_KERNELS_H
#define MOJIRD_CLASSIFY_KERNELS_H

#include <cstdint>

#include "base/simd.h"
#include "classify/candidates.h"
#include "classify/select.h"
#include "dict/format.h"

namespace mojird {

constexpr int kPrunedKeepMost = 32;  // most totals a pruned search keeps ranked
constexpr int kPrunedBlockMost =
    852;  // most blocks a pruned search takes: the 849 of the second set

// Working arrays of one pruned search, indexed by the position in its block list.
struct PrunedWork {
  double partial[kPrunedBlockMost * 4];  // each block's sums over the leading dimensions
  float keys[kPrunedBlockMost + 8];      // the least of them with its base
  int32_t items[kPrunedBlockMost + 4];   // the blocks with a lane to compute
  int32_t group[kPrunedKeepMost];        // positions of the blocks that set the bound
  int32_t chosen[kPrunedKeepMost];       // blocks to complete together
  unsigned live[kPrunedKeepMost];        // and their lanes
};

// A request's projected values as integers for the fine stage (see fine.cc):
// P_j = p_j 2^Q = whole_j 2^Q + fraction[0][j] + 2^15 fraction[1][j], whole_j
// the integer part of p_j; every part of p_j's sign and below 2^15 in magnitude.
struct ExactProjection {
  alignas(32) int16_t whole[kProjectedDimCount];
  alignas(32) int16_t fraction[2][kProjectedDimCount];
  alignas(32) double scales[4];  // 1, 2^-Q, 2^(15 - Q) and 0: the weights of the sums
};

// Bounds on the class means an exact projection is used with.
struct MeanMagnitudes {
  alignas(16) int32_t largest[kProjectedDimCount];  // the largest |m_j| of dimension j
  double sum;                                       // their sum
};

struct ClassifyKernels {
  // projected[i] = float(sum over j in increasing order of columns[96 j + i] x
  // features[j]), i = 0..95; with skipZeros, j with a zero feature are left out.
  // The same columns come as doubles and as floats: each level reads the form
  // it is fastest with (SSE2 the doubles, AVX2 the floats, half the bytes).
  void (*Project)(const double* columns, const float* floatColumns, const float* features,
                  bool skipZeros, float* projected);
  // out[c] = float(sum over j < 20 of (pd[j] - centres[208 j + c])^2), c = 0..207.
  void (*ClusterDistances)(const double* pd, const double* centres, float* out);
  // For each listed block b: out[4 i + lane] = float(sum over j < 20 of
  // (pd[j] - means[80 b + 4 j + lane])^2).
  void (*BlockDistances)(const double* pd, const float* means, const int32_t* blocks, int count,
                         float* out);
  // BlockDistances approximated in float, within the bound of classify/prefilter.h
  // for 20 terms, from the projected values p as floats.
  void (*ApproxBlockDistances)(const float* p, const float* means, const int32_t* blocks, int count,
                               float* out);
  // out[8 q + lane] ~ the sum over j < 20 of (p[j] - means[160 q + 8 j + lane])^2
  // for q < octets, in float within the bound of classify/prefilter.h for 20
  // terms; least[16] gets the least of each of 16 disjoint sets of them (by lane
  // and the parity of q; infinite for a set left empty).
  void (*ApproxOctetDistances)(const float* p, const float* means, int octets, float* out,
                               float* least);
  // Splits positions 0 .. n - 1 by their values: those below low go to inside,
  // those from low to high to band, in order; the others are left out. Returns
  // the count of inside, *bandCount gets that of band. Both arrays need room for
  // eight more entries.
  int (*SplitByValue)(const float* values, int n, float low, float high, int32_t* inside,
                      int32_t* band, int* bandCount);
  // out[i] = float(sum over j in [from, to) of (pd[j] - mean of ids[i])^2 + base[i]);
  // ids and base must be readable up to a multiple of 8 entries.
  void (*ClassDistances)(const double* pd, const int16_t* means, const uint16_t* ids, int count,
                         int from, int to, const float* base, float* out);
  // out[i] = float(sum over j in increasing order from 20 to 95 of (pd[j] -
  // rest[80 members[i] + j - 20])^2 + base[i]); members and base must be
  // readable up to a multiple of 8 entries, out is written up to one.
  void (*RestDistances)(const double* pd, const int16_t* rest, const uint16_t* members, int count,
                        const float* base, float* out);
  // RestDistances approximated in float, within the bound of classify/prefilter.h
  // for 96 terms: out[i] ~ base[i] + the sum over j < 80 of (p[j] - rest[80
  // members[i] + j])^2, where p holds dimensions 20 .. 95 and four zeros, its
  // sums in any order; rest is the float copy of the records, 32-byte aligned.
  // members and base must be readable up to a multiple of 8 entries, out is
  // written up to one.
  void (*ApproxRestDistances)(const float* p, const float* rest, const uint16_t* members, int count,
                              const float* base, float* out);
  // The plain ProjectOnEigenvectors, 20 sums side by side.
  void (*ProjectOnEigenvectors)(const float* projected, const int16_t* mean,
                                const int8_t* directions, float* out);
  // The sum over k < 20, in increasing k, of p[k] x p[k] x w[k] in double.
  double (*WeightedSquareSum)(const float* p, const float* w);
  // The admitted members of the listed blocks in order, with their distances
  // from BlockDistances; returns how many. May write up to eight entries more.
  int (*CompactAdmitted)(const float* blockDistances, const int32_t* blocks, int count,
                         const uint16_t* memberIds, const uint8_t* admitted, uint16_t* ids,
                         float* distances);
  // Sums over the blocks of a layout of int16 values (block b holds dimensions
  // from .. from + dims - 1 of four lanes at layout[4 dims b + 4 j + lane]) for
  // the lanes set in active[i] of each listed block blocks[i]: base[4 i + lane]
  // (0 without base) plus the sum over j in increasing order of (pd[from + j] -
  // value)^2 in double, rounded to float. A lane is left unfinished once its
  // partial sum plus its base reaches the keep-th smallest total finished so
  // far (keep <= kPrunedKeepMost): its own total could only be as large or
  // larger. Every finished lane is written as position 4 i + lane and its
  // total; returns how many. Every lane left out has a total at least the
  // keep-th smallest of them (infinite when fewer are written); a lane that is
  // not a number is always finished. count <= kPrunedBlockMost, 8 <= dims <= 96.
  int (*PrunedDistances)(const double* pd, int from, int dims, const int16_t* layout,
                         const int32_t* blocks, const uint8_t* active, const float* base, int count,
                         int keep, PrunedWork* work, int32_t* positions, float* totals);
  // The operations of select.h.
  bool (*MinQueueFill)(MinQueue* queue, const float* values, int n);
  int (*MinQueueTake)(MinQueue* queue, float* value);
  bool (*SelectSmallestSet)(const float* values, int n, int m, int32_t* selected, int32_t* scratch);
  // Bounds of the m-th smallest of values[0..n) (0 < m <= n): fewer than m
  // values lie below *low, at least m at or below *high. False when a value is
  // not finite or n exceeds kSelectLimit.
  bool (*RankRange)(const float* values, int n, int m, float* low, float* high);
  // Each value's range of kSelectBuckets by a monotonic map from the least to
  // the largest value, so that every value of a lower range is strictly
  // smaller than every value of a higher one, into bucket (which needs room
  // for n rounded up to 32; the padding gets kSelectBuckets): 0, or -1 when
  // the values do not spread over ranges (all equal, or too close), -2 when
  // one is not finite.
  int (*ValueRanges)(const float* values, int n, uint8_t* bucket);
  // outIds[i] = ids[positions[i]] and outValues[i] = values[positions[i]] for
  // i < n; ids must be readable one entry past every position.
  void (*TakeListed)(const uint16_t* ids, const float* values, const int32_t* positions, int n,
                     uint16_t* outIds, float* outValues);
  // Whether ProjectOnEigenvectors may fuse its products and sums for these
  // projected values (every product then exact), whatever the class; and the
  // projection told so, for a request's candidates one after another.
  bool (*FusibleProjections)(const float* projected);
  void (*ProjectOnEigenvectorsKnown)(const float* projected, const int16_t* mean,
                                     const int8_t* directions, bool fusible, float* out);
  // Splits the projected values into *exact for ProjectOnEigenvectorsExact when
  // every sum of the eigen projection is exact for them and the parts fit:
  // true when they are finite, Q <= 30, |whole_j| + means.largest[j] < 2^15 and
  // 128 (sum over j of |P_j| + 2^Q means.sum) < 2^52.
  bool (*SplitProjection)(const float* projected, const MeanMagnitudes& means,
                          ExactProjection* exact);
  // ProjectOnEigenvectors for the projection *exact holds, in integers: the
  // same bits for every mean within the bounds it was split for.
  void (*ProjectOnEigenvectorsExact)(const ExactProjection& exact, const int16_t* mean,
                                     const int8_t* directions, float* out);
};

// Kernels for a level above plain, or null for plain (and for a level this
// build has no kernels for).
const ClassifyKernels* KernelsFor(SimdLevel level);

// CompactAdmitted one member at a time (writing up to three entries more).
int CompactAdmittedPlain(const float* blockDistances, const int32_t* blocks, int count,
                         const uint16_t* memberIds, const uint8_t* admitted, uint16_t* ids,
                         float* distances);

// TakeListed one entry at a time.
void TakeListedPlain(const uint16_t* ids, const float* values, const int32_t* positions, int n,
                     uint16_t* outIds, float* outValues);

// Which stages of the cluster search run: the float approximations of
// classify/prefilter.h with exact distances where they cannot decide, and the
// exact stages when they cannot decide at all; or one of the two alone (tests).
enum class CoarseStages : uint8_t { kApproximateFirst, kExactOnly, kApproximateOnly };

// The coarse search with these kernels and the exact shortcuts of select.h.
// False, with nothing of the library state changed, when the layouts are
// missing or a tie could make the ranking depend on the plain order of exchanges
// (or, for kApproximateOnly, when the approximations cannot decide).
bool ClassifyCoarseFast(const ClassifyKernels& kernels,
                        CoarseStages stages = CoarseStages::kApproximateFirst);

// The kernels read ids eight at a time: a list of n is padded to a multiple of
// eight with its last id.
inline void PadIds(uint16_t* ids, int n) {
  for (int i = n; i < (n + 7) / 8 * 8; ++i) ids[i] = n > 0 ? ids[n - 1] : 0;
}

#if MOJIRD_HAVE_SSE2
extern const ClassifyKernels kSse2Kernels;
extern const ClassifyKernels kAvx2Kernels;
#endif

}  // namespace mojird

#endif
