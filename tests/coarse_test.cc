// Projection and the coarse search: cluster walk, class-range filter, the two
// distance stages and the fixed sets of wide and tall characters.
#include "classify/coarse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "classify/candidates.h"
#include "support/classify_state.h"

namespace {

using mojird::Candidate;
using mojird::kClassCount;
using mojird::kClusterCount;
using mojird::kListEnd;
using mojird::kProjectedDimCount;
using mojird::Library;

std::vector<uint16_t> Range(int first, int last) {
  std::vector<uint16_t> v;
  for (int c = first; c <= last; ++c) v.push_back(uint16_t(c));
  return v;
}

std::vector<uint16_t> Concat(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The classes each value of bit 0 shuts out of the cluster search.
const std::vector<uint16_t> kShutOutHorizontal = Concat(Range(697, 699), Range(3241, 3258));
const std::vector<uint16_t> kShutOutVertical =
    Concat(Concat(Range(694, 695), Range(3205, 3221)), Range(3227, 3228));

bool Contains(const std::vector<uint16_t>& v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

class Coarse : public ::testing::Test {
 protected:
  mojird_test::ClassifyState state;

  void SetCentre(int cluster, int16_t x0) { Library.ClusterCentres[cluster][0] = x0; }
  void SetMean(int classIndex, int16_t x0) { state.Mean(classIndex)[0] = x0; }
  void SetMeans(const std::vector<uint16_t>& classes, int16_t x0) {
    for (uint16_t c : classes) SetMean(c, x0);
  }
  // Cluster c at distance c^2 from the zero projected vector: sorted order 0, 1, 2, ...
  void CentresInIndexOrder() {
    for (int c = 0; c < kClusterCount; ++c) SetCentre(c, int16_t(c));
  }
};

TEST_F(Coarse, ProjectionAccumulatesExactProductsInDouble) {
  std::vector<float> features(mojird::kFeatureCount, 0.0f);
  features[0] = features[1] = features[2] = 1.0f;
  features[3] = 4097.0f;
  features[4] = 1.0f;
  features[391] = 3.0f;
  // Row 0 cancels only when the running sum is wider than float.
  state.Projection(0)[0] = 1e8f;
  state.Projection(0)[1] = 1.0f;
  state.Projection(0)[2] = -1e8f;
  // Row 2: 4097 * 4097 needs 25 bits, so a float product would lose the 1.
  state.Projection(2)[3] = 4097.0f;
  state.Projection(2)[4] = -16785408.0f;
  state.Projection(95)[391] = 2.0f;
  std::vector<float> projected(kProjectedDimCount, -1.0f);
  mojird::ProjectFeatures(features.data(), projected.data());
  for (int i = 0; i < kProjectedDimCount; ++i) {
    const float expected = (i == 0 || i == 2) ? 1.0f : i == 95 ? 6.0f : 0.0f;
    EXPECT_EQ(projected[i], expected) << "dimension " << i;
  }
}

TEST(ClassAdmitted, BoundariesOfBothGroups) {
  struct Row {
    int classIndex;
    bool horizontal, vertical;  // admitted with bit 0 clear, set
  };
  const Row rows[] = {
      {693, true, true},   {694, true, false},  {695, true, false}, {696, true, true},
      {697, false, true},  {699, false, true},  {700, true, true},  {3204, true, true},
      {3205, true, false}, {3221, true, false}, {3222, true, true}, {3226, true, true},
      {3227, true, false}, {3228, true, false}, {3229, true, true}, {3240, true, true},
      {3241, false, true}, {3258, false, true}, {3259, true, true}, {0, true, true},
      {3267, true, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(mojird::ClassAdmitted(r.classIndex, false), r.horizontal) << r.classIndex;
    EXPECT_EQ(mojird::ClassAdmitted(r.classIndex, true), r.vertical) << r.classIndex;
  }
}

TEST_F(Coarse, FixedSetsOfWideAndTallCharacters) {
  struct Case {
    const char* name;
    int shape;
    uint8_t flags;
    std::vector<uint16_t> set;
    int count;
  };
  const std::vector<uint16_t> tallCommon = {2987, 3049, 3087, 3112, 3126, 3152, 3155, 3171};
  const Case cases[] = {
      {"wide, horizontal", 1, 0, {755, 3027, 3190, 3191, 3205, 3227, 3228}, 7},
      {"wide, vertical", 1, 1, Concat({755, 3027, 697, 698, 699}, Range(3242, 3256)), 10},
      {"tall, horizontal", 2, 0,
       Concat(Concat(tallCommon, {3189, 3192, 694, 695}), Range(3206, 3221)), 10},
      {"tall, vertical", 2, 1, Concat(tallCommon, {3192, 3257, 3258}), 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library.RequestShapeClass = c.shape;
    Library.RequestFlags = uint8_t(0xFE | c.flags);  // only bit 0 matters
    const int size = int(c.set.size());
    ASSERT_EQ(size, (c.shape == 1 ? mojird::WideClassSetSize : mojird::TallClassSetSize)[c.flags]);
    for (uint16_t id : c.set) EXPECT_TRUE(mojird::ClassAdmitted(id, c.flags != 0)) << id;

    // Later set members nearer, and dimension 95 counts: distance (size - i)^2 + 0.25.
    Library.ProjectedVector[95] = 0.5f;
    for (int i = 0; i < size; ++i) {
      state.Mean(c.set[i])[0] = int16_t(size - i);
      state.Mean(c.set[i])[95] = 1;
    }
    mojird::ClassifyCoarse();
    EXPECT_EQ(Library.CoarseCandidateCount, c.count);
    std::vector<uint16_t> best(c.set.rbegin(), c.set.rbegin() + c.count);
    EXPECT_EQ(state.ListIds(), best);
    for (int i = 0; i < c.count; ++i) {
      const Candidate& r = Library.CandidateBuffer[i];
      const float expected = float(double(i + 1) * double(i + 1) + 0.25);
      EXPECT_EQ(r.distance, expected) << "position " << i;
      EXPECT_EQ(r.euclid, expected) << "position " << i;
    }

    // Equal distances: the order the sort makes of the listed order.
    for (uint16_t id : c.set) state.Mean(id)[0] = 3;
    std::vector<Candidate> model(size + 1);
    for (int i = 0; i < size; ++i) model[i] = Candidate{c.set[i], 0.0f, 1.0f};
    mojird::SortBestCandidates(model.data(), size, 10);
    std::vector<uint16_t> tied;
    for (int i = 0; i < c.count; ++i) tied.push_back(model[i].id);
    mojird::ClassifyCoarse();
    EXPECT_EQ(state.ListIds(), tied);
    for (uint16_t id : c.set) state.Mean(id)[0] = state.Mean(id)[95] = 0;
  }
}

TEST_F(Coarse, ClassRangeFilterInBothDirections) {
  // Both groups in one cluster, ahead of ordinary classes; the shut-out group is
  // nearest, so any member of it that slipped through would rank first.
  const std::vector<uint16_t> ordinary = Range(1000, 1099);
  const std::vector<uint16_t> members =
      Concat(Concat(kShutOutHorizontal, kShutOutVertical), ordinary);
  state.SetClusterLists({members});
  SetMeans(ordinary, 50);
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "bit 0 set" : "bit 0 clear");
    const std::vector<uint16_t>& shut = vertical ? kShutOutVertical : kShutOutHorizontal;
    const std::vector<uint16_t>& open = vertical ? kShutOutHorizontal : kShutOutVertical;
    SetMeans(shut, 0);
    SetMeans(open, 1);
    Library.RequestFlags = vertical ? 1 : 0;
    mojird::ClassifyCoarse();
    ASSERT_EQ(Library.CoarseCandidateCount, 20);
    for (uint16_t id : state.ListIds()) {
      EXPECT_FALSE(Contains(shut, id)) << id;
      EXPECT_TRUE(Contains(open, id)) << id;
    }
  }
}

TEST_F(Coarse, FarthestClusterIsNeverSearched) {
  // One class per cluster: 199 searched clusters give far fewer than 800 classes.
  CentresInIndexOrder();
  std::vector<std::vector<uint16_t>> lists;
  for (int c = 0; c < kClusterCount; ++c) {
    lists.push_back({uint16_t(c)});
    SetMean(c, int16_t(300 + c));
  }
  state.SetClusterLists(lists);
  SetMean(199, 0);  // would be the best class
  mojird::ClassifyCoarse();
  ASSERT_EQ(Library.CoarseCandidateCount, 20);
  EXPECT_EQ(state.ListIds(), Range(0, 19));
  for (int i = 0; i < 20; ++i) {
    const double d = 300.0 + i;
    EXPECT_EQ(Library.CandidateBuffer[i].distance, float(d * d));
    EXPECT_EQ(Library.CandidateBuffer[i].euclid, float(d * d));
  }
}

TEST_F(Coarse, GatheringEndsAfterTheClusterThatReaches800) {
  struct Case {
    const char* name;
    std::vector<uint16_t> first;  // nearest cluster
  };
  // 790 admitted members, without and with 21 shut-out ones that must not count.
  const Case cases[] = {{"plain", Range(1000, 1789)},
                        {"with shut-out members", Concat(Range(1000, 1789), kShutOutHorizontal)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CentresInIndexOrder();
    // The second cluster's 10th member is the 800th candidate; its last ten
    // are still taken, the third cluster is not.
    const std::vector<uint16_t> second = Range(2000, 2019);
    state.SetClusterLists({c.first, second, {2500}});
    SetMeans(c.first, 100);
    SetMeans(kShutOutHorizontal, 0);
    for (int i = 0; i < 20; ++i) SetMean(2000 + i, int16_t(i < 10 ? 11 + i : i - 9));
    SetMean(2500, 0);
    mojird::ClassifyCoarse();
    ASSERT_EQ(Library.CoarseCandidateCount, 20);
    EXPECT_EQ(state.ListIds(), Concat(Range(2010, 2019), Range(2000, 2009)));
  }
}

TEST_F(Coarse, EqualDistancesFollowClusterAndMemberOrder) {
  // Cluster 5 nearest, then cluster 3; the others are empty and far.
  for (int c = 0; c < kClusterCount; ++c) SetCentre(c, int16_t(100 + c));
  SetCentre(5, 0);
  SetCentre(3, 1);
  const std::vector<uint16_t> near = {105, 101, 103, 100, 104, 102};
  const std::vector<uint16_t> next = {110, 111, 112, 113};
  state.SetClusterLists({{}, {}, {}, next, {}, near});
  const std::vector<uint16_t> gathered = Concat(near, next);
  for (uint16_t id : gathered) {
    state.Mean(id)[0] = 7;
    state.Mean(id)[50] = 3;
  }
  mojird::ClassifyCoarse();
  // Ten equal distances go through two sorts, each giving the positions
  // 4, 5, 1, 6, 3, 7, 2, 8, 0, 9 of its input.
  const int once[10] = {4, 5, 1, 6, 3, 7, 2, 8, 0, 9};
  std::vector<uint16_t> expected;
  for (int p : once) expected.push_back(gathered[once[p]]);
  ASSERT_EQ(Library.CoarseCandidateCount, 10);
  EXPECT_EQ(state.ListIds(), expected);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Library.CandidateBuffer[i].distance, 58.0f);
    EXPECT_EQ(Library.CandidateBuffer[i].euclid, 58.0f);
  }
}

bool ShutOut(int classIndex, bool vertical) {
  return Contains(vertical ? kShutOutVertical : kShutOutHorizontal, classIndex);
}

// The staged search written out plainly, for dictionaries without ties.
std::vector<Candidate> ReferenceCoarse(const std::vector<std::vector<uint16_t>>& lists,
                                       bool vertical, const float* y,
                                       mojird_test::ClassifyState& state) {
  auto distance = [&](const int16_t* point, int from, int to) {
    double s = 0.0;
    for (int j = from; j < to; ++j) s += (double(y[j]) - point[j]) * (double(y[j]) - point[j]);
    return s;
  };
  std::vector<std::pair<float, int>> clusters;
  for (int c = 0; c < kClusterCount; ++c) {
    clusters.push_back({float(distance(Library.ClusterCentres[c], 0, 20)), c});
  }
  std::sort(clusters.begin(), clusters.end());
  std::vector<Candidate> gathered;
  for (int i = 0; i < kClusterCount - 1 && gathered.size() < 800; ++i) {
    for (uint16_t id : lists[clusters[i].second]) {
      if (!ShutOut(id, vertical)) {
        gathered.push_back({id, 0.0f, float(distance(state.Mean(id), 0, 20))});
      }
    }
  }
  auto byDistance = [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; };
  std::stable_sort(gathered.begin(), gathered.end(), byDistance);
  if (gathered.size() > 300) gathered.resize(300);
  for (Candidate& c : gathered) {
    c.distance = float(distance(state.Mean(c.id), 20, 96) + double(c.distance));
    c.euclid = c.distance;
  }
  std::stable_sort(gathered.begin(), gathered.end(), byDistance);
  if (gathered.size() > 20) gathered.resize(20);
  return gathered;
}

TEST_F(Coarse, RandomDictionaryMatchesThePlainStagedSearch) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> value(-400, 400);
  std::uniform_real_distribution<float> projected(-400.0f, 400.0f);
  std::vector<std::vector<uint16_t>> lists(kClusterCount);
  for (int c = 0; c < kClassCount; ++c) {
    lists[rng() % kClusterCount].push_back(uint16_t(c));
    for (int j = 0; j < kProjectedDimCount; ++j) state.Mean(c)[j] = int16_t(value(rng));
  }
  state.SetClusterLists(lists);
  for (int c = 0; c < kClusterCount; ++c) {
    for (int j = 0; j < 20; ++j) Library.ClusterCentres[c][j] = int16_t(value(rng) / 4);
  }
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "bit 0 set" : "bit 0 clear");
    for (int j = 0; j < kProjectedDimCount; ++j) Library.ProjectedVector[j] = projected(rng);
    Library.RequestFlags = vertical ? 1 : 0;
    const std::vector<Candidate> expected =
        ReferenceCoarse(lists, vertical, Library.ProjectedVector, state);
    mojird::ClassifyCoarse();
    ASSERT_EQ(Library.CoarseCandidateCount, 20);
    ASSERT_EQ(expected.size(), 20u);
    for (int i = 0; i < 20; ++i) {
      const Candidate& r = Library.CandidateBuffer[i];
      EXPECT_EQ(r.id, expected[i].id) << "position " << i;
      EXPECT_EQ(r.distance, expected[i].distance) << "position " << i;
      EXPECT_EQ(r.euclid, r.distance) << "position " << i;
    }
    EXPECT_EQ(Library.CandidateBuffer[20].id, kListEnd);
  }
}

