// Glyph images of the tools: grey coverage, 1-bit ink, the degradation model,
// and the conversion of ink into the host's JapaneseCharImage with row pointers.
// Coverage (255 = full ink) and one byte of ink per pixel are the renderer's and
// the degradation model's working buffers; image files and requests go through
// image_file.h's GreyPage and PackedImage, which CharImageBuffer packs into.
#ifndef MOJIRD_TOOLS_COMMON_IMAGE_H
#define MOJIRD_TOOLS_COMMON_IMAGE_H

#include <cstdint>
#include <random>
#include <vector>

#include "image_file.h"
#include "mojird.h"

namespace mojird::tools {

// Coverage image, row-major, 0 background to 255 full ink.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Ink image, row-major, one byte per pixel: 1 ink, 0 background.
struct BitImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Ink wherever the coverage is at least threshold (1 to 255).
BitImage Binarise(const GreyImage& grey, int threshold);

// A scanned look: blur, additive noise, then a threshold of its own, and
// optionally isolated pixels flipped inside the glyph's box.
struct Degradation {
  double blurSigma = 0.0;   // Gaussian blur, pixels; 0 = none
  double noiseSigma = 0.0;  // additive Gaussian noise, grey levels
  int threshold = 128;      // binarisation after blur and noise
  double saltPepper = 0.0;  // chance of each pixel of the glyph's box to flip; 0 = none
  // > 0: the threshold is this share of the blurred glyph's darkest value, as a
  // binariser that follows the ink's contrast sets it (threshold is then unused).
  // Thin strokes that blur below it break; counters that blur above it fill.
  double thresholdShare = 0.0;
};

// Pads by a margin wide enough for the blur, blurs, adds noise drawn from rng
// and binarises. Noise that lands away from the glyph stays: it is part of the look.
// Salt and pepper stays inside the unpadded box, where a host's box would cut it.
BitImage Degrade(const GreyImage& grey, const Degradation& degradation, std::mt19937& rng);

// A rendering at factor times the target size brought down to it: every
// target pixel the mean of a factor x factor block, the block grid shifted by
// phaseX, phaseY (0 to factor - 1) source pixels, as a scanner's cells fall.
GreyImage AreaReduce(const GreyImage& grey, int factor, int phaseX, int phaseY);

// Number of ink pixels.
int CountInk(const BitImage& ink);

// A JapaneseCharImage over packed rows (1 = ink, most significant bit first),
// box = the whole image plus margin pixels of background on every side.
// Holds the pointers into its own storage: do not copy it after filling.
struct CharImageBuffer {
  PackedImage packed;
  JapaneseCharImage image{};
};

void MakeCharImage(const BitImage& ink, int margin, uint8_t flags, CharImageBuffer* out);

}  // namespace mojird::tools

#endif
