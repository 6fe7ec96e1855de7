// Every fast path against the plain code on many inputs: the same bits in every
// result, for each instruction set this machine can run.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/simd.h"
#include "classify/classify.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
#include "classify/merge.h"
#include "classify/prefilter.h"
#include "feature/gradient.h"
#include "feature/pooling.h"
#include "mojird.h"
#include "norm/kernels.h"
#include "norm/normalise.h"
#include "norm/trim.h"
#include "support/char_bitmap.h"
#include "support/classify_state.h"
#include "support/dict_files.h"
#include "support/feature_reference.h"
#include "support/glyphs.h"
#include "support/memory_limit.h"
#include "support/random_dictionary.h"
#include "support/result_difference.h"

namespace {

using mojird::Candidate;
using mojird::kListEnd;
using mojird::Library;
using mojird::SimdLevel;
using mojird_test::DictionaryKind;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The bits of a value, except that every NaN counts as one: which NaN a sum of
// two NaNs keeps depends on the compiler's operand order, even in the plain code.
uint32_t Bits(float f) {
  if (std::isnan(f)) return 0x7FC00000u;
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

std::vector<uint32_t> BitsOf(const float* values, int n) {
  std::vector<uint32_t> bits(n);
  for (int i = 0; i < n; ++i) bits[i] = Bits(values[i]);
  return bits;
}

// What the classification leaves for later steps: the list up to its
// terminator, every field of it, and the candidate count.
std::vector<uint32_t> ListSnapshot() {
  std::vector<uint32_t> words = {uint32_t(Library.CoarseCandidateCount)};
  for (int i = 0; i < mojird::kClassCount; ++i) {
    const Candidate& c = Library.CandidateBuffer[i];
    words.push_back(c.id);
    if (c.id == kListEnd) break;
    words.push_back(Bits(c.distance));
    words.push_back(Bits(c.euclid));
  }
  return words;
}

class FastPath : public ::testing::TestWithParam<SimdLevel> {
 protected:
  void SetUp() override {
    if (!mojird::ForceSimdLevel(GetParam())) {
      GTEST_SKIP() << "this processor cannot run " << mojird::SimdLevelName(GetParam());
    }
  }
  void Use(SimdLevel level) { ASSERT_TRUE(mojird::ForceSimdLevel(level)); }
  const mojird::ClassifyKernels& Kernels() { return *mojird::KernelsFor(GetParam()); }

  // One coarse search of a projection, plain and fast: the same list from each
  // choice of stages whenever it decides, and through the dispatch. *decided
  // tells whether the approximate stages alone decided.
  void CompareCoarseOn(const std::vector<float>& projected, int shape, int flags, bool* decided) {
    std::copy(projected.begin(), projected.end(), Library.ProjectedVector);
    Library.RequestShapeClass = shape;
    Library.RequestFlags = uint8_t(flags);
    mojird::ClassifyCoarsePlain();
    const std::vector<uint32_t> plain = ListSnapshot();
    for (mojird::CoarseStages stages :
         {mojird::CoarseStages::kExactOnly, mojird::CoarseStages::kApproximateOnly,
          mojird::CoarseStages::kApproximateFirst}) {
      SCOPED_TRACE("stages " + std::to_string(int(stages)));
      Library.CandidateBuffer[0].id = 12345;  // the fast path must write the list itself
      const bool fast = mojird::ClassifyCoarseFast(Kernels(), stages);
      if (fast) {
        ASSERT_EQ(ListSnapshot(), plain);
      }
      if (stages == mojird::CoarseStages::kApproximateOnly) *decided = fast;
    }
    Use(GetParam());
    mojird::ClassifyCoarse();
    ASSERT_EQ(ListSnapshot(), plain);
  }

  void CompareCoarse(DictionaryKind kind, int shape, int flags, bool* decided) {
    CompareCoarseOn(mojird_test::RandomProjected(state, kind, random), shape, flags, decided);
  }

  mojird_test::ClassifyState state;
  std::mt19937 random{20240611};
};

void ExpectSameProjection(const std::vector<float>& features, const std::string& label) {
  std::vector<float> plain(mojird::kProjectedDimCount), fast(mojird::kProjectedDimCount, -1.0f);
  mojird::ProjectFeaturesPlain(features.data(), plain.data());
  mojird::ProjectFeatures(features.data(), fast.data());
  ASSERT_EQ(BitsOf(fast.data(), mojird::kProjectedDimCount),
            BitsOf(plain.data(), mojird::kProjectedDimCount))
      << label;
}

TEST_P(FastPath, ProjectionMatchesPlain) {
  struct Case {
    const char* name;
    float matrixOddity;  // written into a few matrix entries; 0 keeps the matrix finite
  };
  const Case cases[] = {{"finite matrix", 0.0f}, {"infinite entry", kInf}, {"NaN entry", kNaN}};
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 11);
    if (c.matrixOddity != 0.0f)
      state.Projection(37)[200] = state.Projection(90)[5] = c.matrixOddity;
    mojird::BuildFastLayouts();
    ASSERT_NE(Library.Layouts, nullptr);
    EXPECT_EQ(Library.Layouts->projectionFinite, c.matrixOddity == 0.0f);
    for (int trial = 0; trial < 200; ++trial) {
      // Compressed features: roots up to 255, a third of them zero; now and then
      // a negative zero, a NaN, a subnormal or a huge value.
      std::vector<float> features(mojird::kFeatureCount);
      for (float& f : features) {
        const float u = unit(random);
        f = u < 0.33f ? 0.0f : std::sqrt(u * 65025.0f);
      }
      if (trial % 7 == 1) features[200] = -0.0f;
      if (trial % 11 == 2) features[5] = kNaN;
      if (trial % 13 == 3) features[17] = 1e-40f;
      if (trial % 17 == 4) features[390] = 3e38f;
      ExpectSameProjection(features, "trial " + std::to_string(trial));
    }
    // Few features in use: none, one alone after the steps of two, or whole steps.
    for (int used = 0; used <= 3; ++used) {
      std::vector<float> features(mojird::kFeatureCount, 0.0f);
      for (int k = 0; k < used; ++k) features[391 - 97 * k] = 200.0f - 17.0f * float(k);
      ExpectSameProjection(features, std::to_string(used) + " features in use");
    }
  }
}

TEST_P(FastPath, EigenProjectionsMatchPlain) {
  mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 12);
  std::uniform_int_distribution<int> anyClass(0, mojird::kClassCount - 1);
  std::uniform_int_distribution<int> anyMean(-32768, 32767);
  // Projected values that make the differences long (tiny against a large mean),
  // exact, huge or not numbers.
  const float specials[] = {1e-30f, -3e-38f, 1e-45f, 0.1f, 12345.678f, -0.0f, 3e38f, kInf, kNaN};
  for (int trial = 0; trial < 600; ++trial) {
    const int c = anyClass(random);
    std::vector<float> projected =
        mojird_test::RandomProjected(state, DictionaryKind::kRealistic, random);
    if (trial % 3 == 0) projected[trial % 96] = specials[trial / 3 % 9];
    if (trial % 5 == 0) state.Mean(c)[trial % 96] = int16_t(anyMean(random));
    float plain[mojird::kEigenvectorCount], fast[mojird::kEigenvectorCount];
    mojird::ProjectOnEigenvectorsPlain(projected.data(), state.Mean(c), state.Directions(c, 0),
                                       plain);
    mojird::ProjectOnEigenvectors(projected.data(), state.Mean(c), state.Directions(c, 0), fast);
    ASSERT_EQ(BitsOf(fast, mojird::kEigenvectorCount), BitsOf(plain, mojird::kEigenvectorCount))
        << "trial " << trial << ", class " << c;
    // Told whether it may fuse, and told not to: the same bits.
    for (bool fusible : {Kernels().FusibleProjections(projected.data()), false}) {
      Kernels().ProjectOnEigenvectorsKnown(projected.data(), state.Mean(c), state.Directions(c, 0),
                                           fusible, fast);
      ASSERT_EQ(BitsOf(fast, mojird::kEigenvectorCount), BitsOf(plain, mojird::kEigenvectorCount))
          << "trial " << trial << ", fusible " << fusible;
    }
    // The weighted sum of their squares, compared in double as FineDistance uses it.
    const double weighted = Kernels().WeightedSquareSum(plain, state.Weights(c));
    const double reference = mojird::WeightedSquareSumPlain(plain, state.Weights(c));
    ASSERT_TRUE(weighted == reference || (std::isnan(weighted) && std::isnan(reference)))
        << "trial " << trial;
  }
}

// The integer eigen projection against the plain sums, for one projection,
// mean and set of directions: the same bits whenever the split accepts the
// projection for a bound on this mean. Returns whether it did.
bool ExactMatchesPlain(const mojird::ClassifyKernels& kernels, const std::vector<float>& projected,
                       const int16_t* mean, const int8_t* directions) {
  mojird::MeanMagnitudes bounds;
  bounds.sum = 0.0;
  for (int j = 0; j < mojird::kProjectedDimCount; ++j) {
    bounds.largest[j] = std::abs(int32_t(mean[j]));
    bounds.sum += double(bounds.largest[j]);
  }
  mojird::ExactProjection exact;
  if (!kernels.SplitProjection(projected.data(), bounds, &exact)) return false;
  float plain[mojird::kEigenvectorCount], fast[mojird::kEigenvectorCount];
  mojird::ProjectOnEigenvectorsPlain(projected.data(), mean, directions, plain);
  std::fill(fast, fast + mojird::kEigenvectorCount, kNaN);
  kernels.ProjectOnEigenvectorsExact(exact, mean, directions, fast);
  EXPECT_EQ(BitsOf(fast, mojird::kEigenvectorCount), BitsOf(plain, mojird::kEigenvectorCount));
  return true;
}

