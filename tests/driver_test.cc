// The recognition driver: result slots with twin kana, distances and confidence
// flags on hand-built candidate lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "api/driver.h"
#include "api/state.h"
#include "mojird.h"

namespace mojird {
namespace {

constexpr uint16_t kA = 0x3042;       // あ, twin source
constexpr uint16_t kSmallA = 0x3041;  // ぁ, its twin
constexpr uint16_t kI = 0x3044;       // い
constexpr uint16_t kSmallI = 0x3043;  // ぃ
constexpr uint16_t kX = 'X', kY = 'Y', kZ = 'Z', kW = 'W';

struct Entry {
  uint16_t id;
  float distance;
};

// A candidate list in a buffer of the real size; records behind the terminator
// carry a marker id, so moves beyond position 9 would show.
std::vector<Candidate> MakeList(std::initializer_list<Entry> entries) {
  std::vector<Candidate> list(kClassCount, Candidate{0xBEEF, -1.0f, -1.0f});
  size_t p = 0;
  for (const Entry& e : entries) {
    list[p] = Candidate{e.id, 100.0f * float(p + 1), e.distance};
    ++p;
  }
  list[p].id = kListEnd;
  return list;
}

JapaneseCharResult FreshResult() {
  JapaneseCharResult r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

// Codes and distances of the result up to and including the terminator.
std::string Slots(const JapaneseCharResult& r) {
  std::string s;
  for (int k = 0; k < 10; ++k) {
    s += std::to_string(r.codes[k]) + ":" + std::to_string(r.distances[k]) + " ";
    if (r.codes[k] == kListEnd) break;
  }
  return s;
}

std::string Expect(std::initializer_list<std::pair<uint16_t, int>> slots) {
  std::string s;
  for (const auto& slot : slots) s += std::to_string(slot.first) + ":" + std::to_string(slot.second) + " ";
  return s + std::to_string(kListEnd) + ":" + std::to_string(kDistanceEnd) + " ";
}

// Runs with SecondSetEnabled as given and restores it.
void Report(std::vector<Candidate>* list, JapaneseCharResult* result, uint8_t secondSet = 0) {
  const uint8_t saved = Library.SecondSetEnabled;
  Library.SecondSetEnabled = secondSet;
  ReportCandidates(list->data(), result);
  Library.SecondSetEnabled = saved;
}

TEST(DriverTwins, TablesPairTheLookAlikes) {
  // A few pairs in each direction, including those that lead from the small form.
  const std::pair<uint16_t, uint16_t> pairs[] = {{0x3042, 0x3041}, {0x3078, 0x30D8}, {0x30C3, 0x30C4},
                                                 {0x30DA, 0x307A}, {0x30E7, 0x30E8}, {0x30EF, 0x30EE}};
  for (const auto& pair : pairs) {
    int found = -1;
    for (int t = 0; t < kTwinCount && found < 0; ++t)
      if (TwinSourceCodes[t] == pair.first) found = t;
    ASSERT_GE(found, 0) << pair.first;
    EXPECT_EQ(TwinTargetCodes[found], pair.second) << pair.first;
  }
  EXPECT_EQ(TwinSourceCodes[0], 0x3042);
  EXPECT_EQ(TwinTargetCodes[kTwinCount - 1], 0x30EE);
}

struct SlotCase {
  const char* name;
  std::vector<Entry> list;
  std::string expected;
};

TEST(DriverResultList, ReportsCandidatesWithTwinsBehindTheirSources) {
  const SlotCase cases[] = {
      {"twin takes the next distance when it is nearer",
       {{kA, 20.0f}, {kX, 25.0f}, {kY, 40.0f}},
       Expect({{kA, 20}, {kSmallA, 25}, {kX, 25}, {kY, 40}})},
      {"twin is at most 8 behind its source",
       {{kA, 20.0f}, {kX, 30.0f}, {kY, 40.0f}},
       Expect({{kA, 20}, {kSmallA, 28}, {kX, 30}, {kY, 40}})},
      {"source last: only the penalty and the cap count", {{kX, 5.0f}, {kA, 20.0f}},
       Expect({{kX, 5}, {kA, 20}, {kSmallA, 28}})},
      {"source last near the cap", {{kA, 250.0f}}, Expect({{kA, 250}, {kSmallA, 254}})},
      {"twin capped below a larger next distance", {{kA, 249.5f}, {kX, 300.0f}},
       Expect({{kA, 249}, {kSmallA, 254}, {kX, 254}})},
      {"two sources in a row",
       {{kA, 10.0f}, {kI, 12.0f}, {kX, 30.0f}},
       Expect({{kA, 10}, {kSmallA, 12}, {kI, 12}, {kSmallI, 20}, {kX, 30}})},
      {"a twin recognised directly is reported twice",
       {{kA, 10.0f}, {kSmallA, 11.0f}},
       Expect({{kA, 10}, {kSmallA, 11}, {kSmallA, 11}})},
      {"distances capped at 254 and truncated", {{kX, 7.9f}, {kY, 253.99f}, {kZ, 300.0f}},
       Expect({{kX, 7}, {kY, 253}, {kZ, 254}})},
      {"at most nine codes",
       {{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {'h', 12}, {'i', 13}, {'j', 14}},
       Expect({{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {'h', 12}, {'i', 13}})},
      {"eighth slot: twin in the ninth, the former ninth drops",
       {{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {kA, 12}, {kZ, 13}, {kW, 14}},
       Expect({{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {kA, 12}, {kSmallA, 13}})},
      {"ninth slot gets no twin",
       {{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {'h', 12}, {kA, 13}, {kW, 14}},
       Expect({{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {'h', 12}, {kA, 13}})},
      {"empty list", {}, Expect({})},
  };
  for (const SlotCase& c : cases) {
    std::vector<Candidate> list(kClassCount, Candidate{0xBEEF, -1.0f, -1.0f});
    for (size_t p = 0; p < c.list.size(); ++p) list[p] = Candidate{c.list[p].id, 1.0f, c.list[p].distance};
    list[c.list.size()].id = kListEnd;
    JapaneseCharResult result = FreshResult();
    Report(&list, &result);
    EXPECT_EQ(Slots(result), c.expected) << c.name;
  }
}

TEST(DriverResultList, InsertsTwinsIntoTheListItself) {
  std::vector<Candidate> list = MakeList({{kA, 20.0f}, {kX, 25.0f}, {kY, 40.0f}});
  JapaneseCharResult result = FreshResult();
  Report(&list, &result);
  const uint16_t ids[] = {kA, kSmallA, kX, kY, kListEnd};
  for (int p = 0; p < 5; ++p) EXPECT_EQ(list[p].id, ids[p]) << p;
  EXPECT_FLOAT_EQ(list[1].distance, 25.0f);
  EXPECT_FLOAT_EQ(list[2].distance, 25.0f);
  EXPECT_FLOAT_EQ(list[3].distance, 40.0f);
  // The moved records stay whole.
  EXPECT_FLOAT_EQ(list[2].euclid, 200.0f);
  EXPECT_FLOAT_EQ(list[3].euclid, 300.0f);
  EXPECT_EQ(list[5].id, 0xBEEF);
}

TEST(DriverResultList, TwinBehindTheEighthPushesTheNinthToPositionNine) {
  std::vector<Candidate> list = MakeList(
      {{'a', 5}, {'b', 6}, {'c', 7}, {'d', 8}, {'e', 9}, {'f', 10}, {'g', 11}, {kA, 12}, {kZ, 13}, {kW, 14}});
  JapaneseCharResult result = FreshResult();
  Report(&list, &result);
  EXPECT_EQ(list[8].id, kSmallA);
  EXPECT_EQ(list[9].id, kZ);        // the former ninth, overwriting W
  EXPECT_EQ(list[10].id, kListEnd);  // position 10 is not touched
}

TEST(DriverResultList, TwinTakesTheSourceEuclidOnlyWithTheSecondSet) {
  for (uint8_t secondSet : {0, 1}) {
    std::vector<Candidate> list = MakeList({{kA, 20.0f}, {kX, 25.0f}});
    JapaneseCharResult result = FreshResult();
    Report(&list, &result, secondSet);
    // Without the second set nothing reads the twin's euclid: it keeps the
    // left-over of the record it was made from.
    EXPECT_FLOAT_EQ(list[1].euclid, secondSet ? 100.0f : 200.0f) << int(secondSet);
  }
}

TEST(DriverResultList, LeavesFeaturesAndReservedBytesAlone) {
  std::vector<Candidate> list = MakeList({{kX, 10.0f}, {kY, 20.0f}});
  JapaneseCharResult result = FreshResult();
  const JapaneseCharResult before = result;
  Report(&list, &result);
  EXPECT_EQ(std::memcmp(result.reserved, before.reserved, sizeof result.reserved), 0);
  EXPECT_EQ(std::memcmp(result.features, before.features, sizeof result.features), 0);
  EXPECT_EQ(result.codes[3], before.codes[3]);  // behind the terminator
}

struct FlagCase {
  const char* name;
  std::vector<float> distances;  // the list, best first
  int32_t secondApart, fourthApart;
};

TEST(DriverConfidence, FlagsCompareWithTheSinglePrecisionRatios) {
  const float nan = std::nanf("");
  const FlagCase cases[] = {
      // 10.8f / 10 is just below the float 1.08 widened, though above the double 1.08.
      {"second 10.8 of 10", {10.0f, 10.8f, 11.0f, 20.0f}, 0, 1},
      {"second 10.81 of 10", {10.0f, 10.81f, 11.0f, 20.0f}, 1, 1},
      // 14 / 10 is above the float 1.4 widened, though not above the double 1.4.
      {"fourth 14 of 10", {10.0f, 10.0f, 10.0f, 14.0f}, 0, 1},
      {"fourth 13.99 of 10", {10.0f, 10.0f, 10.0f, 13.99f}, 0, 0},
      {"best 0 divides by 1", {0.0f, 1.0f, 1.0f, 1.5f}, 0, 1},
      {"best 0, second above 1.08", {0.0f, 1.1f, 1.1f, 1.3f}, 1, 0},
      {"negative best divides by 1", {-3.0f, 1.1f, 1.1f, 1.3f}, 1, 0},
      {"not a number gives 0", {10.0f, nan, nan, nan}, 0, 0},
      {"not-a-number best divides by 1", {nan, 2.0f, 2.0f, 2.0f}, 1, 1},
      // Behind the terminator there is no candidate: the best stands apart.
      {"one candidate", {10.0f}, 1, 1},
      {"three candidates", {10.0f, 10.5f, 30.0f}, 0, 1},
      {"no candidate", {}, 0, 0},
  };
  for (const FlagCase& c : cases) {
    std::vector<Candidate> list(kClassCount, Candidate{0xBEEF, 0.0f, 0.0f});
    for (size_t p = 0; p < c.distances.size(); ++p) list[p] = Candidate{uint16_t('a' + p), 1.0f, c.distances[p]};
    list[c.distances.size()].id = kListEnd;
    JapaneseCharResult result = FreshResult();
    Report(&list, &result);
    EXPECT_EQ(result.secondApart, c.secondApart) << c.name;
    EXPECT_EQ(result.fourthApart, c.fourthApart) << c.name;
  }
}

TEST(DriverConfidence, FlagsReadTheListAfterTheTwinInsertion) {
  // Before the insertion the second is X (1.18) and the fourth Z (1.82), both
  // apart; after it they are ぁ at 118 (1.07) and Y (1.36).
  std::vector<Candidate> list = MakeList({{kA, 110.0f}, {kX, 130.0f}, {kY, 150.0f}, {kZ, 200.0f}});
  JapaneseCharResult result = FreshResult();
  Report(&list, &result);
  EXPECT_EQ(result.secondApart, 0);
  EXPECT_EQ(result.fourthApart, 0);
}

}  // namespace
}  // namespace mojird
