// The page reader on pages rendered from an allowed font: segmentation,
// direction, reading order, skew and the mixed scripts, read with the quick
// dictionary the test command trains.
#include "mojird/page.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "image_file.h"
#include "page/render_page.h"

namespace {

using mojird::page::Direction;
using mojird::page::Page;
using mojird_test::PageSpec;
using mojird_test::RenderedPage;
using mojird_test::TextBlock;

class PageReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = mojird_test::TestDictionaryDir();
    if (dir.empty()) return;
    std::string error;
    reader_ = mojird::page::Reader::Open(dir, 3, &error);
    ASSERT_TRUE(reader_) << error;
  }
  static void TearDownTestSuite() { reader_.reset(); }
  void SetUp() override {
    if (!reader_)
      GTEST_SKIP() << "no trained dictionary: run scripts/run-tests.sh or set MOJIRD_TEST_DICT";
  }

  Page Read(const PageSpec& spec, Direction direction = Direction::kAuto,
            RenderedPage* out = nullptr) {
    RenderedPage page;
    std::string error;
    EXPECT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
    Page result;
    mojird::page::ReadOptions options;
    options.direction = direction;
    EXPECT_TRUE(reader_->Read(page.image(), options, &result, &error)) << error;
    if (out) *out = std::move(page);
    return result;
  }

  static std::unique_ptr<mojird::page::Reader> reader_;
};
std::unique_ptr<mojird::page::Reader> PageReaderTest::reader_;

PageSpec OneBlock(const std::string& text, bool vertical, int em = 40) {
  PageSpec spec;
  spec.em = em;
  spec.width = vertical ? 4 * em : int(em * (text.size() / 2.0 + 4));
  spec.height = vertical ? int(em * (text.size() / 2.0 + 4)) : 4 * em;
  TextBlock block;
  block.lines = {text};
  block.vertical = vertical;
  block.x = vertical ? spec.width - 2 * em : 2 * em;
  block.y = 2 * em;
  spec.blocks = {block};
  return spec;
}

// The page in packed bits, 1 = ink, in *bits.
mojird::page::PageImage Bilevel(const RenderedPage& page, std::vector<uint8_t>* bits) {
  const int stride = (page.width + 7) / 8;
  bits->assign(size_t(stride) * page.height, 0);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.grey[size_t(y) * page.width + x] < 128)
        (*bits)[size_t(y) * stride + x / 8] |= 0x80 >> (x % 8);
  mojird::page::PageImage image;
  image.width = page.width;
  image.height = page.height;
  image.depth = 1;
  image.stride = stride;
  image.data = bits->data();
  return image;
}

std::string Squeezed(const Page& page) {
  return mojird_test::Squeeze(mojird::page::PageText(page));
}

// Lines whose characters the reader must cut and join right, in both directions.
struct LineCase {
  const char* name;
  const char* text;
  double tracking;
};

class LineReading : public PageReaderTest,
                    public ::testing::WithParamInterface<std::tuple<LineCase, bool>> {};

TEST_P(LineReading, ReadsTheLineAsWritten) {
  const auto& [c, vertical] = GetParam();
  PageSpec spec = OneBlock(c.text, vertical);
  spec.tracking = c.tracking;
  const Page page = Read(spec);
  ASSERT_EQ(page.blocks.size(), 1u);
  EXPECT_EQ(page.blocks[0].direction, vertical ? Direction::kVertical : Direction::kHorizontal);
  ASSERT_EQ(page.blocks[0].lines.size(), 1u);
  EXPECT_EQ(Squeezed(page), mojird_test::Squeeze(c.text)) << mojird::page::ToTsv(page, 1, true);
}

const LineCase kLines[] = {
    // Kanji that fall into several components must come out whole, one cell each.
    {"split_kanji", "川明縦話小八", 0.0},
    // Glyphs pushed into each other: the reader has to cut the touching ink.
    {"touching", "日本国民", -0.12},
    {"kana_and_kanji", "私たちは町で暮らす", 0.0},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineReading,
                         ::testing::Combine(::testing::ValuesIn(kLines), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_vertical" : "_horizontal");
                         });

TEST_F(PageReaderTest, SplitKanjiComeOutAsOneCellEach) {
  const Page page = Read(OneBlock("川明縦話", false));
  ASSERT_EQ(page.blocks.size(), 1u);
  ASSERT_EQ(page.blocks[0].lines.size(), 1u);
  const auto& chars = page.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), 4u);
  // Each cell is about one em wide, never a stroke of one.
  for (const auto& c : chars) EXPECT_GT(c.box.right - c.box.left, 40 / 2) << c.text;
}

TEST_F(PageReaderTest, LatinAndDigitsInHorizontalTextComeOutAsAscii) {
  for (const char* text :
       {"このLinuxは2024年", "版は3.14です", "WindowsとmacOSで", "1985年のxとX"}) {
    const Page page = Read(OneBlock(text, false));
    EXPECT_EQ(Squeezed(page), text) << mojird::page::ToTsv(page, 1, true);
  }
}

