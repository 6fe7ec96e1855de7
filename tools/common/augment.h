// Seeded variation of rendered glyphs: weight, threshold, small rotation and
// shear, a scanned look, and a scan model that renders finer and reduces.
// The same generator state gives the same ink.
#ifndef MOJIRD_TOOLS_COMMON_AUGMENT_H
#define MOJIRD_TOOLS_COMMON_AUGMENT_H

#include <random>

#include "glyph.h"
#include "image.h"

namespace mojird::tools {

// Ranges of the scan model: rendered at 1 to oversampleMax times the size and
// area-reduced, blurred in target pixels, noise, salt and pepper, a threshold
// as a share of the ink's contrast, strokes thinned or thickened, a small rotation.
struct ScanRanges {
  int oversampleMax = 4;
  double blurMin = 0.5;  // Gaussian sigma, target pixels
  double blurMax = 1.6;
  double noiseMax = 24.0;       // additive noise sigma, grey levels
  double saltPepperMax = 0.01;  // chance of a pixel of the box to flip
  double thresholdMin = 0.30;   // share of the blurred glyph's darkest value that is ink
  double thresholdMax = 0.70;
  double strokeMin = -0.02;      // outline growth per pixel of em size: thinning ...
  double strokeMax = 0.03;       // ... to thickening
  double rotationDegrees = 1.5;  // |rotation| at most
};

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
  double scanShare = 0.0;  // share of the random variations drawn from the scan model
  ScanRanges scan;
};

// One concrete variation.
struct Variation {
  RenderParams render;  // pixel size, rotation, shear, emboldening, hinting
  int threshold = 128;  // binarisation of a clean sample
  bool degraded = false;
  Degradation degradation;     // used when degraded
  int oversample = 1;          // rendered at this many times the size, then area-reduced
  int phaseX = 0, phaseY = 0;  // offset of the reduction's grid, rendered pixels
  bool slashed = false;        // a slash across the counter, as code faces draw their zero
};

// The clean rendering at a size: no transform, threshold 128.
Variation CleanVariation(int pixelSize);

// A random variation at a size.
Variation DrawVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng);

// A random degraded variation (always degraded, no geometric change), as the
// evaluation's scanned-looking set.
Variation DrawDegradedVariation(int pixelSize, const AugmentRanges& ranges, std::mt19937& rng);

// A variation of the scan model: every parameter drawn over its range.
Variation DrawScanVariation(int pixelSize, const ScanRanges& ranges, std::mt19937& rng);

// Renders (finer and reduced when oversampled) and binarises; the noise of a degraded variation
// comes from rng. False when the glyph is missing or leaves no ink.
bool RenderVariation(GlyphRenderer& renderer, const GlyphChoice& glyph, const Variation& variation,
                     std::mt19937& rng, BitImage* ink);

}  // namespace mojird::tools

#endif
