// Fonts, glyphs, variations and host records of the tools' common library.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "augment.h"
#include "fonts.h"
#include "glyph.h"
#include "image.h"
#include "random.h"

namespace mojird::tools {
namespace {

// The result points into the caller's vector, so it holds only while that vector lives unchanged.
// An absent name gives nullptr, and the caller decides whether that means a skipped check, another
// face or a failure.
const FontFace* FindFace(const std::vector<FontFace>& faces, const std::string& name) {
  for (const FontFace& face : faces)
    if (face.name == name) return &face;
  return nullptr;
}

TEST(TrainFonts, FindsOnlyAllowedFacesUnderStableNames) {
  const std::vector<FontFace> faces = FindAllowedFonts();
  ASSERT_FALSE(faces.empty()) << "no allowed Japanese font installed";
  std::set<std::string> names;
  for (const FontFace& face : faces) {
    // insert reports false for a name already in the set, so the second face under one name fails
    // here. Unique names matter because FindFace stops at the first match.
    EXPECT_TRUE(names.insert(face.name).second) << face.name << " twice";
    EXPECT_EQ(face.family.find("DejaVu"), std::string::npos) << face.path;
    EXPECT_EQ(face.family.find("Mono"), std::string::npos)
        << face.path;  // the JP face of a collection only
    EXPECT_EQ(face.family.find("CJK KR"), std::string::npos) << face.path;
  }
  // Weights of one family stay apart; the JP face of the collection is the one taken.
  if (const FontFace* bold = FindFace(faces, "notosanscjkjp-bold")) {
    // These checks run only where the bold face is installed. Elsewhere the test passes without
    // them.
    EXPECT_EQ(bold->family, "Noto Sans CJK JP");
    EXPECT_EQ(bold->group, "notosans");
    EXPECT_FALSE(bold->variant);
  }
}

TEST(TrainFonts, PatternsNameAFaceOrItsWholeGroup) {
  FontFace vl, vlp, ipa;
  // The faces are filled in by hand, so no installed font is needed. vlp shares its group with vl
  // but not its name, which is what tells a match by name from a match by group.
  vl.name = "vlgothic", vl.group = "vlgothic";
  vlp.name = "vlpgothic", vlp.group = "vlgothic";
  ipa.name = "ipagothic", ipa.group = "ipagothic";
  struct Case {
    const char* pattern;
    bool vl, vlp, ipa;
  } cases[] = {
      {"vlgothic", true, true, false},  // the held-out design, proportional copy included
      {"VL Gothic", true, true, false}, {"vlpgothic", false, true, false},
      {"gothic", true, true, true},     {"", false, false, false},
  };
  for (const Case& c : cases) {
    // "vlpgothic" is the name of one face and the group of none, so it picks that face alone,
    // while "vlgothic" is the group of two and picks both. "gothic" is no full name here yet must
    // match all three, and an empty pattern must match nothing.
    EXPECT_EQ(FontMatches(vl, c.pattern), c.vl) << c.pattern;
    EXPECT_EQ(FontMatches(vlp, c.pattern), c.vlp) << c.pattern;
    EXPECT_EQ(FontMatches(ipa, c.pattern), c.ipa) << c.pattern;
  }
}

class TrainGlyphs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<FontFace> faces = FindAllowedFonts();
    const FontFace* face = FindFace(faces, "ipagothic");
    // Without IPA Gothic the first allowed face stands in, so the tests on this fixture can't
    // count on one design. The pointer leads into the local vector and is good only until SetUp
    // returns.
    if (face == nullptr && !faces.empty()) face = &faces[0];
    ASSERT_NE(face, nullptr) << "no allowed Japanese font installed";
    std::string error;
    ASSERT_TRUE(renderer_.Open(*face, &error)) << error;
  }
  // Each call starts a new generator from seed 1, so equal arguments begin from the same random
  // state. The check inside is an EXPECT because gtest's ASSERT macros return without a value and
  // don't compile in a function that returns an image. After a failure the caller still gets
  // whatever ink holds.
  BitImage Render(uint32_t code, bool vertical, bool rotate, int size) {
    const GlyphChoice glyph = renderer_.Choose(code, vertical, rotate);
    std::mt19937 rng = SeededGenerator(1);
    BitImage ink;
    EXPECT_TRUE(RenderVariation(renderer_, glyph, CleanVariation(size), rng, &ink))
        << std::hex << code;
    return ink;
  }
  GlyphRenderer renderer_;
};