TEST_P(FastPath, ExactEigenProjectionsMatchPlain) {
  mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 14);
  // The layouts' bounds on the means: a class at -32768 in every dimension sets them.
  std::fill(state.Mean(7), state.Mean(7) + mojird::kProjectedDimCount, int16_t(-32768));
  mojird::BuildFastLayouts();
  ASSERT_NE(Library.Layouts, nullptr);
  EXPECT_EQ(Library.Layouts->meanMagnitudes.sum, 96.0 * 32768.0);
  EXPECT_EQ(std::vector<int32_t>(Library.Layouts->meanMagnitudes.largest,
                                 Library.Layouts->meanMagnitudes.largest + 96),
            std::vector<int32_t>(96, 32768));

  // Built cases, each from a zero projection, a mean of 1000 in every dimension
  // and the directions of class 3, changed by make with the case's value v;
  // whether the split must accept it.
  struct Vectors {
    std::vector<float> p = std::vector<float>(mojird::kProjectedDimCount, 0.0f);
    std::vector<int16_t> mean = std::vector<int16_t>(mojird::kProjectedDimCount, 1000);
    std::vector<int8_t> e;
  };
  struct Case {
    const char* name;
    void (*make)(Vectors& x, float v);
    float v;
    bool split;
  };
  // One value set at p[3] and everything else as built, or with means of 0.
  auto one = [](Vectors& x, float v) { x.p[3] = v; };
  auto oneWithoutMean = [](Vectors& x, float v) {
    std::fill(x.mean.begin(), x.mean.end(), int16_t(0));
    x.p[3] = v;
    x.p[4] = 1000.5f;
  };
  // Q = 30 and means of 300: accepted while sum |p_j| + 28800 < 2^15.
  auto nearTheBound = [](Vectors& x, float v) {
    std::fill(x.mean.begin(), x.mean.end(), int16_t(300));
    x.p[0] = v;
    x.p[1] = 0x1p-7f;
  };
  // An integer part that, less a mean of -1000, is 32767 for v = 31767.25.
  auto wideInteger = [](Vectors& x, float v) {
    std::fill(x.mean.begin(), x.mean.end(), int16_t(-1000));
    x.p[5] = v;
  };
  const Case cases[] = {
      {"zeros", one, 0.0f, true},
      {"negative zeros and integers",
       [](Vectors& x, float) {
         for (int j = 0; j < 96; ++j) x.p[j] = j % 2 == 0 ? -0.0f : float(7 * j - 300);
       },
       0.0f, true},
      {"quarters",
       [](Vectors& x, float v) {
         for (int j = 0; j < 96; ++j) x.p[j] = float(j - 48) * v + 1000.0f;
       },
       0.25f, true},
      // Exponents from 2^-6 to 2^10 with full mantissas: Q = 29; small means.
      {"mixed exponents",
       [](Vectors& x, float) {
         for (int j = 0; j < 96; ++j) {
           x.mean[j] = int16_t(j - 48);
           x.p[j] = std::ldexp(float(j % 2 ? -1 : 1) * (1.0f + float(j) / 97.0f), j % 17 - 6);
         }
       },
       0.0f, true},
      // The last bit of a value at 2^-30 (Q = 30), and at 2^-31.
      {"finest fraction", oneWithoutMean, -0x1.fffffep-7f, true},
      {"too fine a fraction", oneWithoutMean, -0x1.fffffep-8f, false},
      {"tiny value", oneWithoutMean, 1e-30f, false},
      {"subnormal", one, 1e-45f, false},
      {"just inside the bound", nearTheBound, -3967.5f, true},
      {"on the bound", nearTheBound, -3968.0f, false},
      {"widest integer part", wideInteger, 31767.25f, true},
      {"too wide an integer part", wideInteger, 31768.25f, false},
      {"value of 2^15", oneWithoutMean, 32768.0f, false},
      // Means and values of opposite signs, 32000 apart, and the extreme directions.
      {"large means and directions",
       [](Vectors& x, float) {
         for (int j = 0; j < 96; ++j) {
           x.mean[j] = j % 2 ? int16_t(20000) : int16_t(-20000);
           x.p[j] = (j % 2 ? -1.0f : 1.0f) * (12000.5f - float(j));
         }
         for (int k = 0; k < 20; ++k)
           for (int j = 0; j < 96; ++j)
             if (k % 3 != 2) x.e[96 * k + j] = k % 3 == 0 ? int8_t(-128) : int8_t(127);
       },
       0.0f, true},
      {"means of +-32767",
       [](Vectors& x, float) {
         for (int j = 0; j < 96; ++j) x.mean[j] = j < 48 ? int16_t(-32767) : int16_t(32767);
         std::fill(x.e.begin(), x.e.begin() + 96, int8_t(-128));
       },
       0.0f, true},
      // 0 - (-32768) does not fit 16 bits.
      {"a mean of -32768", [](Vectors& x, float) { x.mean[17] = int16_t(-32768); }, 0.0f, false},
      {"infinite", one, -kInf, false},
      {"not a number", one, kNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vectors x;
    x.e.assign(state.Directions(3, 0), state.Directions(3, 0) + mojird::kEigenvectorCount * 96);
    c.make(x, c.v);
    EXPECT_EQ(ExactMatchesPlain(Kernels(), x.p, x.mean.data(), x.e.data()), c.split);
  }

  // Random projections near classes, now and then with a value made long or
  // a mean at an extreme: some are split, and those must match.
  std::uniform_int_distribution<int> anyClass(0, mojird::kClassCount - 1);
  const float specials[] = {1e-3f, -0.0f, 0.1f, 12345.678f, -65536.0f, 0.01f};
  int split = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int c = anyClass(random);
    std::vector<float> projected =
        mojird_test::RandomProjected(state, DictionaryKind::kRealistic, random);
    std::vector<int16_t> mean(state.Mean(c), state.Mean(c) + mojird::kProjectedDimCount);
    if (trial % 3 == 0) projected[trial % 96] = specials[trial / 3 % 6];
    if (trial % 5 == 0) mean[trial % 96] = trial % 2 ? int16_t(30000) : int16_t(-32768);
    SCOPED_TRACE("trial " + std::to_string(trial));
    split += ExactMatchesPlain(Kernels(), projected, mean.data(), state.Directions(c, 0));
  }
  EXPECT_GT(split, 0);
}

// Random values almost never show whether a square or a product is rounded
// before it is added, so these are built to: a square of 4097 and one of
// 2 + 2^-31 (62 bits) sum, in double, to a tie that float rounding takes down
// to 16785412; without the rounding of the second square (a fused multiply-add)
// the sum lies above the tie and becomes 16785414. The eigen projection case is
// the same with 16777218 x 1 + (1 + 2796203 x 2^-52) x 3.
TEST_P(FastPath, SquaresAndProductsAreRoundedBeforeTheyAreAdded) {
  const float tiny = std::ldexp(1.0f, -31);
  constexpr float kRounded = 16785412.0f;
  alignas(64) double pd[mojird::kProjectedDimCount] = {4097.0, double(tiny)};
  pd[20] = 4097.0;
  pd[21] = double(tiny);

  alignas(64) double centres[mojird::kClusterDims * mojird::kCentreColumns] = {};
  centres[1 * mojird::kCentreColumns + 13] = -2.0;
  alignas(64) float clusters[mojird::kCentreColumns];
  Kernels().ClusterDistances(pd, centres, clusters);
  EXPECT_EQ(clusters[13], kRounded);
  EXPECT_EQ(clusters[12], float(4097.0 * 4097.0 + double(tiny) * double(tiny)));

  alignas(64) float members[3 * mojird::kMemberBlock * mojird::kClusterDims] = {};
  members[(2 * mojird::kClusterDims + 1) * mojird::kMemberBlock + 3] = -2.0f;  // block 2, lane 3
  const int32_t blocks[] = {2, 2, 2, 2, 2};  // four at once and one alone
  float blockDistances[5 * mojird::kMemberBlock];
  Kernels().BlockDistances(pd, members, blocks, 5, blockDistances);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(blockDistances[4 * i + 3], kRounded) << "block " << i;

  const uint16_t ids[8] = {7, 7, 7, 7, 7, 7, 7, 9};
  state.Mean(9)[1] = state.Mean(9)[21] = -2;
  const float base[8] = {};
  for (int count : {8, 3}) {
    for (int from : {0, mojird::kClusterDims}) {
      float out[8];
      Kernels().ClassDistances(pd, Library.ClassMeans, ids, count, from, from + 4, base, out);
      if (count == 8) {
        EXPECT_EQ(out[7], kRounded) << "from " << from;
      }
      EXPECT_EQ(out[2], clusters[12]) << "from " << from;
    }
  }

  // The second stage's member records: member 5 holds -2 at dimension 21.
  std::vector<int16_t> rest(8 * mojird::kRestStride, 0);
  rest[5 * mojird::kRestStride + 1] = -2;
  const uint16_t numbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int count : {8, 6}) {
    float out[8];
    Kernels().RestDistances(pd, rest.data(), numbers, count, base, out);
    EXPECT_EQ(out[5], kRounded) << count << " members";
    EXPECT_EQ(out[0], clusters[12]) << count << " members";
  }

  std::vector<float> projected(mojird::kProjectedDimCount, 0.0f);
  projected[0] = 16777218.0f;
  projected[1] = std::ldexp(2796203.0f, -52);
  state.Mean(4)[1] = -1;
  state.Directions(4, 0)[0] = 1;
  state.Directions(4, 0)[1] = 3;
  float plain[mojird::kEigenvectorCount], fast[mojird::kEigenvectorCount];
  mojird::ProjectOnEigenvectorsPlain(projected.data(), state.Mean(4), state.Directions(4, 0),
                                     plain);
  Kernels().ProjectOnEigenvectors(projected.data(), state.Mean(4), state.Directions(4, 0), fast);
  EXPECT_EQ(plain[0], 16777220.0f);
  EXPECT_EQ(fast[0], plain[0]);
  // A projection like this one is never let fuse, and a request's flag lasts
  // only while its fine distances run.
  EXPECT_FALSE(Kernels().FusibleProjections(projected.data()));
  mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 3);
  mojird::BuildFastLayouts();
  Use(GetParam());
  std::vector<float> features(mojird::kFeatureCount);
  for (int j = 0; j < mojird::kFeatureCount; ++j) features[j] = float(j % 7 * 30);
  Library.RequestShapeClass = 0;
  Library.RequestFlags = 0;
  mojird::ClassifyFeatures(features.data());
  EXPECT_FALSE(Library.ProjectionFusible);
}

