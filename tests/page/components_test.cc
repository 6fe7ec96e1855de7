// The page's connected components against Leptonica's 8-connected labelling:
// the same components in the same order, with the same boxes and masks.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using mojird::page::internal::Component;
using mojird::page::internal::ConnectedComponents;

struct PixFree {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using Pix = std::unique_ptr<PIX, PixFree>;

std::vector<Component> Reference(PIX* pix) {
  std::vector<Component> out;
  PIXA* pixa = nullptr;
  BOXA* boxa = pixConnComp(pix, &pixa, 8);
  for (int i = 0; i < boxaGetCount(boxa); ++i) {
    l_int32 x, y, w, h;
    boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
    PIX* piece = pixaGetPix(pixa, i, L_CLONE);
    Component c;
    c.box = {x, y, x + w, y + h};
    c.mask.assign(size_t(w) * h, 0);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx)
        if (GET_DATA_BIT(pixGetData(piece) + size_t(yy) * pixGetWpl(piece), xx)) {
          c.mask[size_t(yy) * w + xx] = 1;
          ++c.ink;
        }
    pixDestroy(&piece);
    out.push_back(std::move(c));
  }
  boxaDestroy(&boxa);
  pixaDestroy(&pixa);
  return out;
}

void ExpectSame(PIX* pix, const std::string& what) {
  const std::vector<Component> want = Reference(pix);
  const std::vector<Component> got =
      ConnectedComponents(pixGetData(pix), pixGetWpl(pix), pixGetWidth(pix), pixGetHeight(pix));
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& g = got[i].box;
    const auto& w = want[i].box;
    ASSERT_TRUE(g.left == w.left && g.top == w.top && g.right == w.right && g.bottom == w.bottom)
        << what << ": component " << i << " box " << g.left << "," << g.top << "," << g.right << ","
        << g.bottom << " against " << w.left << "," << w.top << "," << w.right << "," << w.bottom;
    ASSERT_EQ(got[i].mask, want[i].mask) << what << ": component " << i;
    ASSERT_EQ(got[i].ink, want[i].ink) << what << ": component " << i;
  }
}

TEST(PageComponents, MatchLeptonicaOnRandomInk) {
  // Widths about the word size leave ragged last words; densities from specks
  // to a near-solid sheet join runs across rows and diagonals in every way.
  struct Case {
    int width, height;
    double density;
  };
  const Case cases[] = {{1, 1, 1.0},    {1, 40, 0.5},   {40, 1, 0.5},     {31, 17, 0.3},
                        {32, 32, 0.45}, {33, 20, 0.55}, {64, 9, 0.5},     {65, 65, 0.2},
                        {95, 50, 0.6},  {130, 70, 0.4}, {200, 120, 0.05}, {97, 61, 0.9}};
  std::mt19937 random(7);
  for (const Case& c : cases) {
    Pix pix(pixCreate(c.width, c.height, 1));
    std::bernoulli_distribution ink(c.density);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (ink(random)) pixSetPixel(pix.get(), x, y, 1);
    ExpectSame(pix.get(), std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                              std::to_string(c.density));
  }
}

TEST(PageComponents, MatchLeptonicaOnShapes) {
  Pix pix(pixCreate(120, 60, 1));
  // A ring round an island, a staircase touching only at corners, a U whose
  // arms meet below (first seen as two runs), and runs across word edges.
  for (int x = 2; x < 30; ++x) pixSetPixel(pix.get(), x, 2, 1), pixSetPixel(pix.get(), x, 29, 1);
  for (int y = 2; y < 30; ++y) pixSetPixel(pix.get(), 2, y, 1), pixSetPixel(pix.get(), 29, y, 1);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) pixSetPixel(pix.get(), x, y, 1);
  for (int k = 0; k < 20; ++k) pixSetPixel(pix.get(), 35 + k, 5 + k, 1);
  for (int k = 0; k < 20; ++k) pixSetPixel(pix.get(), 75 - k, 5 + k, 1);
  for (int y = 30; y < 50; ++y) pixSetPixel(pix.get(), 60, y, 1), pixSetPixel(pix.get(), 90, y, 1);
  for (int x = 60; x <= 90; ++x) pixSetPixel(pix.get(), x, 50, 1);
  for (int x = 28; x < 100; ++x) pixSetPixel(pix.get(), x, 55, 1);
  for (int x = 0; x < 120; ++x) pixSetPixel(pix.get(), x, 59, 1);
  ExpectSame(pix.get(), "shapes");
}

TEST(PageComponents, BitsPastTheWidthAreNotInk) {
  // Leptonica may leave the padding of a row's last word set; it is no ink.
  Pix pix(pixCreate(37, 3, 1));
  pixSetPixel(pix.get(), 36, 1, 1);
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < 3; ++y) data[size_t(y) * wpl + 1] |= 0x07FFFFFFu;
  const std::vector<Component> got = ConnectedComponents(data, wpl, 37, 3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].box.left, 36);
  EXPECT_EQ(got[0].box.right, 37);
  EXPECT_EQ(got[0].box.top, 1);
  EXPECT_EQ(got[0].ink, 1);
}

}  // namespace
