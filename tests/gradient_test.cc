// Sobel direction decomposition: the split table, the region border and edges.
#include "feature/gradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "support/feature_reference.h"

namespace mojird {
namespace {

constexpr NormRegion kWholeImage = {0, 0, kNormSide, kNormSide};

int32_t PlaneValue(int k, int x, int y) {
  return Library.DirectionPlanes[k * kNormPixels + y * kNormSide + x];
}

// All eight plane values at one pixel.
std::array<int32_t, 8> PixelPlanes(int x, int y) {
  std::array<int32_t, 8> values;
  for (int k = 0; k < 8; ++k) values[k] = PlaneValue(k, x, y);
  return values;
}

void Decompose(const std::vector<uint8_t>& image, const NormRegion& region) {
  // Stale values from an earlier request must not survive.
  std::fill(std::begin(Library.DirectionPlanes), std::end(Library.DirectionPlanes), 777);
  DecomposeGradient(image.data(), &region);
}

struct SplitCase {
  const char* name;
  uint8_t nw, n, ne, w, e, sw, s, se;  // neighbours of the pixel
  std::array<int32_t, 8> planes;       // expected values at the pixel
};

// Every row of the split table, its ties and zero components; the corner
// neighbours check the Sobel weights.
TEST(DecomposeGradient, SplitsTheVectorBetweenTheEnclosingDirections) {
  // clang-format off
  const SplitCase cases[] = {
      // name, neighbours nw n ne w e sw s se, expected planes 0 to 7
      {"flat", 9, 9, 9, 9, 9, 9, 9, 9, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"east", 0, 0, 0, 0, 100, 0, 0, 0, {200, 0, 0, 0, 0, 0, 0, 0}},
      {"east-north-east", 0, 30, 0, 0, 100, 0, 0, 0, {140, 60, 0, 0, 0, 0, 0, 0}},
      {"north-north-east", 0, 100, 0, 0, 30, 0, 0, 0, {0, 60, 140, 0, 0, 0, 0, 0}},
      {"north-east tie", 0, 50, 0, 0, 50, 0, 0, 0, {0, 100, 0, 0, 0, 0, 0, 0}},
      {"north, gx zero", 0, 100, 0, 0, 0, 0, 0, 0, {0, 0, 200, 0, 0, 0, 0, 0}},
      {"north-north-west", 0, 100, 0, 30, 0, 0, 0, 0, {0, 0, 140, 60, 0, 0, 0, 0}},
      {"west-north-west", 0, 30, 0, 100, 0, 0, 0, 0, {0, 0, 0, 60, 140, 0, 0, 0}},
      {"north-west tie", 0, 50, 0, 50, 0, 0, 0, 0, {0, 0, 0, 100, 0, 0, 0, 0}},
      {"west, gy zero", 0, 0, 0, 100, 0, 0, 0, 0, {0, 0, 0, 0, 200, 0, 0, 0}},
      {"west-south-west", 0, 0, 0, 100, 0, 0, 30, 0, {0, 0, 0, 0, 140, 60, 0, 0}},
      {"south-south-west", 0, 0, 0, 30, 0, 0, 100, 0, {0, 0, 0, 0, 0, 60, 140, 0}},
      {"south-west tie", 0, 0, 0, 50, 0, 0, 50, 0, {0, 0, 0, 0, 0, 100, 0, 0}},
      {"south, gx zero", 0, 0, 0, 0, 0, 0, 100, 0, {0, 0, 0, 0, 0, 0, 200, 0}},
      {"south-south-east", 0, 0, 0, 0, 30, 0, 100, 0, {0, 0, 0, 0, 0, 0, 140, 60}},
      {"east-south-east", 0, 0, 0, 0, 100, 0, 30, 0, {140, 0, 0, 0, 0, 0, 0, 60}},
      {"south-east tie", 0, 0, 0, 0, 50, 0, 50, 0, {0, 0, 0, 0, 0, 0, 0, 100}},
      {"corner ne", 0, 0, 100, 0, 0, 0, 0, 0, {0, 100, 0, 0, 0, 0, 0, 0}},
      {"corner nw", 100, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 100, 0, 0, 0, 0}},
      {"corner sw", 0, 0, 0, 0, 0, 100, 0, 0, {0, 0, 0, 0, 0, 100, 0, 0}},
      {"corner se", 0, 0, 0, 0, 0, 0, 0, 100, {0, 0, 0, 0, 0, 0, 0, 100}},
      {"ne corner and east", 0, 0, 20, 0, 10, 0, 0, 0, {20, 20, 0, 0, 0, 0, 0, 0}},
  };
  // clang-format on
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image(kNormPixels, 0);
    const int x = 20, y = 30;
    const uint8_t patch[3][3] = {{c.nw, c.n, c.ne}, {c.w, 200, c.e}, {c.sw, c.s, c.se}};
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) image[(y - 1 + dy) * kNormSide + x - 1 + dx] = patch[dy][dx];
    Decompose(image, kWholeImage);
    EXPECT_EQ(PixelPlanes(x, y), c.planes);
  }
}

