// Seeded variation of rendered glyphs: weight, threshold, small rotation and
// shear, and a scanned look. The same generator state gives the same ink.
#ifndef MOJIRD_TOOLS_COMMON_AUGMENT_H
#define MOJIRD_TOOLS_COMMON_AUGMENT_H

#include <random>

#include "glyph.h"
#include "image.h"

namespace mojird::tools {

// Ranges from which the variations are drawn.
struct AugmentRanges {
  double rotationDegrees = 2.5;  // |rotation| at most
  double shear = 0.07;           // |shear| at most
  double emboldenMin = -0.012;   // outline growth per pixel of em size
  double emboldenMax = 0.022;
  int thresholdMin = 72;  // coverage threshold of a clean binarisation
  int thresholdMax = 184;
  double warp = 0.03;          // outline displacement at most, share of the em size
  double hintedShare = 0.2;    // share rendered with the font's hinting
  double degradedShare = 0.3;  // share blurred, noisy and binarised at a random threshold
  double blurMin = 0.35;       // Gaussian sigma, pixels
  double blurMax = 1.0;
  double noiseMax = 28.0;  // noise sigma, grey levels
  int degradeThresholdMin = 96;
  int degradeThresholdMax = 160;
};

// One concrete variation.
struct Variation {
  RenderParams render;  // pixel size, rotation, shear, emboldening, hinting
  int threshold = 128;  // binarisation of a clean sample
  bool degraded = false;
  Degradation degradation;  // used when degraded
};

// The clean rendering at a size: no transform, threshold 128.
Variation CleanVariation(int pixelSize);

// A random variation at a size.
Variation DrawVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng);

// A random degraded variation (always degraded, no geometric change), as the
// evaluation's scanned-looking set.
Variation DrawDegradedVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng);

// Renders and binarises; the noise of a degraded variation comes from rng.
// False when the glyph is missing or leaves no ink.
bool RenderVariation(GlyphRenderer& renderer, const GlyphChoice& glyph, const Variation& variation,
                     std::mt19937& rng, BitImage* ink);

}  // namespace mojird::tools

#endif
