// The Leptonica image layer: formats, pages, and hostile headers refused before decoding.
#include "image_file.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <png.h>

#include <string>
#include <vector>

namespace {

using mojird::tools::DecodeImagePages;
using mojird::tools::GreyPage;
using mojird::tools::ReadImagePages;
using mojird::tools::ReadLimits;

// Feeds encoded images, sound and broken, to DecodeImagePages and ReadImagePages and checks the
// grey pages or the refusal that comes back. Encode makes small bilevel files with Leptonica, and
// GreyPng makes grey ones with libpng; ThroughLeptonica decodes the same bytes with Leptonica
// alone to give the expected size, resolution and pixels. Refusals are recognised by a fragment of
// the error text, so rewording a message in the image layer can break these tests. Tests that need
// a real file write it to gtest's temporary directory.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A 1-bit page with one black pixel at (1, 0), written by Leptonica in the given format.
std::vector<uint8_t> Encode(int format, int width = 3, int height = 2) {
  PIX* pix = pixCreate(width, height, 1);
  // A set bit is black in a 1-bit PIX and pixCreate clears them all, so the rest of the page is
  // white. In a page one pixel wide, (1, 0) lies outside and the page stays white.
  pixSetPixel(pix, 1, 0, 1);
  pixSetResolution(pix, 300, 300);
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMem(&data, &size, pix, format), 0);
  std::vector<uint8_t> out(data, data + size);
  // Leptonica allocated this buffer, so its own lept_free releases it, after the bytes have been
  // copied out.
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
    // Rows follow each other without padding, three values each, and the 1-bit samples are widened
    // to 0 for black and 255 for white.
    const std::vector<uint8_t> expected = {255, 0, 255, 255, 255, 255};
    EXPECT_EQ(pages[0].pixels, expected);
  }
}

void AppendBytes(png_structp png, png_bytep data, size_t n) {
  // The pointer is the vector handed to png_set_write_fn. libpng delivers the file in pieces, so
  // each call must append.
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Grey gradient bytes with a speck pattern (packed pixels at 1 bit), as libpng writes them with the
// given pHYs (none when unit < 0), bit depth, transparency and interlacing.
std::vector<uint8_t> GreyPng(int width, int height, int unit, png_uint_32 perUnit, int depth = 8,
                             bool transparent = false, bool interlaced = false) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendBytes, nullptr);
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (unit >= 0) png_set_pHYs(png, info, perUnit, perUnit, unit);
  png_color_16 key{};
  key.gray = 7;
  if (transparent) png_set_tRNS(png, info, nullptr, 0, &key);
  png_write_info(png, info);
  // Bytes in a packed row: a width of 41 takes 6 at 1 bit, 41 at 8 bits and 82 at 16 bits.
  const size_t rowBytes = depth == 1 ? (size_t(width) + 7) / 8 : size_t(width) * (depth / 8);
  std::vector<std::vector<uint8_t>> rows(height, std::vector<uint8_t>(rowBytes));
  // Values change along both axes, so a shifted or repeated row shows up in a comparison. For i =
  // 1, row 0 gives (7 + 101) ^ 1 = 109 and row 1 gives (7 + 13) ^ 1 = 21.
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < rowBytes; ++i)
      rows[y][i] = uint8_t((i * 7 + y * 13 + ((i * y) % 5 == 0 ? 101 : 0)) ^ (i & 1));
  // For Adam7 libpng returns 7 passes and wants every full row again in each of them; it picks out
  // the pixels that belong to the pass.
  const int passes = interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The page Leptonica's own decoding gives.
GreyPage ThroughLeptonica(const std::vector<uint8_t>& data) {
  GreyPage page;
  PIX* pix = pixReadMem(data.data(), data.size());
  EXPECT_NE(pix, nullptr);
  // EXPECT_NE records the failure but does not stop the function, so the null image must be turned
  // away here before it is used.
  if (pix == nullptr) return page;
  // The 0 asks for a result without a colour map, so the values read below are grey levels and not
  // palette indexes.
  PIX* grey = pixConvertTo8(pix, 0);
  page.width = pixGetWidth(grey);
  page.height = pixGetHeight(grey);
  page.dpi = pixGetXRes(pix);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      l_uint32 v = 0;
      pixGetPixel(grey, x, y, &v);
      page.pixels.push_back(uint8_t(v));
    }
  pixDestroy(&grey);
  pixDestroy(&pix);
  return page;
}

