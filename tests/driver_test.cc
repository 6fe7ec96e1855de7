// The recognition driver: result slots with twin kana, distances and confidence
// flags on hand-built candidate lists, then whole requests through the export on
// a state whose zero projection lets each class's distance be dialled in.
#include "api/driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "api/state.h"
#include "mojird.h"
#include "support/glyphs.h"
#include "support/memory_limit.h"
#include "support/recognition_state.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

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
  for (const auto& slot : slots)
    s += std::to_string(slot.first) + ":" + std::to_string(slot.second) + " ";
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
  const std::pair<uint16_t, uint16_t> pairs[] = {{0x3042, 0x3041}, {0x3078, 0x30D8},
                                                 {0x30C3, 0x30C4}, {0x30DA, 0x307A},
                                                 {0x30E7, 0x30E8}, {0x30EF, 0x30EE}};
  for (const auto& pair : pairs) {
    int found = -1;
    for (int t = 0; t < kTwinCount && found < 0; ++t)
      if (TwinSourceCodes[t] == pair.first) found = t;
    ASSERT_GE(found, 0) << pair.first;
    EXPECT_EQ(TwinTargetCodes[found], pair.second) << pair.first;
  }
  EXPECT_EQ(TwinSourceCodes[0], 0x3042);
  EXPECT_EQ(TwinTargetCodes[kTwinCount - 1], 0x30EE);
  // The search leaves early for codes outside the first and last source.
  for (int t = 1; t < kTwinCount; ++t)
    EXPECT_LT(TwinSourceCodes[t - 1], TwinSourceCodes[t]) << "twin source " << t;
}

struct SlotCase {
  const char* name;
  std::vector<Entry> list;
  std::string expected;
};

TEST(DriverResultList, ReportsCandidatesWithTwinsBehindTheirSources) {
  const float nan = std::nanf("");
  const SlotCase cases[] = {
      {"twin takes the next distance when it is nearer",
       {{kA, 20.0f}, {kX, 25.0f}, {kY, 40.0f}},
       Expect({{kA, 20}, {kSmallA, 25}, {kX, 25}, {kY, 40}})},
      {"twin is at most 8 behind its source",
       {{kA, 20.0f}, {kX, 30.0f}, {kY, 40.0f}},
       Expect({{kA, 20}, {kSmallA, 28}, {kX, 30}, {kY, 40}})},
      {"source last: only the penalty and the cap count",
       {{kX, 5.0f}, {kA, 20.0f}},
       Expect({{kX, 5}, {kA, 20}, {kSmallA, 28}})},
      {"source last near the cap", {{kA, 250.0f}}, Expect({{kA, 250}, {kSmallA, 254}})},
      {"twin capped below a larger next distance",
       {{kA, 249.5f}, {kX, 300.0f}},
       Expect({{kA, 249}, {kSmallA, 254}, {kX, 254}})},
      {"two sources in a row",
       {{kA, 10.0f}, {kI, 12.0f}, {kX, 30.0f}},
       Expect({{kA, 10}, {kSmallA, 12}, {kI, 12}, {kSmallI, 20}, {kX, 30}})},
      {"the last source gets its twin; codes just outside the sources get none",
       {{0x30EF, 10.0f}, {0x30F0, 12.0f}, {kSmallA, 14.0f}, {0x3040, 15.0f}},
       Expect({{0x30EF, 10}, {0x30EE, 12}, {0x30F0, 12}, {kSmallA, 14}, {0x3040, 15}})},
      {"a twin recognised directly is reported twice",
       {{kA, 10.0f}, {kSmallA, 11.0f}},
       Expect({{kA, 10}, {kSmallA, 11}, {kSmallA, 11}})},
      {"distances capped at 254 and truncated",
       {{kX, 7.9f}, {kY, 253.99f}, {kZ, 300.0f}},
       Expect({{kX, 7}, {kY, 253}, {kZ, 254}})},
      {"at most nine codes",
       {{'a', 5},
        {'b', 6},
        {'c', 7},
        {'d', 8},
        {'e', 9},
        {'f', 10},
        {'g', 11},
        {'h', 12},
        {'i', 13},
        {'j', 14}},
       Expect({{'a', 5},
               {'b', 6},
               {'c', 7},
               {'d', 8},
               {'e', 9},
               {'f', 10},
               {'g', 11},
               {'h', 12},
               {'i', 13}})},
      {"eighth slot: twin in the ninth, the former ninth drops",
       {{'a', 5},
        {'b', 6},
        {'c', 7},
        {'d', 8},
        {'e', 9},
        {'f', 10},
        {'g', 11},
        {kA, 12},
        {kZ, 13},
        {kW, 14}},
       Expect({{'a', 5},
               {'b', 6},
               {'c', 7},
               {'d', 8},
               {'e', 9},
               {'f', 10},
               {'g', 11},
               {kA, 12},
               {kSmallA, 13}})},
      {"ninth slot gets no twin",
       {{'a', 5},
        {'b', 6},
        {'c', 7},
        {'d', 8},
        {'e', 9},
        {'f', 10},
        {'g', 11},
        {'h', 12},
        {kA, 13},
        {kW, 14}},
       Expect({{'a', 5},
               {'b', 6},
               {'c', 7},
               {'d', 8},
               {'e', 9},
               {'f', 10},
               {'g', 11},
               {'h', 12},
               {kA, 13}})},
      {"a distance that is not a number reports the largest",
       {{kX, 3.0f}, {kY, nan}, {kZ, 9.0f}},
       Expect({{kX, 3}, {kY, 254}, {kZ, 9}})},
      {"so does a twin behind a source that is not a number",
       {{kA, nan}, {kX, 30.0f}},
       Expect({{kA, 254}, {kSmallA, 254}, {kX, 30}})},
      {"empty list", {}, Expect({})},
  };
  for (const SlotCase& c : cases) {
    std::vector<Candidate> list(kClassCount, Candidate{0xBEEF, -1.0f, -1.0f});
    for (size_t p = 0; p < c.list.size(); ++p)
      list[p] = Candidate{c.list[p].id, 1.0f, c.list[p].distance};
    list[c.list.size()].id = kListEnd;
    JapaneseCharResult result = FreshResult();
    Report(&list, &result);
    EXPECT_EQ(Slots(result), c.expected) << c.name;
  }
}