// The shortcuts against full sorting: the chosen set, the order of takes, the
// range of a rank, and a refusal exactly when equal values meet at the boundary
// (not for the range) or a value is not finite.
// The split by value against a split one value at a time: lengths around the
// steps of the kernels, bounds in either order, infinite or not a number, and
// values that are not numbers or sit exactly on a bound.
TEST_P(FastPath, SplitByValueMatchesOneAtATime) {
  struct Bounds {
    float low, high;
  };
  const Bounds bounds[] = {{10.0f, 20.0f}, {20.0f, 10.0f}, {-kInf, 15.0f}, {15.0f, kInf},
                           {kNaN, 15.0f},  {15.0f, kNaN},  {-0.0f, 0.0f},  {0.0f, -0.0f}};
  std::uniform_real_distribution<float> spread(0.0f, 30.0f);
  for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 300, 3394}) {
    for (const Bounds& b : bounds) {
      SCOPED_TRACE(std::to_string(n) + " values, bounds " + std::to_string(b.low) + " " +
                   std::to_string(b.high));
      std::vector<float> values(n);
      for (int i = 0; i < n; ++i) {
        // Mostly above both bounds, as the searches split, with some on or below them.
        const int kind = i % 23;
        values[i] = kind == 0   ? kNaN
                    : kind == 1 ? b.low
                    : kind == 2 ? b.high
                    : kind == 3 ? -0.0f
                    : kind < 6  ? spread(random)
                                : 40.0f + spread(random);
      }
      std::vector<int32_t> inside, band;
      for (int i = 0; i < n; ++i) {
        if (values[i] < b.low) {
          inside.push_back(i);
        } else if (values[i] <= b.high) {
          band.push_back(i);
        }
      }
      std::vector<int32_t> fastInside(n + 8), fastBand(n + 8);
      int bandCount = -1;
      const int insideCount = Kernels().SplitByValue(
          values.data(), n, b.low, b.high, fastInside.data(), fastBand.data(), &bandCount);
      fastInside.resize(insideCount);
      ASSERT_GE(bandCount, 0);
      fastBand.resize(bandCount);
      EXPECT_EQ(fastInside, inside);
      EXPECT_EQ(fastBand, band);
    }
  }
}

// The admitted members of listed blocks against the one-at-a-time compaction:
// whole blocks, empty ones and every partial mask, in runs and alone, with
// odd counts of blocks.
TEST_P(FastPath, CompactAdmittedMatchesOneAtATime) {
  constexpr int kBlocks = 40;
  std::vector<uint16_t> memberIds(kBlocks * mojird::kMemberBlock);
  std::vector<uint8_t> admitted(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    admitted[b] = uint8_t(b < 16 ? b : b % 3 == 0 ? 0xF : b % 16);
    for (int lane = 0; lane < mojird::kMemberBlock; ++lane)
      memberIds[b * mojird::kMemberBlock + lane] = uint16_t(1000 + 7 * b + lane);
  }
  std::uniform_int_distribution<int> block(0, kBlocks - 1);
  for (int count : {0, 1, 2, 3, 8, 17, 39}) {
    SCOPED_TRACE(std::to_string(count) + " blocks");
    std::vector<int32_t> blocks(count);
    for (int i = 0; i < count; ++i) blocks[i] = i % 4 == 0 ? 15 : block(random);
    std::vector<float> blockDistances((count + 1) * mojird::kMemberBlock);
    for (size_t i = 0; i < blockDistances.size(); ++i) blockDistances[i] = float(i) * 0.5f + 1.0f;
    const size_t room = size_t(count) * mojird::kMemberBlock + 8;
    std::vector<uint16_t> ids(room, 0), fastIds(room, 0);
    std::vector<float> distances(room, 0.0f), fastDistances(room, 0.0f);
    const int n =
        mojird::CompactAdmittedPlain(blockDistances.data(), blocks.data(), count, memberIds.data(),
                                     admitted.data(), ids.data(), distances.data());
    const int fast =
        Kernels().CompactAdmitted(blockDistances.data(), blocks.data(), count, memberIds.data(),
                                  admitted.data(), fastIds.data(), fastDistances.data());
    ASSERT_EQ(fast, n);
    ids.resize(n);
    fastIds.resize(n);
    distances.resize(n);
    fastDistances.resize(n);
    EXPECT_EQ(fastIds, ids);
    EXPECT_EQ(fastDistances, distances);
  }
}

// Entries taken by position: counts around the kernels' step of eight,
// positions in any order, repeated, and the last entry of the source (whose
// id is read beside the entry past it).
TEST_P(FastPath, TakeListedTakesEveryPosition) {
  constexpr int kSource = 40;
  std::vector<uint16_t> ids(kSource + 1);
  std::vector<float> values(kSource);
  for (int i = 0; i < kSource; ++i) {
    ids[i] = uint16_t(65535 - 977 * i);  // high bits set: the neighbour's half must not leak
    values[i] = i % 5 == 0 ? kNaN : float(i) * 1.5f - 7.0f;
  }
  ids[kSource] = 0xFFFF;
  std::uniform_int_distribution<int> position(0, kSource - 1);
  for (int n : {0, 1, 7, 8, 9, 16, 17, 33}) {
    SCOPED_TRACE(std::to_string(n) + " positions");
    std::vector<int32_t> positions(n);
    for (int i = 0; i < n; ++i) positions[i] = i % 3 == 0 ? kSource - 1 : position(random);
    std::vector<uint16_t> outIds(n + 8, 1);
    std::vector<float> outValues(n + 8, -1.0f);
    Kernels().TakeListed(ids.data(), values.data(), positions.data(), n, outIds.data(),
                         outValues.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(outIds[i], ids[positions[i]]) << "entry " << i;
      EXPECT_EQ(BitsOf(&outValues[i], 1), BitsOf(&values[positions[i]], 1)) << "entry " << i;
    }
  }
}

TEST_P(FastPath, SelectionAgreesWithSorting) {
  std::uniform_real_distribution<float> spread(0.0f, 1e6f);
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int n = std::uniform_int_distribution<int>(2, trial % 2 ? 300 : 1100)(random);
    std::vector<float> values(n);
    // Few distinct values now and then, so ties happen; sometimes a tiny range.
    const int kind = trial % 5;
    for (float& v : values) {
      v = kind == 0   ? float(int(spread(random)) % 7)
          : kind == 1 ? 1e-40f * float(int(spread(random)) % 50)
                      : spread(random);
    }
    if (trial % 97 == 0) values[trial % n] = kNaN;
    if (trial % 89 == 0) values[trial % n] = kInf;
    std::vector<float> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    const bool finite =
        std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });

    const int m = std::uniform_int_distribution<int>(1, n - 1)(random);
    std::vector<int32_t> selected(n + 8), scratch(n + 8);
    const bool decided =
        Kernels().SelectSmallestSet(values.data(), n, m, selected.data(), scratch.data());
    ASSERT_EQ(decided, finite && sorted[m - 1] < sorted[m]) << "n " << n << ", m " << m;
    if (decided) {
      std::vector<float> chosen;
      for (int i = 0; i < m; ++i) chosen.push_back(values[selected[i]]);
      std::sort(chosen.begin(), chosen.end());
      ASSERT_TRUE(std::equal(chosen.begin(), chosen.end(), sorted.begin()));
      std::sort(selected.begin(), selected.begin() + m);
      ASSERT_TRUE(std::adjacent_find(selected.begin(), selected.begin() + m) ==
                  selected.begin() + m);
    }

    // The range of the m-th value (any 0 < m <= n): fewer than m values below
    // it, at least m at or below its top.
    const int rank = std::uniform_int_distribution<int>(1, n)(random);
    float low = kNaN, high = kNaN;
    ASSERT_EQ(Kernels().RankRange(values.data(), n, rank, &low, &high), finite);
    if (finite) {
      ASSERT_LT(std::lower_bound(sorted.begin(), sorted.end(), low) - sorted.begin(), rank);
      ASSERT_GE(std::upper_bound(sorted.begin(), sorted.end(), high) - sorted.begin(), rank);
    }

    if (n > mojird::kQueueCapacity) continue;
    mojird::MinQueue queue;
    ASSERT_EQ(Kernels().MinQueueFill(&queue, values.data(), n), finite);
    if (!finite) continue;
    // Takes in ascending order, equal values by position.
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&values](int a, int b) { return values[a] < values[b]; });
    for (int i = 0; i < n; ++i) {
      float value;
      ASSERT_EQ(Kernels().MinQueueTake(&queue, &value), order[i]) << "take " << i;
      ASSERT_EQ(value, values[order[i]]);
    }
    ASSERT_EQ(mojird::MinQueueLeast(&queue), mojird::kQueueTaken);
  }
}

