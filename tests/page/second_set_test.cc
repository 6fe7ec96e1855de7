// A mode-3 reader with the second class set loaded: cells the base set reads
// poorly may take a second-set class; the rest read as in a plain mode-3 load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "internal.h"
#include "mojird.h"
#include "mojird/page.h"
#include "page/render_page.h"

namespace {

using mojird::page::Page;
using mojird::page::internal::OfferSecondSet;
using mojird::page::internal::Recognition;

struct OfferCase {
  const char* name;
  int above;
  std::vector<uint32_t> codes, merged;
  std::vector<int> distances, mergedDistances;
  bool taken;
};

TEST(OfferSecondSet, TakesTheMergedListOnlyForAPoorBaseReadingLedByTheSecondSet) {
  // 璧 (0x74A7) is a second-set class: it is in no base list below.
  const OfferCase cases[] = {
      {"poor_and_second_first",
       100,
       {0x58C1, 0x58C5},
       {0x74A7, 0x58C1, 0x58C5},
       {140, 150},
       {120, 140, 150},
       true},
      {"good_base_reading",
       100,
       {0x58C1, 0x58C5},
       {0x74A7, 0x58C1, 0x58C5},
       {90, 150},
       {80, 90, 150},
       false},
      {"at_the_threshold", 100, {0x58C1}, {0x74A7, 0x58C1}, {100}, {90, 100}, false},
      {"base_still_first",
       100,
       {0x58C1, 0x58C5},
       {0x58C1, 0x74A7, 0x58C5},
       {140, 150},
       {140, 145, 150},
       false},
      // A base class can only lead the merge as the base list's own first; any
      // base class first is left alone.
      {"base_class_from_further_down",
       100,
       {0x58C1, 0x58C5},
       {0x58C5, 0x58C1},
       {140, 150},
       {130, 140},
       false},
      // A kana is offered only when it resembles nothing in the base set:
      // ム poorly read is still ム, not the radical 厶; 〆 reads as メ at best.
      {"kana_read_poorly", 20, {0x30E0, 0x30CE}, {0x53B6, 0x30E0}, {40, 90}, {35, 40}, false},
      {"kana_like_nothing", 20, {0x30E1, 0x30CA}, {0x3006, 0x30E1}, {148, 160}, {74, 148}, true},
      {"letter_read_poorly", 20, {0xFF38}, {0x4E36, 0xFF38}, {32}, {14, 32}, false},
      {"second_set_farther", 100, {0x58C1}, {0x74A7, 0x58C1}, {140}, {160, 140}, false},
      {"no_merged_list", 100, {0x58C1}, {}, {140}, {}, false},
  };
  for (const OfferCase& c : cases) {
    Recognition r;
    r.codes = c.codes;
    r.distances = c.distances;
    r.mergedCodes = c.merged;
    r.mergedDistances = c.mergedDistances;
    EXPECT_EQ(OfferSecondSet(&r, c.above), c.taken) << c.name;
    EXPECT_EQ(r.codes, c.taken ? c.merged : c.codes) << c.name;
    EXPECT_EQ(r.distances, c.taken ? c.mergedDistances : c.distances) << c.name;
  }
}

mojird_test::PageSpec OneLine(const std::string& text) {
  mojird_test::PageSpec spec;
  spec.em = 40;
  spec.width = int(spec.em * (text.size() / 2.0 + 4));
  spec.height = 4 * spec.em;
  mojird_test::TextBlock block;
  block.lines = {text};
  block.x = block.y = 2 * spec.em;
  spec.blocks = {block};
  return spec;
}

// Reads each text with a reader opened for the purpose (one may be open at a time).
std::vector<Page> ReadAll(bool secondSet, int above, const std::vector<std::string>& texts) {
  std::string error;
  std::unique_ptr<mojird::page::Reader> reader = mojird::page::Reader::Open(
      mojird_test::TestDictionaryDir("jpprint2.dat"), 3, &error, secondSet);
  EXPECT_TRUE(reader) << error;
  std::vector<Page> pages;
  if (!reader) return pages;
  EXPECT_EQ(reader->HasSecondSet(), secondSet);
  mojird::page::ReadOptions options;
  options.direction = mojird::page::Direction::kHorizontal;
  options.secondSetAbove = above;
  for (const std::string& text : texts) {
    mojird_test::RenderedPage rendered;
    EXPECT_TRUE(mojird_test::RenderPage(OneLine(text), &rendered, &error)) << error;
    Page page;
    EXPECT_TRUE(reader->Read(rendered.image(), options, &page, &error)) << error;
    pages.push_back(page);
  }
  return pages;
}

class SecondSetReading : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mojird_test::TestDictionaryDir("jpprint2.dat").empty())
      GTEST_SKIP() << "no trained dictionary: run scripts/run-tests.sh or set MOJIRD_TEST_DICT";
  }
  // Second-set kanji among base ones, and a line of base characters only.
  const std::vector<std::string> texts_ = {"完璧な曖昧さ", "瑕疵と憂鬱", "私たちは町で暮らす"};
};