TEST_F(TrainGlyphs, VerticalFormsComeFromTheFontOrFromATurn) {
  // The long vowel mark: a horizontal bar across, a vertical bar down.
  const BitImage across = Render(0x30FC, false, false, 48);
  const BitImage down = Render(0x30FC, true, true, 48);
  // The factor of 3 leaves room for the stroke's thickness in any face: a bar 40 pixels wide may
  // be at most 13 high.
  EXPECT_GT(across.width, 3 * across.height);
  EXPECT_GT(down.height, 3 * down.width);
  EXPECT_FALSE(renderer_.Choose(0x30FC, true, true).rotate) << "the font has a vertical form";
  // Without a vertical form: the glyph as it is, or turned when the form must turn.
  const GlyphChoice kanji = renderer_.Choose(0x4E00, true, false);
  // Asked for a vertical form but not for a turn, Choose must fall back to the very glyph used
  // across.
  EXPECT_EQ(kanji.glyph, renderer_.Choose(0x4E00, false, false).glyph);
  EXPECT_FALSE(kanji.rotate);
  const GlyphChoice turned = renderer_.Choose(0x4E00, true, true);
  EXPECT_TRUE(turned.rotate);
  // U+4E00 is a single horizontal stroke, so a quarter turn shows in the proportions of the box
  // alone: wide becomes tall.
  const BitImage upright = Render(0x4E00, true, true, 48);
  EXPECT_GT(upright.height, 3 * upright.width);
  // A character the font lacks.
  EXPECT_EQ(renderer_.Choose(0xE000, false, false).glyph, 0u);
}

TEST(TrainGlyphForms, TheJis90FormIsTheFeaturesOwnGlyph) {
  const std::vector<FontFace> faces = FindAllowedFonts();
  const FontFace* noto = FindFace(faces, "notosanscjkjp-regular");
  const FontFace* ipa = FindFace(faces, "ipagothic");
  // This test compares two particular fonts, so it opens them itself instead of using the
  // fixture's face, and a missing one is a failure, not a skip.
  ASSERT_NE(noto, nullptr) << "fonts-noto-cjk is a training dependency";
  ASSERT_NE(ipa, nullptr) << "fonts-ipafont-gothic is a training dependency";
  GlyphRenderer renderer;
  std::string error;
  ASSERT_TRUE(renderer.Open(*noto, &error)) << error;
  // 祇: the 2004 form has the full 示 radical, the 1990 one the short 礻.
  const GlyphChoice plain = renderer.Choose(0x7947, false, false);
  const GlyphChoice old = renderer.ChooseForm(0x7947, "jp90");
  // This must come before the comparison below: a failed lookup gives 0, which also differs from
  // the plain glyph and would pass there.
  ASSERT_NE(old.glyph, 0u);
  EXPECT_NE(old.glyph, plain.glyph);
  std::mt19937 rng = SeededGenerator(1);
  BitImage a, b;
  ASSERT_TRUE(RenderVariation(renderer, plain, CleanVariation(48), rng, &a));
  ASSERT_TRUE(RenderVariation(renderer, old, CleanVariation(48), rng, &b));
  // Two glyph numbers may still draw the same shape, so the ink is compared too.
  EXPECT_NE(a.pixels, b.pixels);
  struct Case {
    uint32_t code;
    const char* feature;
    const char* why;
  } none[] = {
      {0x3042, "jp90", "a kana the feature leaves alone"},
      {0x65E5, "jp90", "a kanji whose form did not change"},
      {0xE000, "jp90", "a character the font lacks"},
      {0x7947, "zzzz", "a feature the font lacks"},
      {0x7947, "jp9", "not a four-letter tag"},
  };
  for (const Case& c : none) EXPECT_EQ(renderer.ChooseForm(c.code, c.feature).glyph, 0u) << c.why;
  // A face without the feature has no second form.
  GlyphRenderer plainFace;
  ASSERT_TRUE(plainFace.Open(*ipa, &error)) << error;
  EXPECT_EQ(plainFace.ChooseForm(0x7947, "jp90").glyph, 0u);
}

