// Trimming to the ink, shape classes and the one-pass stroke smoothing.
#include "norm/trim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "api/state.h"
#include "support/char_bitmap.h"
#include "support/regions.h"

namespace {

using mojird::CharRegion;
using mojird::SmoothCharStrokes;
using mojird::TrimCharRegion;
using mojird_test::BitmapFromRows;
using mojird_test::FillTestRect;
using mojird_test::MakeTestBitmap;
using mojird_test::RowsOf;
using mojird_test::SetTestPixel;
using mojird_test::TestBitmap;
using mojird_test::TestPixel;

// Checks TrimCharRegion and SmoothCharStrokes on small bitmaps, with expected results written out
// by hand or computed by a second implementation. The trimming tests ink a few pixels or a
// rectangle and compare the returned shape and the output region. The smoothing tests first run
// drawn before and after pictures, then every 21-pixel neighbourhood against ReferencePass, which
// applies ReferenceDecision pixel by pixel to a Grid. Both smoothing implementations work in
// place, so a pixel's result depends on the pixels decided before it.
struct Point {
  int x, y;
};

// Region edges are inclusive, in the order left, top, right, bottom, so {3, 4, 3, 4} is a single
// pixel. The shape is -1 for a region that is only one column or one row to begin with, 0 for
// neither wide nor tall, 1 for wide and 2 for tall.
struct TrimCase {
  const char* name;
  std::vector<Point> ink;
  CharRegion in;
  CharRegion out;
  int32_t shape;
};

TEST(TrimCharRegion, TrimsToTheInkInsideTheRegion) {
  const TrimCase cases[] = {
      {"one column is degenerate though inked", {{2, 3}}, {2, 0, 2, 7}, {2, 0, 2, 7}, -1},
      {"one row is degenerate though inked", {{3, 4}}, {0, 4, 7, 4}, {0, 4, 7, 4}, -1},
      {"no ink collapses to the bottom-right pixel", {}, {1, 2, 6, 5}, {6, 5, 6, 5}, 1},
      {"single pixel is itself and wide", {{3, 4}}, {0, 0, 7, 7}, {3, 4, 3, 4}, 1},
      {"ink only in the last column", {{7, 3}}, {0, 0, 7, 7}, {7, 3, 7, 3}, 1},
      {"ink only in the last row", {{2, 7}}, {0, 0, 7, 7}, {2, 7, 2, 7}, 1},
      {"ink only in the first column and row", {{0, 0}}, {0, 0, 7, 7}, {0, 0, 0, 0}, 1},
      {"ink outside the region is ignored",
       {{3, 3}, {4, 4}, {0, 0}, {0, 2}, {6, 5}, {5, 0}},
       {2, 2, 5, 5},
       {3, 3, 4, 4},
       0},
      {"diagonal extremes", {{1, 6}, {6, 1}}, {0, 0, 7, 7}, {1, 1, 6, 6}, 0},
  };
  for (const TrimCase& c : cases) {
    TestBitmap bitmap = MakeTestBitmap(8);
    for (const Point& p : c.ink) SetTestPixel(bitmap, p.x, p.y, true);
    const std::vector<uint8_t> before = bitmap.bits;
    // Starts from values no case expects, so the output must be written on each path, including
    // the degenerate one that returns -1 and hands the region back as it came.
    CharRegion out{-9, -9, -9, -9};
    EXPECT_EQ(TrimCharRegion(bitmap.bits.data(), &c.in, &out), c.shape) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(bitmap.bits, before) << c.name << ": trimming changed the bitmap";
  }
}

TEST(TrimCharRegion, ClassifiesTheTrimmedShape) {
  // Wide compares w with 3 (h - 1); tall compares 4 w with h.
  const struct {
    // The pairs sit on either side of each limit. With h = 10 the wide limit is 3 x 9 = 27, so 27
    // is still 0 and 28 is wide. With w = 2 the tall limit is 4 x 2 = 8, so 8 is still 0 and 9 is
    // tall. A single pixel is wide because 1 is above 3 x 0.
    int w, h;
    int32_t shape;
  } cases[] = {
      {1, 1, 1}, {1, 4, 0}, {1, 5, 2}, {3, 2, 0},   {4, 2, 1},   {5, 1, 1},
      {2, 8, 0}, {2, 9, 2}, {7, 3, 1}, {27, 10, 0}, {28, 10, 1}, {6, 6, 0},
  };
  for (const auto& c : cases) {
    TestBitmap bitmap = MakeTestBitmap(32);
    // The corners are inclusive: columns 1 to w and rows 2 to h + 1 give exactly w by h pixels.
    // Starting away from the origin makes the trim move all four edges of the 32 x 32 region.
    FillTestRect(bitmap, 1, 2, c.w, c.h + 1);
    const CharRegion in{0, 0, 31, 31};
    CharRegion out;
    EXPECT_EQ(TrimCharRegion(bitmap.bits.data(), &in, &out), c.shape)
        << "w " << c.w << " h " << c.h;
    EXPECT_EQ(out, (CharRegion{1, 2, c.w, c.h + 1}));
  }
}

// The pictures are square, one string per row with # for ink. The after picture shows the whole
// bitmap when the pass has ended, so it also includes changes to pixels other than P that the pass
// makes on its way.
struct SmoothCase {
  const char* name;
  std::vector<std::string> before;
  std::vector<std::string> after;
  CharRegion region;  // left < 0: the whole bitmap
};

// P is the pixel at (3, 3) unless the case says otherwise.
const SmoothCase kSmoothCases[] = {
    {"B1 fills a notch open at the top (n = 5)",
     {".......", ".......", ".......", "..#.#..", "..###..", ".......", "......."},
     {".......", ".......", ".......", "..###..", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B1 fills a notch open to the right (n = 6)",
     {".......", ".......", "..###..", "..#....", "..##...", ".......", "......."},
     {".......", ".......", "..###..", "..##...", "..##...", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B2 fills the top of a two-pixel gap closed below; S then has n = 8 and stays",
     {".......", ".......", ".......", "..#.#..", "..#.#..", "..###..", "......."},
     {".......", ".......", ".......", "..###..", "..#.#..", "..###..", "......."},
     {-1, 0, 0, 0}},
    {"B2 leaves P when SS is background",
     {".......", ".......", ".......", "..#.#..", "..#.#..", "..#.#..", "......."},
     {".......", ".......", ".......", "..#.#..", "..#.#..", "..#.#..", "......."},
     {-1, 0, 0, 0}},
    {"B2 with n = 5 and N background fills",
     {".......", ".......", "....#..", "..#.#..", "..#.#..", "..###..", "......."},
     {".......", ".......", "....#..", "..###..", "..#.#..", "..###..", "......."},
     {-1, 0, 0, 0}},
    {"B2 does not apply with N ink; S is then filled by B5",
     {".......", ".......", "...#...", "..#.#..", "..#.#..", "..###..", "......."},
     {".......", ".......", "...#...", "..#.#..", "..###..", "..###..", "......."},
     {-1, 0, 0, 0}},
    {"B3 fills the left of a two-pixel gap closed at EE",
     {".......", ".......", "...###.", ".....#.", "...###.", ".......", "......."},
     {".......", ".......", "...###.", "...#.#.", "...###.", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B3 leaves P when EE is background",
     {".......", ".......", "...###.", ".......", "...###.", ".......", "......."},
     {".......", ".......", "...###.", ".......", "...###.", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B4 fills a closed ring open at a corner",
     {".......", ".......", "..##...", "..#.#..", "..###..", ".......", "......."},
     {".......", ".......", "..##...", "..###..", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B5 leaves P when NNW and NNE are ink",
     {".......", "..#.#..", "..#.#..", "..#.#..", "..###..", ".......", "......."},
     {".......", "..#.#..", "..#.#..", "..#.#..", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B5 fills P when NNE is background",
     {".......", "..##...", "..#.#..", "..#.#..", "..###..", ".......", "......."},
     {".......", "..##...", "..#.#..", "..###..", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B6 leaves P when WNW and WSW are ink",
     {".......", ".......", ".####..", "....#..", ".####..", ".......", "......."},
     {".......", ".......", ".####..", "....#..", ".####..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B6 fills P when WSW is background",
     {".......", ".......", ".####..", ".#..#..", "..###..", ".......", "......."},
     {".......", ".......", ".####..", ".#.##..", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B7 leaves P when ENE and ESE are ink",
     {".......", ".......", "..####.", "..#....", "..####.", ".......", "......."},
     {".......", ".......", "..####.", "..#....", "..####.", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B7 fills P when ESE is background; E then closes by B4",
     {".......", ".......", "..####.", "..#..#.", "..###..", ".......", "......."},
     {".......", ".......", "..####.", "..####.", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"B8 leaves P when SSW and SSE are ink",
     {".......", ".......", "..###..", "..#.#..", "..#.#..", "..#.#..", "......."},
     {".......", ".......", "..###..", "..#.#..", "..#.#..", "..#.#..", "......."},
     {-1, 0, 0, 0}},
    {"B8 fills P when SSE is background; S then fills by B1",
     {".......", ".......", "..###..", "..#.#..", "..#.#..", "..#....", "......."},
     {".......", ".......", "..###..", "..###..", "..###..", "..#....", "......."},
     {-1, 0, 0, 0}},
    {"n = 8 stays background",
     {".....", ".###.", ".#.#.", ".###.", "....."},
     {".....", ".###.", ".#.#.", ".###.", "....."},
     {-1, 0, 0, 0}},
    {"K1 clears a bump on a side below it",
     {".......", ".......", ".......", "...#...", "..###..", ".......", "......."},
     {".......", ".......", ".......", ".......", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K1 keeps the bump when NN is ink",
     {".......", "...#...", ".......", "...#...", "..###..", ".......", "......."},
     {".......", "...#...", ".......", "...#...", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K1 with N ink clears when NN is background",
     {".......", ".......", "...#...", "...#...", "..###..", ".......", "......."},
     {".......", ".......", "...#...", ".......", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K1 with N ink keeps when NN is ink",
     {".......", "...#...", "...#...", "...#...", "..###..", ".......", "......."},
     {".......", "...#...", "...#...", "...#...", "..###..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K2 clears a bump on a side to its right",
     {".......", ".......", "....#..", "...##..", "....#..", ".......", "......."},
     {".......", ".......", "....#..", "....#..", "....#..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K2 keeps the bump when WW is ink",
     {".......", ".......", "....#..", ".#.##..", "....#..", ".......", "......."},
     {".......", ".......", "....#..", ".#.##..", "....#..", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K3 clears a bump on a side above it",
     {".......", ".......", "..###..", "...#...", ".......", ".......", "......."},
     {".......", ".......", "..###..", ".......", ".......", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K3 keeps the bump when SS is ink",
     {".......", ".......", "..###..", "...#...", ".......", "...#...", "......."},
     {".......", ".......", "..###..", "...#...", ".......", "...#...", "......."},
     {-1, 0, 0, 0}},
    {"K4 clears a bump on a side to its left",
     {".......", ".......", "..#....", "..##...", "..#....", ".......", "......."},
     {".......", ".......", "..#....", "..#....", "..#....", ".......", "......."},
     {-1, 0, 0, 0}},
    {"K4 keeps the bump when EE is ink",
     {".......", ".......", "..#....", "..##.#.", "..#....", ".......", "......."},
     {".......", ".......", "..#....", "..##.#.", "..#....", ".......", "......."},
     {-1, 0, 0, 0}},
    // Region rows 1 to 6: the inked row 0 above lies outside and counts as background,
    // so P = (3, 1) sees an open top side and B1 fills it; row 0 itself is untouched.
    {"positions outside the region are background (B1 on the top row)",
     {"#######", "..#.#..", "..###..", ".......", ".......", ".......", "......."},
     {"#######", "..###..", "..###..", ".......", ".......", ".......", "......."},
     {0, 1, 6, 6}},
};

TEST(SmoothCharStrokes, AppliesEachRuleInOnePass) {
  for (const SmoothCase& c : kSmoothCases) {
    TestBitmap bitmap = BitmapFromRows(c.before);
    const int last = bitmap.side - 1;
    const CharRegion region = c.region.left < 0 ? CharRegion{0, 0, last, last} : c.region;
    SmoothCharStrokes(bitmap.bits.data(), &region);
    // Reads back the full bitmap rather than the region, so a pixel changed outside a narrower
    // region fails the case too.
    EXPECT_EQ(RowsOf(bitmap, 0, 0, last, last), c.after) << c.name;
  }
}

// A deliberately plain reading of the smoothing rules over a grid of the region alone,
// written apart from the library code: named neighbours, the rule tables as stated.
// The region is 5 x 5, held with a margin of two background cells on every side so that
// each position a rule reads is a plain cell; region pixel (x, y) is cell [y + 2][x + 2].
constexpr int kRegionSide = 5, kMargin = 2, kGridSide = kRegionSide + 2 * kMargin;
struct Grid {
  char ink[kGridSide][kGridSide];  // 1 = ink; the margin stays 0
};

// Takes region coordinates and returns a reference, so callers can write through it. Valid values
// run from -2 to 6; the two cells beyond each edge are the margin and must stay 0, because they
// stand for the background outside the region.
char& Cell(Grid& g, int x, int y) { return g.ink[y + kMargin][x + kMargin]; }

// The outcome is kept apart from the pixel's colour: kLeave means that no rule changes it, whether
// it is ink or background.
enum class Decision { kLeave, kSet, kClear };

// With input given, it records what the decision depended on: the positions of the
// 5 x 5 square it read (bits 25 up) and their values (bits 0 to 24).
template <bool kRecord>
Decision ReferenceDecision(const Grid& g, int x, int y, uint64_t* input) {
  if (kRecord) *input = 0;
  auto at = [&](int dx, int dy) {
    const bool ink = g.ink[y + dy + kMargin][x + dx + kMargin] != 0;
    // The flag is a template argument, so the unrecorded variant never touches input and may be
    // given a null pointer.
    if (kRecord) {
      // Numbers the 5 x 5 square row by row: (-1, -2) is bit 1 and the centre is bit 12, which
      // marks its position at bit 37. The highest bit used is 49, so a record fits in 64 bits.
      const int bit = (dy + 2) * 5 + dx + 2;
      *input |= (uint64_t{1} << (25 + bit)) | (uint64_t{ink} << bit);
    }
    return ink;
  };
  // All eight neighbours are read before any rule is tried, so each record holds the full ring.
  // The distance-2 pixels are read only inside the rule that needs them, and two records differ
  // only where the decision looked.
  const bool nw = at(-1, -1), n = at(0, -1), ne = at(1, -1);
  const bool w = at(-1, 0), e = at(1, 0);
  const bool sw = at(-1, 1), s = at(0, 1), se = at(1, 1);
  const int count = nw + n + ne + w + e + sw + s + se;
  if (!at(0, 0)) {
    // B1: a side counts as open when the other five neighbours are ink. A total of 5 or 6 allows
    // at most one of the three pixels on the open side to be ink as well.
    if (count == 5 || count == 6) {
      const bool openTop = w && e && sw && s && se;
      const bool openBottom = nw && n && ne && w && e;
      const bool openLeft = n && ne && e && s && se;
      const bool openRight = nw && n && w && sw && s;
      if (openTop || openBottom || openLeft || openRight) return Decision::kSet;
    }
    // B2: with W, E, SW and SE ink, P is the top of a gap, and it fills only if the pixel two
    // below closes that gap. S is background here, since S as the fifth ink pixel would already
    // have matched openTop above. That makes the order of the two rules matter.
    if (w && e && sw && se && (count == 4 || (count == 5 && !n)))
      return at(0, 2) ? Decision::kSet : Decision::kLeave;
    // B3 is the same rule turned sideways, with the gap closed two pixels to the right. There is
    // no counterpart for gaps closed above or to the left.
    if (n && ne && s && se && (count == 4 || (count == 5 && !w)))
      return at(2, 0) ? Decision::kSet : Decision::kLeave;
    if (count == 7) {
      // B4: with seven neighbours inked exactly one is missing, and a missing corner fills at
      // once. The four tests after it handle a missing side, so one of these five returns is
      // always taken.
      if (!nw || !ne || !sw || !se) return Decision::kSet;
      // B5 to B8: the gap stays open only if both distance-2 pixels flanking its mouth are ink,
      // meaning that the walls run on past it. The && stops at a background first pixel, so the
      // second is then neither read nor recorded.
      if (!n) return at(-1, -2) && at(1, -2) ? Decision::kLeave : Decision::kSet;
      if (!w) return at(-2, -1) && at(-2, 1) ? Decision::kLeave : Decision::kSet;
      if (!e) return at(2, -1) && at(2, 1) ? Decision::kLeave : Decision::kSet;
      if (!s) return at(-1, 2) && at(1, 2) ? Decision::kLeave : Decision::kSet;
    }
    return Decision::kLeave;
  }
  // From here P is ink. Each K rule asks for three inked neighbours in a row along one side and
  // four blank ones, leaving only the opposite neighbour free, so no total other than 3 or 4 can
  // match.
  if (count != 3 && count != 4) return Decision::kLeave;
  // K1: P is a bump on the side below it. It goes unless the pixel two above is ink; N itself may
  // be either, which is what makes the total 3 or 4. K2 to K4 repeat this for the other three
  // sides.
  if (sw && s && se && !nw && !ne && !w && !e)
    return at(0, -2) ? Decision::kLeave : Decision::kClear;
  if (ne && e && se && !nw && !sw && !n && !s)
    return at(-2, 0) ? Decision::kLeave : Decision::kClear;
  if (nw && n && ne && !sw && !se && !w && !e)
    return at(0, 2) ? Decision::kLeave : Decision::kClear;
  if (nw && w && sw && !ne && !se && !n && !s)
    return at(2, 0) ? Decision::kLeave : Decision::kClear;
  return Decision::kLeave;
}

// Records what the decision of the centre pixel depended on.
void ReferencePass(Grid& g, uint64_t* centreInput) {
  // Rows run top to bottom and pixels left to right, and the order is part of the result. In the
  // B7 case where ESE is background, E has six inked neighbours and would stay, but P to its left
  // is filled first, which brings E to seven with a corner missing, so B4 fills it.
  for (int y = 0; y < kRegionSide; ++y) {
    for (int x = 0; x < kRegionSide; ++x) {
      // Only the pixel at (2, 2) has its whole 5 x 5 square inside the region, so it is the one
      // whose input is recorded, once per pass.
      const bool centre = x == kRegionSide / 2 && y == kRegionSide / 2;
      const Decision d = centre ? ReferenceDecision<true>(g, x, y, centreInput)
                                : ReferenceDecision<false>(g, x, y, nullptr);
      // Written back at once, not collected for later, so the next pixel already sees the change.
      if (d == Decision::kSet) Cell(g, x, y) = 1;
      if (d == Decision::kClear) Cell(g, x, y) = 0;
    }
  }
}

// The 5 x 5 square without its corners: the centre and the 20 positions its rules read.
const Point kSquare[21] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1},
                           {2, -1},  {-2, 0}, {-1, 0}, {0, 0},   {1, 0},   {2, 0},  {-2, 1},
                           {-1, 1},  {0, 1},  {1, 1},  {2, 1},   {-1, 2},  {0, 2},  {1, 2}};

// Every pattern of the 21 positions, centred in a 5 x 5 region whose corners take bits
// of a hash of the pattern, inside a bitmap whose pixels outside the region are all ink.
// The whole pass must match the reference pass, and the outside must stay as it was.
// Pixels decided before the centre may change, so the centre does not see every pattern
// as placed; the test also makes sure that every distinct input of the rules (P, the
// ring and the distance-2 pixels a rule reads) still reaches the centre.
TEST(SmoothCharStrokes, MatchesAPlainReadingOfTheRulesOnEveryNeighbourhood) {
  // Places the region at columns and rows 2 to 6 of a 9 x 9 bitmap. That leaves a two-pixel inked
  // frame, as far as any rule reaches, so a pass that read the frame as ink instead of background
  // would differ from the reference.
  constexpr int kSide = 9, kLeft = 2, kTop = 2;
  const CharRegion region{kLeft, kTop, kLeft + kRegionSide - 1, kTop + kRegionSide - 1};
  TestBitmap frame = MakeTestBitmap(kSide);
  FillTestRect(frame, 0, 0, kSide - 1, kSide - 1);
  const Point corners[4] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  // Serves as a mask: ink in the frame, background in the region.
  TestBitmap frameOnly = frame;  // the pixels outside the region
  for (int y = 0; y < kRegionSide; ++y)
    for (int x = 0; x < kRegionSide; ++x) SetTestPixel(frameOnly, kLeft + x, kTop + y, false);
  TestBitmap bitmap = frame;
  std::set<uint64_t> possibleInputs, centreInputs;
  int mismatches = 0;
  for (uint32_t pattern = 0; pattern < (1u << 21); ++pattern) {
    Grid grid{};
    for (int i = 0; i < 21; ++i)
      Cell(grid, 2 + kSquare[i].x, 2 + kSquare[i].y) = (pattern >> i) & 1;
    // The product wraps at 32 bits and the shift keeps its top four bits, one for each corner. The
    // corners thus vary along with the pattern instead of multiplying the 2^21 runs by 16.
    const uint32_t cornerBits = (pattern * 0x9E3779B1u) >> 28;
    for (int i = 0; i < 4; ++i) Cell(grid, corners[i].x, corners[i].y) = (cornerBits >> i) & 1;

    uint64_t input;
    // Called for its record only, on the grid as placed. This has to come before ReferencePass,
    // which changes the grid and then reuses input for what the centre really saw.
    ReferenceDecision<true>(grid, 2, 2, &input);
    possibleInputs.insert(input);

    // Restores the inked frame and drops the result of the previous pattern.
    bitmap.bits = frame.bits;
    for (int y = 0; y < kRegionSide; ++y)
      for (int x = 0; x < kRegionSide; ++x)
        SetTestPixel(bitmap, kLeft + x, kTop + y, Cell(grid, x, y) != 0);
    SmoothCharStrokes(bitmap.bits.data(), &region);
    ReferencePass(grid, &input);
    centreInputs.insert(input);

    bool same = true;
    // Each bit set in the mask must still be set in the smoothed bitmap; region bits are masked
    // out here and compared in the loop that follows.
    for (size_t i = 0; i < frameOnly.bits.size(); ++i)
      same &= (bitmap.bits[i] & frameOnly.bits[i]) == frameOnly.bits[i];
    for (int y = 0; y < kRegionSide; ++y)
      for (int x = 0; x < kRegionSide; ++x)
        same &= TestPixel(bitmap, kLeft + x, kTop + y) == (Cell(grid, x, y) != 0);
    // The count goes up for every failing pattern, since the increment runs whenever same is
    // false, but only the first five are printed.
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << "pattern 0x" << std::hex << pattern << " smoothed to "
                    << testing::PrintToString(RowsOf(bitmap, 0, 0, kSide - 1, kSide - 1));
  }
  EXPECT_EQ(mismatches, 0);
  // Guards the coverage of the test: an input found on an untouched grid but never seen by the
  // centre during a pass would mean a combination that the comparison above had not exercised
  // there.
  EXPECT_EQ(centreInputs, possibleInputs);
}

}  // namespace
