// Filter and partial sort of candidate lists, including the fixed order of ties.
#include "classify/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using mojird::Candidate;
using mojird::kListEnd;

// Records with id = position and the given distances, plus room for a terminator.
std::vector<Candidate> Records(const std::vector<float>& distances) {
  // The extra slot lets a terminator be written at index count even when every record is kept.
  std::vector<Candidate> list(distances.size() + 1);
  for (size_t i = 0; i < distances.size(); ++i) {
    list[i].id = uint16_t(i);
    // The euclid is derived from the id, so a record whose fields were separated by a move shows
    // up as a mismatch: id 3 must always carry 103.
    list[i].euclid = 100.0f + float(i);
    list[i].distance = distances[i];
  }
  list[distances.size()].id = kListEnd;
  return list;
}

// Reads the first n ids without looking for a terminator, so n must not exceed the list's size.
std::vector<uint16_t> Ids(const std::vector<Candidate>& list, int n) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(list[i].id);
  return ids;
}

struct SortCase {
  const char* name;
  std::vector<float> distances;
  int k;
  // Must hold min(k, count) ids, because its length also tells the test where to expect the
  // terminator.
  std::vector<uint16_t> expected;
};

// Equal distances do not come out in input order: in the mixed list the three records at 1 appear
// as 3, 5, 1. A different sorting method can therefore fail here although its distances are
// correctly ordered.
TEST(SortBestCandidates, WorkedExamplesFixTheOrderOfTies) {
  const std::vector<float> equal(10, 1.0f);
  const std::vector<float> mixed = {3, 1, 2, 1, 3, 1, 2, 0.5f};
  const SortCase cases[] = {
      {"ten equal, k 10", equal, 10, {4, 5, 1, 6, 3, 7, 2, 8, 0, 9}},
      {"ten equal, k 3", equal, 3, {4, 5, 1}},
      {"mixed, k 4", mixed, 4, {7, 3, 5, 1}},
      {"mixed, k 8", mixed, 8, {7, 3, 5, 1, 2, 6, 4, 0}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> list = Records(c.distances);
    mojird::SortBestCandidates(list.data(), int(c.distances.size()), c.k);
    EXPECT_EQ(Ids(list, int(c.expected.size())), c.expected);
    EXPECT_EQ(list[c.expected.size()].id, kListEnd);
    // Records travel whole: each keeps the euclid it came with.
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(list[i].euclid, 100.0f + float(list[i].id));
      EXPECT_EQ(list[i].distance, c.distances[list[i].id]);
    }
  }
}

TEST(SortBestCandidates, TerminatorGoesBehindMinOfKAndCount) {
  // count 0: nothing is compared, the list becomes empty.
  std::vector<Candidate> empty = Records({7.0f, 2.0f});
  mojird::SortBestCandidates(empty.data(), 0, 5);
  EXPECT_EQ(empty[0].id, kListEnd);
  // Entry 1 lies beyond the count of 0 and must stay untouched.
  EXPECT_EQ(empty[1].id, 1);

  // count 1: the one record stays, terminator at 1.
  std::vector<Candidate> one = Records({7.0f, 2.0f});
  mojird::SortBestCandidates(one.data(), 1, 5);
  EXPECT_EQ(one[0].id, 0);
  EXPECT_EQ(one[1].id, kListEnd);
  // Terminating overwrites the id alone; the distance in that slot survives.
  EXPECT_EQ(one[1].distance, 2.0f);

  // k >= count: everything sorted, terminator at count.
  std::vector<Candidate> all = Records({3.0f, 1.0f, 2.0f});
  mojird::SortBestCandidates(all.data(), 3, 3);
  EXPECT_EQ(Ids(all, 3), (std::vector<uint16_t>{1, 2, 0}));
  EXPECT_EQ(all[3].id, kListEnd);

  // k < count: the record sorted to position k loses its id, keeps its distance.
  std::vector<Candidate> cut = Records({3.0f, 1.0f, 2.0f, 0.0f});
  mojird::SortBestCandidates(cut.data(), 4, 2);
  EXPECT_EQ(Ids(cut, 2), (std::vector<uint16_t>{3, 1}));
  EXPECT_EQ(cut[2].id, kListEnd);
  // The ascending distances are 0, 1, 2, 3, so the entry just behind the best two holds the third
  // smallest.
  EXPECT_EQ(cut[2].distance, 2.0f);
}

TEST(SortBestCandidates, BestKOfRandomListsWithTies) {
  // The fixed seed and plain remainders, instead of library distributions, give the same lists on
  // every run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // Counts of 0 to 59 against k of 1 to 70 allow empty lists and k on either side of count.
    const int count = int(rng() % 60);
    const int k = 1 + int(rng() % 70);
    std::vector<float> distances(count);
    for (float& d : distances) d = float(rng() % 12);  // many ties
    std::vector<Candidate> list = Records(distances);
    mojird::SortBestCandidates(list.data(), count, k);

    const int m = std::min(k, count);
    std::vector<float> sorted = distances;
    std::sort(sorted.begin(), sorted.end());
    std::vector<bool> seen(count, false);
    for (int i = 0; i < m; ++i) {
      // Compares distances, not ids, since tied records may legitimately take any order here.
      ASSERT_EQ(list[i].distance, sorted[i]) << "round " << round << " position " << i;
      // Has to stop the test on failure, because the id indexes seen and distances next.
      ASSERT_LT(list[i].id, count);
      ASSERT_FALSE(seen[list[i].id]) << "id " << list[i].id << " twice";
      seen[list[i].id] = true;
      EXPECT_EQ(list[i].distance, distances[list[i].id]);
    }
    EXPECT_EQ(list[m].id, kListEnd);
  }
}

TEST(FilterCandidates, KeepsStrictlyBelowThresholdInOrder) {
  // Every ordered comparison with NaN is false, so a filter that keeps on distance < threshold
  // drops it, while one that drops on distance >= threshold would keep it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> distances;
    float threshold;
    std::vector<uint16_t> kept;
  };
  const Case cases[] = {
      {"unsorted order kept", {4, 9, 1, 3, 8, 2}, 5, {0, 2, 3, 5}},
      {"equal to threshold dropped", {5, 4.999f, 5, 6}, 5, {1}},
      {"not a number dropped", {nan, 1, nan, 2}, 5, {1, 3}},
      {"all dropped", {7, 8, 9}, 5, {}},
      {"empty list", {}, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Candidate> list = Records(c.distances);
    // No count is passed; the end of the input is marked by the terminator that Records appended.
    const int n = mojird::FilterCandidates(list.data(), c.threshold);
    ASSERT_EQ(n, int(c.kept.size()));
    EXPECT_EQ(Ids(list, n), c.kept);
    EXPECT_EQ(list[n].id, kListEnd);
    for (int i = 0; i < n; ++i) {
      // Kept records move forward whole: in the first case id 5 lands at index 3 with euclid 105
      // and distance 2.
      EXPECT_EQ(list[i].euclid, 100.0f + float(list[i].id));
      EXPECT_EQ(list[i].distance, c.distances[list[i].id]);
    }
  }
}

}  // namespace