TEST_F(SecondSetReading, PoorCellsTakeTheSecondSetAndGoodOnesStay) {
  const std::vector<Page> plain = ReadAll(false, mojird::page::kSecondSetAbove, texts_);
  const std::vector<Page> offered = ReadAll(true, mojird::page::kSecondSetAbove, texts_);
  ASSERT_EQ(plain.size(), texts_.size());
  ASSERT_EQ(offered.size(), texts_.size());
  for (size_t i = 0; i < texts_.size(); ++i) {
    const std::string want = mojird_test::Squeeze(texts_[i]);
    const std::string got = mojird_test::Squeeze(mojird::page::PageText(offered[i]));
    EXPECT_EQ(got, want) << mojird::page::ToTsv(offered[i], 1, true);
  }
  // Where the base set reads well, nothing changes: boxes, distances, candidates.
  EXPECT_EQ(mojird::page::ToTsv(offered[2], 1, true), mojird::page::ToTsv(plain[2], 1, true));
}

TEST_F(SecondSetReading, WithTheOfferOffTheLoadReadsAsModeThree) {
  const std::vector<Page> plain = ReadAll(false, mojird::page::kSecondSetAbove, texts_);
  const std::vector<Page> off = ReadAll(true, -1, texts_);
  ASSERT_EQ(plain.size(), texts_.size());
  ASSERT_EQ(off.size(), texts_.size());
  for (size_t i = 0; i < texts_.size(); ++i)
    EXPECT_EQ(mojird::page::ToTsv(off[i], 1, true), mojird::page::ToTsv(plain[i], 1, true))
        << texts_[i];
}

// The whole rendered page as one request to the library as it is loaded now.
std::vector<std::pair<uint16_t, int16_t>> RecognizeDirectly(const mojird_test::RenderedPage& page) {
  const size_t stride = (size_t(page.width) + 7) / 8;
  std::vector<uint8_t> bits(stride * page.height, 0);
  std::vector<const uint8_t*> rows(page.height);
  for (int y = 0; y < page.height; ++y) {
    rows[y] = bits.data() + stride * y;
    for (int x = 0; x < page.width; ++x)
      if (page.grey[size_t(y) * page.width + x] < 128)
        bits[stride * y + x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  JapaneseCharImage image{};
  image.mode = MOJIRD_MODE_BASE;
  image.rows = rows.data();
  image.bottom = page.height;
  image.right = page.width;
  image.extent1 = page.width;
  image.extent2 = page.height;
  JapaneseCharResult result{};
  EXPECT_EQ(RecogJapaneseChar(&image, &result), MOJIRD_STATUS_OK);
  std::vector<std::pair<uint16_t, int16_t>> list;
  for (int i = 0; i < MOJIRD_MAX_CANDIDATES && result.codes[i] != 0xFFFF; ++i)
    list.push_back({result.codes[i], result.distances[i]});
  return list;
}

// Single characters share the reader's load (the Python binding does so): after
// a page that needed the second set, LoadOwnMode gives a plain mode-3 load.
TEST_F(SecondSetReading, TheLoadIsModeThreeAgainAfterAPage) {
  mojird_test::RenderedPage kanji;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(OneLine("璧"), &kanji, &error)) << error;
  const std::string dir = mojird_test::TestDictionaryDir("jpprint2.dat");
  auto directly = [&](int mode, bool secondSet, bool readFirst) {
    std::unique_ptr<mojird::page::Reader> reader =
        mojird::page::Reader::Open(dir, mode, &error, secondSet);
    EXPECT_TRUE(reader) << error;
    if (!reader) return std::vector<std::pair<uint16_t, int16_t>>{};
    if (readFirst) {
      Page page;
      EXPECT_TRUE(reader->Read(kanji.image(), {}, &page, &error)) << error;
      EXPECT_EQ(mojird_test::Squeeze(mojird::page::PageText(page)), "璧");
      EXPECT_TRUE(reader->LoadOwnMode(&error)) << error;
    }
    return RecognizeDirectly(kanji);
  };
  const auto plain = directly(3, false, false);
  const auto second = directly(9, false, false);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(second.empty());
  // The check below could tell: a mode-9 load puts the second-set class first.
  EXPECT_EQ(second[0].first, 0x74A7);
  EXPECT_NE(plain[0].first, 0x74A7);
  EXPECT_EQ(directly(3, true, true), plain);
}

// A second set that does not load is given up on the first page that needs it:
// the page reads as without it, and so do the pages after.
TEST_F(SecondSetReading, ASecondSetThatDoesNotLoadIsGivenUp) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "mojird-short-second-set";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(mojird_test::TestDictionaryDir("jpprint2.dat")))
    if (entry.path().extension() == ".dat" || entry.path().extension() == ".uni")
      fs::copy_file(entry.path(), dir / entry.path().filename());
  fs::resize_file(dir / "jpprint2.dat", 1000);

  const std::vector<Page> plain = ReadAll(false, mojird::page::kSecondSetAbove, texts_);
  std::string error;
  std::unique_ptr<mojird::page::Reader> reader =
      mojird::page::Reader::Open(dir.string(), 3, &error, true);
  ASSERT_TRUE(reader) << error;
  EXPECT_TRUE(reader->HasSecondSet());
  mojird::page::ReadOptions options;
  options.direction = mojird::page::Direction::kHorizontal;
  for (size_t i = 0; i < texts_.size(); ++i) {
    mojird_test::RenderedPage rendered;
    ASSERT_TRUE(mojird_test::RenderPage(OneLine(texts_[i]), &rendered, &error)) << error;
    Page page;
    ASSERT_TRUE(reader->Read(rendered.image(), options, &page, &error)) << error;
    EXPECT_FALSE(reader->HasSecondSet()) << texts_[i];
    EXPECT_EQ(mojird::page::ToTsv(page, 1, true), mojird::page::ToTsv(plain[i], 1, true))
        << texts_[i];
  }
  reader.reset();
  fs::remove_all(dir);
}

}  // namespace
