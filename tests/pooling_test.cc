// Spread, pooling, sampling and compression of the direction planes.
#include "feature/pooling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "feature/gradient.h"
#include "support/feature_reference.h"

namespace mojird {
namespace {

constexpr int kPooledCells = kPooledSide * kPooledSide;
constexpr int kSamples = kSampleSide * kSampleSide;

std::vector<int32_t> SpreadOf(const std::vector<int32_t>& plane) {
  std::vector<int32_t> out(kNormPixels, -5);  // stale contents must be cleared
  SpreadDirectionPlane(plane.data(), out.data());
  return out;
}

std::vector<int32_t> PoolOf(const std::vector<int32_t>& plane) {
  std::vector<int32_t> out(kPooledCells, -5);
  PoolDirectionPlane(plane.data(), out.data());
  return out;
}

std::vector<int32_t> SamplesOf(const std::vector<int32_t>& pooled) {
  std::vector<int32_t> out(kSamples, 0);
  SampleDirectionPlane(pooled.data(), out.data());
  return out;
}

int32_t At(const std::vector<int32_t>& plane, int side, int column, int row) {
  return plane[row * side + column];
}

TEST(ExtractDirectionFeatures, BlankImageGivesZeros) {
  const std::vector<uint8_t> image(kNormPixels, 0);
  const NormRegion region = {0, 8, kNormSide, 44};
  std::fill(std::begin(Library.DirectionPlanes), std::end(Library.DirectionPlanes), 3);
  std::vector<int32_t> raw(kFeatureCount, 99);
  ExtractDirectionFeatures(image.data(), &region, raw.data());
  EXPECT_EQ(raw, std::vector<int32_t>(kFeatureCount, 0));
  std::vector<float> features(kFeatureCount, 7.0f);
  CompressFeatures(raw.data(), features.data());
  EXPECT_EQ(features, std::vector<float>(kFeatureCount, 0.0f));
}

// One value 64 in the top-left corner, followed through every stage.
TEST(FeatureStages, CornerValueThroughEveryStage) {
  std::vector<int32_t> plane(kNormPixels, 0);
  plane[0] = 64;
  const std::vector<int32_t> spread = SpreadOf(plane);
  for (int y = 0; y < kNormSide; ++y) {
    for (int x = 0; x < kNormSide; ++x) {
      const int32_t want = x == 0 && y == 0 ? 128 : x <= 1 && y <= 1 ? 64 : 0;
      ASSERT_EQ(At(spread, kNormSide, x, y), want) << x << "," << y;
    }
  }
  const std::vector<int32_t> pooled = PoolOf(spread);
  std::vector<int32_t> wantPooled(kPooledCells, 0);
  wantPooled[0] = 320;
  EXPECT_EQ(pooled, wantPooled);

  std::vector<int32_t> raw(kFeatureCount, 0);
  SampleDirectionPlane(pooled.data(), raw.data());
  std::vector<int32_t> wantRaw(kFeatureCount, 0);
  wantRaw[0] = 41920;
  wantRaw[1] = 3520;
  wantRaw[7] = 3520;
  wantRaw[8] = 320;
  EXPECT_EQ(raw, wantRaw);

  std::vector<float> features(kFeatureCount, -1.0f);
  CompressFeatures(raw.data(), features.data());
  std::vector<float> wantFeatures(kFeatureCount, 0.0f);
  wantFeatures[0] = std::sqrt(655.0f);
  wantFeatures[1] = std::sqrt(55.0f);
  wantFeatures[7] = std::sqrt(55.0f);
  wantFeatures[8] = std::sqrt(5.0f);
  EXPECT_EQ(features, wantFeatures);
  EXPECT_NEAR(features[0], 25.593, 0.001);
  EXPECT_NEAR(features[1], 7.416, 0.001);
  EXPECT_NEAR(features[8], 2.236, 0.001);
}

// One value 10 at column 33, row 25: pooled cell (6, 8) only, then the
// asymmetric weights: the sample two cells to its left sees column 4 (weight 1).
TEST(FeatureStages, InteriorValueMeetsTheAsymmetricWeights) {
  std::vector<int32_t> plane(kNormPixels, 0);
  plane[25 * kNormSide + 33] = 10;
  const std::vector<int32_t> pooled = PoolOf(SpreadOf(plane));
  std::vector<int32_t> wantPooled(kPooledCells, 0);
  wantPooled[6 * kPooledSide + 8] = 100;
  EXPECT_EQ(pooled, wantPooled);

  std::vector<int32_t> want(kSamples, 0);
  auto sample = [&](int i, int j) -> int32_t& { return want[i * kSampleSide + j]; };
  sample(3, 4) = 13100;
  sample(2, 4) = sample(4, 4) = sample(3, 5) = 1100;
  sample(3, 3) = 100;
  sample(2, 3) = sample(2, 5) = sample(4, 3) = sample(4, 5) = 100;
  EXPECT_EQ(SamplesOf(pooled), want);
}

// A pooled plane of ones shows which table rows and columns each border sample
// sees: interior samples get the full 643, the left and right edges differ.
TEST(SampleDirectionPlane, BorderSamplesLeaveOutTermsOutsideThePlane) {
  const std::vector<int32_t> samples = SamplesOf(std::vector<int32_t>(kPooledCells, 1));
  struct Case {
    int i, j;
    int32_t value;
  };
  const Case cases[] = {
      {0, 0, 331}, {0, 3, 464}, {0, 6, 346}, {3, 0, 459}, {3, 3, 643},
      {3, 6, 479}, {6, 0, 331}, {6, 3, 464}, {6, 6, 346}, {1, 5, 643},
  };
  for (const Case& c : cases)
    EXPECT_EQ(samples[c.i * kSampleSide + c.j], c.value) << c.i << "," << c.j;
  for (int i = 1; i < 6; ++i)
    for (int j = 1; j < 6; ++j) EXPECT_EQ(samples[i * kSampleSide + j], 643) << i << "," << j;
}

// Each direction's block gets only its own samples, added to what it holds.
TEST(SampleDirectionPlane, AddsIntoItsOwnBlockOnly) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> cell(0, 32640);
  std::vector<int32_t> pooled(kPooledCells);
  for (int32_t& v : pooled) v = cell(random);
  const std::vector<int32_t> want = test::ReferenceSample(pooled.data());
  for (int k = 0; k < kDirectionCount; ++k) {
    std::vector<int32_t> raw(kFeatureCount);
    for (int n = 0; n < kFeatureCount; ++n) raw[n] = 1000 + n;
    SampleDirectionPlane(pooled.data(), raw.data() + k * kSamples);
    for (int n = 0; n < kFeatureCount; ++n) {
      const bool own = n / kSamples == k;
      ASSERT_EQ(raw[n], 1000 + n + (own ? want[n % kSamples] : 0)) << k << " " << n;
    }
  }
}

// Sparse, dense and border-heavy random planes against the gather definition;
// pooling against block-by-block sums.
TEST(FeatureStages, SpreadAndPoolMatchTheirDefinitions) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> value(1, 1020);
  std::uniform_int_distribution<int> percent(0, 99);
  const int densities[] = {0, 1, 3, 10, 30, 70, 100};
  for (int density : densities) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int32_t> plane(kNormPixels, 0);
      for (int32_t& v : plane)
        if (percent(random) < density) v = value(random);
      SCOPED_TRACE(testing::Message() << "density " << density << " round " << round);
      ASSERT_EQ(SpreadOf(plane), test::ReferenceSpread(plane.data()));
      ASSERT_EQ(PoolOf(plane), test::ReferencePool(plane.data()));
    }
  }
  // Runs of equal and of rising values along the border, where neighbour
  // updates are easiest to get wrong.
  std::vector<int32_t> plane(kNormPixels, 0);
  for (int t = 0; t < kNormSide; ++t) {
    plane[t] = 500;
    plane[(kNormSide - 1) * kNormSide + t] = 1 + t;
    plane[t * kNormSide] = 1020 - t;
    plane[t * kNormSide + kNormSide - 1] = (t % 3) * 300;
  }
  EXPECT_EQ(SpreadOf(plane), test::ReferenceSpread(plane.data()));
}

