// Drawing and applying variations.
#include "augment.h"

#include <algorithm>
#include <cmath>

#include "random.h"

namespace mojird::tools {

Variation CleanVariation(int pixelSize) {
  // The other drawing functions start from this, so a field they leave alone keeps its default,
  // such as oversample 1 and slashed false.
  Variation v;
  v.render.pixelSize = pixelSize;
  return v;
}

namespace {

void DrawDegradation(const AugmentRanges& ranges, std::mt19937& rng, Variation* v) {
  v->degraded = true;
  // The order of these three draws is part of the result: swapping them would give other
  // variations for the same seed.
  v->degradation.blurSigma = Uniform(rng, ranges.blurMin, ranges.blurMax);
  v->degradation.noiseSigma = Uniform(rng, 0.0, ranges.noiseMax);
  v->degradation.threshold =
      UniformInt(rng, ranges.degradeThresholdMin, ranges.degradeThresholdMax);
}

// A slash from the lower left to the upper right of the glyph's counter,
// joining its ring, a little thinner than the ring's stroke.
void SlashCounter(GreyImage* grey) {
  // The box starts inside out, so the first ink pixel sets all four sides. A glyph without ink
  // leaves right below left and returns at the width test, before any row is addressed.
  int left = grey->width, right = -1, top = grey->height, bottom = -1;
  for (int y = 0; y < grey->height; ++y)
    for (int x = 0; x < grey->width; ++x)
      if (grey->pixels[size_t(y) * grey->width + x] >= 128) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  // Too narrow for a counter, or a zero drawn slashed or dotted already, which
  // keeps its own mark.
  if (right - left < 2) return;
  const uint8_t* middle = &grey->pixels[size_t((top + bottom) / 2) * grey->width];
  if (middle[(left + right) / 2] >= 128) return;
  // Counts the ink pixels from the left edge along the middle row, as the ring's thickness. It can
  // stay 0 if that row starts further in, hence the floor of 1 in half.
  int stroke = 0;
  while (middle[left + stroke] >= 128) ++stroke;  // the middle pixel stops it
  const double h = bottom - top + 1;
  // The slash runs from the middle of the left stroke, a quarter of the height above the bottom,
  // to the mirrored point on the right. For a box of x 10 to 29 and y 0 to 39 with stroke 4, it
  // goes from (12, 30) to (28, 10) with a half width of 1.6.
  const double x0 = left + 0.5 * stroke, y0 = bottom + 1 - 0.25 * h;
  const double x1 = right + 1 - 0.5 * stroke, y1 = top + 0.25 * h;
  const double dx = x1 - x0, dy = y1 - y0, length2 = dx * dx + dy * dy;
  const double half = 0.4 * std::max(1, stroke);
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const double px = x + 0.5 - x0, py = y + 0.5 - y0;
      // The nearest point of the segment to the pixel's centre. Clamping t keeps it between the
      // two ends, so the slash does not run on past the ring.
      const double t = std::clamp((px * dx + py * dy) / length2, 0.0, 1.0);
      const double d = std::hypot(px - t * dx, py - t * dy);
      // Gives a soft edge one pixel wide. With a half width of 1.6, cover is full up to a distance
      // of 1.1, half at 1.6 and zero from 2.1.
      const double cover = std::clamp(half - d + 0.5, 0.0, 1.0);
      uint8_t& v = grey->pixels[size_t(y) * grey->width + x];
      // Taking the larger value means the slash can only add ink, never lighten the ring.
      v = std::max(v, uint8_t(std::lround(cover * 255)));
    }
}

}  // namespace

