// Fine classification: the quadratic discriminant, the best ten and the shift
// that lifts the best distance to 5.
#include "classify/fine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "classify/candidates.h"
#include "classify/classify.h"
#include "classify/coarse.h"
#include "support/classify_state.h"

namespace {

using mojird::Candidate;
using mojird::kListEnd;
using mojird::Library;

constexpr double kThird = double(0.33333334f);

class Fine : public ::testing::Test {
 protected:
  mojird_test::ClassifyState state;
  std::vector<float> features = std::vector<float>(mojird::kFeatureCount, 1.0f);

  // A wide character in horizontal text: the seven fixed classes, with a zero
  // projection matrix so that the projected vector is zero.
  void WideHorizontal() {
    Library.RequestShapeClass = 1;
    Library.RequestFlags = 0;
  }
  const uint16_t* WideSet() const { return mojird::WideClassSet[0]; }
};

// Fine distances injected by class, to drive the ranking and the shift directly.
double g_fine[mojird::kClassCount];
double TableFineDistance(const float*, const Candidate*, int classIndex) {
  return g_fine[classIndex];
}

int g_projections = 0;
void CountingProjectOnEigenvectors(const float* y, const int16_t* m, const int8_t* e, float* out) {
  ++g_projections;
  mojird::ProjectOnEigenvectors(y, m, e, out);
}

TEST_F(Fine, ZeroWeightsGiveEuclidOverScalePlusConstant) {
  WideHorizontal();
  Library.DiscriminantScale = 4.0f;
  g_projections = 0;
  Library.Ops.ProjectOnEigenvectors = CountingProjectOnEigenvectors;
  for (int i = 0; i < 7; ++i) {
    const int c = WideSet()[i];
    state.Mean(c)[0] = int16_t(10 + 3 * i);
    state.Mean(c)[70] = int16_t(-i);
    state.Weights(c)[20] = 100.0f - 7.5f * float(i);
    for (int k = 0; k < 20; ++k) state.Directions(c, k)[0] = 50;  // ignored with zero weights
  }
  mojird::ClassifyFeatures(features.data());

  EXPECT_EQ(g_projections, 7);  // every fixed class re-scored, through the table
  ASSERT_EQ(state.ListIds().size(), 7u);
  float previous = -1.0f;
  for (int i = 0; i < 7; ++i) {
    const Candidate& r = Library.CandidateBuffer[i];
    int at = 0;
    while (WideSet()[at] != r.id) ++at;
    const double e = double(10 + 3 * at) * (10 + 3 * at) + double(at) * at;
    const float expected = float((e / 4.0 + (100.0 - 7.5 * at)) * kThird);
    EXPECT_EQ(r.distance, expected) << "class " << r.id;
    EXPECT_EQ(r.euclid, float(e)) << "class " << r.id;
    EXPECT_GE(r.distance, previous);
    previous = r.distance;
  }
  EXPECT_GE(Library.CandidateBuffer[0].distance, 5.0f);  // no shift took place
}

TEST_F(Fine, DiscriminantUsesSignedComponentsAndTheWeights) {
  WideHorizontal();
  Library.DiscriminantScale = 0.5f;
  const int c = WideSet()[0];
  for (int i = 1; i < 7; ++i) state.Mean(WideSet()[i])[0] = 1000;  // far behind
  state.Mean(c)[0] = 3;
  state.Mean(c)[1] = 4;
  state.Directions(c, 0)[0] = -128;
  state.Directions(c, 1)[1] = 127;
  state.Directions(c, 19)[0] = 1;
  state.Directions(c, 19)[1] = -1;
  state.Weights(c)[0] = 1.0f;
  state.Weights(c)[1] = 2.0f;
  state.Weights(c)[19] = 0.25f;
  state.Weights(c)[20] = 100.0f;
  mojird::ClassifyFeatures(features.data());

  // y - m = (-3, -4): p0 = 384, p1 = -508, p19 = 1; E = 25.
  const double s = 384.0 * 384 * 1 + 508.0 * 508 * 2 + 1.0 * 1 * 0.25;
  const double fine = (25.0 - s * 0.00006103515625) / 0.5 + 100.0;
  ASSERT_EQ(Library.CandidateBuffer[0].id, c);
  EXPECT_EQ(Library.CandidateBuffer[0].distance, float(fine * kThird));
  EXPECT_EQ(Library.CandidateBuffer[0].euclid, 25.0f);
}

TEST_F(Fine, BestDistanceIsLiftedToFive) {
  struct Case {
    const char* name;
    float best;  // scaled fine distance of the best class before the shift
  };
  const Case cases[] = {
      {"five already", 5.0f},
      {"above five", 12.5f},
      {"below five", 1.25f},
      {"zero", 0.0f},
      {"negative", -3.75f},
      // 5 - best is not a float: a float offset would miss 5.
      {"negative, offset between floats", -1023.99994f},
  };
  Library.Ops.FineDistance = TableFineDistance;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WideHorizontal();
    // Best class last in the set; the others 0.5, 1.0, ... above it.
    float unshifted[7];
    for (int i = 0; i < 7; ++i) {
      g_fine[WideSet()[i]] = (double(c.best) + 0.5 * (6 - i)) / kThird;
      unshifted[i] = float(g_fine[WideSet()[i]] * kThird);
    }
    ASSERT_EQ(unshifted[6], c.best);
    mojird::ClassifyFeatures(features.data());
    const double offset = c.best < 5.0f ? 5.0 - double(c.best) : 0.0;
    for (int i = 0; i < 7; ++i) {
      const Candidate& r = Library.CandidateBuffer[i];
      ASSERT_EQ(r.id, WideSet()[6 - i]);
      EXPECT_EQ(r.distance, float(double(unshifted[6 - i]) + offset)) << "position " << i;
    }
    EXPECT_EQ(Library.CandidateBuffer[0].distance, std::max(c.best, 5.0f));
    EXPECT_EQ(Library.CandidateBuffer[7].id, kListEnd);
  }
}