TEST_F(PageReaderTest, SpacesStandBetweenLatinWordsOnly) {
  // Not inside a number (the figure 1 leaves wide gaps on a fixed pitch), not
  // after full-width punctuation, and between words where the text has them.
  for (const char* text : {"番号は1123です", "えて、ABCのよう", "このRed Hatは"}) {
    const Page page = Read(OneBlock(text, false));
    ASSERT_EQ(page.blocks.size(), 1u);
    ASSERT_EQ(page.blocks[0].lines.size(), 1u);
    EXPECT_EQ(page.blocks[0].lines[0].text, text) << mojird::page::ToTsv(page, 1, true);
  }
}

TEST_F(PageReaderTest, SidewaysLatinAndUprightDigitsInVerticalText) {
  // "Linux" turned sideways, "12" upright side by side in one cell.
  const Page page = Read(OneBlock("このLinuxは12月", true));
  ASSERT_EQ(page.blocks.size(), 1u);
  EXPECT_EQ(page.blocks[0].direction, Direction::kVertical);
  EXPECT_EQ(Squeezed(page), "このLinuxは12月") << mojird::page::ToTsv(page, 1, true);
  bool sideways = false;
  for (const auto& c : page.blocks[0].lines[0].chars) sideways = sideways || c.sideways;
  EXPECT_TRUE(sideways);
}

TEST_F(PageReaderTest, DirectionIsDecidedPerBlockAndReadingOrderFollowsIt) {
  // A horizontal heading over two vertical blocks side by side: the heading
  // first, then the vertical blocks right to left, each column right to left.
  PageSpec spec;
  spec.em = 36;
  spec.width = 900;
  spec.height = 700;
  TextBlock heading{{"日本語の本"}, false, 60, 40};
  TextBlock right{{"右の一行目", "右の二行目"}, true, 840, 160};
  TextBlock left{{"左の一行目", "左の二行目"}, true, 400, 160};
  spec.blocks = {heading, left, right};
  const Page page = Read(spec);
  ASSERT_EQ(page.blocks.size(), 3u) << mojird::page::PageText(page);
  EXPECT_EQ(page.blocks[0].direction, Direction::kHorizontal);
  EXPECT_EQ(page.blocks[1].direction, Direction::kVertical);
  EXPECT_EQ(page.blocks[2].direction, Direction::kVertical);
  EXPECT_EQ(mojird::page::PageText(page),
            "日本語の本\n\n右の一行目\n右の二行目\n\n左の一行目\n左の二行目\n");
}

TEST_F(PageReaderTest, TwoColumnsOfHorizontalTextReadLeftColumnFirst) {
  PageSpec spec;
  spec.em = 36;
  spec.width = 1000;
  spec.height = 400;
  TextBlock left{{"左の段の一行目", "左の段の二行目"}, false, 40, 60};
  TextBlock right{{"右の段の一行目", "右の段の二行目"}, false, 520, 60};
  spec.blocks = {right, left};
  const Page page = Read(spec);
  EXPECT_EQ(mojird::page::PageText(page),
            "左の段の一行目\n左の段の二行目\n\n右の段の一行目\n右の段の二行目\n");
}

TEST_F(PageReaderTest, ColumnsOfParagraphsReadColumnByColumn) {
  struct ColumnsCase {
    const char* name;
    int width, height;
    std::vector<TextBlock> blocks;
    const char* want;
  };
  const ColumnsCase cases[] = {
      // Paragraphs of the two columns do not line up: reading row by row would mix them.
      {"paragraphs apart",
       900,
       560,
       {TextBlock{{"左の一段落目"}, false, 40, 40}, TextBlock{{"左の二段落目"}, false, 40, 300},
        TextBlock{{"右の一段落目", "右の続き"}, false, 480, 40},
        TextBlock{{"右の二段落目"}, false, 480, 200}, TextBlock{{"右の三段落目"}, false, 480, 420}},
       "左の一段落目左の二段落目右の一段落目右の続き右の二段落目右の三段落目"},
      // Lines of both columns stand in rows and the left one's end raggedly,
      // as a menu's items do; but the right column is as wide, a gutter away.
      {"ragged rows a gutter apart",
       760,
       320,
       {TextBlock{{"左の段の一行目です", "左の段の二行目", "左の三行目", "左の四行目です"},
                  false,
                  40,
                  40},
        TextBlock{{"右の段の一行目です", "右の段の二行目です", "右の三行目です"}, false, 370, 40}},
       "左の段の一行目です左の段の二行目左の三行目左の四行目です"
       "右の段の一行目です右の段の二行目です右の三行目です"},
  };
  for (const ColumnsCase& c : cases) {
    PageSpec spec;
    spec.em = 30;
    spec.width = c.width;
    spec.height = c.height;
    spec.blocks = c.blocks;
    const Page page = Read(spec);
    EXPECT_EQ(Squeezed(page), c.want) << c.name << "\n" << mojird::page::PageText(page);
  }
}