TEST(CompressFeatures, RoundsDownThenTakesTheRootAndCaps) {
  struct Case {
    int32_t raw;
    float feature;
  };
  const Case cases[] = {
      {0, 0.0f},           {63, 0.0f},         {64, 1.0f},
      {64 * 4 + 63, 2.0f}, {4161600, 255.0f},  {4161663, 255.0f},
      {4161664, 255.0f},   {20987520, 255.0f}, {64 * 65024, std::sqrt(65024.0f)},
  };
  std::vector<int32_t> raw(kFeatureCount, 0);
  for (int n = 0; n < kFeatureCount; ++n) raw[n] = cases[n % std::size(cases)].raw;
  std::vector<float> features(kFeatureCount);
  CompressFeatures(raw.data(), features.data());
  for (int n = 0; n < kFeatureCount; ++n)
    EXPECT_EQ(features[n], cases[n % std::size(cases)].feature) << raw[n];
  EXPECT_LT(features[8], 255.0f);
}

// Every quotient up to the cap, with changing low bits: the root is the
// correctly rounded single-precision one (double root rounded once to float
// is correctly rounded for these sizes).
TEST(CompressFeatures, RootIsCorrectlyRoundedOverTheWholeRange) {
  std::vector<int32_t> raw(kFeatureCount);
  std::vector<float> features(kFeatureCount);
  for (int32_t first = 0; first <= 65100; first += kFeatureCount) {
    for (int n = 0; n < kFeatureCount; ++n) raw[n] = ((first + n) << 6) | (n * 37 % 64);
    CompressFeatures(raw.data(), features.data());
    for (int n = 0; n < kFeatureCount; ++n) {
      const float root = static_cast<float>(std::sqrt(static_cast<double>(first + n)));
      ASSERT_EQ(features[n], std::min(root, 255.0f)) << first + n;
    }
  }
}

// Whole extraction on random images and regions against the chain of
// references; each direction is compared on its own so a mix-up shows where.
TEST(ExtractDirectionFeatures, MatchesTheReferenceOnRandomImages) {
  std::mt19937 random(2024);
  for (int round = 0; round < 200; ++round) {
    const NormRegion region = test::RandomNormRegion(random);
    const std::vector<uint8_t> image = test::RandomNormImage(random, region);
    std::vector<int32_t> raw(kFeatureCount, 12345);
    ExtractDirectionFeatures(image.data(), &region, raw.data());
    const std::vector<int32_t> want = test::ReferenceRawFeatures(image.data(), region);
    SCOPED_TRACE(testing::Message() << "round " << round << " region " << region.left << " "
                                    << region.top << " " << region.right << " " << region.bottom);
    for (int k = 0; k < kDirectionCount; ++k) {
      const std::vector<int32_t> got(raw.begin() + k * kSamples, raw.begin() + (k + 1) * kSamples);
      const std::vector<int32_t> ref(want.begin() + k * kSamples,
                                     want.begin() + (k + 1) * kSamples);
      ASSERT_EQ(got, ref) << "direction " << k;
    }
  }
}

}  // namespace
}  // namespace mojird
