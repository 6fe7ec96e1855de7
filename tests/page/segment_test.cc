// Segmentation of hand-made lines of components, read by a stand-in
// recognizer that answers from the ink it is shown, and the direction of
// hand-made blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using mojird::page::Box;
using mojird::page::Direction;
using mojird::page::internal::Bitmap;
using mojird::page::internal::BlockLayout;
using mojird::page::internal::Cell;
using mojird::page::internal::Component;
using mojird::page::internal::DropLeadingIcon;
using mojird::page::internal::FindBlocks;
using mojird::page::internal::GuessDirection;
using mojird::page::internal::KeepBrokenMarks;
using mojird::page::internal::LineLayout;
using mojird::page::internal::Recognition;
using mojird::page::internal::SegmentLine;

Component Solid(Box box) {
  Component c;
  c.box = box;
  c.mask.assign(size_t(c.width()) * c.height(), 1);
  c.ink = int(c.mask.size());
  return c;
}

// A square outline one pixel thick: a closed ring round background.
Component Ring(Box box) {
  Component c = Solid(box);
  for (int y = 1; y + 1 < c.height(); ++y)
    for (int x = 1; x + 1 < c.width(); ++x) c.mask[size_t(y) * c.width() + x] = 0;
  c.ink = 0;
  for (uint8_t v : c.mask) c.ink += v;
  return c;
}

struct MarksCase {
  const char* name;
  std::vector<Component> marks;  // beside a 30 x 30 kana at the left of a 40-pixel line
  // What the stand-in reads for the kana alone, and for the kana with all its marks.
  uint32_t plainCode;
  int plainDistance;
  int wholeDistance;
  uint32_t want;  // the single cell's first code
  int wantDistance;
  int wantMarks = -1;  // the pieces taken for marks; -1: all of them
};

// The kana's ink is 900 pixels; the stand-in tells the cells apart by their ink.
std::vector<Cell> ReadKanaWithMarks(const MarksCase& c) {
  std::vector<Component> components = {Solid({0, 10, 30, 40})};
  int marksInk = 0;
  for (const Component& m : c.marks) components.push_back(m), marksInk += m.ink;
  std::vector<int> members;
  for (size_t i = 0; i < components.size(); ++i) members.push_back(int(i));
  const auto recognize = [&](const Bitmap& cell, bool, Recognition* out) {
    int ink = 0;
    for (uint8_t v : cell.pixels) ink += v;
    out->codes.clear(), out->distances.clear();
    if (ink == 900) {
      out->codes = {c.plainCode, 0x5DF1};
      out->distances = {c.plainDistance, 150};
    } else if (ink == 900 + marksInk) {
      out->codes = {c.plainCode, 0x5DF1};
      out->distances = {c.wholeDistance, 151};
    } else if (ink > 900) {
      out->codes = {c.plainCode};
      out->distances = {c.wholeDistance + 10};
    } else {
      out->codes = {0x3001};
      out->distances = {100};
    }
    return true;
  };
  return SegmentLine(components, members, false, 40, recognize);
}