TEST_F(TrainGlyphs, TheSameSeedGivesTheSameInk) {
  const GlyphChoice glyph = renderer_.Choose(0x6F22, false, false);
  AugmentRanges ranges;
  ranges.degradedShare = 0.5;
  // The seed fixes the whole result because one generator serves both steps in order:
  // DrawVariation takes its numbers first, and RenderVariation goes on from the state it leaves.
  // Swapping the steps or giving each its own generator would change the ink for a given seed.
  auto render = [&](uint64_t seed, BitImage* ink) {
    std::mt19937 rng = SeededGenerator(seed);
    const Variation v = DrawVariation(32, ranges, rng);
    return RenderVariation(renderer_, glyph, v, rng, ink);
  };
  int differing = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    BitImage a, b, c;
    ASSERT_TRUE(render(seed, &a));
    ASSERT_TRUE(render(seed, &b));
    // Seeds 101 to 108 never meet 1 to 8, so c always comes from a seed other than that of a and
    // b.
    ASSERT_TRUE(render(seed + 100, &c));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.pixels, b.pixels) << "seed " << seed;
    differing += a.pixels != c.pixels;
  }
  // Two of the eight pairs may happen to give equal ink without failing the test.
  EXPECT_GE(differing, 6) << "other seeds should vary the ink";
}

TEST_F(TrainGlyphs, EmboldeningAndThresholdsChangeTheWeight) {
  const GlyphChoice glyph = renderer_.Choose(0x6F22, false, false);
  // Each call below moves one setting away from the regular pair (0.0, 128), so a change in the
  // ink count has one cause.
  auto inkAt = [&](double embolden, int threshold) {
    Variation v = CleanVariation(32);
    v.render.embolden = embolden;
    v.threshold = threshold;
    std::mt19937 rng = SeededGenerator(1);
    BitImage ink;
    EXPECT_TRUE(RenderVariation(renderer_, glyph, v, rng, &ink));
    return CountInk(ink);
  };
  const int regular = inkAt(0.0, 128);
  EXPECT_GT(inkAt(0.8, 128), regular);
  EXPECT_LT(inkAt(-0.4, 128), regular);
  // At 40 the faint pixels along the edges count as ink too, and at 220 only the nearly full ones
  // do, so the count moves against the threshold.
  EXPECT_GT(inkAt(0.0, 40), regular);
  EXPECT_LT(inkAt(0.0, 220), regular);
}

