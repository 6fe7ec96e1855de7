// The page's skew measurement against Leptonica's own sweep and search: the
// same angle and confidence to the bit, on lines of blobs turned by angles
// inside and outside the sweep, at each reduction the reader uses.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "internal.h"

namespace {

using mojird::page::internal::FindSkewSweepAndSearch;

struct PixFree {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using Pix = std::unique_ptr<PIX, PixFree>;

// Lines of character-sized blobs with gaps between words, horizontal or
// vertical, turned by degrees (clockwise positive).
Pix Lines(int width, int height, bool vertical, double degrees, int seed) {
  Pix pix(pixCreate(width, height, 1));
  std::mt19937 random(seed);
  const int em = std::max(6, std::min(width, height) / 40);
  std::uniform_int_distribution<int> size(em / 2, em), gap(1, em / 3);
  std::bernoulli_distribution space(0.1);
  const int across = vertical ? width : height, along = vertical ? height : width;
  for (int line = em; line + em < across; line += em * 2) {
    for (int at = em; at + em < along;) {
      const int a = size(random), b = size(random);
      if (!space(random)) {
        if (vertical)
          pixRasterop(pix.get(), across - line - b, at, b, a, PIX_SET, nullptr, 0, 0);
        else
          pixRasterop(pix.get(), at, line, a, b, PIX_SET, nullptr, 0, 0);
      }
      at += a + gap(random);
    }
  }
  if (degrees == 0) return pix;
  return Pix(pixRotate(pix.get(), float(degrees * M_PI / 180.0), L_ROTATE_SAMPLING,
                       L_BRING_IN_WHITE, width, height));
}

void ExpectAsLeptonica(PIX* pix, int sweep, int search, const std::string& what) {
  l_float32 wantAngle = -99, wantConf = -99;
  const int wantStatus =
      pixFindSkewSweepAndSearch(pix, &wantAngle, &wantConf, sweep, search, 7.0f, 0.5f, 0.01f);
  float angle = -99, conf = -99;
  const int status = FindSkewSweepAndSearch(pix, sweep, search, &angle, &conf);
  EXPECT_EQ(status, wantStatus) << what;
  // Bit for bit: the page is turned by exactly this angle.
  EXPECT_EQ(std::memcmp(&angle, &wantAngle, sizeof angle), 0)
      << what << ": angle " << angle << " against " << wantAngle;
  EXPECT_EQ(std::memcmp(&conf, &wantConf, sizeof conf), 0)
      << what << ": confidence " << conf << " against " << wantConf;
}

TEST(PageSkew, MatchesLeptonicasSweepAndSearch) {
  // The reader's reductions by page size: under 1000 pixels, under 2000, above.
  const struct {
    int width, height, sweep, search;
  } sizes[] = {{360, 500, 1, 1}, {1100, 1500, 4, 1}, {1500, 2100, 8, 2}};
  const double angles[] = {0.0, 0.04, -0.3, 0.77, -1.6, 3.2, -6.6, 7.3, -9.0};
  int seed = 1;
  setMsgSeverity(L_SEVERITY_NONE);
  for (const auto& s : sizes)
    for (bool vertical : {false, true})
      for (double degrees : angles) {
        Pix pix = Lines(s.width, s.height, vertical, degrees, seed++);
        const std::string what = std::to_string(s.width) + "x" + std::to_string(s.height) +
                                 (vertical ? " vertical " : " horizontal ") +
                                 std::to_string(degrees);
        ExpectAsLeptonica(pix.get(), s.sweep, s.search, what);
        Pix turned(pixRotate90(pix.get(), 1));
        ExpectAsLeptonica(turned.get(), s.sweep, s.search, what + " turned");
      }
}

TEST(PageSkew, EmptyAndSpeckledPagesAsLeptonica) {
  setMsgSeverity(L_SEVERITY_NONE);
  Pix empty(pixCreate(700, 900, 1));
  ExpectAsLeptonica(empty.get(), 1, 1, "empty");
  // Scattered specks: no lines, so the score peaks anywhere or at an edge.
  for (int seed : {3, 4, 5}) {
    Pix specks(pixCreate(1200, 1000, 1));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> x(0, 1199), y(0, 999);
    for (int k = 0; k < 3000; ++k) pixSetPixel(specks.get(), x(random), y(random), 1);
    ExpectAsLeptonica(specks.get(), 4, 1, "specks " + std::to_string(seed));
  }
  // One dark sheet with a few holes.
  Pix sheet(pixCreate(400, 300, 1));
  pixSetAll(sheet.get());
  for (int k = 0; k < 40; ++k) pixSetPixel(sheet.get(), 10 * k, 7 * k, 0);
  ExpectAsLeptonica(sheet.get(), 1, 1, "sheet");
}

}  // namespace
