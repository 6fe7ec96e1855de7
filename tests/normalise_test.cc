// Centroid and aspect normalisation into the 52 x 52 grey image.
#include "norm/normalise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/state.h"
#include "support/char_bitmap.h"
#include "support/regions.h"

namespace {

using mojird::AspectTable;
using mojird::CharRegion;
using mojird::kNormPixels;
using mojird::kNormSide;
using mojird::NormaliseCharImage;
using mojird::NormRegion;
using mojird_test::BitmapFromRows;
using mojird_test::FillTestRect;
using mojird_test::MakeTestBitmap;
using mojird_test::SetTestPixel;
using mojird_test::TestBitmap;

struct Normalised {
  int32_t shape;
  NormRegion region;
  std::vector<uint8_t> image;  // 52 x 52, row-major
  int at(int x, int y) const { return image[kNormSide * y + x]; }
};

// Starts from a filled image and a marked region, so that clearing and leaving them
// untouched both show.
Normalised Normalise(TestBitmap& bitmap, const CharRegion& box) {
  Normalised out{0, {-7, -7, -7, -7}, std::vector<uint8_t>(kNormPixels, 0xAB)};
  out.shape = NormaliseCharImage(bitmap.bits.data(), &box, &out.region, out.image.data());
  return out;
}

TEST(AspectTable, IsTheFlooredCubeRootOfOnePlusTenths) {
  // t = floor(100 cbrt(1 + i / 10)) exactly when t^3 <= 100000 (10 + i) < (t + 1)^3.
  for (int i = 0; i < 100; ++i) {
    const int64_t t = AspectTable[i];
    const int64_t cube = 100000 * (10 + int64_t{i});
    EXPECT_LE(t * t * t, cube) << "entry " << i;
    EXPECT_LT(cube, (t + 1) * (t + 1) * (t + 1)) << "entry " << i;
  }
  EXPECT_EQ(AspectTable[0], 100);
  EXPECT_EQ(AspectTable[70], 200);
}

TEST(NormaliseCharImage, ReportsNothingToRecogniseWithAClearImage) {
  const struct {
    const char* name;
    std::vector<std::string> rows;
    CharRegion box;
  } cases[] = {
      {"one column with ink", {"....", ".#..", ".#..", "...."}, {1, 0, 1, 3}},
      {"one row with ink", {"....", ".##.", "....", "...."}, {0, 1, 3, 1}},
      {"no ink", {"....", "....", "....", "...."}, {0, 0, 3, 3}},
  };
  for (const auto& c : cases) {
    TestBitmap bitmap = BitmapFromRows(c.rows);
    const Normalised n = Normalise(bitmap, c.box);
    EXPECT_EQ(n.shape, -1) << c.name;
    EXPECT_EQ(n.image, std::vector<uint8_t>(kNormPixels, 0)) << c.name;
    EXPECT_EQ(n.region, (NormRegion{-7, -7, -7, -7})) << c.name;
  }
}

TEST(NormaliseCharImage, SpreadsASinglePixelOverTheWholeImage) {
  TestBitmap bitmap = BitmapFromRows({"....", "..#.", "....", "...."});
  const Normalised n = Normalise(bitmap, CharRegion{0, 0, 3, 3});
  EXPECT_EQ(n.shape, 1);
  EXPECT_EQ(n.region, (NormRegion{0, 0, 52, 52}));
  EXPECT_EQ(n.image, std::vector<uint8_t>(kNormPixels, 255));
}

// A filled w x h box keeps the cube root of its aspect ratio: the longer side spans the
// image, the shorter a centred band of 2 q = 2 (2600 / t) pixels. Inside the band every
// sample falls on ink, outside it the image stays 0.
TEST(NormaliseCharImage, FillsABandThatKeepsTheCubeRootOfTheAspectRatio) {
  const struct {
    int w, h;
    int32_t shape;
    NormRegion band;
  } cases[] = {
      {10, 10, 0, {0, 0, 52, 52}},                                 // t = 100, q = 26
      {11, 10, 0, {0, 1, 52, 51}},                                 // i = 1, t = 103, q = 25
      {10, 11, 0, {1, 0, 51, 52}},   {20, 10, 0, {0, 6, 52, 46}},  // i = 10, t = 125, q = 20
      {10, 110, 2, {15, 0, 37, 52}},  // i = 100 capped at 99, t = 221, q = 11
      {110, 10, 1, {0, 15, 52, 37}},
  };
  for (const auto& c : cases) {
    TestBitmap bitmap = MakeTestBitmap(112);
    FillTestRect(bitmap, 1, 1, c.w, c.h);
    const Normalised n = Normalise(bitmap, CharRegion{0, 0, 111, 111});
    const std::string name = std::to_string(c.w) + " x " + std::to_string(c.h);
    EXPECT_EQ(n.shape, c.shape) << name;
    ASSERT_EQ(n.region, c.band) << name;
    int wrong = 0;
    for (int y = 0; y < kNormSide; ++y) {
      for (int x = 0; x < kNormSide; ++x) {
        const bool inside =
            x >= c.band.left && x < c.band.right && y >= c.band.top && y < c.band.bottom;
        wrong += n.at(x, y) != (inside ? 255 : 0);
      }
    }
    EXPECT_EQ(wrong, 0) << name;
  }
}

// A 20 x 10 box, ink but for rows 2 and 7: cy = 4 (720 / 160), cx = 9, so T = 4 and
// B = 6, scaled by t = 125 to 5 and 7. Output row k samples source row (5 k - 26) / 26
// before the centroid and (104 + 7 (k - 26)) / 26 after it; column 26 samples column 9.
TEST(NormaliseCharImage, ScalesTheShorterAxisAroundTheCentroid) {
  TestBitmap bitmap = MakeTestBitmap(21);
  FillTestRect(bitmap, 0, 0, 19, 9);
  for (int x = 0; x <= 19; ++x) {
    SetTestPixel(bitmap, x, 2, false);
    SetTestPixel(bitmap, x, 7, false);
  }
  const Normalised n = Normalise(bitmap, CharRegion{0, 0, 20, 20});
  EXPECT_EQ(n.shape, 0);
  ASSERT_EQ(n.region, (NormRegion{0, 6, 52, 46}));
  std::vector<int> expected(kNormSide, 255);
  for (int k = 0; k < 6; ++k) expected[k] = expected[51 - k] = 0;  // outside the band
  // Rows 11 to 20 cross source row 2 (fractions 3, 8, ..., 23, then 2, 7, ..., 22);
  // rows 34 to 40 cross source row 7 (fractions 4, 11, 18, 25, then 6, 13, 20).
  const int lower[] = {225, 176, 127, 78, 29, 19, 68, 117, 166, 215};
  const int upper[] = {215, 147, 78, 9, 58, 127, 196};
  for (int i = 0; i < 10; ++i) expected[11 + i] = lower[i];
  for (int i = 0; i < 7; ++i) expected[34 + i] = upper[i];
  std::vector<int> column;
  for (int y = 0; y < kNormSide; ++y) column.push_back(n.at(26, y));
  EXPECT_EQ(column, expected);
}

// Smoothing runs before the centroid and the sampling: the notch at (1, 0), open at the
// top, is filled in the driver's bitmap and the band comes out solid.
TEST(NormaliseCharImage, SamplesTheSmoothedStrokes) {
  TestBitmap bitmap = BitmapFromRows({"#.#.", "###.", "....", "...."});
  const Normalised n = Normalise(bitmap, CharRegion{0, 0, 3, 3});
  EXPECT_TRUE(mojird_test::TestPixel(bitmap, 1, 0));
  ASSERT_EQ(n.region, (NormRegion{0, 4, 52, 48}));
  for (int y = 4; y < 48; ++y)
    for (int x = 0; x < kNormSide; ++x) ASSERT_EQ(n.at(x, y), 255) << x << ", " << y;
}

// Ink at (0, 0), (1, 1), (2, 1), (1, 2), (2, 2): the smoothing leaves it as it is, the
// centroid is (6 / 5, 6 / 5) = (1, 1), so L = T = 1 and R = B = 2 on the unscaled axes.
// Column map: k < 26 gives 26 - (26 - k), k >= 26 gives 26 + 2 (k - 26) held at 52; the
// row map likewise.
TEST(NormaliseCharImage, SamplesBilinearlyAroundTheCentroid) {
  TestBitmap bitmap = BitmapFromRows({"#...", ".##.", ".##.", "...."});
  const Normalised n = Normalise(bitmap, CharRegion{0, 0, 3, 3});
  EXPECT_EQ(n.shape, 0);
  EXPECT_EQ(n.region, (NormRegion{0, 0, 52, 52}));
  const struct {
    int x, y, value;
    const char* why;
  } cases[] = {
      {0, 0, 255, "fx = fy = 0 on the ink at (0, 0)"},
      {26, 26, 255, "output (26, 26) samples the centroid"},
      {13, 0, 127, "fx = 13 between ink and background: 127.5 floored"},
      {0, 13, 127, "fy = 13 between ink and background"},
      {13, 26, 127, "fx = 13 between background and ink"},
      {13, 13, 127, "fx = fy = 13 over a checkerboard"},
      {1, 1, 236, "fx = fy = 1: (25 x 25 + 1) x 255 / 676 = 236.1"},
      {27, 1, 9, "fx = 2, fy = 1 under ink: 26 x 255 / 676 = 9.8 floored"},
      {27, 0, 0, "between two background pixels"},
      {27, 26, 255, "between two ink pixels"},
      {51, 51, 255, "far corner held at source (2, 2)"},
      {0, 51, 0, "bottom row held at source row 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(n.at(c.x, c.y), c.value) << c.why;
  // From column 39 on the column map is held at 52, so these columns sample source
  // column 2 with fraction 0 instead of running past the box; rows likewise.
  for (int k = 39; k < kNormSide; ++k) {
    EXPECT_EQ(n.at(k, 0), 0) << "column " << k;
    EXPECT_EQ(n.at(k, 26), 255) << "column " << k;
    EXPECT_EQ(n.at(0, k), 0) << "row " << k;
    EXPECT_EQ(n.at(26, k), 255) << "row " << k;
  }
}

// A 2600-pixel box: the ink's column sum, 2600 x (1300 + ... + 2599) = 6589310000, passes
// 2^32. Ink in columns 1300 to 2599 and at (0, 0): cx = 6589310000 / 3380001 = 1949 and
// cy = 1299, so output column k < 26 samples source column 1949 k / 26: background up to
// k = 17 (1274.3), ink from k = 18 (1349.3). A 32-bit sum would give cx = 678.
TEST(NormaliseCharImage, FindsTheCentroidOfALargeBox) {
  TestBitmap bitmap = MakeTestBitmap(2601);
  FillTestRect(bitmap, 1300, 0, 2599, 2599);
  SetTestPixel(bitmap, 0, 0, true);
  const Normalised n = Normalise(bitmap, CharRegion{0, 0, 2600, 2600});
  EXPECT_EQ(n.shape, 0);
  EXPECT_EQ(n.region, (NormRegion{0, 0, 52, 52}));
  for (int x = 0; x < kNormSide; ++x) EXPECT_EQ(n.at(x, 26), x <= 17 ? 0 : 255) << "column " << x;
}

}  // namespace