TEST(SegmentMarks, AKanaReadPoorlyWithItsMarksApartIsReadWithoutThemInTheMarkedForm) {
  const MarksCase cases[] = {
      // ご whose two strokes stand off to the right: read as こ without them.
      {"two_strokes_voice",
       {Solid({31, 0, 34, 6}), Solid({36, 0, 39, 6})},
       0x3053,
       15,
       123,
       0x3054,
       15},
      // は with a circle: semi-voiced.
      {"ring_semi_voices", {Ring({32, 0, 39, 7})}, 0x306F, 12, 110, 0x3071, 12},
      // は with one piece that closes nothing: no telling which mark it is.
      {"one_blob_decides_nothing", {Solid({32, 0, 39, 7})}, 0x306F, 12, 110, 0x306F, 110},
      // The whole read better than the kana alone: the whole stands.
      {"whole_reads_better",
       {Solid({31, 0, 34, 6}), Solid({36, 0, 39, 6})},
       0x3053,
       80,
       70,
       0x3053,
       70},
      // Two strokes set lower, to two thirds down (VL Gothic's ず): still the mark.
      {"two_strokes_set_low_voice",
       {Solid({31, 16, 34, 28}), Solid({36, 18, 39, 28})},
       0x3053,
       15,
       123,
       0x3054,
       15},
      // One small part there is as likely the kana's own (the tick of ト).
      {"one_part_set_low_is_no_mark", {Solid({32, 18, 39, 28})}, 0x3053, 15, 123, 0x3053, 123, 0},
      // The whole read well: it stands, though the kana alone reads better still.
      {"whole_reads_well",
       {Solid({31, 0, 34, 6}), Solid({36, 0, 39, 6})},
       0x3053,
       10,
       40,
       0x3053,
       40},
      // Without its marks a kanji, not a kana with voiced forms: the whole stands.
      {"not_a_voicing_kana",
       {Solid({31, 0, 34, 6}), Solid({36, 0, 39, 6})},
       0x5927,
       15,
       123,
       0x5927,
       123},
  };
  for (const MarksCase& c : cases) {
    const std::vector<Cell> cells = ReadKanaWithMarks(c);
    ASSERT_EQ(cells.size(), 1u) << c.name;
    ASSERT_FALSE(cells[0].recognition.codes.empty()) << c.name;
    EXPECT_EQ(cells[0].recognition.codes[0], c.want) << c.name;
    EXPECT_EQ(cells[0].recognition.distances[0], c.wantDistance) << c.name;
    EXPECT_EQ(cells[0].marks, c.wantMarks < 0 ? int(c.marks.size()) : c.wantMarks) << c.name;
  }
}

struct RingCase {
  const char* name;
  int size;    // the ring's side, pixels, on a 40-pixel em
  bool speck;  // a pixel of it stands apart at its top left, out of the line
  std::pair<uint32_t, int> broken, mended;  // what the stand-in reads for each
  uint32_t want;                            // the ring cell's first code
  int wantDistance;
};

// A kana, then a small square ring with three pixels of its right side gone,
// as a light scan breaks a full stop; the stand-in reads the ring as mended
// only when exactly that gap is drawn in (and the speck taken in).
TEST(SegmentRing, ABrokenSmallRingIsReadWithItsGapClosedWhenThatReadsAsARing) {
  const RingCase cases[] = {
      {"broken_stop_reads_as_ring", 9, false, {0xFF43, 40}, {0x3002, 20}, 0x3002, 20},
      {"degree_sign_is_a_ring_too", 9, false, {0x3057, 50}, {0x00B0, 24}, 0x00B0, 24},
      {"as_good_is_enough", 9, false, {0xFF43, 40}, {0x3002, 40}, 0x3002, 40},
      {"speck_left_out_of_the_line", 9, true, {0x201C, 83}, {0x3002, 61}, 0x3002, 61},
      // The chord across the gap makes other shapes (a D): not a ring.
      {"mended_reads_as_no_ring", 9, false, {0xFF43, 40}, {0xFF24, 10}, 0xFF43, 40},
      {"mended_reads_worse", 9, false, {0xFF43, 40}, {0x3002, 45}, 0xFF43, 40},
      {"read_well_already", 9, false, {0x3001, 18}, {0x3002, 5}, 0x3001, 18},
      // Half an em: a letter's size, not a mark's.
      {"too_large_for_a_mark", 20, false, {0xFF43, 40}, {0x3002, 10}, 0xFF43, 40},
  };
  for (const RingCase& c : cases) {
    const int left = 40, top = 38 - c.size, gap = c.size / 3;
    Component ring = Ring({left, top, left + c.size, 38});
    for (int y = gap; y < gap + 3; ++y) ring.mask[size_t(y) * c.size + c.size - 1] = 0;
    ring.ink -= 3;
    std::vector<Component> components = {Solid({0, 4, 34, 38}), ring};
    if (c.speck) components.push_back(Solid({left - 1, top - 1, left, top}));
    const int mendedSide = c.size + (c.speck ? 1 : 0), at = c.speck ? 1 : 0;
    const auto recognize = [&](const Bitmap& cell, bool, Recognition* out) {
      std::pair<uint32_t, int> answer = {0x56DE, 254};
      if (cell.width == 34 && cell.height == 34) {
        answer = {0x3042, 10};
      } else if (cell.width == mendedSide && cell.height == mendedSide &&
                 (!c.speck || cell.at(0, 0)) && cell.at(at + c.size - 1, at + gap) &&
                 cell.at(at + c.size - 1, at + gap + 1) && cell.at(at + c.size - 1, at + gap + 2)) {
        answer = c.mended;
      } else if (cell.width == c.size && cell.height == c.size) {
        answer = c.broken;
      }
      out->codes = {answer.first, 0x5DF1};
      out->distances = {answer.second, 200};
      return true;
    };
    const std::vector<Cell> cells = SegmentLine(components, {0, 1}, false, 40, recognize);
    ASSERT_EQ(cells.size(), 2u) << c.name;
    const Recognition& r = cells[1].recognition;
    EXPECT_EQ(r.codes[0], c.want) << c.name;
    EXPECT_EQ(r.distances[0], c.wantDistance) << c.name;
    // The cell's own reading stays among the candidates.
    EXPECT_NE(std::find(r.codes.begin(), r.codes.end(), c.broken.first), r.codes.end()) << c.name;
  }
}