// The slash runs across the counter from lower left to upper right, inside the
// glyph's box, at the rendered size and on the oversampled one alike; a zero
// drawn slashed already (IPA Gothic's) is left as it is.
TEST(TrainGlyphForms, ASlashedZeroHasItsSlashInsideTheCounter) {
  const std::vector<FontFace> faces = FindAllowedFonts();
  for (const char* name : {"notosanscjkjp-regular", "ipagothic"}) {
    const FontFace* face = FindFace(faces, name);
    // GTEST_SKIP leaves the whole test, not just this turn of the loop: without the Noto face, IPA
    // Gothic isn't checked either.
    if (face == nullptr) GTEST_SKIP() << name << " not installed";
    GlyphRenderer renderer;
    std::string error;
    ASSERT_TRUE(renderer.Open(*face, &error)) << error;
    const GlyphChoice glyph = renderer.Choose(U'0', false, false);
    const bool own = std::string(name) == "ipagothic";
    for (const int oversample : {1, 3}) {
      auto render = [&](bool slashed) {
        Variation v = CleanVariation(48);
        v.oversample = oversample;
        v.slashed = slashed;
        std::mt19937 rng = SeededGenerator(1);
        BitImage ink;
        EXPECT_TRUE(RenderVariation(renderer, glyph, v, rng, &ink));
        return ink;
      };
      const BitImage plain = render(false), slashed = render(true);
      // Equal sizes are asserted because the loops and the lambda below apply the plain image's
      // bounds and ink box to the slashed one.
      ASSERT_EQ(plain.width, slashed.width);
      ASSERT_EQ(plain.height, slashed.height);
      if (own) {
        EXPECT_EQ(plain.pixels, slashed.pixels) << name;
        continue;
      }
      // The box starts inside out, so the first inked pixel sets all four sides. A blank image
      // leaves left at the width and right at -1, which the assertion after the loops catches.
      int left = plain.width, right = -1, top = plain.height, bottom = -1;
      for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
          if (plain.pixels[size_t(y) * plain.width + x])
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
            bottom = std::max(bottom, y);
      ASSERT_LT(left, right);
      // Maps fractions of the plain zero's ink box to a pixel, rounding down: with left 10 and
      // right 31, 0.5 gives 10 + int(10.5) = 20. Rows count downwards, so (0.3, 0.3) is upper left
      // and (0.7, 0.7) lower right, both off the slash's diagonal.
      auto at = [&](const BitImage& ink, double fx, double fy) {
        const int x = left + int(fx * (right - left)), y = top + int(fy * (bottom - top));
        return ink.pixels[size_t(y) * ink.width + x];
      };
      EXPECT_EQ(at(plain, 0.5, 0.5), 0) << "the plain zero's counter is open";
      EXPECT_EQ(at(slashed, 0.5, 0.5), 1) << oversample;
      EXPECT_EQ(at(slashed, 0.3, 0.3), 0) << "upper left stays open";
      EXPECT_EQ(at(slashed, 0.7, 0.7), 0) << "lower right stays open";
      for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x)
          if (slashed.pixels[size_t(y) * plain.width + x]) {
            ASSERT_TRUE(x >= left && x <= right && y >= top && y <= bottom) << x << "," << y;
          }
      // A slash may add less than half of the plain ink: with 300 pixels plain, 449 pass and 450
      // fail. This catches a slash so thick that it fills the counter.
      EXPECT_LT(CountInk(slashed), CountInk(plain) * 3 / 2);
    }
  }
}

TEST_F(TrainGlyphs, TheScanModelIsSeededAndKeepsTheTargetSize) {
  const GlyphChoice glyph = renderer_.Choose(0x6F22, false, false);
  const BitImage clean = Render(0x6F22, false, false, 24);
  ScanRanges ranges;
  // The drawn variation is handed back as well, since the checks below compare its values with the
  // ranges and its blur with the size of the ink.
  auto render = [&](uint64_t seed, Variation* v, BitImage* ink) {
    std::mt19937 rng = SeededGenerator(seed);
    *v = DrawScanVariation(24, ranges, rng);
    return RenderVariation(renderer_, glyph, *v, rng, ink);
  };
  std::set<int> factors;
  int differing = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    Variation v;
    BitImage a, b, c;
    ASSERT_TRUE(render(seed, &v, &a));
    ASSERT_TRUE(render(seed, &v, &b));
    ASSERT_TRUE(render(seed + 100, &v, &c));
    EXPECT_EQ(a.pixels, b.pixels) << "seed " << seed;
    differing += a.pixels != c.pixels;
    // After the third call v holds the variation of seed + 100, so the first seed is rendered
    // again to make v and a belong together. Without this the margin below would come from another
    // image's blur.
    render(seed, &v, &a);
    factors.insert(v.oversample);
    EXPECT_GE(v.oversample, 1);
    EXPECT_LE(v.oversample, ranges.oversampleMax);
    EXPECT_GE(v.degradation.blurSigma, ranges.blurMin);
    EXPECT_LE(v.degradation.blurSigma, ranges.blurMax);
    EXPECT_GE(v.degradation.thresholdShare, ranges.thresholdMin);
    EXPECT_LE(v.degradation.thresholdShare, ranges.thresholdMax);
    // Rendered finer and reduced, the glyph keeps its target size: the blur's
    // margin aside, the box is that of the clean rendering within a pixel or two.
    const int margin = int(std::ceil(3.0 * v.degradation.blurSigma)) + 1;
    EXPECT_NEAR(a.width - 2 * margin, clean.width, 2.0) << "factor " << v.oversample;
    EXPECT_NEAR(a.height - 2 * margin, clean.height, 2.0) << "factor " << v.oversample;
  }
  EXPECT_GE(differing, 20) << "other seeds should vary the ink";
  EXPECT_GE(factors.size(), 3u) << "the oversampling factor should vary";
}