TEST_F(Coarse, MalformedClusterTreeStaysInsideItsArrays) {
  CentresInIndexOrder();
  // Cluster 0: a start that reads as negative; cluster 1: a start past the end;
  // cluster 2: a list with an out-of-range member that runs off the end of the
  // member array without an end mark.
  state.SetClusterLists({});
  Library.ClusterListStarts[0] = int16_t(-5);
  Library.ClusterListStarts[1] = int16_t(20000);
  Library.ClusterListStarts[2] = int16_t(mojird::kClusterMemberEntries - 3);
  Library.ClusterMembers[mojird::kClusterMemberEntries - 3] = 40;
  Library.ClusterMembers[mojird::kClusterMemberEntries - 2] = 40000;
  Library.ClusterMembers[mojird::kClusterMemberEntries - 1] = 41;
  mojird::ClassifyCoarse();
  EXPECT_EQ(state.ListIds(), (std::vector<uint16_t>{40, 41}));
  EXPECT_EQ(Library.CoarseCandidateCount, 2);
}

TEST_F(Coarse, OversizedClusterListIsCutBeforeTheClusterList) {
  // 3200 members in the nearest cluster: only as many are gathered as fit in
  // front of the cluster list at the end of the buffer (3067 with the terminator
  // behind them), so the members beyond are never seen.
  CentresInIndexOrder();
  std::vector<uint16_t> huge;
  for (int i = 0; i < 3200; ++i) huge.push_back(uint16_t(1 + i % 690));
  for (int i = 3067; i < 3200; ++i) huge[i] = uint16_t(2000 + (i - 3067));
  state.SetClusterLists({huge, {3000}});
  for (int c = 1; c <= 690; ++c) SetMean(c, 100);
  SetMean(3000, 0);
  mojird::ClassifyCoarse();
  ASSERT_EQ(Library.CoarseCandidateCount, 20);
  for (uint16_t id : state.ListIds()) {
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 690);
  }
}

}  // namespace