// A glyph drawn in rows of '#' (ink) and '.', its top left at (left, top).
Component FromRows(const std::vector<std::string>& rows, int left, int top) {
  Component c;
  c.box = {left, top, left + int(rows[0].size()), top + int(rows.size())};
  for (const std::string& row : rows)
    for (const char ch : row) c.mask.push_back(ch == '#');
  c.ink = int(std::count(c.mask.begin(), c.mask.end(), 1));
  return c;
}

// VL Gothic's flat-topped 3 reads as a 5 in a dictionary that never saw it;
// a 5 has its stem at the left under the bar, where that 3 is white.
TEST(SegmentDigits, AFiveWithoutItsStemIsTheFlatTopThree) {
  const std::vector<std::string> flatThree = {
      "################", "################", "################", "...........####.",
      "..........####..", ".........#####..", "........#####...", "........####....",
      ".......####.....", "......#####.....", ".....#####......", "....####........",
      "...#########....", "...##########...", "...###########..", "........#######.",
      "...........####.", "...........#####", "............####", "............####",
      "............####", "............####", "............####", "...........#####",
      ".#.........####.", ".###.....######.", ".#############..", "..##########....",
  };
  std::vector<std::string> five = flatThree;
  // The stem down the left from the bar to the bowl, and the bowl's top.
  for (int y = 3; y < 13; ++y) five[y] = "####............";
  five[12] = "##############..";
  const struct {
    const char* name;
    const std::vector<std::string>* glyph;
    std::vector<uint32_t> codes;  // what the stand-in reads, distances 100, 115, 130
    uint32_t want;
  } cases[] = {
      {"flat_three", &flatThree, {0xFF15, 0xFF13, 0x308D}, 0xFF13},
      {"flat_three_further_down_the_list", &flatThree, {0xFF15, 0x308D, 0xFF13}, 0xFF13},
      {"five_with_its_stem", &five, {0xFF15, 0xFF13, 0x308D}, 0xFF15},
      {"no_three_among_the_candidates", &flatThree, {0xFF15, 0x308D, 0xFF3D}, 0xFF15},
  };
  for (const auto& c : cases) {
    const std::vector<Component> components = {FromRows(*c.glyph, 4, 6)};
    const auto recognize = [&](const Bitmap&, bool, Recognition* out) {
      out->codes = c.codes;
      out->distances = {100, 115, 130};
      return true;
    };
    const std::vector<Cell> cells = SegmentLine(components, {0}, false, 40, recognize);
    ASSERT_EQ(cells.size(), 1u) << c.name;
    const Recognition& r = cells[0].recognition;
    EXPECT_EQ(r.codes[0], c.want) << c.name;
    EXPECT_EQ(r.distances[0], 100) << c.name;
    EXPECT_TRUE(std::is_sorted(r.distances.begin(), r.distances.end())) << c.name;
  }
}