TEST_P(FastPath, CoarseSearchMatchesPlain) {
  struct Case {
    const char* name;
    DictionaryKind kind;
    double leastShare;  // of the requests that the fast path must decide itself
  };
  const Case cases[] = {
      {"realistic", DictionaryKind::kRealistic, 0.9},
      {"ties", DictionaryKind::kTied, 0.0},
      {"odd member lists", DictionaryKind::kOdd, 0.8},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      mojird_test::FillRandomDictionary(state, c.kind, seed);
      mojird::BuildFastLayouts();
      ASSERT_NE(Library.Layouts, nullptr);
      int decided = 0, requests = 0;
      for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        ++requests;
        bool fast = false;
        ASSERT_NO_FATAL_FAILURE(CompareCoarse(c.kind,
                                              trial % 10 == 8   ? 1
                                              : trial % 10 == 9 ? 2
                                                                : 0,
                                              trial % 4 < 2 ? 0 : 1, &fast));
        decided += fast;
      }
      EXPECT_GE(decided, c.leastShare * requests);
    }
  }
}

// Member lists of the shapes the layouts must take: every cluster with one
// member (the walk then reaches every cluster), and one list of the longest
// walk the layouts take beside short ones; one member more and the plain code
// runs. The realistic means stay, so the distances are mostly distinct.
TEST_P(FastPath, CoarseSearchOnShapedMemberListsMatchesPlain) {
  struct Case {
    const char* name;
    int longest;  // members of cluster 0; 1 makes every list a single member
    bool usable;  // whether the layouts take the lists
  };
  const Case cases[] = {
      {"every list one member", 1, true},
      {"a list of the longest walk", mojird::kWalkLimit, true},
      {"a list one longer", mojird::kWalkLimit + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 3);
    std::vector<std::vector<uint16_t>> lists(mojird::kClusterCount);
    int next = 0;
    for (int i = 0; i < c.longest; ++i) lists[0].push_back(uint16_t(next++));
    // The rest five to a list, or one each; each end mark takes an entry too.
    for (int k = 1; k < mojird::kClusterCount; ++k) {
      const int size = c.longest == 1 ? 1 : 5;
      for (int i = 0; i < size && next < mojird::kClassCount; ++i)
        lists[k].push_back(uint16_t(next++));
    }
    state.SetClusterLists(lists);
    mojird::BuildFastLayouts();
    ASSERT_NE(Library.Layouts, nullptr);
    ASSERT_EQ(Library.Layouts->clustersUsable, c.usable);
    int decided = 0;
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      bool fast = false;
      ASSERT_NO_FATAL_FAILURE(CompareCoarse(DictionaryKind::kRealistic, 0, trial % 2, &fast));
      decided += fast;
    }
    if (c.usable) {
      EXPECT_GE(decided, 30);
    } else {
      EXPECT_EQ(decided, 0);
    }
  }
}

// The float approximations of the two stages against the exact kernels: within
// the bound that the prefilter's cuts assume, for projections near the means,
// far from them (up to the largest magnitude the prefilter takes) and so close
// that the squares are subnormal floats.
TEST_P(FastPath, ApproximationsStayWithinTheirBound) {
  mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 7);
  mojird::BuildFastLayouts();
  ASSERT_NE(Library.Layouts, nullptr);
  const mojird::FastLayouts& layouts = *Library.Layouts;
  const int blockCount = layouts.clusterFirstBlock[mojird::kClusterCount];
  std::vector<int32_t> blocks(blockCount);
  for (int b = 0; b < blockCount; ++b) blocks[b] = b;
  const int members = blockCount * mojird::kMemberBlock;
  std::vector<uint16_t> numbers(members + 8);
  for (int i = 0; i < members + 8; ++i) numbers[i] = uint16_t(i < members ? i : members - 1);
  std::vector<float> base(members + 8, 0.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);

  struct Case {
    const char* name;
    float scale;  // of the offsets from a class mean
    bool onMean;  // offsets around a mean, or around zero with the means zero
  };
  const Case cases[] = {
      {"near the means", 200.0f, true},
      {"far from them", 1e12f, true},
      {"squares below the normal floats", 1e-22f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.onMean) {
      for (int k = 0; k < mojird::kClassCount; ++k)
        std::fill(state.Mean(k), state.Mean(k) + mojird::kProjectedDimCount, int16_t(0));
      mojird::BuildFastLayouts();
    }
    for (int trial = 0; trial < 20; ++trial) {
      alignas(64) float projected[mojird::kProjectedDimCount];
      alignas(64) double pd[mojird::kProjectedDimCount];
      const int16_t* mean = state.Mean(trial * 37);
      for (int j = 0; j < mojird::kProjectedDimCount; ++j) {
        projected[j] = float(c.onMean ? mean[j] : 0) + unit(random) * c.scale;
        ASSERT_LT(std::fabs(projected[j]), mojird::kPrefilterMagnitude);
        pd[j] = double(projected[j]);
      }
      std::vector<float> exact(members + 8), approx(members + 8);
      Kernels().BlockDistances(pd, Library.Layouts->memberMeans, blocks.data(), blockCount,
                               exact.data());
      Kernels().ApproxBlockDistances(projected, Library.Layouts->memberMeans, blocks.data(),
                                     blockCount, approx.data());
      const double first = mojird::PrefilterRelative(mojird::kClusterDims);
      for (int i = 0; i < members; ++i) {
        ASSERT_LE(std::fabs(double(approx[i]) - double(exact[i])),
                  first * approx[i] + mojird::kPrefilterFloor)
            << "member " << i << ", first stage";
      }
      // Lists of one and of three blocks: the kernel's last block taken alone.
      for (int listed : {1, 3}) {
        std::vector<float> few(listed * mojird::kMemberBlock);
        Kernels().ApproxBlockDistances(projected, Library.Layouts->memberMeans,
                                       blocks.data() + blockCount - listed, listed, few.data());
        for (int i = 0; i < listed * mojird::kMemberBlock; ++i) {
          const float e = exact[(blockCount - listed) * mojird::kMemberBlock + i];
          ASSERT_LE(std::fabs(double(few[i]) - double(e)), first * few[i] + mojird::kPrefilterFloor)
              << "member " << i << " of " << listed << " blocks";
        }
      }
      alignas(32) float rest[mojird::kRestStride] = {};
      for (int j = 0; j < mojird::kRestDims; ++j) rest[j] = projected[mojird::kClusterDims + j];
      std::vector<float> totals(members + 8), approxTotals(members + 8);
      Kernels().RestDistances(pd, Library.Layouts->memberRest, numbers.data(), members,
                              exact.data(), totals.data());
      Kernels().ApproxRestDistances(rest, Library.Layouts->memberRestFloats, numbers.data(),
                                    members, approx.data(), approxTotals.data());
      const double all = mojird::PrefilterRelative(mojird::kProjectedDimCount);
      for (int i = 0; i < members; ++i) {
        ASSERT_LE(std::fabs(double(approxTotals[i]) - double(totals[i])),
                  all * approxTotals[i] + mojird::kPrefilterFloor)
            << "member " << i << ", total";
      }
    }
  }
}

// Dictionaries that the approximations cannot separate: every mean a large
// constant with small offsets (distances that differ in their sixth digit),
// projections so far away that the approximations are all alike, so close to
// zero-valued means that the squares underflow, beyond the magnitude the
// prefilter takes, and with a NaN or an infinity. Each choice of stages gives
// the plain list when it decides; the approximations alone decide where the
// exact distances are distinct and the projection is in range.
TEST_P(FastPath, CoarseSearchOnHardDistancesMatchesPlain) {
  struct Case {
    const char* name;
    int16_t level;      // every mean dimension
    int offsets;        // largest offset of six dimensions of each mean
    float centre;       // of the projected values
    float spread;       // their random part
    float special;      // put in one dimension when not zero
    bool approximates;  // the approximate stages must decide some requests
  };
  const Case cases[] = {
      {"near ties", 3000, 40, 0.0f, 2.0f, 0.0f, true},
      {"near ties, farther away", 3000, 40, -2000.0f, 1.0f, 0.0f, true},
      {"all alike at the largest magnitude", 30000, 40, 1e12f, 1e3f, 0.0f, false},
      {"subnormal squares", 0, 0, 0.0f, 1e-22f, 0.0f, false},
      {"beyond the prefilter", 100, 40, 2e12f, 1e6f, 0.0f, false},
      {"NaN", 3000, 40, 3000.0f, 50.0f, kNaN, false},
      {"infinity", 3000, 40, 3000.0f, 50.0f, kInf, false},
  };
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 11);
    std::uniform_int_distribution<int> offset(-c.offsets, c.offsets);
    std::uniform_int_distribution<int> dim(0, mojird::kProjectedDimCount - 1);
    for (int k = 0; k < mojird::kClassCount; ++k) {
      int16_t* mean = state.Mean(k);
      std::fill(mean, mean + mojird::kProjectedDimCount, c.level);
      // Three among the first stage's dimensions, three anywhere.
      for (int t = 0; t < 6; ++t) {
        mean[t < 3 ? dim(random) % mojird::kClusterDims : dim(random)] += int16_t(offset(random));
      }
    }
    mojird::BuildFastLayouts();
    ASSERT_NE(Library.Layouts, nullptr);
    int approximated = 0;
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      std::vector<float> projected(mojird::kProjectedDimCount);
      for (float& v : projected) v = c.centre + unit(random) * c.spread;
      if (c.special != 0.0f) projected[dim(random)] = c.special;
      bool fast = false;
      ASSERT_NO_FATAL_FAILURE(CompareCoarseOn(projected, 0, trial % 2, &fast));
      approximated += fast;
    }
    if (c.approximates) {
      EXPECT_GT(approximated, 0);
    } else if (c.special != 0.0f || c.centre > mojird::kPrefilterMagnitude) {
      EXPECT_EQ(approximated, 0);
    }
  }
}

