// The image layer as the single-character commands use it: every format to the
// same ink, broken input refused, Otsu's and Sauvola's binarisation, and the
// example images binarised exactly as the command line always did.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_file.h"

using mojird::tools::Binarisation;
using mojird::tools::BinarisePage;
using mojird::tools::GreyPage;
using mojird::tools::PackedImage;
using mojird::tools::ReadLimits;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Encodes rows of already-packed samples as a PNG of the given type and depth.
std::vector<uint8_t> EncodePng(int width, int height, int colourType, int depth,
                               const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PngWrite, nullptr);
  png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool Ink(const PackedImage& image, int x, int y) {
  return image.rows[y][x / 8] & (0x80 >> (x % 8));
}

bool DecodeImage(const std::vector<uint8_t>& data, GreyPage* page, std::string* error) {
  std::vector<GreyPage> pages;
  if (!mojird::tools::DecodeImagePages(data.data(), data.size(), ReadLimits{}, &pages, error))
    return false;
  *page = pages.at(0);
  return true;
}

PackedImage Binarise(const GreyPage& page, int threshold) {
  Binarisation how;
  how.threshold = threshold;
  return BinarisePage(page, how);
}

// The pattern every decoder test uses: ink on the diagonal of a 3 x 2 image.
void ExpectDiagonal(const std::vector<uint8_t>& data) {
  GreyPage grey;
  std::string error;
  ASSERT_TRUE(DecodeImage(data, &grey, &error)) << error;
  ASSERT_EQ(grey.width, 3);
  ASSERT_EQ(grey.height, 2);
  const PackedImage bits = Binarise(grey, -1);
  EXPECT_TRUE(Ink(bits, 0, 0));
  EXPECT_FALSE(Ink(bits, 1, 0));
  EXPECT_FALSE(Ink(bits, 2, 0));
  EXPECT_FALSE(Ink(bits, 0, 1));
  EXPECT_TRUE(Ink(bits, 1, 1));
  EXPECT_FALSE(Ink(bits, 2, 1));
}

}  // namespace

TEST(Binarise, DecodesEveryFormatToTheSameInk) {
  ExpectDiagonal(Bytes("P1\n# comment\n3 2\n1 0 0\n0 1 0\n"));
  ExpectDiagonal(Bytes(std::string("P4\n3 2\n") + char(0x80) + char(0x40)));
  ExpectDiagonal(Bytes("P2\n3 2\n255\n0 255 255\n255 0 255\n"));
  ExpectDiagonal(Bytes(std::string("P5\n3 2\n255\n") + std::string("\x00\xff\xff\xff\x00\xff", 6)));
  ExpectDiagonal(Bytes(
      std::string("P6\n3 2\n255\n") +
      std::string("\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\xff\xff\xff", 18)));
  ExpectDiagonal(EncodePng(3, 2, PNG_COLOR_TYPE_GRAY, 1, {{0x7F}, {0xBF}}));  // 0 bits are black
  ExpectDiagonal(EncodePng(3, 2, PNG_COLOR_TYPE_GRAY, 8, {{0, 255, 255}, {255, 0, 255}}));
  // Transparent pixels count as the white page behind them.
  ExpectDiagonal(EncodePng(
      3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8,
      {{0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255}, {0, 0, 0, 0, 10, 10, 10, 255, 0, 0, 0, 0}}));
}

TEST(Binarise, RejectsBrokenAndUnknownInput) {
  const std::vector<std::vector<uint8_t>> bad = {
      Bytes(""),
      Bytes("GIF89a"),
      Bytes("P1\n3 2\n1 0 0\n0 1\n"),                // raster cut short
      Bytes(std::string("P4\n3 2\n") + char(0x80)),  // raster cut short
      Bytes("P5\n3\n"),                              // header cut short
      Bytes("P5\n3 2\n2"),                           // ends before the raster's separator byte
      Bytes("P4\n3 2"),                              // likewise for a raw bitmap
      Bytes("P5\n0 2\n255\n"),                       // empty image
      Bytes("P5\n40000 2\n255\n"),                   // side beyond 16 bits of the library
  };
  for (const auto& data : bad) {
    GreyPage grey;
    std::string error;
    EXPECT_FALSE(DecodeImage(data, &grey, &error)) << std::string(data.begin(), data.end());
    EXPECT_FALSE(error.empty());
  }
  std::vector<uint8_t> png =
      EncodePng(3, 2, PNG_COLOR_TYPE_GRAY, 8, {{0, 255, 255}, {255, 0, 255}});
  png.resize(png.size() - 20);
  GreyPage grey;
  std::string error;
  EXPECT_FALSE(DecodeImage(png, &grey, &error));
  EXPECT_NE(error.find("damaged or truncated"), std::string::npos) << error;
}

TEST(Binarise, OtsuSplitsTwoGreyLevelsAndAnExplicitThresholdWins) {
  GreyPage grey;
  grey.width = 4;
  grey.height = 1;
  grey.pixels = {60, 60, 200, 200};
  PackedImage bits = Binarise(grey, -1);
  EXPECT_TRUE(Ink(bits, 1, 0));
  EXPECT_FALSE(Ink(bits, 2, 0));
  bits = Binarise(grey, 50);  // nothing is darker than 50
  EXPECT_FALSE(Ink(bits, 0, 0));
}

