// Drawing and applying variations.
#include "augment.h"

#include "random.h"

namespace mojird::tools {

Variation CleanVariation(int pixelSize) {
  Variation v;
  v.render.pixelSize = pixelSize;
  return v;
}

namespace {

void DrawDegradation(const AugmentRanges& ranges, std::mt19937& rng, Variation* v) {
  v->degraded = true;
  v->degradation.blurSigma = Uniform(rng, ranges.blurMin, ranges.blurMax);
  v->degradation.noiseSigma = Uniform(rng, 0.0, ranges.noiseMax);
  v->degradation.threshold =
      UniformInt(rng, ranges.degradeThresholdMin, ranges.degradeThresholdMax);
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
  if (rotate) v.render.rotation = rotation * 3.141592653589793 / 180.0;
  if (slant) v.render.shear = shear;
  v.render.embolden = embolden * pixelSize;
  v.render.hinting = hinted;
  v.render.warp = warp;
  v.threshold = threshold;
  if (degraded) DrawDegradation(ranges, rng, &v);
  return v;
}

Variation DrawDegradedVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng) {
  Variation v = CleanVariation(pixelSize);
  DrawDegradation(ranges, rng, &v);
  return v;
}

bool RenderVariation(GlyphRenderer& renderer, const GlyphChoice& glyph, const Variation& variation,
                     std::mt19937& rng, BitImage* ink) {
  GreyImage grey;
  if (!renderer.Render(glyph, variation.render, &grey)) return false;
  *ink = variation.degraded ? Degrade(grey, variation.degradation, rng)
                            : Binarise(grey, variation.threshold);
  return CountInk(*ink) > 0;
}

}  // namespace mojird::tools