TEST_F(TrainGlyphs, ScanThresholdsThinAndThickenTheStrokes) {
  const GlyphChoice glyph = renderer_.Choose(0x6F22, false, false);
  auto inkAt = [&](double threshold, double stroke) {
    ScanRanges ranges;
    // Maxima of zero and equal ends leave these settings no room to vary, and each call restarts
    // from seed 3, so the calls below differ by threshold and stroke alone.
    ranges.noiseMax = 0.0, ranges.saltPepperMax = 0.0, ranges.rotationDegrees = 0.0;
    ranges.blurMin = ranges.blurMax = 1.0;
    ranges.thresholdMin = ranges.thresholdMax = threshold;
    ranges.strokeMin = ranges.strokeMax = stroke;
    std::mt19937 rng = SeededGenerator(3);
    const Variation v = DrawScanVariation(32, ranges, rng);
    BitImage ink;
    EXPECT_TRUE(RenderVariation(renderer_, glyph, v, rng, &ink));
    return CountInk(ink);
  };
  const int middle = inkAt(0.5, 0.0);
  // A lower threshold share keeps more of the blurred edge as ink, while a positive stroke value
  // thickens the strokes and a negative one thins them.
  EXPECT_GT(inkAt(0.3, 0.0), middle);
  EXPECT_LT(inkAt(0.7, 0.0), middle);
  EXPECT_GT(inkAt(0.5, 0.03), middle);
  EXPECT_LT(inkAt(0.5, -0.02), middle);
}

TEST(TrainImages, AreaReductionAveragesBlocksOnAShiftedGrid) {
  GreyImage grey;
  grey.width = 5;
  grey.height = 2;
  // Both rows are alike, so output rows can differ only through the grid. Five columns don't
  // divide by 2 or 4, which leaves a partly filled block at the right edge.
  grey.pixels = {255, 255, 0, 0, 100,  //
                 255, 255, 0, 0, 100};
  struct Case {
    int factor, phaseX, phaseY, width, height;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {1, 0, 0, 5, 2, grey.pixels},               // nothing to reduce
      {2, 0, 0, 3, 1, {255, 0, 50}},              // 2 x 2 blocks, the last half empty
      {2, 1, 0, 3, 1, {128, 128, 50}},            // the grid shifted by one pixel
      {2, 1, 1, 3, 2, {64, 64, 25, 64, 64, 25}},  // and down: each row half a block
      {4, 0, 0, 2, 1, {64, 13}},                  // (4 x 255 + 4 x 255) / 16; 200 / 16
  };
  for (const Case& c : cases) {
    // The sum is divided by the full block area even where a block hangs over the edge: with
    // factor 2 the last column gives (100 + 100) / 4 = 50. Halves round up, so 510 / 4 = 127.5
    // becomes 128 and 200 / 16 = 12.5 becomes 13.
    const GreyImage out = AreaReduce(grey, c.factor, c.phaseX, c.phaseY);
    SCOPED_TRACE("factor " + std::to_string(c.factor) + ", phase " + std::to_string(c.phaseX) +
                 "," + std::to_string(c.phaseY));
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.pixels, c.pixels);
  }
}

