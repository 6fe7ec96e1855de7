// The page renderer: its boxes are its ink, its ground truth is its reading
// order, vertical text has its vertical forms, sideways words and upright
// short numbers, and the scanned look is reproducible.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fonts.h"
#include "page.h"
#include "utf8.h"

namespace mojird::pagegen {
namespace {

const tools::FontFace& Face() {
  static const tools::FontFace face = [] {
    for (const tools::FontFace& f : tools::FindAllowedFonts())
      if (tools::FontMatches(f, "vlgothic") && !f.variant) return f;
    return tools::FontFace{};
  }();
  return face;
}

const char kText[] =
    "　春の朝、駅前の書店でGIMPの本を買った。値段は1980円で、12章ある。\n"
    "　帰りに「ー」と「一」の違いを考えた。\n"
    "\n"
    "　週末はUSBの写真を34枚見た。\n";

Page Render(Direction direction, int columns, bool scan = false, uint64_t seed = 1,
            double widthMm = 70, double heightMm = 50) {
  PageSpec spec;
  spec.widthMm = widthMm;
  spec.heightMm = heightMm;
  spec.marginMm = 5;
  spec.dpi = 150;
  spec.pointSize = 10;
  spec.direction = direction;
  spec.columns = columns;
  spec.scan = scan;
  spec.seed = seed;
  Page page;
  std::string error;
  EXPECT_FALSE(Face().path.empty()) << "VL Gothic is not installed";
  EXPECT_TRUE(RenderPage(Face(), ParseText(kText), spec, &page, &error)) << error;
  return page;
}

bool Ink(const Page& page, int x, int y) {
  const uint8_t p = page.pixels[size_t(y) * page.width + x];
  return page.bilevel ? p != 0 : p >= 128;
}

std::string WithoutSpaces(const std::string& text) {
  std::string out;
  for (uint32_t c : tools::DecodeUtf8(text))
    if (c != ' ' && c != '\n' && c != 0x3000) out += tools::EncodeUtf8(c);
  return out;
}

struct Layout {
  const char* name;
  Direction direction;
  int columns;
  double widthMm, heightMm;
};

const Layout kLayouts[] = {
    {"horizontal", Direction::kHorizontal, 1, 70, 50},
    {"vertical", Direction::kVertical, 1, 70, 50},
    {"horizontal, two columns", Direction::kHorizontal, 2, 110, 50},
    {"vertical, two tiers", Direction::kVertical, 2, 70, 90},
    {"mixed", Direction::kMixed, 1, 70, 90},
};

TEST(PageGenerator, BoxesAreTheInkAndFollowTheGroundTruth) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Page page =
        Render(layout.direction, layout.columns, false, 1, layout.widthMm, layout.heightMm);
    ASSERT_EQ(page.droppedLines, 0);
    // Every ink pixel lies in a box, and every box touches ink on all four edges.
    std::vector<uint8_t> covered(page.pixels.size(), 0);
    std::string fromBoxes;
    for (const CharBox& b : page.boxes) {
      ASSERT_TRUE(b.left < b.right && b.top < b.bottom && b.left >= 0 && b.top >= 0 &&
                  b.right <= page.width && b.bottom <= page.height);
      bool edges[4] = {false, false, false, false};
      for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x) {
          covered[size_t(y) * page.width + x] = 1;
          if (!Ink(page, x, y)) continue;
          edges[0] |= x == b.left, edges[1] |= y == b.top;
          edges[2] |= x == b.right - 1, edges[3] |= y == b.bottom - 1;
        }
      EXPECT_TRUE(edges[0] && edges[1] && edges[2] && edges[3])
          << b.text << " at " << b.left << "," << b.top;
      fromBoxes += b.text;
    }
    int stray = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) stray += Ink(page, x, y) && !covered[y * page.width + x];
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(fromBoxes, WithoutSpaces(GroundTruth(page)));
    EXPECT_EQ(WithoutSpaces(GroundTruth(page)), WithoutSpaces(kText));
  }
}

TEST(PageGenerator, LinesRunInReadingOrder) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Page page =
        Render(layout.direction, layout.columns, false, 1, layout.widthMm, layout.heightMm);
    ASSERT_EQ(page.blocks.size(), page.blockDirections.size());
    for (size_t i = 1; i < page.boxes.size(); ++i) {
      const CharBox& a = page.boxes[i - 1];
      const CharBox& b = page.boxes[i];
      if (a.block != b.block) continue;
      const bool vertical = page.blockDirections[a.block] == Direction::kVertical;
      SCOPED_TRACE(a.text + b.text);
      if (a.line == b.line) {
        // Along the line: down a column, or to the right; an upright pair of
        // digits shares one cell side by side.
        if (vertical) {
          EXPECT_TRUE(b.top >= a.top || b.left >= a.right);
        } else {
          EXPECT_GE(b.left, a.left);
        }
      } else {
        ASSERT_EQ(b.line, a.line + 1);
        // The next column lies wholly to the left; the next line wholly below.
        if (vertical) {
          EXPECT_LT(b.left, a.left);
        } else {
          EXPECT_GT(b.top, a.top);
        }
      }
    }
    // Columns of a vertical block: every box of line n+1 left of every box of line n.
    for (const CharBox& a : page.boxes)
      for (const CharBox& b : page.boxes)
        if (a.block == b.block && b.line == a.line + 1 &&
            page.blockDirections[a.block] == Direction::kVertical) {
          EXPECT_LE(b.right, a.left) << a.text << " / " << b.text;
        }
  }
}