// A vertical line 象 を G M P が on a 40-pixel em: を is read poorly upright
// (a face the dictionary does not know), the letters are set sideways.
TEST(SegmentSideways, APoorUprightCharacterBeforeATurnedRunStaysUpright) {
  const std::vector<Component> components = {Solid({0, 0, 40, 36}),    Solid({4, 44, 36, 84}),
                                             Solid({8, 88, 32, 106}),  Solid({8, 110, 32, 128}),
                                             Solid({8, 132, 32, 150}), Solid({2, 160, 38, 198})};
  const std::vector<int> members = {0, 1, 2, 3, 4, 5};
  // Answers by the cell's size: each glyph one way up reads well, the other not.
  const std::map<std::pair<int, int>, std::pair<uint32_t, int>> readings = {
      {{40, 36}, {0x8C61, 10}},                              // 象 upright
      {{36, 40}, {0x8C61, 200}}, {{32, 40}, {0x3092, 64}},   // を upright, roughly
      {{40, 32}, {0x62BC, 225}}, {{24, 18}, {0x3002, 150}},  // a letter read upright
      {{18, 24}, {0xFF27, 10}},                              // the letter turned back
      {{36, 38}, {0x304C, 10}},                              // が upright
      {{38, 36}, {0x304C, 240}},
  };
  int turned = 0;
  const auto recognize = [&](const Bitmap& cell, bool, Recognition* out) {
    const auto it = readings.find({cell.width, cell.height});
    out->codes = {it == readings.end() ? 0x56DE : it->second.first};
    out->distances = {it == readings.end() ? 254 : it->second.second};
    if (cell.width == 18) out->codes[0] = 0xFF27 + 6 * (turned++ % 3);  // G M S
    return true;
  };
  const std::vector<Cell> cells = SegmentLine(components, members, true, 40, recognize);
  std::vector<uint32_t> codes;
  std::vector<bool> sideways;
  for (const Cell& c : cells) {
    codes.push_back(c.recognition.codes[0]);
    sideways.push_back(c.sideways);
  }
  ASSERT_EQ(codes.size(), 6u);
  EXPECT_EQ(codes[0], 0x8C61u);
  EXPECT_EQ(codes[1], 0x3092u);
  EXPECT_EQ(codes[5], 0x304Cu);
  EXPECT_EQ(sideways, (std::vector<bool>{false, false, true, true, true, false}));
}

// Blocks on an 18-pixel em: a grid of cells, the rows saying which hold a glyph.
struct BlockCase {
  const char* name;
  int cellW, cellH, pitchX, pitchY;  // glyph size and pitch, pixels
  // '#' a glyph, '.' a 2-pixel speck, '|' and '-' 2-pixel bars two glyphs
  // long centred on the glyph's place, ' ' none
  std::vector<std::string> rows;
  Direction want;
  int oddRowShift = 0;  // pixels the odd rows stand to the right
};