Variation DrawVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng) {
  Variation v = CleanVariation(pixelSize);
  // Every draw happens whatever is kept, so one choice never shifts the others.
  const double rotation = Uniform(rng, -ranges.rotationDegrees, ranges.rotationDegrees);
  const double shear = Uniform(rng, -ranges.shear, ranges.shear);
  const bool rotate = Uniform01(rng) < 0.5;
  const bool slant = Uniform01(rng) < 0.35;
  const double embolden = Uniform(rng, ranges.emboldenMin, ranges.emboldenMax);
  const int threshold = UniformInt(rng, ranges.thresholdMin, ranges.thresholdMax);
  const bool hinted = Uniform01(rng) < ranges.hintedShare;
  const bool degraded = Uniform01(rng) < ranges.degradedShare;
  const double warp = Uniform(rng, 0.0, ranges.warp);
  for (double& phase : v.render.warpPhase) phase = Uniform01(rng);
  const bool scan = Uniform01(rng) < ranges.scanShare;
  if (scan) {
    // The scan model's own look over the face's outline warp.
    Variation s = DrawScanVariation(pixelSize, ranges.scan, rng);
    s.render.warp = warp;
    // Only the warp and its phases carry over. Rotation and emboldening come from the scan ranges,
    // while the shear, hinting and threshold drawn above are dropped.
    for (int i = 0; i < 4; ++i) s.render.warpPhase[i] = v.render.warpPhase[i];
    return s;
  }
  if (rotate) v.render.rotation = rotation * 3.141592653589793 / 180.0;
  if (slant) v.render.shear = shear;
  // The range is a share of the em size, so 0.022 at 48 pixels becomes a growth of 1.056 pixels.
  v.render.embolden = embolden * pixelSize;
  v.render.hinting = hinted;
  v.render.warp = warp;
  v.threshold = threshold;
  // Comes last because it draws further numbers. RenderVariation then ignores v.threshold and uses
  // the degradation's settings.
  if (degraded) DrawDegradation(ranges, rng, &v);
  return v;
}

Variation DrawDegradedVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng) {
  Variation v = CleanVariation(pixelSize);
  DrawDegradation(ranges, rng, &v);
  return v;
}

Variation DrawScanVariation(int pixelSize, const ScanRanges& ranges, std::mt19937& rng) {
  Variation v = CleanVariation(pixelSize);
  v.degraded = true;
  // The factor must be drawn before the phases, whose range depends on it: a factor of 4 allows
  // offsets 0 to 3. The floor of 1 keeps the range valid for a smaller oversampleMax.
  v.oversample = UniformInt(rng, 1, std::max(1, ranges.oversampleMax));
  v.phaseX = UniformInt(rng, 0, v.oversample - 1);
  v.phaseY = UniformInt(rng, 0, v.oversample - 1);
  v.degradation.blurSigma = Uniform(rng, ranges.blurMin, ranges.blurMax);
  v.degradation.noiseSigma = Uniform(rng, 0.0, ranges.noiseMax);
  v.degradation.saltPepper = Uniform(rng, 0.0, ranges.saltPepperMax);
  v.degradation.thresholdShare = Uniform(rng, ranges.thresholdMin, ranges.thresholdMax);
  v.render.embolden = Uniform(rng, ranges.strokeMin, ranges.strokeMax) * pixelSize;
  v.render.rotation =
      Uniform(rng, -ranges.rotationDegrees, ranges.rotationDegrees) * 3.141592653589793 / 180.0;
  return v;
}

bool RenderVariation(GlyphRenderer& renderer, const GlyphChoice& glyph, const Variation& variation,
                     std::mt19937& rng, BitImage* ink) {
  GreyImage grey;
  RenderParams params = variation.render;
  const int factor = std::max(1, variation.oversample);
  // Size and emboldening are both lengths in pixels and must grow together, or the strokes would
  // come out too thin or too thick after the reduction. Size 32 at factor 3 renders at 96.
  params.pixelSize *= factor;
  params.embolden *= factor;
  if (!renderer.Render(glyph, params, &grey)) return false;
  // Drawn at the rendered size, before reducing and degrading, so the slash is blurred and
  // speckled like the rest of the glyph.
  if (variation.slashed) SlashCounter(&grey);
  if (factor > 1) grey = AreaReduce(grey, factor, variation.phaseX, variation.phaseY);
  *ink = variation.degraded ? Degrade(grey, variation.degradation, rng)
                            : Binarise(grey, variation.threshold);
  // Thresholding can wipe out a faint glyph, so false may come back with *ink already overwritten.
  // When the rendering itself fails, *ink is untouched.
  return CountInk(*ink) > 0;
}

}  // namespace mojird::tools