TEST(DriverResultList, ReportedDistanceTruncatesAndCaps) {
  // One conversion for the result slots and the second-set merge.
  const struct {
    double distance;
    int16_t reported;
  } cases[] = {
      {0.0, 0},
      {0.99, 0},
      {7.9, 7},
      {253.999, 253},
      {254.0, 254},
      {254.5, 254},
      {1e12, 254},
      {HUGE_VAL, 254},
      {-0.5, 0},
      {-1.5, -1},
      {double(std::nanf("")), 254},
      {-double(std::nanf("")), 254},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportedDistance(c.distance), c.reported) << c.distance;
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
  std::vector<Candidate> list = MakeList({{'a', 5},
                                          {'b', 6},
                                          {'c', 7},
                                          {'d', 8},
                                          {'e', 9},
                                          {'f', 10},
                                          {'g', 11},
                                          {kA, 12},
                                          {kZ, 13},
                                          {kW, 14}});
  JapaneseCharResult result = FreshResult();
  Report(&list, &result);
  EXPECT_EQ(list[8].id, kSmallA);
  EXPECT_EQ(list[9].id, kZ);         // the former ninth, overwriting W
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
    for (size_t p = 0; p < c.distances.size(); ++p)
      list[p] = Candidate{uint16_t('a' + p), 1.0f, c.distances[p]};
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

// Whole requests through RecogJapaneseChar.

constexpr uint16_t kSpace = 0x0020;

class DriverRequest : public ::testing::Test {
 protected:
  std::unique_ptr<mojird_test::RecognitionState> state =
      std::make_unique<mojird_test::RecognitionState>();
  glyphs::BitImage cross = glyphs::Cross();
  JapaneseCharResult result = FreshResult();
  const JapaneseCharResult untouched = FreshResult();

  // A fresh state; the old one must put the library back before the new one saves it.
  void Reset(bool secondSet) {
    state.reset();
    state = std::make_unique<mojird_test::RecognitionState>(secondSet);
  }
  // The twin example of the driver's documentation, padded to a full list.
  void TwinExample(float x) {
    state->Near(10, kA, 20.0f);
    state->Near(11, kX, x);
    state->Near(12, kY, 40.0f);
    state->Fillers(7, 100.0f);
  }
  int32_t Recognise(const JapaneseCharImage& request) {
    return RecogJapaneseChar(&request, &result);
  }
  bool Untouched() const { return std::memcmp(&result, &untouched, sizeof result) == 0; }
};

TEST_F(DriverRequest, RejectsInvalidRequestsAndLeavesTheResult) {
  struct Case {
    const char* name;
    void (*change)(JapaneseCharImage*);
  };
  const Case cases[] = {
      {"mode 5", [](JapaneseCharImage* r) { r->mode = 5; }},
      {"mode 0", [](JapaneseCharImage* r) { r->mode = 0; }},
      {"flags 0x02", [](JapaneseCharImage* r) { r->flags = 0x02; }},
      {"flags 0x03", [](JapaneseCharImage* r) { r->flags = 0x03; }},
      {"flags 0x06", [](JapaneseCharImage* r) { r->flags = 0x06; }},
      {"flags 0xFE", [](JapaneseCharImage* r) { r->flags = 0xFE; }},
      {"no rows", [](JapaneseCharImage* r) { r->rows = nullptr; }},
      {"negative extent", [](JapaneseCharImage* r) { r->extent2 = -2; }},
      {"side beyond 16 bits", [](JapaneseCharImage* r) { r->extent1 = 65535; }},
      {"largest extent", [](JapaneseCharImage* r) { r->extent1 = INT32_MAX; }},
      {"top above the image", [](JapaneseCharImage* r) { r->top = -1; }},
      {"left of the image", [](JapaneseCharImage* r) { r->left = -1; }},
      {"bottom beyond the larger extent", [](JapaneseCharImage* r) { r->bottom = 41; }},
      {"right beyond the larger extent", [](JapaneseCharImage* r) { r->right = 41; }},
      {"box wider than the larger extent",
       [](JapaneseCharImage* r) { r->extent1 = r->extent2 = 30; }},
  };
  for (const Case& c : cases) {
    JapaneseCharImage request = cross.Request();
    c.change(&request);
    EXPECT_EQ(Recognise(request), MOJIRD_STATUS_INVALID) << c.name;
    EXPECT_TRUE(Untouched()) << c.name;
  }
  const JapaneseCharImage request = cross.Request();
  EXPECT_EQ(RecogJapaneseChar(nullptr, &result), MOJIRD_STATUS_INVALID);
  EXPECT_EQ(RecogJapaneseChar(&request, nullptr), MOJIRD_STATUS_INVALID);
  EXPECT_TRUE(Untouched());
}

TEST_F(DriverRequest, RejectsRequestsWhileNotLoaded) {
  TwinExample(25.0f);
  Library.CandidateBuffer = nullptr;  // the state puts it back
  EXPECT_EQ(Recognise(cross.Request()), MOJIRD_STATUS_INVALID);
  EXPECT_TRUE(Untouched());
}

TEST_F(DriverRequest, AcceptsFlagsWhoseLowBitsAreZeroOrOne) {
  TwinExample(25.0f);
  for (uint8_t flags : {0x00, 0x01, 0x04, 0xFD}) {
    result = FreshResult();
    EXPECT_EQ(Recognise(cross.Request(MOJIRD_MODE_BASE, flags)), MOJIRD_STATUS_OK) << int(flags);
    EXPECT_EQ(Library.RequestFlags, flags);
    EXPECT_EQ(result.codes[0], kA) << int(flags);
  }
}

TEST_F(DriverRequest, BitmapSideIsTheLargerExtentPlusOneInSixteenBits) {
  TwinExample(25.0f);
  JapaneseCharImage request = cross.Request();
  request.extent1 = 65534;  // the largest side that fits
  ASSERT_EQ(Recognise(request), MOJIRD_STATUS_OK);
  EXPECT_EQ(Library.BitmapSide, 65535);
  EXPECT_EQ(result.codes[0], kA);

  // Extents of -1 give side 0, held as 1; only an empty box fits such an image.
  request = cross.Request();
  request.extent1 = request.extent2 = -1;
  request.right = request.left;
  ASSERT_EQ(Recognise(request), MOJIRD_STATUS_OK);
  EXPECT_EQ(Library.BitmapSide, 1);
  EXPECT_EQ(Slots(result), Expect({{kSpace, 254}}));
}

TEST_F(DriverRequest, BitmapAllocationFailureLeavesTheResult) {
#ifdef MOJIRD_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "no address-space limit here (Windows, or a sanitizer's own mappings)";
#else
  TwinExample(25.0f);
  JapaneseCharImage request = cross.Request();
  request.extent1 = 65534;  // a bitmap of 512 MiB
  // In a child process whose address space is limited to what it uses now plus
  // 64 MiB: exits with 0 when the request failed with 4 and left the result.
  EXPECT_EXIT(
      {
        if (!mojird_test::LimitAddressSpace(64 << 20)) _exit(2);
        const int32_t status = Recognise(request);
        _exit(status == MOJIRD_STATUS_NO_MEMORY && Untouched() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(DriverRequest, TwinExampleThroughThePipeline) {
  for (float x : {25.0f, 30.0f}) {
    Reset(false);
    TwinExample(x);
    result = FreshResult();
    ASSERT_EQ(Recognise(cross.Request()), MOJIRD_STATUS_OK);
    const int twin = x == 25.0f ? 25 : 28;
    // Nine codes at most: the twin pushes the fifth filler out.
    EXPECT_EQ(Slots(result), Expect({{kA, 20},
                                     {kSmallA, twin},
                                     {kX, int(x)},
                                     {kY, 40},
                                     {'a', 100},
                                     {'b', 101},
                                     {'c', 102},
                                     {'d', 103},
                                     {'e', 104}}))
        << x;
    EXPECT_EQ(result.secondApart, 1);                   // 25 / 20 and 28 / 20
    EXPECT_EQ(result.fourthApart, 1);                   // Y at 40
    for (int16_t f : result.features) EXPECT_EQ(f, 0);  // zero projection
    EXPECT_EQ(std::memcmp(result.reserved, untouched.reserved, sizeof result.reserved), 0);
  }
}

TEST_F(DriverRequest, CapsAndTruncatesDistances) {
  state->Near(10, kX, 7.9f);
  state->Near(11, kY, 300.0f);
  state->Fillers(3, 100.0f);
  ASSERT_EQ(Recognise(cross.Request()), MOJIRD_STATUS_OK);
  EXPECT_EQ(Slots(result), Expect({{kX, 7}, {'a', 100}, {'b', 101}, {'c', 102}, {kY, 254}}));
}

TEST_F(DriverRequest, EmptyResultWhenThereIsNothingToRecognise) {
  glyphs::BitImage blank(40, 40);
  struct Case {
    const char* name;
    const glyphs::BitImage* image;
    int32_t top, bottom, left, right;
  };
  const Case cases[] = {
      {"no ink", &blank, 0, 40, 0, 40},
      {"one pixel wide", &cross, 0, 40, 20, 21},
      {"one pixel high", &cross, 14, 15, 0, 40},
      {"right not beyond left", &cross, 0, 40, 20, 20},
      {"right before left", &cross, 0, 40, 30, 10},
      {"bottom not beyond top", &cross, 10, 10, 0, 40},
      // An empty box is not examined further, wherever it lies.
      {"empty box outside the image", &cross, -50, -60, 0, 40},
  };
  for (bool secondSet : {false, true}) {
    Reset(secondSet);
    TwinExample(25.0f);
    state->NearSecondClass(5, kZ, 8);  // would take the first slot if the second set ran
    for (const Case& c : cases) {
      result = FreshResult();
      JapaneseCharImage request =
          c.image->Request(secondSet ? MOJIRD_MODE_SECOND_SET : MOJIRD_MODE_BASE);
      request.top = c.top;
      request.bottom = c.bottom;
      request.left = c.left;
      request.right = c.right;
      ASSERT_EQ(Recognise(request), MOJIRD_STATUS_OK) << c.name;
      EXPECT_EQ(Slots(result), Expect({{kSpace, 254}})) << c.name;
      EXPECT_EQ(result.fourthApart, 0) << c.name;
      EXPECT_EQ(result.secondApart, 0) << c.name;
      // Features and the slots behind the terminator keep what they held.
      EXPECT_EQ(std::memcmp(result.features, untouched.features, sizeof result.features), 0)
          << c.name;
      EXPECT_EQ(std::memcmp(&result.codes[2], &untouched.codes[2], 8 * sizeof(uint16_t)), 0)
          << c.name;
      EXPECT_EQ(std::memcmp(&result.distances[2], &untouched.distances[2], 8 * sizeof(int16_t)), 0)
          << c.name;
    }
  }
}

TEST_F(DriverRequest, SecondSetFollowsTheLoadNotTheRequest) {
  // r = 100 / 20 = 5; the second-set class at 64 counts 89.6, below the best's
  // euclid 100, so it takes slot 0 with 89.6 / 5 = 17.92, reported 17.
  const std::string merged = Expect({{kZ, 17},
                                     {kA, 20},
                                     {kSmallA, 25},
                                     {kX, 25},
                                     {kY, 40},
                                     {'a', 100},
                                     {'b', 101},
                                     {'c', 102},
                                     {'d', 103}});
  const std::string base = Expect({{kA, 20},
                                   {kSmallA, 25},
                                   {kX, 25},
                                   {kY, 40},
                                   {'a', 100},
                                   {'b', 101},
                                   {'c', 102},
                                   {'d', 103},
                                   {'e', 104}});
  for (bool secondSet : {false, true}) {
    Reset(secondSet);
    TwinExample(25.0f);
    state->NearSecondClass(5, kZ, 8);
    for (int32_t mode : {MOJIRD_MODE_BASE, MOJIRD_MODE_SECOND_SET}) {
      result = FreshResult();
      ASSERT_EQ(Recognise(cross.Request(mode)), MOJIRD_STATUS_OK);
      EXPECT_EQ(Slots(result), secondSet ? merged : base)
          << "load " << secondSet << " request " << mode;
      // The flags are the base result's: ぁ at 25 and Y at 40 against 20.
      EXPECT_EQ(result.secondApart, 1);
      EXPECT_EQ(result.fourthApart, 1);
    }
  }
}

TEST_F(DriverRequest, UserClassesCompeteBeforeTheResultIsWritten) {
  // The user class あ at 81 beats the best's euclid 100 and goes first with
  // 81 / (100 / 20) = 16.2; its twin follows it like any other.
  state->Near(10, kX, 20.0f);
  state->Near(11, kY, 30.0f);
  state->Fillers(8, 100.0f);
  state->AddUserClass(kA, 9);
  state->AddUserClass(kW, 20);  // 400: beyond 1.2 x the fifth euclid
  ASSERT_EQ(Recognise(cross.Request()), MOJIRD_STATUS_OK);
  EXPECT_EQ(Slots(result), Expect({{kA, 16},
                                   {kSmallA, 20},
                                   {kX, 20},
                                   {kY, 30},
                                   {'a', 100},
                                   {'b', 101},
                                   {'c', 102},
                                   {'d', 103},
                                   {'e', 104}}));
  EXPECT_EQ(result.secondApart, 1);  // 20 / 16.2
}

// A projection that is zero in the first 20 dimensions (the search is the same)
// and grows with the dimension elsewhere, in both signs, so the projected values
// include negative fractions and magnitudes beyond 16 bits.
void SlopedProjection(mojird_test::RecognitionState* state) {
  for (int i = 20; i < kProjectedDimCount; ++i)
    for (int j = 0; j < kFeatureCount; ++j)
      state->Projection(i)[j] = float(i - 57) * 0.73f + 0.01f * float(j % 7);
}

TEST_F(DriverRequest, FeaturesAreTheProjectionTruncatedToSixteenBits) {
  TwinExample(25.0f);
  SlopedProjection(state.get());
  ASSERT_EQ(Recognise(cross.Request()), MOJIRD_STATUS_OK);
  bool negativeFraction = false, beyond16Bits = false;
  for (int j = 0; j < kProjectedDimCount; ++j) {
    const double p = Library.ProjectedVector[j];
    negativeFraction |= p < 0 && p != std::floor(p);
    beyond16Bits |= std::fabs(p) > 65536.0;
    const long long whole = static_cast<long long>(std::trunc(p));
    EXPECT_EQ(uint16_t(result.features[j]), uint16_t(whole & 0xFFFF)) << j << " " << p;
  }
  EXPECT_TRUE(negativeFraction);
  EXPECT_TRUE(beyond16Bits);
}

TEST_F(DriverRequest, BoxIsCopiedFromAnywhereInTheImage) {
  TwinExample(25.0f);
  SlopedProjection(state.get());
  ASSERT_EQ(Recognise(cross.Request()), MOJIRD_STATUS_OK);
  const JapaneseCharResult alone = result;

  // The same cross at (29, 17) of a larger image, with ink all around the box.
  glyphs::BitImage canvas(101, 80);
  canvas.Fill(0, 0, 101, 17);
  canvas.Fill(0, 57, 101, 80);
  canvas.Fill(0, 0, 29, 80);
  canvas.Fill(69, 0, 101, 80);
  for (int y = 0; y < cross.height; ++y)
    for (int x = 0; x < cross.width; ++x)
      if (cross.rows[y][x / 8] & (0x80 >> (x % 8))) canvas.Set(29 + x, 17 + y);
  JapaneseCharImage request = canvas.Request();
  request.top = 17;
  request.bottom = 57;
  request.left = 29;
  request.right = 69;
  result = FreshResult();
  ASSERT_EQ(Recognise(request), MOJIRD_STATUS_OK);
  EXPECT_EQ(Library.BitmapSide, 102);
  EXPECT_EQ(Library.RequestShapeClass, 0);
  EXPECT_EQ(std::memcmp(result.features, alone.features, sizeof result.features), 0);
  EXPECT_EQ(Slots(result), Slots(alone));
}

}  // namespace
}  // namespace mojird