TEST(LayoutDirection, BlocksOfCodeTextAndSpecks) {
  const BlockCase cases[] = {
      // Monospaced code: glyphs abut along the line, the word spaces line up
      // down the block and are wider than the 7-pixel gaps between lines.
      {"code",
       12,
       20,
       12,
       27,
       {"#### ### ###", "#### ### ##", "#### ###", "#### ### ####"},
       Direction::kHorizontal},
      // Vertical text: columns 10 pixels apart, characters 3 apart along them.
      {"vertical_text",
       18,
       18,
       28,
       21,
       {"####", "####", "####", "####", "####", "### "},
       Direction::kVertical},
      // Horizontal text: lines 10 apart, characters 3 apart along them.
      {"horizontal_text", 18, 18, 21, 28, {"######", "######", "####  "}, Direction::kHorizontal},
      // Proportional lines whose glyphs leave no gap across the block, and a
      // scanner's speck past the end of one: the speck's gap is no column gap.
      {"speck_past_a_line",
       18,
       18,
       19,
       28,
       {"######  .", "######", "######", "#####"},
       Direction::kHorizontal,
       9},
      // A short label and the edge of the text field beside it, which stands
      // above and below the line.
      {"frame_edge_beside_a_line", 18, 18, 21, 28, {"####|"}, Direction::kHorizontal},
      {"frame_edge_below_a_column", 18, 18, 28, 21, {"#", "#", "#", "-"}, Direction::kVertical},
  };
  // A menu item of a screenshot (kicad-doc-ja, Pcbnew_file_menu, read at
  // twice its size): glyphs of 9 pixels in pieces, and before them the crumbs
  // the threshold left of an icon, reaching above and below the line.
  {
    const Box boxes[] = {
        {206, 7, 209, 21},  {208, 4, 226, 21},  {200, 16, 203, 18}, {173, 3, 189, 18},
        {180, 16, 184, 21}, {191, 15, 194, 18}, {154, 2, 170, 20},  {140, 4, 152, 21},
        {130, 6, 138, 20},  {112, 5, 124, 21},  {125, 4, 127, 18},  {97, 3, 108, 7},
        {98, 8, 109, 21},   {80, 3, 94, 20},    {90, 18, 94, 20},   {60, 3, 75, 19},
        {2, 25, 36, 30},    {8, 0, 13, 5},      {14, 7, 15, 8},     {16, 9, 17, 10},
        {18, 20, 19, 25},   {18, 11, 19, 12},   {20, 9, 21, 10},    {22, 7, 23, 8},
        {23, 1, 27, 6},     {34, 21, 35, 22},   {0, 19, 1, 28}};
    std::vector<Component> components;
    std::vector<int> members;
    for (const Box& b : boxes) {
      members.push_back(int(components.size()));
      components.push_back(Solid(b));
    }
    EXPECT_EQ(GuessDirection(components, members, 17), Direction::kHorizontal) << "icon crumbs";
  }
  for (const BlockCase& c : cases) {
    std::vector<Component> components;
    for (size_t r = 0; r < c.rows.size(); ++r)
      for (size_t k = 0; k < c.rows[r].size(); ++k)
        if (c.rows[r][k] != ' ') {
          const int x = int(k) * c.pitchX + int(r % 2) * c.oddRowShift, y = int(r) * c.pitchY;
          const bool speck = c.rows[r][k] == '.';
          if (c.rows[r][k] == '|')
            components.push_back(Solid({x, y - c.cellH / 2, x + 2, y + c.cellH * 3 / 2}));
          else if (c.rows[r][k] == '-')
            components.push_back(Solid({x - c.cellW / 2, y, x + c.cellW * 3 / 2, y + 2}));
          else
            components.push_back(
                Solid({x, y, x + (speck ? 2 : c.cellW), y + (speck ? 2 : c.cellH)}));
        }
    std::vector<int> members;
    for (size_t i = 0; i < components.size(); ++i) members.push_back(int(i));
    EXPECT_EQ(GuessDirection(components, members, 18), c.want) << c.name;
  }
}

// Three columns of 24-pixel glyphs on a 30-pixel pitch, on a page whose text
// size is taken as 30: the middle column breaks where a full stop leaves white
// below it, its top half set a little left and its foot a little right (a
// scan straightened not quite true), so that its top joins the left column's
// block and its foot the right column's.
TEST(LayoutBlocks, AColumnBrokenBetweenTheBlocksOfItsNeighboursIsOneLine) {
  std::vector<Component> components;
  std::vector<int> right, middle, left;
  auto column = [&](int x, int from, int to, std::vector<int>* into) {
    for (int y = from; y + 24 <= to; y += 30) {
      into->push_back(int(components.size()));
      components.push_back(Solid({x, y, x + 24, y + 24}));
    }
  };
  column(200, 0, 600, &right);
  column(140, 0, 294, &middle);
  column(148, 322, 600, &middle);
  column(92, 0, 600, &left);
  const std::vector<bool> text(components.size(), true);
  const std::vector<BlockLayout> blocks =
      FindBlocks(components, text, 400, 700, 30, Direction::kVertical);
  std::string layout;
  for (const BlockLayout& b : blocks) {
    layout += "block:";
    for (const LineLayout& l : b.lines)
      layout += " [" + std::to_string(l.box.left) + "," + std::to_string(l.box.top) + "," +
                std::to_string(l.box.right) + "," + std::to_string(l.box.bottom) + "]";
    layout += "\n";
  }
  // The lines in reading order, each the components of one column.
  std::vector<std::vector<int>> lines;
  for (const BlockLayout& b : blocks)
    for (const LineLayout& l : b.lines) {
      std::vector<int> members = l.components;
      std::sort(members.begin(), members.end());
      lines.push_back(members);
    }
  EXPECT_EQ(lines, (std::vector<std::vector<int>>{right, middle, left})) << layout;
}

}  // namespace

