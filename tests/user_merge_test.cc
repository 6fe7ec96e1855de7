// User classes entering the main candidate list: threshold, choice of the five
// nearest, insertion point, distance conversion and the shift of the list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "classify/merge.h"
#include "support/merge_state.h"

namespace {

using mojird::Candidate;
using mojird::kListEnd;
using mojird::Library;
using mojird::MergeUserDictionary;
using mojird_test::kLeftoverId;
using mojird_test::kLeftoverValue;
using mojird_test::MergeState;
using mojird_test::UserCode;

uint16_t M(int k) { return uint16_t(0x5000 + k); }

// M1..M5 of the worked examples: euclid 1000 k, ranking distances as given.
std::vector<Candidate> FiveMain(float d1, float d2, float d3 = 7, float d4 = 20, float d5 = 30) {
  return {{M(1), 1000, d1}, {M(2), 2000, d2}, {M(3), 3000, d3}, {M(4), 4000, d4}, {M(5), 5000, d5}};
}

void ExpectList(const Candidate* actual, const std::vector<Candidate>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "position " << i);
    EXPECT_EQ(actual[i].id, expected[i].id);
    if (expected[i].id == kListEnd) continue;  // a terminator's other fields mean nothing
    EXPECT_EQ(actual[i].euclid, expected[i].euclid);
    EXPECT_EQ(actual[i].distance, expected[i].distance);
  }
}

std::vector<Candidate> Snapshot(const Candidate* list) { return {list, list + 16}; }

void ExpectUnchanged(const std::vector<Candidate>& before, const Candidate* now) {
  EXPECT_EQ(std::memcmp(before.data(), now, before.size() * sizeof(Candidate)), 0);
}

constexpr Candidate kEnd = {kListEnd, 0, 0};

TEST(MergeUserDictionary, WithoutUserClassesNothingIsTouched) {
  MergeState state(0, 0);
  state.SetMain(FiveMain(5, 6));
  Library.UserMeans = nullptr;  // would crash if any class were measured
  const auto before = Snapshot(state.Main());
  EXPECT_EQ(MergeUserDictionary(), 0);
  ExpectUnchanged(before, state.Main());
}

TEST(MergeUserDictionary, ClassesAtOrAboveTheThresholdAreIgnored) {
  // T = 1.2 x 5000 = 6000: a class exactly at 6000 stays out.
  MergeState state(2, 0);
  state.SetMain(FiveMain(5, 6));
  state.PlaceUser(0, 6000);
  state.PlaceUser(1, 7000);
  const auto before = Snapshot(state.Main());
  EXPECT_EQ(MergeUserDictionary(), 0);
  ExpectUnchanged(before, state.Main());
}

TEST(MergeUserDictionary, OnlyTheFiveNearestEnterNearestFirst) {
  MergeState state(8, 0);
  std::vector<Candidate> main;
  for (int k = 0; k < 10; ++k) main.push_back({M(k + 1), 1000.0f * float(k + 1), 5.0f + float(k)});
  state.SetMain(main);
  // All below T = 6000; the sixth nearest, 3700, would still beat position 8 (4000).
  const int64_t distances[8] = {3900, 100, 3800, 300, 200, 3700, 400, 500};
  for (int u = 0; u < 8; ++u) state.PlaceUser(u, distances[u]);
  EXPECT_EQ(MergeUserDictionary(), 0);
  // r = 1000 / 5 = 200; 100 / 200 = 0.5 is lifted to 1.
  ExpectList(state.Main(), {{UserCode(1), 100, 1.0f},
                            {UserCode(4), 200, 1.0f},
                            {UserCode(3), 300, 1.5f},
                            {UserCode(6), 400, 2.0f},
                            {UserCode(7), 500, 2.5f},
                            main[0],
                            main[1],
                            main[2],
                            main[3],
                            main[4],
                            main[5]});
}

struct InsertCase {
  const char* name;
  std::vector<Candidate> main;
  int64_t user;                     // squared distance of the one user class
  std::vector<Candidate> expected;  // the main list afterwards
};

