// Image readers and binarisation of the command line.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "image_io.h"

using mojird::cli::Binarise;
using mojird::cli::BitImage;
using mojird::cli::DecodeImage;
using mojird::cli::GreyImage;
using mojird::cli::OtsuThreshold;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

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
  png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool Ink(const BitImage& image, int x, int y) { return image.rows[y][x / 8] & (0x80 >> (x % 8)); }

// The pattern every decoder test uses: ink on the diagonal of a 3 x 2 image.
void ExpectDiagonal(const std::vector<uint8_t>& data) {
  GreyImage grey;
  std::string error;
  ASSERT_TRUE(DecodeImage(data, &grey, &error)) << error;
  ASSERT_EQ(grey.width, 3);
  ASSERT_EQ(grey.height, 2);
  const BitImage bits = Binarise(grey, -1);
  EXPECT_TRUE(Ink(bits, 0, 0));
  EXPECT_FALSE(Ink(bits, 1, 0));
  EXPECT_FALSE(Ink(bits, 2, 0));
  EXPECT_FALSE(Ink(bits, 0, 1));
  EXPECT_TRUE(Ink(bits, 1, 1));
  EXPECT_FALSE(Ink(bits, 2, 1));
}

}  // namespace

TEST(ImageIo, DecodesEveryFormatToTheSameInk) {
  ExpectDiagonal(Bytes("P1\n# comment\n3 2\n1 0 0\n0 1 0\n"));
  ExpectDiagonal(Bytes(std::string("P4\n3 2\n") + char(0x80) + char(0x40)));
  ExpectDiagonal(Bytes("P2\n3 2\n255\n0 255 255\n255 0 255\n"));
  ExpectDiagonal(Bytes(std::string("P5\n3 2\n255\n") + std::string("\x00\xff\xff\xff\x00\xff", 6)));
  ExpectDiagonal(Bytes(std::string("P6\n3 2\n255\n") +
                       std::string("\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\xff\xff\xff", 18)));
  ExpectDiagonal(EncodePng(3, 2, PNG_COLOR_TYPE_GRAY, 1, {{0x7F}, {0xBF}}));  // 0 bits are black
  ExpectDiagonal(EncodePng(3, 2, PNG_COLOR_TYPE_GRAY, 8, {{0, 255, 255}, {255, 0, 255}}));
  // Transparent pixels count as the white page behind them.
  ExpectDiagonal(EncodePng(3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8,
                           {{0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255},
                            {0, 0, 0, 0, 10, 10, 10, 255, 0, 0, 0, 0}}));
}

TEST(ImageIo, RejectsBrokenAndUnknownInput) {
  const std::vector<std::vector<uint8_t>> bad = {
      Bytes(""),
      Bytes("GIF89a"),
      Bytes("P1\n3 2\n1 0 0\n0 1\n"),              // raster cut short
      Bytes(std::string("P4\n3 2\n") + char(0x80)),  // raster cut short
      Bytes("P5\n3\n"),                             // header cut short
      Bytes("P5\n3 2\n2"),                          // ends before the raster's separator byte
      Bytes("P4\n3 2"),                              // likewise for a raw bitmap
      Bytes("P5\n0 2\n255\n"),                      // empty image
      Bytes("P5\n40000 2\n255\n"),                  // side beyond 16 bits of the library
      Bytes("P2\n1 1\n255\n300\n"),                 // sample above maxval
  };
  for (const auto& data : bad) {
    GreyImage grey;
    std::string error;
    EXPECT_FALSE(DecodeImage(data, &grey, &error)) << std::string(data.begin(), data.end());
    EXPECT_FALSE(error.empty());
  }
  std::vector<uint8_t> png = EncodePng(3, 2, PNG_COLOR_TYPE_GRAY, 8, {{0, 255, 255}, {255, 0, 255}});
  png.resize(png.size() - 20);
  GreyImage grey;
  std::string error;
  EXPECT_FALSE(DecodeImage(png, &grey, &error));
  EXPECT_NE(error.find("PNG"), std::string::npos);
}

TEST(ImageIo, OtsuSplitsTwoGreyLevelsAndAnExplicitThresholdWins) {
  GreyImage grey;
  grey.width = 4;
  grey.height = 1;
  grey.pixels = {60, 60, 200, 200};
  const int t = OtsuThreshold(grey);
  EXPECT_GT(t, 60);
  EXPECT_LE(t, 200);
  BitImage bits = Binarise(grey, -1);
  EXPECT_TRUE(Ink(bits, 1, 0));
  EXPECT_FALSE(Ink(bits, 2, 0));
  bits = Binarise(grey, 50);  // nothing is darker than 50
  EXPECT_FALSE(Ink(bits, 0, 0));
}