TEST_F(Fine, BestDistanceNotANumberShiftsNothing) {
  Library.Ops.FineDistance = TableFineDistance;
  WideHorizontal();
  for (int i = 0; i < 7; ++i) g_fine[WideSet()[i]] = std::numeric_limits<double>::quiet_NaN();
  g_fine[WideSet()[3]] = 3.0;  // not below NaN, so the sort leaves a NaN in front
  mojird::ClassifyFeatures(features.data());
  ASSERT_TRUE(std::isnan(Library.CandidateBuffer[0].distance));
  bool sawThree = false;
  for (int i = 0; i < 7; ++i) {
    const float d = Library.CandidateBuffer[i].distance;
    if (!std::isnan(d)) {
      EXPECT_EQ(d, float(3.0 * kThird));
      sawThree = true;
    }
  }
  EXPECT_TRUE(sawThree);
}

TEST_F(Fine, TenBestOfTwentyAndTiesKeepTheCoarseOrder) {
  // Tall character in horizontal text: 28 classes, the coarse ten in set order
  // by mean, then equal fine distances for all of them.
  Library.RequestShapeClass = 2;
  Library.RequestFlags = 0;
  const uint16_t* set = mojird::TallClassSet[0];
  for (int i = 0; i < 28; ++i) state.Mean(set[i])[0] = int16_t(i + 1);
  mojird::ClassifyCoarse();
  std::vector<Candidate> model(Library.CandidateBuffer, Library.CandidateBuffer + 11);
  for (int i = 0; i < 10; ++i) model[i].distance = 7.0f;
  mojird::SortBestCandidates(model.data(), 10, 10);

  Library.Ops.FineDistance = TableFineDistance;
  for (int i = 0; i < 28; ++i) g_fine[set[i]] = 30.0;
  mojird::ClassifyFeatures(features.data());
  ASSERT_EQ(state.ListIds().size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const Candidate& r = Library.CandidateBuffer[i];
    EXPECT_EQ(r.id, model[i].id) << "position " << i;
    EXPECT_EQ(r.distance, float(30.0 * kThird));
    EXPECT_EQ(r.euclid, model[i].euclid);  // the coarse Euclidean distance survives
  }
}

TEST_F(Fine, RandomDictionaryMatchesTheDiscriminantFormula) {
  // A thousand random classes in one cluster; the projection puts y_i = row i's
  // diagonal entry, since all features are 1.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> mean(-300, 300), component(-128, 127);
  std::uniform_real_distribution<float> weight(0.0f, 2.0f), constant(-60.0f, 60.0f);
  std::vector<uint16_t> members;
  for (int c = 0; c < 1000; ++c) {
    members.push_back(uint16_t(c));
    for (int j = 0; j < 96; ++j) state.Mean(c)[j] = int16_t(mean(rng));
    for (int k = 0; k < 20; ++k) {
      for (int j = 0; j < 96; ++j) state.Directions(c, k)[j] = int8_t(component(rng));
      state.Weights(c)[k] = weight(rng);
    }
    state.Weights(c)[20] = constant(rng);
  }
  state.SetClusterLists({members});
  Library.DiscriminantScale = 1.7f;

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 96; ++i) state.Projection(i)[i] = float(mean(rng)) + 0.25f;
    const float* y = Library.ProjectedVector;
    mojird::ProjectFeatures(features.data(), Library.ProjectedVector);
    mojird::ClassifyCoarse();
    ASSERT_EQ(Library.CoarseCandidateCount, 20);
    std::vector<Candidate> expected(Library.CandidateBuffer, Library.CandidateBuffer + 20);
    for (Candidate& r : expected) {
      double s = 0.0;
      for (int k = 0; k < 20; ++k) {
        double t = 0.0;
        for (int j = 0; j < 96; ++j)
          t += (double(y[j]) - state.Mean(r.id)[j]) * state.Directions(r.id, k)[j];
        const double p = float(t);
        s += p * p * state.Weights(r.id)[k];
      }
      const double fine = (double(r.distance) - s / 16384.0) / 1.7f + state.Weights(r.id)[20];
      r.distance = float(fine * kThird);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const Candidate& a, const Candidate& b) {
      return a.distance < b.distance;
    });
    expected.resize(10);
    const double offset = expected[0].distance < 5.0f ? 5.0 - expected[0].distance : 0.0;
    for (Candidate& r : expected) r.distance = float(r.distance + offset);

    mojird::ClassifyFeatures(features.data());
    ASSERT_EQ(state.ListIds().size(), 10u);
    for (int i = 0; i < 10; ++i) {
      const Candidate& r = Library.CandidateBuffer[i];
      EXPECT_EQ(r.id, expected[i].id) << "position " << i;
      EXPECT_EQ(r.distance, expected[i].distance) << "position " << i;
      EXPECT_EQ(r.euclid, expected[i].euclid) << "position " << i;
    }
  }
}

}  // namespace