TEST_F(PageReaderTest, LineEndBehindAWideGapStaysInItsLine) {
  // 、 then 「 leave one and a half characters of white, and the short line
  // below leaves nothing under the end of the first: still one block, in order.
  for (const bool vertical : {false, true}) {
    PageSpec spec = OneBlock("", vertical);
    spec.width = vertical ? 400 : 640;
    spec.height = vertical ? 640 : 400;
    spec.blocks = {
        TextBlock{{"日本の文字、「ラー", "メン」の"}, vertical, vertical ? 340 : 60, 60}};
    const Page page = Read(spec);
    EXPECT_EQ(mojird::page::PageText(page), "日本の文字、「ラー\nメン」の\n")
        << (vertical ? "vertical" : "horizontal");
  }
}

TEST_F(PageReaderTest, AShortLastColumnWhoseStrokesStandApartIsRead) {
  // The last column holds い and its full stop alone, its own block at this
  // leading: い's two strokes stand side by side across the column, at some
  // sizes neither overlapping the other.
  for (const char* font : {"ipamincho", "notosanscjkjp-regular"})
    for (const int em : {40, 43}) {
      PageSpec spec = OneBlock("", true, em);
      spec.font = font;
      spec.lineSpacing = 1.9;
      spec.width = 10 * em;
      spec.height = 16 * em;
      spec.blocks = {TextBlock{{"参照してくださ", "い。"}, true, 8 * em, 2 * em}};
      const Page page = Read(spec);
      EXPECT_EQ(Squeezed(page), "参照してください。") << font << " " << em << "\n"
                                                      << mojird::page::PageText(page);
    }
}

TEST_F(PageReaderTest, ForcedDirectionOverridesTheGuess) {
  // One square block of four characters in two rows: read as rows or as columns.
  PageSpec spec = OneBlock("", false);
  spec.width = spec.height = 400;
  spec.blocks = {TextBlock{{"日本", "国民"}, false, 100, 100}};
  EXPECT_EQ(Squeezed(Read(spec, Direction::kHorizontal)), "日本国民");
  // The same ink taken as vertical columns, right to left: 本民 then 日国.
  EXPECT_EQ(Squeezed(Read(spec, Direction::kVertical)), "本民日国");
}

// Four lines of one block on a page `length` along the lines and `breadth`
// across them; x, y: the block's corner as TextBlock has it.
PageSpec FourLines(int em, bool vertical, int length, int breadth, int x, int y) {
  PageSpec spec;
  spec.em = em;
  spec.width = vertical ? breadth : length;
  spec.height = vertical ? length : breadth;
  spec.blocks = {
      TextBlock{{"朝の駅は人が多く、電車は少し遅れて着く。", "私たちは川の近くの小さな町で暮らす。",
                 "明日の会議では新しい計画を話し合う。", "図書館で借りた本を三冊読み終えた。"},
                vertical,
                x,
                y}};
  return spec;
}

TEST_F(PageReaderTest, SkewedScanLikePageIsStraightenedAndBoxesStayOnTheImage) {
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    const PageSpec spec = FourLines(32, vertical, 900, 500, vertical ? 400 : 40, 60);
    RenderedPage page;
    std::string error;
    ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
    std::string truth;
    for (const auto& l : spec.blocks[0].lines) truth += l;
    mojird_test::Degrade(&page, 2.5, 0.6, 8.0, 140, 3);
    Page result;
    ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
    EXPECT_NEAR(std::fabs(result.skewDegrees), 2.5, 0.5);
    EXPECT_LT(mojird_test::CharacterErrorRate(truth, mojird::page::PageText(result)), 0.05)
        << mojird::page::PageText(result);
    for (const auto& b : result.blocks)
      for (const auto& l : b.lines)
        for (const auto& c : l.chars) {
          EXPECT_GE(c.box.left, 0);
          EXPECT_LE(c.box.right, page.width);
          EXPECT_LT(c.box.left, c.box.right);
        }
  }
}

TEST_F(PageReaderTest, BoxesAreOnTheGlyphsDrawn) {
  RenderedPage drawn;
  const Page page = Read(OneBlock("文字を読む", false), Direction::kAuto, &drawn);
  ASSERT_EQ(page.blocks.size(), 1u);
  const auto& chars = page.blocks[0].lines[0].chars;
  ASSERT_EQ(chars.size(), drawn.glyphs.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    // Within the pixel or two of faint edge coverage that binarisation drops.
    EXPECT_NEAR(chars[i].box.left, drawn.glyphs[i].box.left, 2) << i;
    EXPECT_NEAR(chars[i].box.top, drawn.glyphs[i].box.top, 2) << i;
    EXPECT_NEAR(chars[i].box.right, drawn.glyphs[i].box.right, 2) << i;
    EXPECT_NEAR(chars[i].box.bottom, drawn.glyphs[i].box.bottom, 2) << i;
  }
}