const CharBox* Find(const Page& page, const std::string& text, int nth = 0) {
  for (const CharBox& b : page.boxes)
    if (b.text == text && nth-- == 0) return &b;
  return nullptr;
}

TEST(PageGenerator, VerticalFormsSidewaysWordsAndUprightNumbers) {
  const Page h = Render(Direction::kHorizontal, 1);
  const Page v = Render(Direction::kVertical, 1);
  struct Case {
    const char* text;
    bool tallInVertical;  // the box is taller than wide in vertical text, wider in horizontal
  };
  // ー turns into a vertical bar; I of GIMP and 1 of 1980 lie on their side.
  const Case cases[] = {{"ー", true}, {"I", false}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CharBox* hb = Find(h, c.text);
    const CharBox* vb = Find(v, c.text);
    ASSERT_TRUE(hb && vb);
    const bool hTall = hb->bottom - hb->top > hb->right - hb->left;
    const bool vTall = vb->bottom - vb->top > vb->right - vb->left;
    EXPECT_EQ(vTall, c.tallInVertical);
    EXPECT_NE(hTall, vTall);
  }
  // 一 stays a horizontal stroke in both.
  for (const Page* page : {&h, &v}) {
    const CharBox* b = Find(*page, "一");
    ASSERT_TRUE(b);
    EXPECT_GT(b->right - b->left, 3 * (b->bottom - b->top));
  }
  // The 1 and 2 of "12章" stand upright side by side in one cell; the digits of
  // 1980 follow one another down the column.
  const CharBox* one = Find(v, "1", 1);
  const CharBox* two = Find(v, "2", 0);
  ASSERT_TRUE(one && two);
  EXPECT_LE(one->right, two->left);
  EXPECT_LT(std::abs(one->top - two->top), (one->bottom - one->top) / 3 + 1);
  EXPECT_GT(one->bottom - one->top, one->right - one->left);
  const CharBox* nine = Find(v, "9");
  const CharBox* eight = Find(v, "8");
  ASSERT_TRUE(nine && eight);
  EXPECT_GE(eight->top, nine->bottom);
  // Closing marks of vertical text sit in the upper right of their cell.
  const CharBox* comma = Find(v, "、");
  const CharBox* next = Find(v, "駅");
  ASSERT_TRUE(comma && next);
  EXPECT_GT(comma->left, (next->left + next->right) / 2);
}

TEST(PageGenerator, ScannedLookIsSeededAndSkewsTheBoxes) {
  const Page clean = Render(Direction::kVertical, 1);
  const Page a = Render(Direction::kVertical, 1, true, 7);
  const Page b = Render(Direction::kVertical, 1, true, 7);
  const Page c = Render(Direction::kVertical, 1, true, 8);
  EXPECT_TRUE(a.bilevel);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_NE(a.pixels, c.pixels);
  EXPECT_NE(a.skewDegrees, c.skewDegrees);
  EXPECT_LE(std::abs(a.skewDegrees), 2.0);
  EXPECT_EQ(GroundTruth(a), GroundTruth(clean));
  // Most of the ink of a skewed page still falls in its boxes (noise aside).
  std::vector<uint8_t> covered(a.pixels.size(), 0);
  for (const CharBox& box : a.boxes)
    for (int y = box.top; y < box.bottom; ++y)
      for (int x = box.left; x < box.right; ++x) covered[size_t(y) * a.width + x] = 1;
  long ink = 0, inside = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    ink += a.pixels[i], inside += a.pixels[i] & covered[i];
  ASSERT_GT(ink, 0);
  EXPECT_GT(double(inside) / ink, 0.97);
}

