// Second class set re-ranking: two-stage search for the nearest second-set
// classes and their merge with the main list into the result slots.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "classify/merge.h"
#include "support/merge_state.h"

namespace {

using mojird::Candidate;
using mojird::kDistanceEnd;
using mojird::kListEnd;
using mojird::MergeSecondClassSet;
using mojird_test::MergeState;
using mojird_test::SecondCode;

uint16_t M(int k) { return uint16_t(0x5000 + k); }

// The worked examples' main list: r = 200 and T2 = 1.1 x 5000 = 5500.
const std::vector<Candidate> kSevenMain = {{M(1), 1000, 5},  {M(2), 2000, 6},  {M(3), 3000, 7},
                                           {M(4), 4000, 20}, {M(5), 5000, 30}, {M(6), 6000, 300},
                                           {M(7), 7000, 40}};

JapaneseCharResult FilledResult() {
  JapaneseCharResult result;
  std::memset(&result, 0x5A, sizeof result);
  for (int k = 0; k < 10; ++k) {
    result.codes[k] = uint16_t(0xA000 + k);
    result.distances[k] = int16_t(100 + k);
  }
  return result;
}

struct Placement {
  int cls;
  int64_t first20;  // squared distance over dimensions 0..19
  int64_t rest;     // over dimensions 20..95
};

using Slot = std::pair<uint16_t, int16_t>;
const Slot kEnd = {kListEnd, kDistanceEnd};

struct MergeCase {
  const char* name;
  std::vector<Candidate> main;
  int classes;
  std::vector<Placement> placed;
  std::vector<Slot> expected;  // up to and including the terminator; empty: result unchanged
};

TEST(MergeSecondClassSet, MergesIntoTheResultSlots) {
  const uint16_t X = SecondCode(3), Y = SecondCode(5);
  const std::vector<Candidate> fiveMain = {
      {M(1), 1000, 5}, {M(2), 2000, 6}, {M(3), 3000, 7}, {M(4), 4000, 20}, {M(5), 5000, 300}};
  // Penalised distance 1400 equals the second record's euclid.
  const std::vector<Candidate> tieMain = {
      {M(1), 1000, 5}, {M(2), 1400, 6}, {M(3), 3000, 7}, {M(4), 4000, 20}, {M(5), 5000, 30}};
  // r = 10: 2800 / 10 = 280 is capped to 254 first, so it does not exceed the displaced 260.
  const std::vector<Candidate> capMain = {{M(1), 1000, 100},
                                          {M(2), 3000, 260},
                                          {M(3), 4000, 270},
                                          {M(4), 4500, 280},
                                          {M(5), 5000, 290}};
  // r = 1e-6: the quotient 2.8e9 lies beyond the integer range.
  const std::vector<Candidate> hugeMain = {{M(1), 1, 1e6f},
                                           {M(2), 3000, 1e6f},
                                           {M(3), 4000, 1e6f},
                                           {M(4), 4500, 1e6f},
                                           {M(5), 5000, 1e6f}};
  // Nine scanned records all at euclid 1000 (T2 = 1100) and a tenth never reached.
  std::vector<Candidate> nineMain;
  for (int k = 0; k < 9; ++k) nineMain.push_back({M(k), 1000, k == 5 ? 300.5f : 5.9f + float(k)});
  nineMain.push_back({M(9), 9000, 50});
  const auto& m = kSevenMain;

  // clang-format off
  const MergeCase cases[] = {
      {"nothing below 5500", m, 8, {{3, 500, 5000}, {5, 1000, 5000}}, {}},
      // The nearest in all dimensions is only seventh in the first stage.
      {"only six are completed", m, 8,
       {{0, 10, 100000}, {1, 20, 100000}, {2, 30, 100000}, {3, 40, 100000}, {4, 50, 100000},
        {5, 60, 100000}, {6, 70, 0}},
       {}},
      // 1680 / 200 = 8 exceeds the displaced 6: (5 + 6) / 2.
      {"X at 1200", m, 8, {{3, 200, 1000}},
       {{M(1), 5}, {X, 5}, {M(2), 6}, {M(3), 7}, {M(4), 20}, {M(5), 30}, {M(6), 254}, {M(7), 40},
        kEnd}},
      {"X at 700, a single class", m, 1, {{0, 700, 0}},
       {{SecondCode(0), 4}, {M(1), 5}, {M(2), 6}, {M(3), 7}, {M(4), 20}, {M(5), 30}, {M(6), 254},
        {M(7), 40}, kEnd}},
      {"X and Y at 3000 and 3200", fiveMain, 8, {{5, 1200, 2000}, {3, 1000, 2000}},
       {{M(1), 5}, {M(2), 6}, {M(3), 7}, {M(4), 20}, {X, 21}, {Y, 22}, {M(5), 254}, kEnd}},
      {"equal to the euclid takes no slot", tieMain, 8, {{3, 400, 600}},
       {{M(1), 5}, {M(2), 6}, {X, 7}, {M(3), 7}, {M(4), 20}, {M(5), 30}, kEnd}},
      {"capped before the comparison", capMain, 8, {{3, 0, 2000}},
       {{M(1), 100}, {X, 254}, {M(2), 254}, {M(3), 254}, {M(4), 254}, {M(5), 254}, kEnd}},
      {"capped however large", hugeMain, 8, {{3, 1000, 1000}},
       {{M(1), 254}, {X, 254}, {M(2), 254}, {M(3), 254}, {M(4), 254}, {M(5), 254}, kEnd}},
      // Ranked by all dimensions although the first stage orders them the other way;
      // the sixth (840) is not merged.
      {"at most five, nearest first", m, 8,
       {{0, 90, 10}, {1, 80, 120}, {2, 70, 230}, {3, 60, 340}, {4, 50, 450}, {5, 40, 560}},
       {{SecondCode(0), 0}, {SecondCode(1), 1}, {SecondCode(2), 2}, {SecondCode(3), 2},
        {SecondCode(4), 3}, {M(1), 5}, {M(2), 6}, {M(3), 7}, {M(4), 20}, kEnd}},
      {"beats no record of a long list", nineMain, 8, {{3, 50, 1000}},
       {{M(0), 5}, {M(1), 6}, {M(2), 7}, {M(3), 8}, {M(4), 9}, {M(5), 254}, {M(6), 11},
        {M(7), 12}, {M(8), 13}, kEnd}},
  };
  // clang-format on
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    MergeState state(0, c.classes);
    state.SetMain(c.main);
    for (const Placement& p : c.placed) state.PlaceSecond(p.cls, p.first20, p.rest);
    const auto mainBefore = std::vector<Candidate>(state.Main(), state.Main() + 16);
    const JapaneseCharResult before = FilledResult();
    JapaneseCharResult result = before;
    EXPECT_EQ(MergeSecondClassSet(&result), 0);

    EXPECT_EQ(std::memcmp(mainBefore.data(), state.Main(), mainBefore.size() * sizeof(Candidate)),
              0)
        << "the main list is only read";
    // Everything in front of the slots is left alone.
    EXPECT_EQ(std::memcmp(&result, &before, offsetof(JapaneseCharResult, codes)), 0);
    std::vector<Slot> slots;
    for (size_t k = 0; k < c.expected.size(); ++k)
      slots.push_back({result.codes[k], result.distances[k]});
    EXPECT_EQ(slots, c.expected);
    for (size_t k = c.expected.empty() ? 0 : c.expected.size(); k < 10; ++k) {
      EXPECT_EQ(result.codes[k], before.codes[k]) << "slot " << k;
      EXPECT_EQ(result.distances[k], before.distances[k]) << "slot " << k;
    }
  }
}

}  // namespace