// Print of 15 pixels (8 pt at 140 dpi): read, and boxed, as larger print is.
TEST_F(PageReaderTest, SmallPrintIsReadAndBoxedOnTheImage) {
  for (const bool scanned : {false, true})
    for (const bool vertical : {false, true}) {
      SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + (scanned ? " scan" : ""));
      const PageSpec spec = FourLines(15, vertical, 400, 260, vertical ? 230 : 20, 30);
      RenderedPage page;
      std::string error;
      ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
      // A scan comes as a scanner's 1-bit file.
      std::vector<uint8_t> bits;
      if (scanned) mojird_test::Degrade(&page, 0.0, 0.5, 6.0, 150, 5);
      const mojird::page::PageImage image = scanned ? Bilevel(page, &bits) : page.image();
      std::string truth;
      for (const auto& l : spec.blocks[0].lines) truth += l;
      Page result;
      ASSERT_TRUE(reader_->Read(image, {}, &result, &error)) << error;
      const std::string text = mojird::page::PageText(result);
      // Read at its own size it loses 7 to 11 % in most of these cases.
      EXPECT_LT(mojird_test::CharacterErrorRate(truth, text), 0.07) << text;
      if (scanned) continue;
      std::vector<mojird::page::Box> boxes;
      for (const auto& b : result.blocks)
        for (const auto& l : b.lines)
          for (const auto& c : l.chars) boxes.push_back(c.box);
      ASSERT_EQ(boxes.size(), page.glyphs.size()) << text;
      for (size_t i = 0; i < boxes.size(); ++i) {
        const mojird::page::Box& want = page.glyphs[i].box;
        EXPECT_NEAR(boxes[i].left, want.left, 1) << i;
        EXPECT_NEAR(boxes[i].top, want.top, 1) << i;
        EXPECT_NEAR(boxes[i].right, want.right, 1) << i;
        EXPECT_NEAR(boxes[i].bottom, want.bottom, 1) << i;
      }
    }
}

// A thin display weight scanned falls into many small parts, whose size is
// about half the text's: the four lines must stay one block, in the direction
// they were set, and not be read as scattered columns or rows.
TEST_F(PageReaderTest, ThinFaceScannedStaysOneBlockOfLines) {
  for (const bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    PageSpec spec = FourLines(29, vertical, 700, 260, vertical ? 230 : 20, 30);
    spec.font = "notosanscjkjp-thin";
    RenderedPage page;
    std::string error;
    ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
    mojird_test::Degrade(&page, 0.0, 0.5, 6.0, 128, 5);
    std::vector<uint8_t> bits;
    const mojird::page::PageImage image = Bilevel(page, &bits);
    std::string truth;
    for (const auto& l : spec.blocks[0].lines) truth += l;
    Page result;
    ASSERT_TRUE(reader_->Read(image, {}, &result, &error)) << error;
    const std::string text = mojird::page::PageText(result);
    ASSERT_EQ(result.blocks.size(), 1u) << text;
    EXPECT_EQ(result.blocks[0].direction, vertical ? Direction::kVertical : Direction::kHorizontal);
    EXPECT_EQ(result.blocks[0].lines.size(), 4u) << text;
    // Measured by its parts it reads at 77 % (horizontal) and over 200 %.
    EXPECT_LT(mojird_test::CharacterErrorRate(truth, text), 0.35) << text;
  }
}

// VL Gothic draws its 3 with a flat top, which reads as 5; the 5 of every face
// must stay 5 beside it, upright and set sideways in a vertical line, at a
// body text size and a small one.
TEST_F(PageReaderTest, FlatTopThreeIsNoFive) {
  const std::string line = "番号は35と53、5月3日。";
  for (const char* font :
       {"vlgothic", "vlpgothic", "ipagothic", "ipamincho", "ipaexgothic", "notosanscjkjp-regular",
        "notoserifcjkjp-regular", "takaogothic", "notosanscjkjp-thin", "notosanscjkjp-black"})
    for (const int em : {40, 24})
      for (const bool vertical : {false, true}) {
        SCOPED_TRACE(std::string(font) + " " + std::to_string(em) + (vertical ? " vertical" : ""));
        PageSpec spec = OneBlock(line, vertical, em);
        spec.font = font;
        const std::string got = Squeezed(Read(spec));
        EXPECT_NE(got.find("35"), std::string::npos) << got;
        EXPECT_NE(got.find("53"), std::string::npos) << got;
        EXPECT_NE(got.find("5月3日"), std::string::npos) << got;
      }
}

TEST_F(PageReaderTest, RulesFramesAndSpecklesDoNotBecomeCharacters) {
  PageSpec spec = OneBlock("日本語", false);
  RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  const int w = page.width, h = page.height;
  // A rule under the text, a frame round the page and a few specks.
  for (int x = 10; x < w - 10; ++x)
    page.grey[size_t(h - 30) * w + x] = 0, page.grey[size_t(5) * w + x] = 0,
                                   page.grey[size_t(h - 6) * w + x] = 0;
  for (int y = 5; y < h - 5; ++y)
    page.grey[size_t(y) * w + 10] = 0, page.grey[size_t(y) * w + w - 11] = 0;
  for (int k = 0; k < 5; ++k) page.grey[size_t(20 + k * 3) * w + 30 + k * 41] = 0;
  Page result;
  ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
  EXPECT_EQ(Squeezed(result), "日本語");
}