// The pruned sums against the plain sums of every lane: each lane written
// carries its exact total, none twice, every lane that is not a number among
// them, and each lane left out no nearer than the keep-th nearest written (or
// infinitely far when fewer are written).
TEST_P(FastPath, PrunedDistancesKeepEveryNearLane) {
  struct Case {
    const char* name;
    int dims;
    bool withBase;
    int keep;
    int valueSpread;  // means drawn from -spread .. spread; small gives many equal totals
  };
  const Case cases[] = {
      {"second set, 20 dimensions", 20, false, 7, 3000},
      {"76 dimensions on a base", 76, true, 21, 3000},
      {"few values, many ties", 20, false, 7, 2},
      {"keep one", 8, false, 1, 3000},
  };
  std::normal_distribution<float> normal(0.0f, 1.0f);
  auto work = std::make_unique<mojird::PrunedWork>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int leftOut = 0;
    const int blocksInLayout = 300;
    std::uniform_int_distribution<int> value(-c.valueSpread, c.valueSpread);
    std::vector<int16_t> layout(size_t(blocksInLayout) * c.dims * mojird::kMemberBlock);
    for (int16_t& v : layout) v = int16_t(value(random));
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const int count = std::uniform_int_distribution<int>(1, 250)(random);
      std::vector<int32_t> blocks(count);
      std::vector<uint8_t> active(count);
      std::vector<float> base(count * mojird::kMemberBlock + 8);
      for (int i = 0; i < count; ++i) {
        blocks[i] = std::uniform_int_distribution<int>(0, blocksInLayout - 1)(random);
        active[i] =
            uint8_t(trial % 5 == 0 ? 15 : std::uniform_int_distribution<int>(0, 15)(random));
      }
      for (float& b : base) b = std::abs(normal(random)) * 1e6f;
      alignas(32) double pd[mojird::kProjectedDimCount];
      for (double& p : pd)
        p = c.valueSpread < 10 ? double(value(random)) : double(normal(random) * 2000.0f);
      if (trial % 7 == 3) pd[trial % c.dims] = double(kNaN);
      if (trial % 11 == 4) base[trial % (count * 4)] = kNaN;
      if (trial % 13 == 5) pd[0] = double(kInf);

      std::vector<float> plain(count * mojird::kMemberBlock);
      for (int i = 0; i < count; ++i) {
        for (int lane = 0; lane < mojird::kMemberBlock; ++lane) {
          double sum = 0.0;
          for (int j = 0; j < c.dims; ++j) {
            const double d =
                pd[j] -
                double(layout[(size_t(blocks[i]) * c.dims + j) * mojird::kMemberBlock + lane]);
            sum += d * d;
          }
          plain[mojird::kMemberBlock * i + lane] =
              float(sum + (c.withBase ? double(base[mojird::kMemberBlock * i + lane]) : 0.0));
        }
      }
      std::vector<int32_t> positions(count * mojird::kMemberBlock);
      std::vector<float> totals(count * mojird::kMemberBlock);
      const int n =
          Kernels().PrunedDistances(pd, 0, c.dims, layout.data(), blocks.data(), active.data(),
                                    c.withBase ? base.data() : nullptr, count, c.keep, work.get(),
                                    positions.data(), totals.data());
      std::vector<bool> written(count * mojird::kMemberBlock, false);
      std::vector<float> writtenTotals;
      for (int k = 0; k < n; ++k) {
        const int p = positions[k];
        ASSERT_TRUE(p >= 0 && p < count * mojird::kMemberBlock);
        ASSERT_TRUE(active[p / 4] >> (p % 4) & 1) << "position " << p;
        ASSERT_FALSE(written[p]) << "position " << p;
        written[p] = true;
        ASSERT_EQ(Bits(totals[k]), Bits(plain[p])) << "position " << p;
        writtenTotals.push_back(totals[k]);
      }
      std::sort(writtenTotals.begin(), writtenTotals.end());
      for (int p = 0; p < count * mojird::kMemberBlock; ++p) {
        if (!(active[p / 4] >> (p % 4) & 1) || written[p]) continue;
        ASSERT_FALSE(std::isnan(plain[p])) << "position " << p;
        const float bound = int(writtenTotals.size()) >= c.keep ? writtenTotals[c.keep - 1] : kInf;
        ASSERT_GE(plain[p], bound) << "position " << p;
        ++leftOut;
      }
    }
    EXPECT_GT(leftOut, 0) << "nothing was left out";
  }
}

// A second class set of random means, widest in the leading dimensions as the
// trained projection orders them; with pairs, classes 2 k and 2 k + 1 share
// their mean. Loads it with its layouts.
void FillSecondSet(mojird_test::ClassifyState& state, std::mt19937& random, bool pairs,
                   std::vector<int16_t>* means, std::vector<uint16_t>* codes,
                   bool nearTies = false) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  means->assign(size_t(mojird::kSecondClassCount) * mojird::kProjectedDimCount, 0);
  codes->resize(mojird::kSecondClassCount);
  for (int c = 0; c < mojird::kSecondClassCount; ++c) (*codes)[c] = uint16_t(0x4000 + c);
  mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 8);
  for (int k = 0; k < mojird::kSecondClassCount; ++k) {
    for (int j = 0; j < mojird::kProjectedDimCount; ++j) {
      int16_t& m = (*means)[size_t(k) * mojird::kProjectedDimCount + j];
      m = pairs && k % 2 == 1 ? (*means)[size_t(k - 1) * mojird::kProjectedDimCount + j]
                              : int16_t(normal(random) * 4000.0f / float(j + 4));
    }
    // Near ties: one level everywhere with small offsets in a few leading
    // dimensions, so that distances differ in their sixth digit.
    if (nearTies) {
      int16_t* mean = &(*means)[size_t(k) * mojird::kProjectedDimCount];
      std::fill(mean, mean + mojird::kProjectedDimCount, int16_t(3000));
      for (int t = 0; t < 4; ++t) mean[(k * 7 + t * 5) % 20] += int16_t(k % 61 - 30 + t);
    }
  }
  Library.SecondSetEnabled = 1;
  Library.SecondClassCount = mojird::kSecondClassCount;
  Library.SecondSetMeans = means->data();
  Library.SecondSetCodes = codes->data();
  mojird::BuildFastLayouts();
}

// A projection near class near of the set, with a main list a little farther than it.
void NearSecondClass(const std::vector<int16_t>& means, int near, float spread,
                     std::mt19937& random) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  for (int j = 0; j < mojird::kProjectedDimCount; ++j) {
    Library.ProjectedVector[j] =
        float(means[size_t(near) * mojird::kProjectedDimCount + j]) + normal(random) * spread;
  }
  const float scale =
      std::uniform_real_distribution<float>(0.5f, 3.0f)(random) * spread * spread * 96.0f;
  for (int k = 0; k < 10; ++k) {
    Library.CandidateBuffer[k] = {uint16_t(0x5000 + k), scale * float(k + 1), 5.0f + float(k)};
  }
  Library.CandidateBuffer[10].id = kListEnd;
}

// The second class set in mode 9: the result slots of the merge, on a set of
// distinct means, of means in equal pairs, of means so alike that only exact
// distances separate them, and for projections that are not numbers or beyond
// the range of the approximations.
TEST_P(FastPath, SecondSetMatchesPlain) {
  struct Case {
    const char* name;
    bool pairs;     // classes 2 k and 2 k + 1 share their mean
    int special;    // every special-th trial has a NaN or infinite projected value
    bool nearTies;  // means that the approximations cannot tell apart
    float shift;    // added to every projected value
  };
  const Case cases[] = {{"distinct means", false, 0, false, 0.0f},
                        {"equal pairs", true, 0, false, 0.0f},
                        {"odd projections", false, 3, false, 0.0f},
                        {"near ties", false, 0, true, 0.0f},
                        {"near ties, far away", false, 0, true, -33000.0f},
                        {"beyond the prefilter", false, 0, false, 2e12f}};
  std::vector<int16_t> means;
  std::vector<uint16_t> codes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillSecondSet(state, random, c.pairs, &means, &codes, c.nearTies);
    ASSERT_NE(Library.Layouts, nullptr);
    ASSERT_NE(Library.Layouts->secondMeans, nullptr);
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const int near = std::uniform_int_distribution<int>(0, mojird::kSecondClassCount - 1)(random);
      NearSecondClass(means, near, std::uniform_real_distribution<float>(0.0f, 60.0f)(random),
                      random);
      if (c.special != 0 && trial % c.special == 0)
        Library.ProjectedVector[trial % 96] = trial % 2 ? kNaN : kInf;
      for (int j = 0; j < mojird::kProjectedDimCount; ++j) Library.ProjectedVector[j] += c.shift;
      JapaneseCharResult results[2];
      for (int run = 0; run < 2; ++run) {
        Use(run == 0 ? mojird::kSimdPlain : GetParam());
        std::memset(&results[run], 0x5A, sizeof results[run]);
        ASSERT_EQ(mojird::MergeSecondClassSet(&results[run]), 0);
      }
      ASSERT_EQ(mojird_test::ResultDifference(results[1], results[0]), "");
    }
  }
}