TEST(MergeUserDictionary, InsertsInFrontOfTheFirstRecordItBeats) {
  const uint16_t U = UserCode(0);
  const auto r200 = FiveMain(5, 6);
  const auto r100 = FiveMain(10, 11, 12);
  const auto r10 = FiveMain(100, 110, 120, 130, 140);
  const InsertCase cases[] = {
      // 7.5 would rank behind the displaced 6: (5 + 6) x 0.5.
      {"r 200, averaged",
       r200,
       1500,
       {r200[0], {U, 1500, 5.5f}, r200[1], r200[2], r200[3], r200[4], kEnd}},
      {"below the best distance, kept",
       r100,
       500,
       {{U, 500, 5.0f}, r100[0], r100[1], r100[2], r100[3], r100[4], kEnd}},
      {"in front of the best",
       r200,
       990,
       {{U, 990, 4.95f}, r200[0], r200[1], r200[2], r200[3], r200[4], kEnd}},
      // Equal to the best's euclid: not in front of it; 5 is not above the displaced 6.
      {"equal euclid stays behind",
       r200,
       1000,
       {r200[0], {U, 1000, 5.0f}, r200[1], r200[2], r200[3], r200[4], kEnd}},
      {"above the best's euclid",
       r200,
       1001,
       {r200[0], {U, 1001, 5.005f}, r200[1], r200[2], r200[3], r200[4], kEnd}},
      {"lifted to 1", r10, 5, {{U, 5, 1.0f}, r10[0], r10[1], r10[2], r10[3], r10[4], kEnd}},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    MergeState state(1, 0);
    state.SetMain(c.main);
    state.PlaceUser(0, c.user);
    EXPECT_EQ(MergeUserDictionary(), 0);
    ExpectList(state.Main(), c.expected);
  }
}

TEST(MergeUserDictionary, TenRecordListShiftsOntoPositionTen) {
  MergeState state(1, 0);
  std::vector<Candidate> main;
  for (int k = 0; k < 10; ++k) main.push_back({M(k), 1000.0f * float(k + 1), 5.0f + float(k)});
  state.SetMain(main);
  state.PlaceUser(0, 1500);
  EXPECT_EQ(MergeUserDictionary(), 0);
  // The former terminator at 10 now holds the former position 9; 11 is not written.
  ExpectList(state.Main(), {main[0],
                            {UserCode(0), 1500, 5.5f},
                            main[1],
                            main[2],
                            main[3],
                            main[4],
                            main[5],
                            main[6],
                            main[7],
                            main[8],
                            main[9],
                            {kLeftoverId, kLeftoverValue, kLeftoverValue}});
}

TEST(MergeUserDictionary, BeatingNoScannedRecordMeansNoMerge) {
  {
    SCOPED_TRACE("nine scanned positions, the tenth record not looked at");
    MergeState state(1, 0);
    std::vector<Candidate> main;
    for (int k = 0; k < 9; ++k) main.push_back({M(k), 1000, 5.0f + float(k)});
    main.push_back({M(9), 9000, 20});
    state.SetMain(main);
    state.PlaceUser(0, 1100);  // below T = 1200 but not below any euclid up to position 8
    const auto before = Snapshot(state.Main());
    EXPECT_EQ(MergeUserDictionary(), 0);
    ExpectUnchanged(before, state.Main());
  }
  {
    // A list shorter than five takes its threshold from its last record:
    // T = 1.2 x 3000 = 3600, so 2500 goes in and 3500 finds the terminator.
    SCOPED_TRACE("three-record list");
    MergeState state(2, 0);
    const std::vector<Candidate> main = {{M(1), 1000, 5}, {M(2), 2000, 6}, {M(3), 3000, 20}};
    state.SetMain(main);
    state.PlaceUser(0, 3500);
    state.PlaceUser(1, 2500);
    EXPECT_EQ(MergeUserDictionary(), 0);
    ExpectList(state.Main(), {main[0],
                              main[1],
                              {UserCode(1), 2500, 12.5f},
                              main[2],
                              kEnd,
                              {kLeftoverId, kLeftoverValue, kLeftoverValue}});
  }
}

}  // namespace