TEST_F(PageReaderTest, AScreenedPictureBesideTheTextIsNotRead) {
  PageSpec spec = OneBlock("日本語", false);
  spec.width = 700;
  spec.height = 400;
  spec.blocks[0].y = 300;
  RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  // A halftone picture above the text: dots of varying size on a grid.
  for (int cy = 20; cy < 240; cy += 6)
    for (int cx = 20; cx < 680; cx += 6) {
      const int r = 1 + (cx * 7 + cy * 13) % 2;  // dots of 3 and 5 pixels, apart
      for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x) page.grey[size_t(y) * page.width + x] = 0;
    }
  Page result;
  ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
  EXPECT_EQ(Squeezed(result), "日本語");
}

TEST_F(PageReaderTest, SmallPrintBesideADottedIconIsRead) {
  // A menu item of a screenshot: an icon drawn in dots, then small text. The
  // dots crowd like a screen, the characters beside them are no part of it.
  PageSpec spec = OneBlock("キャンバスの変更", false, 15);
  spec.blocks[0].x = 40;
  RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  for (int y = 28; y <= 44; y += 2)
    for (int x = 16; x <= 32; x += 2)
      if (y == 28 || y == 44 || x == 16 || x == 32) page.grey[size_t(y) * page.width + x] = 0;
  Page result;
  ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
  // The dots took キャン with them. The mark of バ, three pixels at this size,
  // is the quick dictionary's to tell from パ's ring; what matters here is that
  // nothing beside the icon is lost.
  const std::string text = Squeezed(result);
  EXPECT_NE(text.find("キャン"), std::string::npos) << mojird::page::PageText(result);
  EXPECT_NE(text.find("スの変更"), std::string::npos) << mojird::page::PageText(result);
}

TEST_F(PageReaderTest, WhiteOnBlackIsInverted) {
  PageSpec spec = OneBlock("文字を読む", false);
  RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  for (uint8_t& v : page.grey) v = uint8_t(255 - v);
  Page result;
  ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
  EXPECT_EQ(Squeezed(result), "文字を読む");
}

TEST_F(PageReaderTest, BilevelInputIsReadAsItIs) {
  PageSpec spec = OneBlock("文字を読む", false);
  RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  std::vector<uint8_t> bits;
  const mojird::page::PageImage image = Bilevel(page, &bits);
  Page result;
  ASSERT_TRUE(reader_->Read(image, {}, &result, &error)) << error;
  EXPECT_EQ(Squeezed(result), "文字を読む");
}

// A full stop that a light scan left as a few dots on its ring, in a line
// and in a column: read as the full stop, not dropped as speckle.
TEST_F(PageReaderTest, AFullStopLeftAsDotsIsRead) {
  for (const bool vertical : {false, true}) {
    PageSpec spec = OneBlock("文字です。文字", vertical, 30);
    spec.font = "ipamincho";
    RenderedPage page;
    std::string error;
    ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
    const auto stop = std::find_if(page.glyphs.begin(), page.glyphs.end(),
                                   [](const RenderedPage::Glyph& g) { return g.text == "。"; });
    ASSERT_NE(stop, page.glyphs.end());
    // The ring's centre and radius from its ink, then the ink wiped and six
    // single pixels put back on the ring.
    const mojird::page::Box& b = stop->box;
    double n = 0, cx = 0, cy = 0;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x)
        if (page.grey[size_t(y) * page.width + x] < 128) n += 1, cx += x, cy += y;
    ASSERT_GT(n, 0);
    cx /= n, cy /= n;
    double radius = 0;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x)
        if (page.grey[size_t(y) * page.width + x] < 128)
          radius = std::max(radius, std::hypot(x - cx, y - cy));
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x) page.grey[size_t(y) * page.width + x] = 255;
    for (int k = 0; k < 6; ++k) {
      const double a = k * M_PI / 3;
      const int x = int(std::lround(cx + radius * std::cos(a))),
                y = int(std::lround(cy + radius * std::sin(a)));
      page.grey[size_t(y) * page.width + x] = 0;
    }
    Page result;
    ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
    EXPECT_EQ(Squeezed(result), "文字です。文字") << (vertical ? "vertical" : "horizontal");
  }
}