TEST(PageGenerator, LinesNeitherStartWithClosingNorEndWithOpeningMarks) {
  const std::u32string closing = U"、。」』）ー", opening = U"「『（";
  const char text[] = "「ー」と「一」、「ゃ」と「や」。『（括弧）』の中の「、」や「。」。「ー」。";
  int lines = 0;
  for (const Direction direction : {Direction::kHorizontal, Direction::kVertical})
    for (double mm = 20; mm <= 40; mm += 0.5) {
      PageSpec spec;
      spec.direction = direction;
      spec.widthMm = direction == Direction::kHorizontal ? mm : 120;
      spec.heightMm = direction == Direction::kHorizontal ? 120 : mm;
      spec.marginMm = 2;
      spec.dpi = 150;
      Page page;
      std::string error;
      ASSERT_TRUE(RenderPage(Face(), ParseText(text), spec, &page, &error)) << error;
      ASSERT_EQ(WithoutSpaces(GroundTruth(page)), WithoutSpaces(text));
      for (size_t l = 0; l < page.blocks[0].size(); ++l) {
        const std::vector<uint32_t> codes = tools::DecodeUtf8(page.blocks[0][l]);
        SCOPED_TRACE(page.blocks[0][l]);
        if (l > 0) {
          EXPECT_EQ(closing.find(char32_t(codes.front())), std::u32string::npos);
        }
        if (l + 1 < page.blocks[0].size()) {
          EXPECT_EQ(opening.find(char32_t(codes.back())), std::u32string::npos);
        }
        ++lines;
      }
    }
  EXPECT_GT(lines, 200);  // the widths broke the text in many places
}

TEST(PageGenerator, RulesAreInkOutsideEveryBox) {
  for (const Direction direction : {Direction::kHorizontal, Direction::kVertical}) {
    PageSpec spec;
    spec.direction = direction;
    spec.columns = 2;
    spec.widthMm = direction == Direction::kHorizontal ? 110 : 70;
    spec.heightMm = direction == Direction::kHorizontal ? 50 : 90;
    spec.marginMm = 5;
    spec.dpi = 150;
    Page plain, ruled;
    std::string error;
    ASSERT_TRUE(RenderPage(Face(), ParseText(kText), spec, &plain, &error)) << error;
    spec.rules = true;
    ASSERT_TRUE(RenderPage(Face(), ParseText(kText), spec, &ruled, &error)) << error;
    EXPECT_EQ(GroundTruth(ruled), GroundTruth(plain));
    ASSERT_EQ(ruled.boxes.size(), plain.boxes.size());
    std::vector<uint8_t> inBox(ruled.pixels.size(), 0);
    for (const CharBox& b : ruled.boxes)
      for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x) inBox[size_t(y) * ruled.width + x] = 1;
    // The rules add ink only outside the boxes: a frame and one separator.
    int added = 0, addedInBoxes = 0;
    std::vector<int> rows(ruled.height, 0), cols(ruled.width, 0);
    for (int y = 0; y < ruled.height; ++y)
      for (int x = 0; x < ruled.width; ++x) {
        const size_t i = size_t(y) * ruled.width + x;
        if (ruled.pixels[i] == plain.pixels[i]) continue;
        ++added, ++rows[y], ++cols[x];
        addedInBoxes += inBox[i];
      }
    EXPECT_GT(added, 0);
    EXPECT_EQ(addedInBoxes, 0);
    // Rows (horizontal strokes) or columns (vertical strokes) that are mostly rule:
    // two frame edges and, for vertical tiers, the separator.
    int longRows = 0, longCols = 0;
    for (int n : rows) longRows += n > ruled.width / 2;
    for (int n : cols) longCols += n > ruled.height / 2;
    const int t = 1;  // stroke thickness at 150 dpi
    EXPECT_EQ(longRows, (direction == Direction::kVertical ? 3 : 2) * t);
    EXPECT_EQ(longCols, (direction == Direction::kHorizontal ? 3 : 2) * t);
  }
}

TEST(PageGenerator, TextBeyondThePageIsDroppedFromTheGroundTruth) {
  const Page page = Render(Direction::kHorizontal, 1, false, 1, 40, 22);
  EXPECT_GT(page.droppedLines, 0);
  const std::string truth = WithoutSpaces(GroundTruth(page));
  EXPECT_FALSE(truth.empty());
  EXPECT_EQ(WithoutSpaces(kText).rfind(truth, 0), 0u);  // a prefix of the text
  EXPECT_LT(truth.size(), WithoutSpaces(kText).size());
}

TEST(PageGenerator, CharactersTheFontLacksLeaveTheGroundTruth) {
  PageSpec spec;
  spec.widthMm = 60;
  spec.heightMm = 30;
  spec.marginMm = 5;
  spec.dpi = 150;
  Page page;
  std::string error;
  ASSERT_TRUE(
      RenderPage(Face(), ParseText("日本\U0002FFFD語\U0010FFFDの文字"), spec, &page, &error))
      << error;
  EXPECT_EQ(page.missingChars, 2);
  EXPECT_EQ(GroundTruth(page), "日本語の文字\n");
  EXPECT_EQ(page.boxes.size(), 6u);
}

TEST(PageGenerator, TextParsesIntoBlocksOfParagraphs) {
  const Text text = ParseText("一行目\r\n二行目  \n\n\n三行目\n");
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0], (std::vector<std::string>{"一行目", "二行目"}));
  EXPECT_EQ(text[1], (std::vector<std::string>{"三行目"}));
  EXPECT_TRUE(ParseText("\n \n").empty());
}

}  // namespace
}  // namespace mojird::pagegen