TEST(ImageFile, GreyPngsReadAsLeptonicaReadsThem) {
  // Resolutions in pixels per metre round to the same dots per inch (220 and
  // 300 dpi, either side of half a dot, none at all, a unit other than the metre);
  // 1-bit grey is a bilevel scan; 16-bit and interlaced files take
  // Leptonica's own path.
  const struct {
    const char* name;
    int unit;
    // Dots per inch are this times 0.0254: 8661 gives 219.99 and 11811 gives 299.9994, while 19
    // gives 0.48, which rounds to 0, and 20 gives 0.51, which rounds to 1. It goes unused when
    // unit is -1.
    png_uint_32 perUnit;
    int depth;
    bool transparent, interlaced;
  } cases[] = {
      {"no pHYs", -1, 0, 8, false, false},
      {"220 dpi", PNG_RESOLUTION_METER, 8661, 8, false, false},
      {"300 dpi", PNG_RESOLUTION_METER, 11811, 8, false, false},
      {"1 per metre", PNG_RESOLUTION_METER, 1, 8, false, false},
      {"19 per metre, under half a dot per inch", PNG_RESOLUTION_METER, 19, 8, false, false},
      {"20 per metre, over half a dot per inch", PNG_RESOLUTION_METER, 20, 8, false, false},
      {"96 dpi", PNG_RESOLUTION_METER, 3780, 8, false, false},
      {"unit unknown", PNG_RESOLUTION_UNKNOWN, 300, 8, false, false},
      {"1-bit", PNG_RESOLUTION_METER, 11811, 1, false, false},
      {"1-bit, no pHYs", -1, 0, 1, false, false},
      {"16-bit", PNG_RESOLUTION_METER, 11811, 16, false, false},
      {"interlaced", PNG_RESOLUTION_METER, 11811, 8, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A width of 41 is not a multiple of 8, so at 1 bit the last byte of a row holds one pixel and
    // 7 unused bits, which must not turn into pixels.
    const std::vector<uint8_t> data =
        GreyPng(41, 29, c.unit, c.perUnit, c.depth, c.transparent, c.interlaced);
    const GreyPage want = ThroughLeptonica(data);
    std::vector<GreyPage> pages;
    std::string error;
    ASSERT_TRUE(DecodeImagePages(data.data(), data.size(), ReadLimits{}, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, want.width);
    EXPECT_EQ(pages[0].height, want.height);
    EXPECT_EQ(pages[0].dpi, want.dpi);
    EXPECT_EQ(pages[0].bilevel, c.depth == 1);
    EXPECT_EQ(pages[0].pixels, want.pixels);
  }
}

TEST(ImageFile, TransparentGreyPngIsPaperWhite) {
  // A grey PNG with a transparent key is read by Leptonica as wholly
  // transparent, which lies on white paper: not its grey rows.
  const std::vector<uint8_t> data =
      GreyPng(41, 29, PNG_RESOLUTION_METER, 11811, 8, /*transparent=*/true);
  std::vector<GreyPage> pages;
  std::string error;
  ASSERT_TRUE(DecodeImagePages(data.data(), data.size(), ReadLimits{}, &pages, &error)) << error;
  ASSERT_EQ(pages.size(), 1u);
  // The rows still carry the GreyPng pattern and the key names just grey level 7, so a reader that
  // took the rows directly would return the pattern and fail here.
  EXPECT_EQ(pages[0].pixels, std::vector<uint8_t>(41 * 29, 255));
}

TEST(ImageFile, DamagedGreyPngIsRefused) {
  // Cut inside the image data, and a flipped byte in it (its checksum fails).
  const std::vector<uint8_t> whole = GreyPng(64, 48, PNG_RESOLUTION_METER, 11811);
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() * 2 / 3);
  std::vector<uint8_t> flipped = whole;
  // XOR with a nonzero value changes the byte whatever it held, so the damage does not depend on
  // how the data was compressed.
  flipped[flipped.size() / 2] ^= 0x55;
  for (const auto* data : {&cut, &flipped}) {
    std::vector<GreyPage> pages;
    std::string error;
    EXPECT_FALSE(DecodeImagePages(data->data(), data->size(), ReadLimits{}, &pages, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  }
}

TEST(ImageFile, ReadsEveryPageOfATiff) {
  const std::string path = ::testing::TempDir() + "/pages.tif";
  for (int n = 0; n < 3; ++n) {
    PIX* pix = pixCreate(4 + n, 2, 1);
    pixSetResolution(pix, 200, 200);
    // Mode "w" starts the file afresh, dropping any left by an earlier run, and "a" adds a page.
    // The widths 4, 5 and 6 make the page order visible below.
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
  // This is 32768 as a big-endian 32-bit number. Width and height stand at bytes 16 and 20, after
  // the 8-byte signature and the chunk's length and type. The header's checksum is not renewed,
  // yet the refusal expected is the one about size.
  const uint8_t side[4] = {0, 0, 0x80, 0};
  std::copy(side, side + 4, hugePng.begin() + 16);
  std::copy(side, side + 4, hugePng.begin() + 20);
  const std::vector<uint8_t> smallPng = Encode(IFF_PNG, 64, 64);
  const struct {
    const char* name;
    std::vector<uint8_t> data;
    // 32768 squared is 1 << 30, four times the 1 << 28 cap. The 64 x 64 bitmap is within the cap,
    // but needs 8 bytes a row, 512 in all, and has 4, so it must fail on the other check.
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
  // Pages of 10000 pixels add up to 30000 after the third and 40000 after the fourth, which is why
  // the message names the first 4 pages.
  limits.maxTotalPixels = 35000;  // three pages and a half
  std::vector<GreyPage> pages;
  std::string error;
  EXPECT_FALSE(ReadImagePages(path, limits, &pages, &error));
  EXPECT_NE(error.find("the first 4 pages hold more than 35000 pixels"), std::string::npos)
      << error;
  // Exactly the total of the five pages, so the cap itself is still allowed. The vector is used
  // again after the refusal, and a count of 5 means no pages from that call remain in it.
  limits.maxTotalPixels = 50000;
  EXPECT_TRUE(ReadImagePages(path, limits, &pages, &error)) << error;
  EXPECT_EQ(pages.size(), 5u);
}

TEST(ImageFile, WritesWhatItReadsBack) {
  GreyPage page;
  page.width = 5;
  page.height = 3;
  // Pure black and white, so the bilevel file can hold it without loss. The same pixels written as
  // grey must come back with bilevel false: the flag may not be inferred from the values.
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
    // /dev/zero never ends and reports no useful size, so the refusal has to come from counting
    // the bytes read against this 1 MiB limit.
    limits.maxFileBytes = 1 << 20;
    std::vector<GreyPage> pages;
    std::string error;
    EXPECT_FALSE(ReadImagePages(c.path, limits, &pages, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