namespace {

// Two lines of six 30-pixel glyphs on a 30-pixel em, the second `gap` pixels
// below the first's ink.
TEST(LayoutBlocks, LinesAboutAnEmApartAreOneBlockAndFurtherApartTwo) {
  const struct {
    const char* name;
    int gap;
    size_t blocks;
  } cases[] = {
      {"close_lines", 10, 1},
      // A light face's ink stands further apart than its leading says.
      {"light_face_leading", 33, 1},
      {"a_wider_gap_parts_blocks", 54, 2},
  };
  for (const auto& c : cases) {
    std::vector<Component> components;
    for (const int y : {60, 90 + c.gap})
      for (int k = 0; k < 6; ++k)
        components.push_back(Solid({60 + 32 * k, y, 90 + 32 * k, y + 30}));
    const std::vector<bool> text(components.size(), true);
    const auto blocks = FindBlocks(components, text, 600, 400, 30, Direction::kHorizontal);
    EXPECT_EQ(blocks.size(), c.blocks) << c.name;
  }
}

// Specks beside a glyph on a 30-pixel em, as a light scan leaves a full stop:
// which are set back to text.
TEST(KeepBrokenMarksTest, SpecksCrowdedIntoAMarksSpaceAreText) {
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> specks;  // single pixels
    bool texture;
    bool kept;
  } cases[] = {
      {"ring_of_specks", {{103, 80}, {99, 83}, {107, 84}, {102, 88}}, false, true},
      {"three_are_enough", {{103, 80}, {99, 83}, {102, 88}}, false, true},
      {"a_pair_is_noise", {{103, 80}, {102, 83}}, false, false},
      {"lone_speck", {{103, 80}}, false, false},
      // Close enough in turn, but wider than a mark.
      {"a_row_wider_than_a_mark",
       {{100, 80}, {104, 80}, {108, 80}, {112, 80}, {116, 80}},
       false,
       false},
      {"too_far_apart", {{100, 80}, {107, 80}, {100, 87}}, false, false},
      {"texture_stays_out", {{103, 80}, {99, 83}, {107, 84}, {102, 88}}, true, false},
      // Their neighbours' cells lie off the page.
      {"at_the_page_corner", {{3, 0}, {0, 3}, {4, 4}}, false, true},
  };
  for (const auto& c : cases) {
    std::vector<Component> components = {Solid({60, 60, 90, 90})};
    for (const auto& [x, y] : c.specks) components.push_back(Solid({x, y, x + 1, y + 1}));
    std::vector<bool> text(components.size(), false), texture(components.size(), c.texture);
    text[0] = true, texture[0] = false;
    KeepBrokenMarks(components, 30, texture, &text);
    EXPECT_TRUE(text[0]) << c.name;
    for (size_t i = 1; i < components.size(); ++i) EXPECT_EQ(text[i], c.kept) << c.name << " " << i;
  }
}

}  // namespace

namespace {

using mojird::page::internal::CutInk;

// The cut pixel by pixel: every ink pixel of the members within [lo, hi)
// along the line, in a tight box.
bool PlainCut(const std::vector<Component>& components, const std::vector<int>& members, int lo,
              int hi, bool vertical, Bitmap* cell, Box* box) {
  std::vector<std::pair<int, int>> ink;
  for (int m : members) {
    const Component& c = components[m];
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x) {
        const int px = c.box.left + x, py = c.box.top + y, a = vertical ? py : px;
        if (c.mask[size_t(y) * c.width() + x] && a >= lo && a < hi) ink.emplace_back(px, py);
      }
  }
  if (ink.empty()) return false;
  *box = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (auto [x, y] : ink) {
    box->left = std::min(box->left, x), box->right = std::max(box->right, x + 1);
    box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y + 1);
  }
  cell->width = box->right - box->left;
  cell->height = box->bottom - box->top;
  cell->pixels.assign(size_t(cell->width) * cell->height, 0);
  for (auto [x, y] : ink) cell->pixels[size_t(y - box->top) * cell->width + (x - box->left)] = 1;
  return true;
}