// Outside the region the image may hold anything: it counts as 0.
TEST(DecomposeGradient, UniformRegionPointsInwardsAlongItsBorder) {
  const NormRegion region = {10, 5, 20, 47};
  const std::vector<uint8_t> image(kNormPixels, 200);
  Decompose(image, region);
  const std::array<int32_t, 8> zero = {};
  for (int y = 0; y < kNormSide; ++y) {
    for (int x = 0; x < kNormSide; ++x) {
      const bool inside =
          x >= region.left && x < region.right && y >= region.top && y < region.bottom;
      const bool border =
          x == region.left || x == region.right - 1 || y == region.top || y == region.bottom - 1;
      if (!inside || !border) {
        EXPECT_EQ(PixelPlanes(x, y), zero) << x << "," << y;
      }
    }
  }
  struct Expected {
    int x, y, plane, value;
  };
  const Expected borders[] = {
      {10, 20, 0, 800},  // left column: ink to the east
      {15, 5, 6, 800},   // top row: ink below
      {19, 20, 4, 800},  // right column
      {15, 46, 2, 800},  // bottom row
      {10, 5, 7, 600},   // top-left corner: ink down and right
      {19, 5, 5, 600},  {10, 46, 1, 600}, {19, 46, 3, 600},
  };
  for (const Expected& b : borders) {
    std::array<int32_t, 8> want = {};
    want[b.plane] = b.value;
    EXPECT_EQ(PixelPlanes(b.x, b.y), want) << b.x << "," << b.y;
  }
}

struct EdgeCase {
  const char* name;
  bool (*ink)(int x, int y);
  int plane;
  int x1, y1, x2, y2;  // the two pixels either side of the step
};

// Away from the image border every ink step lands in one plane; a full step
// from 0 to 255 gives the largest value, 1020.
TEST(DecomposeGradient, StraightAndDiagonalEdgesFillOnePlane) {
  const EdgeCase cases[] = {
      {"ink right", [](int x, int) { return x >= 26; }, 0, 25, 20, 26, 20},
      {"ink left", [](int x, int) { return x < 26; }, 4, 25, 20, 26, 20},
      {"ink above", [](int, int y) { return y < 26; }, 2, 20, 25, 20, 26},
      {"ink below", [](int, int y) { return y >= 26; }, 6, 20, 25, 20, 26},
      {"ink upper right, 45 degrees", [](int x, int y) { return x >= y; }, 1, 19, 20, 20, 20},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image(kNormPixels);
    for (int y = 0; y < kNormSide; ++y)
      for (int x = 0; x < kNormSide; ++x) image[y * kNormSide + x] = c.ink(x, y) ? 255 : 0;
    Decompose(image, kWholeImage);
    int32_t largest = 0;
    for (int k = 0; k < 8; ++k) {
      for (int y = 1; y < kNormSide - 1; ++y) {
        for (int x = 1; x < kNormSide - 1; ++x) {
          if (k != c.plane) {
            ASSERT_EQ(PlaneValue(k, x, y), 0) << k << " " << x << "," << y;
          }
          largest = std::max(largest, PlaneValue(k, x, y));
        }
      }
    }
    const int32_t step = c.plane == 1 ? 765 : 1020;
    EXPECT_EQ(PlaneValue(c.plane, c.x1, c.y1), step);
    EXPECT_EQ(PlaneValue(c.plane, c.x2, c.y2), step);
    EXPECT_EQ(largest, step);
  }
}

// Columns 15 to 36 of all rows: the planes equal those of the same image with
// everything outside the band erased, and stay 0 outside it.
TEST(DecomposeGradient, NarrowRegionIgnoresTheColumnsBesideIt) {
  std::mt19937 random(4101);
  const NormRegion band = {15, 0, 37, kNormSide};
  std::vector<uint8_t> image = test::RandomNormImage(random, kWholeImage);
  Decompose(image, band);
  const std::vector<int32_t> banded(std::begin(Library.DirectionPlanes),
                                    std::end(Library.DirectionPlanes));
  for (int y = 0; y < kNormSide; ++y)
    for (int x = 0; x < kNormSide; ++x)
      if (x < band.left || x >= band.right) image[y * kNormSide + x] = 0;
  Decompose(image, kWholeImage);
  bool leftColumnSeesInk = false;
  for (int k = 0; k < 8; ++k) {
    for (int y = 0; y < kNormSide; ++y) {
      for (int x = 0; x < kNormSide; ++x) {
        const int32_t value = banded[k * kNormPixels + y * kNormSide + x];
        if (x < band.left || x >= band.right) {
          ASSERT_EQ(value, 0) << k << " " << x << "," << y;
        } else {
          ASSERT_EQ(value, PlaneValue(k, x, y)) << k << " " << x << "," << y;
        }
        leftColumnSeesInk |= x == band.left && value != 0;
      }
    }
  }
  EXPECT_TRUE(leftColumnSeesInk);
}

// Random images and regions, one-pixel and one-line regions included, against
// the reference decomposition.
TEST(DecomposeGradient, MatchesTheReferenceOnRandomImages) {
  std::mt19937 random(27);
  std::vector<NormRegion> regions = {
      {30, 30, 31, 31}, {0, 0, 1, kNormSide}, {0, 51, kNormSide, 52}, {51, 0, 52, 2}, kWholeImage};
  for (int i = 0; i < 300; ++i) regions.push_back(test::RandomNormRegion(random));
  for (const NormRegion& region : regions) {
    SCOPED_TRACE(testing::Message() << region.left << " " << region.top << " " << region.right
                                    << " " << region.bottom);
    const std::vector<uint8_t> image = test::RandomNormImage(random, region);
    Decompose(image, region);
    const std::vector<int32_t> want = test::ReferenceDirectionPlanes(image.data(), region);
    const std::vector<int32_t> got(std::begin(Library.DirectionPlanes),
                                   std::end(Library.DirectionPlanes));
    ASSERT_EQ(got, want);
    for (int32_t v : got) ASSERT_TRUE(v >= 0 && v <= 1020) << v;
  }
}

}  // namespace
}  // namespace mojird