TEST(TrainImages, SaltAndPepperStaysInsideTheGlyphBox) {
  GreyImage grey;
  grey.width = 12;
  grey.height = 10;
  grey.pixels.assign(120, 0);
  for (int y = 2; y < 8; ++y)
    for (int x = 3; x < 9; ++x) grey.pixels[y * 12 + x] = 255;
  Degradation plain;
  plain.threshold = 128;
  Degradation speckled = plain;
  // The two settings differ in this value alone, so a pixel that differs between the results was
  // flipped by the speckle.
  speckled.saltPepper = 0.2;
  std::mt19937 rng = SeededGenerator(9);
  const BitImage a = Degrade(grey, plain, rng);
  const BitImage b = Degrade(grey, speckled, rng);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // The border is taken to be equal on all sides, so half the growth in width serves for rows as
  // well: a result 20 wide gives (20 - 12) / 2 = 4, and the glyph box spans columns 4 to 15.
  const int margin = (a.width - grey.width) / 2;
  int inside = 0, outside = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const bool flipped = a.pixels[y * a.width + x] != b.pixels[y * a.width + x];
      const bool in =
          x >= margin && x < margin + grey.width && y >= margin && y < margin + grey.height;
      (in ? inside : outside) += flipped;
    }
  EXPECT_EQ(outside, 0);
  // The flips are random, so anything from 9 to 47 is accepted.
  EXPECT_GT(inside, 8);  // about 24 of 120
  EXPECT_LT(inside, 48);
}

TEST(TrainImages, InkBecomesPackedRowsInsideAMargin) {
  BitImage ink;
  ink.width = 10;
  ink.height = 3;
  ink.pixels.assign(30, 0);
  ink.pixels[0] = 1;           // (0, 0)
  ink.pixels[1 * 10 + 7] = 1;  // (7, 1)
  ink.pixels[2 * 10 + 9] = 1;  // (9, 2)
  CharImageBuffer buffer;
  // With a margin of 2 on each side, 10 x 3 becomes 14 x 7 and the pixel (x, y) moves to (x + 2, y
  // + 2). The last number comes back as the flags.
  MakeCharImage(ink, 2, 1, &buffer);
  const JapaneseCharImage& image = buffer.image;
  EXPECT_EQ(image.flags, 1);
  EXPECT_EQ(image.left, 0);
  EXPECT_EQ(image.top, 0);
  EXPECT_EQ(image.right, 14);
  EXPECT_EQ(image.bottom, 7);
  // Only the longer side is checked, whichever of the two fields holds it.
  EXPECT_EQ(std::max(image.extent1, image.extent2), 14);
  // Eight pixels share a byte, the leftmost in the top bit: x = 2 is byte 0 shifted by 5, the mask
  // 0x20.
  auto pixel = [&](int x, int y) { return (image.rows[y][x / 8] >> (7 - x % 8)) & 1; };
  int inked = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 14; ++x) inked += pixel(x, y);
  // Counting over the whole image makes a stray bit in the margin fail too, which the three single
  // checks below would miss.
  EXPECT_EQ(inked, 3);
  EXPECT_EQ(pixel(2, 2), 1);
  EXPECT_EQ(pixel(9, 3), 1);   // bit 6 of the second byte of the row
  EXPECT_EQ(pixel(11, 4), 1);  // bit 4 of the second byte
  // Comparing the whole byte, columns 8 to 15, also shows that the two padding bits past column 13
  // are zero in this row.
  EXPECT_EQ(image.rows[4][1], 0x10);
}

}  // namespace
}  // namespace mojird::tools
