// Binarisation, the degradation model and the packing into host records.
#include "image.h"

#include <algorithm>
#include <cmath>

#include "random.h"

namespace mojird::tools {

BitImage Binarise(const GreyImage& grey, int threshold) {
  BitImage ink;
  ink.width = grey.width;
  ink.height = grey.height;
  ink.pixels.resize(grey.pixels.size());
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    ink.pixels[i] = grey.pixels[i] >= threshold ? 1 : 0;
  return ink;
}

// Sums the bytes themselves, so the count is right only while every pixel holds exactly 0 or 1, as
// Binarise and Degrade write them.
int CountInk(const BitImage& ink) {
  int count = 0;
  for (uint8_t p : ink.pixels) count += p;
  return count;
}

namespace {

// Separable Gaussian blur of a float image, borders treated as background.
void Blur(std::vector<float>* image, int width, int height, double sigma) {
  // Sigma must be above 0, since the weights divide by its square; Degrade calls this only then. A
  // sigma of 0.8 gives radius 3 and seven weights.
  const int radius = static_cast<int>(std::ceil(3.0 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  double total = 0.0;
  for (int i = -radius; i <= radius; ++i)
    total += kernel[i + radius] = float(std::exp(-0.5 * i * i / (sigma * sigma)));
  // Scaled to sum to 1, so a flat area further than the radius from the borders keeps its grey
  // level.
  for (float& k : kernel) k = float(k / total);

  // The horizontal pass needs its own buffer because later pixels of a row still read their
  // unblurred left neighbours. The vertical pass reads only temp and can write back into image.
  std::vector<float> temp(image->size(), 0.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float sum = 0.0f;
      for (int i = -radius; i <= radius; ++i) {
        const int xx = x + i;
        if (xx >= 0 && xx < width) sum += kernel[i + radius] * (*image)[size_t(y) * width + xx];
      }
      temp[size_t(y) * width + x] = sum;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float sum = 0.0f;
      for (int i = -radius; i <= radius; ++i) {
        const int yy = y + i;
        if (yy >= 0 && yy < height) sum += kernel[i + radius] * temp[size_t(yy) * width + x];
      }
      (*image)[size_t(y) * width + x] = sum;
    }
}

}  // namespace

BitImage Degrade(const GreyImage& grey, const Degradation& degradation, std::mt19937& rng) {
  // One pixel more than Blur's radius, so blurred ink never reaches the outermost ring. With sigma
  // 1.0 the margin is 4, and a 10 x 10 glyph becomes 18 x 18.
  const int margin = degradation.blurSigma > 0.0
                         ? static_cast<int>(std::ceil(3.0 * degradation.blurSigma)) + 1
                         : 1;
  const int width = grey.width + 2 * margin;
  const int height = grey.height + 2 * margin;
  std::vector<float> image(size_t(width) * height, 0.0f);
  for (int y = 0; y < grey.height; ++y)
    for (int x = 0; x < grey.width; ++x)
      image[size_t(y + margin) * width + x + margin] = grey.pixels[size_t(y) * grey.width + x];
  if (degradation.blurSigma > 0.0) Blur(&image, width, height, degradation.blurSigma);
  double threshold = degradation.threshold;
  if (degradation.thresholdShare > 0.0) {
    float darkest = 0.0f;
    for (float v : image) darkest = std::max(darkest, v);
    // Taken before noise is added: a peak of 200 and a share of 0.5 give 100. The floor of 1 keeps
    // a blank glyph blank, as a threshold of 0 would turn every zero pixel into ink.
    threshold = std::max(1.0, degradation.thresholdShare * darkest);
  }

  BitImage ink;
  ink.width = width;
  ink.height = height;
  ink.pixels.resize(image.size());
  for (size_t i = 0; i < image.size(); ++i) {
    double v = image[i];
    if (degradation.noiseSigma > 0.0) v += degradation.noiseSigma * Normal(rng);
    ink.pixels[i] = v >= threshold ? 1 : 0;
  }
  if (degradation.saltPepper > 0.0)
    for (int y = margin; y < margin + grey.height; ++y)
      for (int x = margin; x < margin + grey.width; ++x)
        if (Uniform01(rng) < degradation.saltPepper) ink.pixels[size_t(y) * width + x] ^= 1;
  return ink;
}

GreyImage AreaReduce(const GreyImage& grey, int factor, int phaseX, int phaseY) {
  if (factor <= 1) return grey;
  GreyImage out;
  // Rounded up so that a partly covered last cell is kept: width 10, phase 3 and factor 4 give 4
  // cells, holding 1, 4, 4 and 1 source columns.
  out.width = (grey.width + phaseX + factor - 1) / factor;
  out.height = (grey.height + phaseY + factor - 1) / factor;
  std::vector<int> sums(size_t(out.width) * out.height, 0);
  for (int y = 0; y < grey.height; ++y) {
    const size_t row = size_t((y + phaseY) / factor) * out.width;
    for (int x = 0; x < grey.width; ++x)
      sums[row + (x + phaseX) / factor] += grey.pixels[size_t(y) * grey.width + x];
  }
  const int cell = factor * factor;
  out.pixels.resize(sums.size());
  // Divides by the full cell even at the edges, so uncovered source pixels count as background.
  // Half a cell is added to round to nearest: a sum of 510 over 4 pixels gives 128.
  for (size_t i = 0; i < sums.size(); ++i) out.pixels[i] = uint8_t((sums[i] + cell / 2) / cell);
  return out;
}

void MakeCharImage(const BitImage& ink, int margin, uint8_t flags, CharImageBuffer* out) {
  const int width = ink.width + 2 * margin;
  const int height = ink.height + 2 * margin;
  out->packed = PackedImage(width, std::max(height, 1));  // one row of storage even when empty
  for (int y = 0; y < ink.height; ++y)
    for (int x = 0; x < ink.width; ++x)
      if (ink.pixels[size_t(y) * ink.width + x]) out->packed.SetInk(x + margin, y + margin);
  // The request points into out->packed, so the packed image must be in place first.
  out->image = WholeImageRequest(out->packed, MOJIRD_MODE_BASE, flags);
  // Puts back the true height, which is 0 for empty ink without margin although one row is stored.
  out->image.bottom = out->image.extent2 = height;
}

}  // namespace mojird::tools