TEST(SegmentCut, CutInkMatchesThePixelByPixelCut) {
  // Sparse components with overlapping boxes and empty edge rows and columns,
  // cut across every range of both axes: some ranges leave a member's box with
  // no ink, or none at all.
  std::mt19937 random(11);
  std::vector<Component> components;
  const Box boxes[] = {{3, 2, 15, 20}, {10, 5, 26, 14}, {20, 0, 24, 30}, {0, 18, 30, 22}};
  for (const Box& b : boxes) {
    Component c;
    c.box = b;
    c.mask.resize(size_t(c.width()) * c.height());
    std::bernoulli_distribution ink(0.15);
    for (size_t i = 0; i < c.mask.size(); ++i) c.mask[i] = ink(random);
    for (int x = 0; x < c.width(); ++x) c.mask[x] = 0;  // an empty top row
    components.push_back(c);
  }
  const std::vector<std::vector<int>> memberSets = {{0}, {1, 0}, {0, 1, 2, 3}, {3}};
  for (bool vertical : {false, true})
    for (const auto& members : memberSets)
      for (int lo = -2; lo < 32; lo += 3)
        for (int hi = lo; hi < 34; hi += 4) {
          SCOPED_TRACE((vertical ? "vertical " : "horizontal ") + std::to_string(lo) + ".." +
                       std::to_string(hi) + " of " + std::to_string(members.size()));
          Bitmap want, got;
          Box wantBox, gotBox;
          const bool wanted = PlainCut(components, members, lo, hi, vertical, &want, &wantBox);
          ASSERT_EQ(CutInk(components, members, lo, hi, vertical, &got, &gotBox), wanted);
          if (!wanted) continue;
          EXPECT_EQ(gotBox.left, wantBox.left);
          EXPECT_EQ(gotBox.top, wantBox.top);
          EXPECT_EQ(gotBox.right, wantBox.right);
          EXPECT_EQ(gotBox.bottom, wantBox.bottom);
          ASSERT_EQ(got.width, want.width);
          ASSERT_EQ(got.height, want.height);
          EXPECT_EQ(got.pixels, want.pixels);
        }
}

// Two columns whose lines stand in rows, the left one's ragged, and the right
// one's last line short and a little apart from the lines above it: it goes
// on with its column, not with the left line in its row.
TEST(LayoutRows, AColumnsLastLineApartStaysInItsColumn) {
  constexpr int kEm = 30, kPitch = 31;
  std::vector<Component> components;
  const auto line = [&](int x, int y, int glyphs) {
    for (int k = 0; k < glyphs; ++k)
      components.push_back(Solid({x + kPitch * k, y, x + kPitch * k + kEm, y + kEm}));
  };
  for (const auto& [y, glyphs] : {std::pair{0, 9}, {54, 7}, {108, 5}, {162, 7}}) line(0, y, glyphs);
  line(330, 0, 9);
  line(330, 48, 9);
  const size_t last = components.size();
  line(330, 112, 3);
  const std::vector<bool> text(components.size(), true);
  const std::vector<BlockLayout> blocks =
      FindBlocks(components, text, 640, 220, kEm, Direction::kAuto);
  for (const BlockLayout& block : blocks)
    for (const auto& l : block.lines)
      for (int m : l.components)
        if (size_t(m) >= last) {
          EXPECT_GE(block.box.left, 330) << "joined with the left column";
        }
}

// The first cell of a menu item: an icon beside small text, or a character.
struct LeadCase {
  const char* name;
  int size, distance, gap;  // the first cell's height and width, its distance, gap after it
  int restDistance;         // each later cell's distance
  bool dropped;
};

TEST(LineStart, AnIconBeforeTheTextIsDropped) {
  const LeadCase cases[] = {
      {"icon", 17, 192, 5, 25, true},
      {"kanji read poorly, of the glyphs' size", 13, 192, 5, 25, false},
      {"large cell read well", 17, 40, 5, 25, false},
      {"the whole line reads poorly", 17, 192, 5, 100, false},
      {"touching the text", 17, 192, 0, 25, false},
  };
  for (const LeadCase& c : cases) {
    std::vector<Cell> cells(5);
    int x = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
      const int size = k == 0 ? c.size : 13;
      cells[k].gapBefore = k == 0 ? 0 : k == 1 ? c.gap : 1;
      x += cells[k].gapBefore;
      cells[k].box = {x, 20 - size / 2, x + size, 20 - size / 2 + size};
      cells[k].recognition.codes = {0x65E5};
      cells[k].recognition.distances = {k == 0 ? c.distance : c.restDistance};
      x += size;
    }
    const Box second = cells[1].box;
    EXPECT_EQ(DropLeadingIcon(&cells), c.dropped) << c.name;
    EXPECT_EQ(cells.size(), c.dropped ? 4u : 5u) << c.name;
    if (c.dropped) {
      EXPECT_EQ(cells[0].box.left, second.left) << c.name;
    }
  }
}

}  // namespace