// The second set's approximations within their bound of the exact first-stage
// distances, and the least of each of their 16 sets.
TEST_P(FastPath, SecondSetApproximationsStayWithinTheirBound) {
  std::vector<int16_t> means;
  std::vector<uint16_t> codes;
  FillSecondSet(state, random, false, &means, &codes);
  ASSERT_NE(Library.Layouts->secondFloatMeans, nullptr);
  std::vector<uint16_t> ids(mojird::kSecondOctets * 8 + 8);
  for (size_t i = 0; i < ids.size(); ++i)
    ids[i] = uint16_t(std::min<size_t>(i, mojird::kSecondClassCount - 1));
  const std::vector<float> zeros(ids.size(), 0.0f);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (float scale : {100.0f, 1e12f}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    alignas(64) float projected[mojird::kProjectedDimCount];
    alignas(64) double pd[mojird::kProjectedDimCount];
    for (int j = 0; j < mojird::kProjectedDimCount; ++j) {
      projected[j] = unit(random) * scale;
      pd[j] = double(projected[j]);
    }
    const int octets = mojird::kSecondOctets;
    std::vector<float> approx(octets * 8), exact(octets * 8);
    float least[16];
    Kernels().ApproxOctetDistances(projected, Library.Layouts->secondFloatMeans, octets,
                                   approx.data(), least);
    Kernels().ClassDistances(pd, Library.SecondSetMeans, ids.data(), octets * 8, 0,
                             mojird::kClusterDims, zeros.data(), exact.data());
    const double r = mojird::PrefilterRelative(mojird::kClusterDims);
    for (int i = 0; i < octets * 8; ++i) {
      ASSERT_LE(std::fabs(double(approx[i]) - double(exact[i])),
                r * approx[i] + mojird::kPrefilterFloor)
          << "lane " << i;
    }
    for (int set = 0; set < 16; ++set) {
      float expected = kInf;
      for (int q = set / 8; q < octets; q += 2) {
        expected = std::min(expected, approx[8 * q + set % 8]);
      }
      EXPECT_EQ(least[set], expected) << "set " << set;
    }
  }
}

// With the heap exhausted, the merge still runs on every path and gives the
// same slots: the plain list lives with the layouts, as the fast path's does.
// Distinct means let the fast path decide; equal pairs tie, so it falls back
// to the plain list.
TEST_P(FastPath, SecondSetNeedsNoMemoryOnAnyPath) {
#ifdef MOJIRD_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "no address-space limit here (Windows, or a sanitizer's own mappings)";
#else
  std::vector<int16_t> means;
  std::vector<uint16_t> codes;
  for (bool pairs : {false, true}) {
    SCOPED_TRACE(pairs ? "equal pairs" : "distinct means");
    FillSecondSet(state, random, pairs, &means, &codes);
    ASSERT_NE(Library.Layouts, nullptr);
    NearSecondClass(means, 1001, 20.0f, random);
    JapaneseCharResult expected;
    std::memset(&expected, 0x5A, sizeof expected);
    Use(mojird::kSimdPlain);
    ASSERT_EQ(mojird::MergeSecondClassSet(&expected), MOJIRD_STATUS_OK);
    const SimdLevel level = GetParam();
    // Exits with 0 when both paths gave OK and the expected slots, 3 when the
    // heap never ran out.
    EXPECT_EXIT(
        {
          if (!mojird_test::LimitAddressSpace(1 << 20) || !mojird_test::ExhaustHeapBut(64))
            _exit(3);
          int failed = 0;
          for (SimdLevel l : {mojird::kSimdPlain, level}) {
            JapaneseCharResult result;
            std::memset(&result, 0x5A, sizeof result);
            mojird::ForceSimdLevel(l);
            failed |= mojird::MergeSecondClassSet(&result) != MOJIRD_STATUS_OK ||
                      std::memcmp(&result, &expected, sizeof result) != 0;
          }
          _exit(failed);
        },
        ::testing::ExitedWithCode(0), "");
  }
#endif
}

// Two clusters at the same distance, each enough for the gathering limit: the
// plain sort's order of the two decides which members are searched at all.
TEST_P(FastPath, TiedClustersAtTheGatherLimitFollowThePlainOrder) {
  struct Pair {
    int a, b;
  };
  // The plain sort takes a first in some pairs and b first in others.
  const Pair pairs[] = {{0, 1}, {0, 103}, {13, 14}, {13, 31}, {50, 60}, {120, 199}};
  int higherFirst = 0;
  for (const Pair& p : pairs) {
    SCOPED_TRACE("clusters " + std::to_string(p.a) + " and " + std::to_string(p.b));
    for (int c = 0; c < mojird::kClusterCount; ++c) {
      Library.ClusterCentres[c][0] = c == p.a || c == p.b ? 0 : 1000;
    }
    std::vector<std::vector<uint16_t>> lists(mojird::kClusterCount);
    for (int i = 0; i < 900; ++i) {
      lists[p.a].push_back(uint16_t(i));
      lists[p.b].push_back(uint16_t(900 + i));
      state.Mean(i)[0] = 10;
      state.Mean(900 + i)[0] = int16_t(5 + i % 3);
    }
    state.SetClusterLists(lists);
    mojird::BuildFastLayouts();
    std::fill(Library.ProjectedVector, Library.ProjectedVector + mojird::kProjectedDimCount, 0.0f);
    Library.RequestShapeClass = 0;
    Library.RequestFlags = 0;
    mojird::ClassifyCoarsePlain();
    const std::vector<uint32_t> plain = ListSnapshot();
    higherFirst += Library.CandidateBuffer[0].id >= 900;
    EXPECT_FALSE(mojird::ClassifyCoarseFast(Kernels()));
    mojird::ClassifyCoarse();
    EXPECT_EQ(ListSnapshot(), plain);
  }
  EXPECT_GT(higherFirst, 0);  // else the case could not tell the orders apart
}

// Which clusters the walk takes, by cluster distances set through the first
// centre dimension: distinct, two equal ones nearer than the last taken (taken
// either way, so the fast path decides), the last taken equal to the first one
// left (the plain order decides, so the fast path must not), one far away so
// that the others share one range of values, and all equal.
TEST_P(FastPath, ClusterChoiceAtTiesAndSpreadsMatchesPlain) {
  enum Tweak { kDistinct, kTieBelowLast, kTieWithNext, kFarAway, kAllEqual };
  struct Case {
    const char* name;
    Tweak tweak;
    bool decides;
  };
  const Case cases[] = {
      {"distinct", kDistinct, true},
      {"two equal nearer than the last taken", kTieBelowLast, true},
      {"the last taken equal to the first left", kTieWithNext, false},
      {"one far away", kFarAway, true},
      {"all equal", kAllEqual, false},
  };
  constexpr int kPerCluster = 16;
  for (const Case& c : cases) {
    for (int flags : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (flags ? ", vertical" : ", horizontal"));
      mojird_test::FillRandomDictionary(state, DictionaryKind::kRealistic, 3);
      std::vector<std::vector<uint16_t>> lists(mojird::kClusterCount);
      std::vector<int> admitted(mojird::kClusterCount, 0);
      for (int k = 0; k < mojird::kClusterCount * kPerCluster; ++k) {
        lists[k / kPerCluster].push_back(uint16_t(k));
        admitted[k / kPerCluster] += mojird::ClassAdmitted(k, flags != 0);
      }
      state.SetClusterLists(lists);
      // Cluster c at (100 + 3 rank)^2 with a scrambled rank; the projection is
      // 0 in the leading dimensions.
      std::vector<int> value(mojird::kClusterCount);
      for (int k = 0; k < mojird::kClusterCount; ++k) value[k] = 100 + 3 * (k * 37 % 200);
      std::vector<int> byValue(mojird::kClusterCount);
      for (int k = 0; k < mojird::kClusterCount; ++k) byValue[k * 37 % 200] = k;
      // The position of the last cluster taken in order of distance.
      int last = 0;
      for (int gathered = 0; last < mojird::kClusterCount - 1; ++last) {
        gathered += admitted[byValue[last]];
        if (gathered >= mojird::kGatherLimit) break;
      }
      ASSERT_GT(last, 2);
      ASSERT_LT(last, mojird::kClusterCount - 2);
      if (c.tweak == kTieBelowLast) value[byValue[1]] = value[byValue[0]];
      if (c.tweak == kTieWithNext) value[byValue[last + 1]] = value[byValue[last]];
      if (c.tweak == kFarAway) value[byValue[mojird::kClusterCount - 1]] = 30000;
      for (int k = 0; k < mojird::kClusterCount; ++k) {
        std::fill(Library.ClusterCentres[k], Library.ClusterCentres[k] + mojird::kClusterDims, 0);
        Library.ClusterCentres[k][0] = int16_t(c.tweak == kAllEqual ? 500 : value[k]);
      }
      mojird::BuildFastLayouts();
      std::vector<float> projected =
          mojird_test::RandomProjected(state, DictionaryKind::kRealistic, random);
      std::fill(projected.begin(), projected.begin() + mojird::kClusterDims, 0.0f);
      bool decided = false;
      ASSERT_NO_FATAL_FAILURE(CompareCoarseOn(projected, 0, flags, &decided));
      EXPECT_EQ(mojird::ClassifyCoarseFast(Kernels(), mojird::CoarseStages::kExactOnly), c.decides);
    }
  }
}

