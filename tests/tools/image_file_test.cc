// The Leptonica image layer: formats, pages, and hostile headers refused before decoding.
#include "image_file.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <string>
#include <vector>

namespace {

using mojird::tools::DecodeImagePages;
using mojird::tools::GreyPage;
using mojird::tools::ReadImagePages;
using mojird::tools::ReadLimits;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A 1-bit page with one black pixel at (1, 0), written by Leptonica in the given format.
std::vector<uint8_t> Encode(int format, int width = 3, int height = 2) {
  PIX* pix = pixCreate(width, height, 1);
  pixSetPixel(pix, 1, 0, 1);
  pixSetResolution(pix, 300, 300);
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMem(&data, &size, pix, format), 0);
  std::vector<uint8_t> out(data, data + size);
  lept_free(data);
  pixDestroy(&pix);
  return out;
}

TEST(ImageFile, ReadsEachFormatAsGrey) {
  const struct {
    const char* name;
    int format;
    bool bilevel;
  } cases[] = {{"png", IFF_PNG, true}, {"tiff-g4", IFF_TIFF_G4, true}, {"pnm", IFF_PNM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = Encode(c.format);
    std::vector<GreyPage> pages;
    std::string error;
    ASSERT_TRUE(DecodeImagePages(data.data(), data.size(), ReadLimits{}, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 3);
    EXPECT_EQ(pages[0].height, 2);
    EXPECT_EQ(pages[0].bilevel, c.bilevel);
    const std::vector<uint8_t> expected = {255, 0, 255, 255, 255, 255};
    EXPECT_EQ(pages[0].pixels, expected);
  }
}

TEST(ImageFile, ReadsEveryPageOfATiff) {
  const std::string path = ::testing::TempDir() + "/pages.tif";
  for (int n = 0; n < 3; ++n) {
    PIX* pix = pixCreate(4 + n, 2, 1);
    pixSetResolution(pix, 200, 200);
    ASSERT_EQ(pixWriteTiff(path.c_str(), pix, IFF_TIFF_G4, n == 0 ? "w" : "a"), 0);
    pixDestroy(&pix);
  }
  std::vector<GreyPage> pages;
  std::string error;
  ASSERT_TRUE(ReadImagePages(path, ReadLimits{}, &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(pages[n].width, 4 + n);
    EXPECT_EQ(pages[n].dpi, 200);
  }
}

TEST(ImageFile, RefusesHostileInput) {
  // A PNG header claiming 32768 x 32768 grey pixels in 69 bytes.
  std::vector<uint8_t> hugePng = Encode(IFF_PNG, 1, 1);
  const uint8_t side[4] = {0, 0, 0x80, 0};
  std::copy(side, side + 4, hugePng.begin() + 16);
  std::copy(side, side + 4, hugePng.begin() + 20);
  const std::vector<uint8_t> smallPng = Encode(IFF_PNG, 64, 64);
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    int64_t maxPixels;
    const char* reason;
  } cases[] = {
      {"empty", {}, 1 << 28, "supported format"},
      {"text", Bytes("hello, world"), 1 << 28, "supported format"},
      {"pbm claims 32768 squared", Bytes("P4\n32768 32768\n\x01"), 1 << 28, "larger than"},
      {"pbm claims more than its data", Bytes("P4\n64 64\n\x01\x02\x03\x04"), 1 << 28,
       "more than the file"},
      {"png header claims 32768 squared", hugePng, 1 << 28, "larger than"},
      {"png over a lower cap", smallPng, 1000, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadLimits limits;
    limits.maxPixels = c.maxPixels;
    std::vector<GreyPage> pages;
    std::string error;
    EXPECT_FALSE(DecodeImagePages(c.data.data(), c.data.size(), limits, &pages, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(ImageFile, RefusesMorePagesThanTheCapHoldsInAll) {
  const std::string path = ::testing::TempDir() + "/many.tif";
  for (int n = 0; n < 5; ++n) {
    PIX* pix = pixCreate(100, 100, 1);
    ASSERT_EQ(pixWriteTiff(path.c_str(), pix, IFF_TIFF_G4, n == 0 ? "w" : "a"), 0);
    pixDestroy(&pix);
  }
  ReadLimits limits;
  limits.maxTotalPixels = 35000;  // three pages and a half
  std::vector<GreyPage> pages;
  std::string error;
  EXPECT_FALSE(ReadImagePages(path, limits, &pages, &error));
  EXPECT_NE(error.find("the first 4 pages hold more than 35000 pixels"), std::string::npos)
      << error;
  limits.maxTotalPixels = 50000;
  EXPECT_TRUE(ReadImagePages(path, limits, &pages, &error)) << error;
  EXPECT_EQ(pages.size(), 5u);
}

TEST(ImageFile, WritesWhatItReadsBack) {
  GreyPage page;
  page.width = 5;
  page.height = 3;
  page.pixels = {0, 255, 0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 255, 0, 0};
  const struct {
    const char* name;
    bool bilevel;
  } cases[] = {
      {"w.png", false}, {"w.pgm", false}, {"w.tif", false}, {"w.webp", false}, {"g4.tif", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page.bilevel = c.bilevel;
    const std::string path = ::testing::TempDir() + "/" + c.name;
    std::string error;
    ASSERT_TRUE(mojird::tools::WriteImage(path, page, &error)) << error;
    std::vector<GreyPage> back;
    ASSERT_TRUE(ReadImagePages(path, ReadLimits{}, &back, &error)) << error;
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].bilevel, c.bilevel);
    EXPECT_EQ(back[0].width, 5);
    if (std::string(c.name) != "w.webp") {  // WebP is lossy
      EXPECT_EQ(back[0].pixels, page.pixels);
    }
  }
}

TEST(ImageFile, RefusesWhatIsNotAFile) {
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"/nonexistent/x.png", "No such file"},
               {"/", "Is a directory"},
               {"/dev/zero", "larger than"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ReadLimits limits;
    limits.maxFileBytes = 1 << 20;
    std::vector<GreyPage> pages;
    std::string error;
    EXPECT_FALSE(ReadImagePages(c.path, limits, &pages, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