// A screenshot from lilypond-doc-html-ja (text-input-pop, cropped): a label of
// small anti-aliased colour text tied by a thin curve to highlighted code. The
// curve is no character, and the label stays one horizontal line.
TEST_F(PageReaderTest, ScreenshotLabelBesideACurveIsOneHorizontalLine) {
  const std::string path = std::string(MOJIRD_SOURCE_DIR) + "/tests/page/data/label-with-curve.png";
  PIX* colour = pixRead(path.c_str());
  ASSERT_NE(colour, nullptr) << path;
  PIX* grey =
      pixGetDepth(colour) == 32 ? pixConvertRGBToLuminance(colour) : pixConvertTo8(colour, 0);
  pixDestroy(&colour);
  ASSERT_NE(grey, nullptr);
  mojird::page::PageImage image;
  image.width = int(pixGetWidth(grey));
  image.height = int(pixGetHeight(grey));
  image.depth = 8;
  image.stride = image.width;
  std::vector<uint8_t> pixels(size_t(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      l_uint32 v = 0;
      pixGetPixel(grey, x, y, &v);
      pixels[size_t(y) * image.width + x] = uint8_t(v);
    }
  pixDestroy(&grey);
  image.data = pixels.data();
  Page result;
  std::string error;
  ASSERT_TRUE(reader_->Read(image, {}, &result, &error)) << error;
  const mojird::page::Line* label = nullptr;
  for (const auto& block : result.blocks) {
    EXPECT_EQ(block.direction, Direction::kHorizontal) << mojird::page::PageText(result);
    for (const auto& line : block.lines)
      if (line.box.left > 150) label = &line;  // the label stands right of the code
  }
  ASSERT_NE(label, nullptr) << mojird::page::PageText(result);
  EXPECT_EQ(label->text, "メロディを入力します");
  // The curve, left of the label, gave no character.
  EXPECT_GT(label->box.left, 160);
}

// Menus of screenshots: items in rows, an icon before each, a shortcut far to
// the right of some, every row read across as one line.
struct MenuCase {
  const char* name;
  bool icons;
  std::vector<std::pair<const char*, const char*>> rows;  // item, shortcut ("" for none)
};

class MenuReading : public PageReaderTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuReading, RowsAreReadAcrossWithoutTheIcons) {
  const MenuCase& c = GetParam();
  constexpr int kEm = 30, kPitch = 60, kItemX = 100, kShortcutX = 560;
  PageSpec spec;
  spec.em = kEm;
  spec.width = 800;
  spec.height = kPitch * int(c.rows.size()) + 80;
  std::string want;
  for (size_t r = 0; r < c.rows.size(); ++r) {
    const int y = 40 + kPitch * int(r);
    spec.blocks.push_back(TextBlock{{c.rows[r].first}, false, kItemX, y});
    if (*c.rows[r].second)
      spec.blocks.push_back(TextBlock{{c.rows[r].second}, false, kShortcutX, y});
    want += std::string(c.rows[r].first) + c.rows[r].second + "\n";
  }
  RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  if (c.icons)
    for (size_t r = 0; r < c.rows.size(); ++r) {
      // An icon of 1.6 em, standing out above and below its item's text: a
      // frame, a block in its corner and a bar across, in three greys.
      const int top = 40 + kPitch * int(r) - 8, left = 30, size = 48;
      for (int y = top; y < top + size; ++y)
        for (int x = left; x < left + size; ++x) {
          const bool frame =
              y < top + 3 || y >= top + size - 3 || x < left + 3 || x >= left + size - 3;
          const bool corner = y >= top + 8 && y < top + 24 && x >= left + 8 && x < left + 26;
          const bool bar = y >= top + 32 && y < top + 38 && x >= left + 8 && x < left + 40;
          if (frame || corner || bar)
            page.grey[size_t(y) * page.width + x] = frame ? 40 : corner ? 90 : 20;
        }
    }
  Page result;
  ASSERT_TRUE(reader_->Read(page.image(), {}, &result, &error)) << error;
  std::string got;
  for (const auto& block : result.blocks) {
    EXPECT_EQ(block.direction, Direction::kHorizontal) << mojird::page::PageText(result);
    for (const auto& line : block.lines) got += mojird_test::Squeeze(line.text) + "\n";
  }
  EXPECT_EQ(got, want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MenuReading,
    ::testing::Values(
        // Icons a column of their own would stack into a tall block, read down.
        MenuCase{"icons", true, {{"新しい画像", ""}, {"画像を開く", ""}, {"名前を付けて保存", ""}}},
        // Shortcuts stand behind items of every length, so no column edge.
        MenuCase{"shortcuts",
                 false,
                 {{"新しい画像", "Ctrl+N"},
                  {"名前を付けて保存", "Ctrl+S"},
                  {"画像を開く", "Ctrl+E"},
                  {"閉じる", "Ctrl+P"}}},
        MenuCase{"icons and shortcuts",
                 true,
                 {{"画像を開く", "Ctrl+E"}, {"名前を付けて保存", "Ctrl+S"}, {"閉じる", ""}}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

// A screenshot from an installed documentation package, as the command line
// reads it; false when the package is not installed.
bool ReadScreenshot(mojird::page::Reader* reader, const std::string& path, Page* result) {
  std::vector<mojird::tools::GreyPage> pages;
  std::string error;
  if (!mojird::tools::ReadImagePages(path, {}, &pages, &error)) return false;
  mojird::page::PageImage page;
  page.width = pages[0].width;
  page.height = pages[0].height;
  page.stride = pages[0].width;
  page.data = pages[0].pixels.data();
  page.dpi = pages[0].dpi;
  EXPECT_TRUE(reader->Read(page, {}, result, &error)) << error;
  return true;
}

// A screenshot's transcription in tests/page/data/screens: the image's path
// and its lines.
void ScreenTruth(const std::string& name, std::string* image, std::string* want) {
  const std::string truthPath =
      std::string(MOJIRD_SOURCE_DIR) + "/tests/page/data/screens/" + name + ".txt";
  std::ifstream truth(truthPath);
  ASSERT_TRUE(truth) << truthPath;
  std::string line;
  std::getline(truth, *image);
  ASSERT_EQ(image->rfind("# image: ", 0), 0u) << truthPath;
  *image = image->substr(9);
  while (std::getline(truth, line)) *want += line + "\n";
}

// Menus of real screenshots (gimp-help-ja), against their lines as written in
// tests/page/data/screens: icons beside the items, shortcuts far to the right.
// The text read must follow the rows; read column by column, each menu was
// over 45 % wrong.
TEST_F(PageReaderTest, ScreenshotMenusAreReadRowByRow) {
  for (const char* name : {"gimp-file-menu", "gimp-select-menu"}) {
    std::string image, want;
    ASSERT_NO_FATAL_FAILURE(ScreenTruth(name, &image, &want));
    Page result;
    if (!ReadScreenshot(reader_.get(), image, &result))
      GTEST_SKIP() << image << " is not installed (gimp-help-ja)";
    // The menus write an ellipsis as three full stops.
    std::string got = mojird::page::PageText(result);
    for (size_t at; (at = got.find("…")) != std::string::npos;) got.replace(at, 3, "...");
    EXPECT_LT(mojird_test::CharacterErrorRate(want, got), 0.25) << name << "\n" << got;
  }
}

// A menu of kicad-doc-ja, 12-pixel text read at twice its size: its rows,
// icons in them, stand twice as large as its glyphs, but the glyphs are whole,
// so the text size stays theirs. Taken at the rows' size, 92 % was wrong.
TEST_F(PageReaderTest, ScreenshotMenuRowsDoNotSetTheTextSize) {
  std::string image, want;
  ASSERT_NO_FATAL_FAILURE(ScreenTruth("kicad-action-menu", &image, &want));
  Page result;
  if (!ReadScreenshot(reader_.get(), image, &result))
    GTEST_SKIP() << image << " is not installed (kicad-doc-ja)";
  const std::string got = mojird::page::PageText(result);
  EXPECT_LT(mojird_test::CharacterErrorRate(want, got), 0.8) << got;
}

// A dialog of kicad-doc-ja: a column of check boxes beside a column of fields.
// Rows joined across it stay lines across when a line end joins them later;
// guessed again, the block of rows turned vertical and was read in columns.
TEST_F(PageReaderTest, ScreenshotDialogRowsStayHorizontal) {
  const std::string image = "/usr/share/doc/kicad/help/ja/images/ja/Pcbnew_plot_options_gerber.png";
  Page result;
  if (!ReadScreenshot(reader_.get(), image, &result))
    GTEST_SKIP() << image << " is not installed (kicad-doc-ja)";
  ASSERT_FALSE(result.blocks.empty());
  for (const auto& block : result.blocks)
    EXPECT_EQ(block.direction, Direction::kHorizontal) << mojird::page::PageText(result);
}

// Code in documentation: marks the class table lacks (\\ and _), made from
// what they resemble, and underlined text, whose underline is no character.
struct MarkCase {
  const char* name;
  const char* font;
  const char* text;
  bool vertical;
  std::vector<mojird_test::Underline> underlines;
  const char* want;  // as read, whitespace aside; the text itself when null
  int em = 40;
};

class MarkReading : public PageReaderTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkReading, ReadsTheLineAsWritten) {
  const MarkCase& c = GetParam();
  PageSpec spec = OneBlock(c.text, c.vertical, c.em);
  spec.font = c.font;
  spec.underlines = c.underlines;
  const Page page = Read(spec);
  ASSERT_EQ(page.blocks.size(), 1u) << mojird::page::PageText(page);
  ASSERT_EQ(page.blocks[0].lines.size(), 1u) << mojird::page::PageText(page);
  EXPECT_EQ(Squeezed(page), mojird_test::Squeeze(c.want ? c.want : c.text))
      << mojird::page::ToTsv(page, 1, true);
}

const MarkCase kMarks[] = {
    // The backslash is the slash mirrored, in faces that draw it so; set
    // sideways in a vertical line it stands upright as a slash.
    {"backslash_vl", "vlgothic", "音符は\\relativeで書く", false, {}, nullptr, 40},
    {"backslash_ipaex", "ipaexgothic", "音符は\\relativeで書く", false, {}, nullptr, 40},
    {"backslash_noto", "notosanscjkjp-regular", "音符は\\relativeで書く", false, {}, nullptr, 40},
    {"backslash_sideways", "vlgothic", "の中にある\\bookは少なく", true, {}, nullptr, 40},
    {"backslash_sideways_read_upright",
     "vlgothic",
     "音符は\\relativeで書く",
     true,
     {},
     nullptr,
     44},
    // Faces of the JIS Roman set draw the backslash as a yen sign: before a
    // letter it is code, before a figure money.
    {"yen_drawn_backslash", "ipagothic", "音符は\\relativeで書く", false, {}, nullptr, 40},
    {"yen_before_figures", "ipagothic", "価格は\\350です", false, {}, "価格は￥350です", 40},
    // The low line: a bar at the foot of the line, not a hyphen.
    {"low_line_vl", "vlgothic", "名前はfile_nameです", false, {}, nullptr, 40},
    {"low_line_ipaex", "ipaexgothic", "変数max_sizeを使う", false, {}, nullptr, 40},
    {"low_line_sideways", "vlgothic", "名前はfile_nameです", true, {}, nullptr, 40},
    {"hyphen_stays", "vlgothic", "名前はfile-nameです", false, {}, nullptr, 40},
    // Underlines: touching the glyphs they run under, apart under two glyphs
    // (too short to pass for a rule), under one menu letter; 旦 and 宣 stand
    // on a bar of their own.
    {"underline_touching",
     "vlgothic",
     "詳しくはリンク先の説明を参照",
     false,
     {{0, 0, 4, 9, 0.1, 0.06}},
     nullptr,
     40},
    {"underline_touching_latin",
     "ipagothic",
     "詳しくはguideを参照",
     false,
     {{0, 0, 4, 8, 0.1, 0.06}},
     nullptr,
     40},
    {"underline_under_two",
     "ipagothic",
     "これは詳細の説明",
     false,
     {{0, 0, 3, 4, 0.14, 0.05}},
     nullptr,
     40},
    {"underline_under_letters",
     "ipagothic",
     "ボタンOKを押す",
     false,
     {{0, 0, 3, 4, 0.14, 0.05}},
     nullptr,
     40},
    {"underline_menu_letter",
     "ipagothic",
     "表示(V)の設定",
     false,
     {{0, 0, 3, 3, 0.14, 0.05}},
     nullptr,
     40},
    {"bars_of_kanji", "ipamincho", "元旦に宣言を査定", false, {}, nullptr, 40},
    // Sideways in a vertical line: a lone letter among kana (its upright
    // reading is a bracket), and the dots and circles of a number, whose
    // full stop faces left with the letters' feet and whose zeros are no 〇.
    {"lone_letter_sideways", "vlgothic", "音符のFを弾きます", true, {}, nullptr, 40},
    {"lone_letter_sideways_ipa", "ipagothic", "音符のDとFの和音", true, {}, nullptr, 40},
    {"number_sideways", "vlgothic", "最低値は0.00です", true, {}, nullptr, 40},
    {"number_sideways_noto", "notosanscjkjp-regular", "最低値は0.00です", true, {}, nullptr, 40},
    {"stop_before_word_sideways", "vlgothic", "選択です。Spiceで", true, {}, nullptr, 40},
    // A lone X turned reads upright as the cross.
    {"lone_x_sideways", "vlgothic", "参照点のX座標からの距離", true, {}, nullptr, 40},
    // ASCII marks without a letter or digit stand upright in a vertical
    // line, in the shapes of horizontal text where the face has no vertical
    // forms for them.
    {"pipe_upright", "vlgothic", "パイプ記号|に遭遇した", true, {}, nullptr, 40},
    {"parentheses_upright", "vlgothic", "元画像(全体)を選ぶ", true, {}, nullptr, 40},
    {"brackets_upright", "vlgothic", "層に固定[統合]されます", true, {}, nullptr, 40},
    {"colon_upright", "vlgothic", "下段:欠けた線", true, {}, nullptr, 40},
    {"parentheses_upright_noto",
     "notosanscjkjp-regular",
     "元画像(全体)を選ぶ",
     true,
     {},
     nullptr,
     40},
    {"parentheses_upright_mincho", "ipamincho", "元画像(全体)を選ぶ", true, {}, nullptr, 40},
};

INSTANTIATE_TEST_SUITE_P(Marks, MarkReading, ::testing::ValuesIn(kMarks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PageReaderTest, EmptyPageIsASuccessWithNoText) {
  std::vector<uint8_t> white(300 * 200, 255);
  mojird::page::PageImage image;
  image.width = 300;
  image.height = 200;
  image.stride = 300;
  image.data = white.data();
  Page result;
  std::string error;
  ASSERT_TRUE(reader_->Read(image, {}, &result, &error)) << error;
  EXPECT_TRUE(result.blocks.empty());
  EXPECT_EQ(mojird::page::PageText(result), "");
  EXPECT_EQ(mojird::page::ToTsv(result, 1, false), "");
}

TEST_F(PageReaderTest, BadImagesAreRefusedWithAReason) {
  uint8_t pixel = 255;
  struct Case {
    const char* name;
    int width, height, depth, stride;
    const uint8_t* data;
  } cases[] = {
      // Too large: refused before the pixels are touched (there is only one).
      {"too_large", 1 << 15, (1 << 13) + 1, 8, 1 << 15, &pixel},
      {"no_pixels", 0, 10, 8, 0, &pixel},
      {"negative", -5, 10, 8, 10, &pixel},
      {"bad_depth", 10, 10, 4, 10, &pixel},
      {"short_rows", 100, 10, 8, 50, &pixel},
      {"no_data", 10, 10, 8, 10, nullptr},
  };
  for (const Case& c : cases) {
    mojird::page::PageImage image;
    image.width = c.width;
    image.height = c.height;
    image.depth = c.depth;
    image.stride = c.stride;
    image.data = c.data;
    Page result;
    std::string error;
    EXPECT_FALSE(reader_->Read(image, {}, &result, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
  }
}

TEST_F(PageReaderTest, OnlyOneReaderAtATime) {
  std::string error;
  EXPECT_EQ(mojird::page::Reader::Open(mojird_test::TestDictionaryDir(), 3, &error), nullptr);
  EXPECT_NE(error.find("already open"), std::string::npos) << error;
}

}  // namespace