// Whether the fine stage took the integer eigen projections for the request
// just classified.
bool FineStageWasExact(const mojird::ClassifyKernels& kernels) {
  mojird::ExactProjection exact;
  return Library.Layouts != nullptr &&
         kernels.SplitProjection(Library.ProjectedVector, Library.Layouts->meanMagnitudes, &exact);
}

TEST_P(FastPath, ClassificationMatchesPlain) {
  for (DictionaryKind kind : {DictionaryKind::kRealistic, DictionaryKind::kTied}) {
    SCOPED_TRACE(kind == DictionaryKind::kTied ? "tied" : "realistic");
    mojird_test::FillRandomDictionary(state, kind, 5);
    mojird::BuildFastLayouts();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int exact = 0;
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<float> features(mojird::kFeatureCount);
      for (float& f : features) f = unit(random) < 0.4f ? 0.0f : std::floor(unit(random) * 255.0f);
      Library.RequestShapeClass = trial % 8 == 7 ? 2 : 0;
      Library.RequestFlags = uint8_t(trial & 1);
      std::vector<uint32_t> results[2];
      for (int run = 0; run < 2; ++run) {
        Use(run == 0 ? mojird::kSimdPlain : GetParam());
        mojird::ClassifyFeatures(features.data());
        results[run] = ListSnapshot();
        for (uint32_t b : BitsOf(Library.ProjectedVector, mojird::kProjectedDimCount))
          results[run].push_back(b);
        for (uint32_t b : BitsOf(Library.EigenProjections, mojird::kEigenvectorCount))
          results[run].push_back(b);
      }
      ASSERT_EQ(results[1], results[0]) << "trial " << trial;
      exact += FineStageWasExact(Kernels());
    }
    EXPECT_GT(exact, 0);
  }
}

TEST_P(FastPath, FeatureExtractionMatchesPlain) {
  // Regions as normalisation makes them and arbitrary boxes; images with grey
  // stroke edges inside the region and noise outside it.
  for (int trial = 0; trial < 300; ++trial) {
    const mojird::NormRegion region = mojird::test::RandomNormRegion(random);
    std::vector<uint8_t> image = mojird::test::RandomNormImage(random, region);
    if (trial % 10 == 0) std::fill(image.begin(), image.end(), uint8_t(trial % 20 == 0 ? 255 : 0));
    SCOPED_TRACE("trial " + std::to_string(trial));

    std::vector<int32_t> planes[2];
    for (int run = 0; run < 2; ++run) {
      std::fill(std::begin(Library.DirectionPlanes), std::end(Library.DirectionPlanes), 777);
      if (run == 0) {
        mojird::DecomposeGradientPlain(image.data(), &region);
      } else {
        mojird::DecomposeGradient(image.data(), &region);
      }
      planes[run].assign(std::begin(Library.DirectionPlanes), std::end(Library.DirectionPlanes));
    }
    ASSERT_EQ(planes[1], planes[0]);

    std::vector<int32_t> plain(mojird::kFeatureCount), fast(mojird::kFeatureCount, -1);
    mojird::ExtractDirectionFeaturesPlain(image.data(), &region, plain.data());
    mojird::ExtractDirectionFeatures(image.data(), &region, fast.data());
    ASSERT_EQ(fast, plain);
  }
}

TEST_P(FastPath, CompressionMatchesPlain) {
  // Every raw value a feature can take and beyond: the rounding of large
  // quotients to float, the cap at 255 and the steps near it.
  std::uniform_int_distribution<int32_t> any(0, std::numeric_limits<int32_t>::max());
  std::vector<int32_t> raw(mojird::kFeatureCount);
  for (int trial = 0; trial < 2000; ++trial) {
    for (int i = 0; i < mojird::kFeatureCount; ++i) {
      const int32_t near = 64 * 65025 + (i - 196) * 37 * (trial % 5);
      raw[i] = trial % 3 == 0   ? any(random) >> (trial % 31)
               : trial % 3 == 1 ? near
                                : trial * 392 + i;
    }
    std::vector<float> plain(mojird::kFeatureCount), fast(mojird::kFeatureCount);
    mojird::CompressFeaturesPlain(raw.data(), plain.data());
    mojird::CompressFeatures(raw.data(), fast.data());
    ASSERT_EQ(BitsOf(fast.data(), mojird::kFeatureCount),
              BitsOf(plain.data(), mojird::kFeatureCount))
        << "trial " << trial;
  }
}

// Strokes of random thickness and noise specks on a bitmap of the given side, as
// a host's characters look after binarisation; now and then all ink or none.
mojird_test::TestBitmap RandomCharBitmap(std::mt19937& random, int side) {
  mojird_test::TestBitmap b = mojird_test::MakeTestBitmap(side);
  std::uniform_int_distribution<int> coordinate(0, side - 1), thickness(1, 5), kind(0, 19);
  const int k = kind(random);
  if (k == 0) return b;
  if (k == 1) {
    mojird_test::FillTestRect(b, 0, 0, side - 1, side - 1);
    return b;
  }
  const int strokes = std::uniform_int_distribution<int>(1, 7)(random);
  for (int s = 0; s < strokes; ++s) {
    const int x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random),
              y1 = coordinate(random);
    const int t = thickness(random), steps = std::abs(x1 - x0) + std::abs(y1 - y0) + 1;
    for (int i = 0; i <= steps; ++i) {
      const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
      mojird_test::FillTestRect(b, x, y, std::min(x + t, side - 1), std::min(y + t, side - 1));
    }
  }
  for (int i = 0; i < side * side / 30; ++i) {
    mojird_test::SetTestPixel(b, coordinate(random), coordinate(random), kind(random) < 10);
  }
  return b;
}

// Regions as the driver passes them (from the top left corner) and arbitrary
// boxes inside the bitmap, single columns and rows included.
mojird::CharRegion RandomCharRegion(std::mt19937& random, int side) {
  std::uniform_int_distribution<int> coordinate(0, side - 1);
  if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
    return mojird::CharRegion{0, 0, coordinate(random), coordinate(random)};
  }
  const int a = coordinate(random), b = coordinate(random), c = coordinate(random),
            d = coordinate(random);
  return mojird::CharRegion{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
}

bool SameRegion(const mojird::CharRegion& a, const mojird::CharRegion& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Trimming, smoothing and normalisation of one region on the plain path and on
// level, every output compared; then the features of the normalised image.
void ExpectNormalisationMatchesPlain(const mojird_test::TestBitmap& bitmap,
                                     const mojird::CharRegion& region, SimdLevel level,
                                     bool smoothRegion = true) {
  mojird::CharRegion trimmed[2];
  int32_t shapes[2];
  mojird_test::TestBitmap smoothed[2] = {bitmap, bitmap};
  mojird_test::TestBitmap normalised[2] = {bitmap, bitmap};
  std::vector<uint8_t> images[2];
  mojird::NormRegion bands[2];
  int32_t results[2];
  std::vector<int32_t> raw[2];
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(mojird::ForceSimdLevel(run == 0 ? mojird::kSimdPlain : level));
    shapes[run] = mojird::TrimCharRegion(bitmap.bits.data(), &region, &trimmed[run]);
    if (smoothRegion) mojird::SmoothCharStrokes(smoothed[run].bits.data(), &region);
    images[run].assign(mojird::kNormPixels, 7);
    bands[run] = mojird::NormRegion{-1, -2, -3, -4};
    results[run] = mojird::NormaliseCharImage(normalised[run].bits.data(), &region, &bands[run],
                                              images[run].data());
    raw[run].assign(mojird::kFeatureCount, -1);
    if (results[run] >= 0)
      mojird::ExtractDirectionFeatures(images[run].data(), &bands[run], raw[run].data());
  }
  ASSERT_TRUE(mojird::ForceSimdLevel(level));
  ASSERT_EQ(shapes[1], shapes[0]);
  ASSERT_TRUE(SameRegion(trimmed[1], trimmed[0]));
  ASSERT_EQ(smoothed[1].bits, smoothed[0].bits);
  ASSERT_EQ(results[1], results[0]);
  ASSERT_EQ(normalised[1].bits, normalised[0].bits);
  ASSERT_EQ(images[1], images[0]);
  ASSERT_TRUE(bands[1].left == bands[0].left && bands[1].top == bands[0].top &&
              bands[1].right == bands[0].right && bands[1].bottom == bands[0].bottom);
  ASSERT_EQ(raw[1], raw[0]);
}