TEST(Binarise, EveryPixelLandsInItsBitAndThePaddingStaysBackground) {
  // A different grey per column, so that each width crosses Leptonica's word
  // and our byte boundaries with ink and background on either side.
  for (int width : {1, 3, 4, 5, 7, 8, 9, 13, 31, 32, 33, 45}) {
    SCOPED_TRACE(width);
    GreyPage grey;
    grey.width = width;
    grey.height = 2;
    for (int y = 0; y < grey.height; ++y)
      for (int x = 0; x < width; ++x)
        grey.pixels.push_back(uint8_t((x * 7 + y) % 3 == 0 ? 0 : 255));
    for (const Binarisation::Method method : {Binarisation::kOtsu, Binarisation::kSauvola}) {
      for (const int threshold : {-1, 128}) {
        Binarisation how;
        how.method = method;
        how.threshold = threshold;
        const PackedImage bits = BinarisePage(grey, how);
        ASSERT_EQ(bits.stride, (width + 7) / 8);
        for (int y = 0; y < grey.height; ++y) {
          for (int x = 0; x < width; ++x)
            EXPECT_EQ(Ink(bits, x, y), (x * 7 + y) % 3 == 0) << x << " " << method << threshold;
          const int spare = bits.stride * 8 - width;
          EXPECT_EQ(bits.rows[y][bits.stride - 1] & ((1 << spare) - 1), 0) << "row " << y;
        }
      }
    }
  }
}

TEST(Binarise, SauvolaFollowsAnUnevenBackground) {
  // A dark stroke on a page that darkens from left to right: one global
  // threshold takes the dark side of the page for ink, Sauvola's local one
  // keeps to the stroke.
  GreyPage grey;
  grey.width = 64;
  grey.height = 40;
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x) {
      const int background = 250 - 3 * x;  // 250 down to 61
      const bool stroke = x >= 10 && x < 14;
      grey.pixels.push_back(uint8_t(stroke ? 20 : background));
    }
  Binarisation sauvola;
  sauvola.method = Binarisation::kSauvola;
  const PackedImage local = BinarisePage(grey, sauvola);
  const PackedImage global = BinarisePage(grey, Binarisation{});
  EXPECT_TRUE(Ink(local, 12, 20));
  EXPECT_FALSE(Ink(local, 60, 20)) << "the dark page is background";
  EXPECT_TRUE(Ink(global, 60, 20)) << "one threshold for the whole page cannot tell";
}

// FNV-1a over the packed rows.
uint64_t Fingerprint(const PackedImage& image) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.stride; ++x) {
      h ^= image.rows[y][x];
      h *= 1099511628211ull;
    }
  return h;
}

TEST(Binarise, ExampleImagesGiveTheInkTheyAlwaysGave) {
  // Recorded with the command line's own PNG reader and Otsu threshold before
  // the image layer moved to Leptonica: the same ink means the same results.
  const struct {
    const char* file;
    int width, height, ink;
    uint64_t fingerprint;
  } cases[] = {
      {"chars/00-U+3042.png", 50, 52, 520, 0x9137ca92b0bea481ull},
      {"chars/01-U+3044.png", 51, 45, 258, 0xfc87e2b5128eec24ull},
      {"chars/02-U+3046.png", 41, 54, 271, 0x3173363293d4855full},
      {"chars/06-U+30A4.png", 44, 51, 259, 0xe356e0134f051668ull},
      {"chars/10-U+65E5.png", 44, 51, 448, 0x7c4927960b05bc78ull},
      {"chars/16-U+8B58.png", 57, 56, 857, 0x514d4dac1caba021ull},
      {"chars/22-U+6F22.png", 56, 56, 770, 0x93d26d0282f35298ull},
      {"chars/23-U+9B31.png", 56, 56, 945, 0x8414dd526a807422ull},
      {"chars/25-U+FF21.png", 44, 47, 347, 0x0a05ced616817f8aull},
      {"chars/26-U+3001.png", 24, 26, 55, 0x4b846e6c3d207ec6ull},
      {"chars/29-U+30FC.png", 52, 17, 158, 0x2dbc459639983b3bull},
      {"vertical/02-U+30FC.png", 16, 52, 156, 0xfb12a89b80af9db8ull},
      {"line.png", 504, 56, 4745, 0x8cd3d1440de3c03dull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<GreyPage> pages;
    std::string error;
    ASSERT_TRUE(mojird::tools::ReadImagePages(
        std::string(MOJIRD_SOURCE_DIR) + "/examples/" + c.file, ReadLimits{}, &pages, &error))
        << error;
    ASSERT_EQ(pages.size(), 1u);
    const PackedImage bits = BinarisePage(pages[0], Binarisation{});
    EXPECT_EQ(bits.width, c.width);
    EXPECT_EQ(bits.height, c.height);
    int ink = 0;
    for (int y = 0; y < bits.height; ++y)
      for (int x = 0; x < bits.width; ++x) ink += Ink(bits, x, y);
    EXPECT_EQ(ink, c.ink);
    EXPECT_EQ(Fingerprint(bits), c.fingerprint);
  }
}