TEST_P(FastPath, NormalisationMatchesPlain) {
  // Sides on both sides of the 64 columns the word code takes.
  const int sides[] = {2, 3, 9, 17, 31, 49, 63, 64, 65, 70, 130};
  for (int trial = 0; trial < 1200; ++trial) {
    const int side = sides[trial % 11];
    SCOPED_TRACE("trial " + std::to_string(trial) + ", side " + std::to_string(side));
    const mojird_test::TestBitmap bitmap = RandomCharBitmap(random, side);
    mojird::CharRegion region = RandomCharRegion(random, side);
    // The driver's box of an empty request: one column that reaches below the bitmap.
    const bool pastBitmap = trial % 50 == 7;
    if (pastBitmap) region = mojird::CharRegion{0, 0, 0, side + 40};
    ExpectNormalisationMatchesPlain(bitmap, region, GetParam(), !pastBitmap);
  }
}

// Shapes at the limits of the word code and of the resampling windows.
TEST_P(FastPath, NormalisationMatchesPlainOnEdgeShapes) {
  struct Shape {
    const char* name;
    int side;
    void (*draw)(mojird_test::TestBitmap& b);
    mojird::CharRegion region;  // right < 0: the whole bitmap
  };
  using mojird_test::FillTestRect;
  using mojird_test::SetTestPixel;
  const Shape shapes[] = {
      {"one pixel",
       1,
       [](mojird_test::TestBitmap& b) { SetTestPixel(b, 0, 0, true); },
       {0, 0, -1, 0}},
      {"one pixel in a corner of 64",
       64,
       [](mojird_test::TestBitmap& b) { SetTestPixel(b, 63, 63, true); },
       {0, 0, -1, 0}},
      {"two pixels wide",
       40,
       [](mojird_test::TestBitmap& b) { FillTestRect(b, 10, 3, 11, 36); },
       {0, 0, -1, 0}},
      {"one row",
       64,
       [](mojird_test::TestBitmap& b) { FillTestRect(b, 0, 30, 63, 30); },
       {0, 0, -1, 0}},
      {"one column",
       64,
       [](mojird_test::TestBitmap& b) { FillTestRect(b, 63, 0, 63, 63); },
       {0, 0, -1, 0}},
      {"all ink, 64",
       64,
       [](mojird_test::TestBitmap& b) { FillTestRect(b, 0, 0, 63, 63); },
       {0, 0, -1, 0}},
      {"all ink, 63 of 200 rows",
       200,
       [](mojird_test::TestBitmap& b) { FillTestRect(b, 0, 0, 199, 199); },
       {1, 0, 63, 199}},
      {"one-pixel strokes",
       48,
       [](mojird_test::TestBitmap& b) {
         FillTestRect(b, 2, 5, 45, 5);
         FillTestRect(b, 24, 0, 24, 47);
         for (int i = 0; i < 40; ++i) SetTestPixel(b, 4 + i, 6 + i, true);
         for (int i = 0; i < 20; ++i) SetTestPixel(b, 40 - i, 20 + 2 * i / 3, true);
       },
       {0, 0, -1, 0}},
      {"checkerboard",
       64,
       [](mojird_test::TestBitmap& b) {
         for (int y = 0; y < 64; ++y)
           for (int x = (y & 1); x < 64; x += 2) SetTestPixel(b, x, y, true);
       },
       {0, 0, -1, 0}},
      // Ink massed at the left and a hairline out to column 63: the centroid sits far
      // left, so eight output columns right of it read more than 16 source columns.
      {"centroid far left of a wide box",
       200,
       [](mojird_test::TestBitmap& b) {
         FillTestRect(b, 0, 0, 3, 199);
         FillTestRect(b, 0, 100, 63, 100);
       },
       {0, 0, 63, 199}},
      {"tall thin, touching every edge",
       256,
       [](mojird_test::TestBitmap& b) {
         FillTestRect(b, 0, 0, 5, 255);
         FillTestRect(b, 0, 0, 63, 0);
         FillTestRect(b, 58, 255, 63, 255);
       },
       {0, 0, 63, 255}},
      {"huge box, plain code",
       256,
       [](mojird_test::TestBitmap& b) {
         FillTestRect(b, 10, 10, 245, 30);
         FillTestRect(b, 120, 10, 140, 245);
       },
       {0, 0, -1, 0}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    mojird_test::TestBitmap bitmap = mojird_test::MakeTestBitmap(shape.side);
    shape.draw(bitmap);
    const mojird::CharRegion region = shape.region.right < 0
                                          ? mojird::CharRegion{0, 0, shape.side - 1, shape.side - 1}
                                          : shape.region;
    ExpectNormalisationMatchesPlain(bitmap, region, GetParam());
  }
}

// Whole requests through the exports, on a loaded pseudo-random dictionary of
// the real sizes: every byte of the result record and the status, for host
// images with boxes at any bit offset, in both modes and with user classes.
class FastRecognition : public ::testing::TestWithParam<SimdLevel> {};

TEST_P(FastRecognition, ResultRecordsMatchPlain) {
  if (!mojird::ForceSimdLevel(GetParam())) GTEST_SKIP() << "processor lacks the instruction set";
  mojird_test::SyntheticDictionary dict;
  dict.FillPseudoRandom(31);
  dict.SetUserClasses(40, 5);
  mojird_test::DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  std::mt19937 random(99);
  for (int32_t mode : {MOJIRD_MODE_BASE, MOJIRD_MODE_SECOND_SET}) {
    mojird_test::LoadedLibrary library(mode);
    ASSERT_EQ(library.status, MOJIRD_STATUS_OK);
    int exact = 0;
    for (int trial = 0; trial < 150; ++trial) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", trial " + std::to_string(trial));
      // The character in a box of a larger host image, at a random offset.
      const int side = std::uniform_int_distribution<int>(8, 90)(random);
      const mojird_test::TestBitmap glyph = RandomCharBitmap(random, side);
      const int offsetX = std::uniform_int_distribution<int>(0, 20)(random);
      const int offsetY = std::uniform_int_distribution<int>(0, 5)(random);
      const int width = std::uniform_int_distribution<int>(1, side)(random);
      const int height =
          trial % 3 == 0 ? side : std::uniform_int_distribution<int>(1, side)(random);
      glyphs::BitImage host(offsetX + side + 9, offsetY + side);
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          if (mojird_test::TestPixel(glyph, x, y)) host.Set(offsetX + x, offsetY + y);
        }
      }
      JapaneseCharImage request = host.Request(mode, uint8_t(trial % 2));
      request.left = offsetX;
      request.top = offsetY;
      request.right = offsetX + width;
      request.bottom = offsetY + height;
      JapaneseCharResult results[2];
      int32_t status[2];
      for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(mojird::ForceSimdLevel(run == 0 ? mojird::kSimdPlain : GetParam()));
        std::memset(&results[run], 0xA5, sizeof results[run]);
        status[run] = RecogJapaneseChar(&request, &results[run]);
      }
      ASSERT_EQ(mojird_test::ResultDifference(status[1], results[1], status[0], results[0]), "");
      exact += status[1] == MOJIRD_STATUS_OK && FineStageWasExact(*mojird::KernelsFor(GetParam()));
    }
    EXPECT_GT(exact, 0) << "mode " << mode;
  }
  mojird::ForceSimdLevel(mojird::kSimdUndecided);
}

INSTANTIATE_TEST_SUITE_P(Levels, FastRecognition,
                         ::testing::Values(mojird::kSimdSse2, mojird::kSimdAvx2),
                         [](const ::testing::TestParamInfo<SimdLevel>& info) {
                           return std::string(mojird::SimdLevelName(info.param));
                         });

TEST(NormKernels, RowInkCountsAndSumsColumns) {
  // Single pixels at every column, full and alternating words, bytes of both
  // extremes side by side (the largest partial sums of the byte fold), random.
  std::vector<uint64_t> words = {0,
                                 ~uint64_t(0),
                                 0xAAAAAAAAAAAAAAAAull,
                                 0x5555555555555555ull,
                                 0xFF00FF00FF00FF00ull,
                                 0x00000000000000FFull,
                                 0xFF00000000000000ull,
                                 0x8000000000000001ull};
  for (int b = 0; b < 64; ++b) words.push_back(uint64_t(1) << b);
  std::mt19937_64 random(15);
  for (int i = 0; i < 20000; ++i)
    words.push_back((random() & random()) | (i % 3 == 0 ? random() : 0));
  for (uint64_t w : words) {
    uint64_t count = 0, columns = 0;
    for (int x = 0; x < 64; ++x) {
      if ((w >> (63 - x)) & 1) {
        ++count;
        columns += uint64_t(x);
      }
    }
    const mojird::RowInk ink = mojird::RowInkOf(w);
    ASSERT_EQ(ink.count, count) << std::hex << w;
    ASSERT_EQ(ink.columns, columns) << std::hex << w;
  }
}

TEST(NormKernels, LevelScaleIsExactForEveryCornerWeight) {
  for (int32_t s = 0; s <= 676; ++s) {
    ASSERT_EQ((s * mojird::kLevelScale) >> mojird::kLevelShift, 255 * s / 676) << "weight " << s;
  }
}

std::string LevelName(const ::testing::TestParamInfo<SimdLevel>& info) {
  return mojird::SimdLevelName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Levels, FastPath, ::testing::Values(mojird::kSimdSse2, mojird::kSimdAvx2),
                         LevelName);

}  // namespace
