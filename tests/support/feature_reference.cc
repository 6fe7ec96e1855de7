/*
 * Computes the raw direction features of a normalised image in the plainest way, as a reference
 * for checking faster code. ReferenceRawFeatures drives the chain: gradients are split into
 * direction planes, then each plane is spread, pooled and sampled on its own. Each step returns a
 * new vector and keeps no state between calls. The two random functions supply images and regions,
 * and depend only on the generator passed in.
 */
#include "support/feature_reference.h"

#include <algorithm>

namespace mojird::test {

namespace {

constexpr int kSide = kNormSide;
// One extra pixel on each side lets the 3 x 3 gradient read past the edge without a bounds check.
constexpr int kPadded = kSide + 2;

// Chain-code step k, counter-clockwise from east, y up.
constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepY[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Typed in again rather than shared, so that a slip in the library's table shows.
// clang-format off
constexpr int kWeights[5][5] = {
    {1, 6, 11, 6, 1},
    {6, 38, 71, 38, 1},
    {11, 71, 131, 71, 1},
    {6, 38, 71, 38, 1},
    {1, 6, 11, 6, 1},
};
// clang-format on

int Cross(int ax, int ay, int bx, int by) { return ax * by - ay * bx; }

}  // namespace

// The region is half-open and must lie within the image. Only its pixels are copied, so neighbours
// outside it count as 0 even where the image has ink.
std::vector<int32_t> ReferenceDirectionPlanes(const uint8_t* image, const NormRegion& region) {
  std::vector<int> padded(kPadded * kPadded, 0);
  for (int y = region.top; y < region.bottom; ++y)
    for (int x = region.left; x < region.right; ++x)
      padded[(y + 1) * kPadded + x + 1] = image[y * kSide + x];
  auto p = [&](int x, int y) { return padded[(y + 1) * kPadded + x + 1]; };

  // Plane k starts at k * kNormPixels, the layout ReferenceRawFeatures relies on. Pixels outside
  // the region stay 0 in every plane.
  std::vector<int32_t> planes(kDirectionCount * kNormPixels, 0);
  for (int y = region.top; y < region.bottom; ++y) {
    for (int x = region.left; x < region.right; ++x) {
      const int gx = p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1) - p(x - 1, y - 1) -
                     2 * p(x - 1, y) - p(x - 1, y + 1);
      // The upper row counts positive although image rows run downwards, which matches the y-up
      // step table.
      const int gy = p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1) - p(x - 1, y + 1) -
                     2 * p(x, y + 1) - p(x + 1, y + 1);
      // (gx, gy) = a step[k] + b step[k + 1] with a, b >= 0; on a sector
      // boundary both neighbouring sectors give the same non-zero share.
      for (int k = 0; k < 8; ++k) {
        const int k2 = (k + 1) % 8;
        const int det = Cross(kStepX[k], kStepY[k], kStepX[k2], kStepY[k2]);
        // Cramer's rule. The determinant of two neighbouring steps is 1 for all eight pairs, so
        // the division is exact. The gradient (5, 2) gives a = 3 and b = 2 at k = 0, since 3 (1,
        // 0) + 2 (1, 1) = (5, 2).
        const int a = Cross(gx, gy, kStepX[k2], kStepY[k2]) / det;
        const int b = Cross(kStepX[k], kStepY[k], gx, gy) / det;
        if (a < 0 || b < 0) continue;
        planes[k * kNormPixels + y * kSide + x] += a;
        planes[k2 * kNormPixels + y * kSide + x] += b;
        // Without the break a gradient on a sector boundary would count twice: (4, 4) fits k = 0
        // with b = 4 and k = 1 with a = 4, both for plane 1. A zero gradient stops at k = 0 and
        // adds nothing.
        break;
      }
    }
  }
  return planes;
}

// Takes the larger of twice the pixel and its greatest neighbour. A pixel of 3 becomes 6 beside a
// 5, but 7 beside a 7. Results go to a separate vector, so spread values do not spread again.
std::vector<int32_t> ReferenceSpread(const int32_t* plane) {
  std::vector<int32_t> out(kNormPixels);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int32_t best = 2 * plane[y * kSide + x];
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) continue;
          best = std::max(best, plane[ny * kSide + nx]);
        }
      }
      out[y * kSide + x] = best;
    }
  }
  return out;
}

std::vector<int32_t> ReferencePool(const int32_t* plane) {
  std::vector<int32_t> out(kPooledSide * kPooledSide);
  for (int r = 0; r < kPooledSide; ++r) {
    for (int c = 0; c < kPooledSide; ++c) {
      int32_t sum = 0;
      // Cell (1, 2) sums rows 4..7 and columns 8..11. The blocks do not overlap.
      for (int y = 4 * r; y < 4 * r + 4; ++y)
        for (int x = 4 * c; x < 4 * c + 4; ++x) sum += plane[y * kSide + x];
      out[r * kPooledSide + c] = sum;
    }
  }
  return out;
}

std::vector<int32_t> ReferenceSample(const int32_t* pooled) {
  std::vector<int32_t> out(kSampleSide * kSampleSide, 0);
  // Each pooled cell goes to every sample whose 5 x 5 window covers it.
  for (int row = 0; row < kPooledSide; ++row) {
    for (int column = 0; column < kPooledSide; ++column) {
      for (int i = 0; i < kSampleSide; ++i) {
        for (int j = 0; j < kSampleSide; ++j) {
          // Sample (i, j) is centred on pooled cell (2i, 2j), so r and c are positions within its
          // window. Pooled row 3 has r = 3 for i = 1 and r = 1 for i = 2, but r = 5 for i = 0,
          // which is skipped. Windows that reach over the edge simply sum fewer cells.
          const int r = row - 2 * i + 2, c = column - 2 * j + 2;
          if (r < 0 || r > 4 || c < 0 || c > 4) continue;
          out[i * kSampleSide + j] += kWeights[r][c] * pooled[row * kPooledSide + column];
        }
      }
    }
  }
  return out;
}

std::vector<int32_t> ReferenceRawFeatures(const uint8_t* image, const NormRegion& region) {
  const std::vector<int32_t> planes = ReferenceDirectionPlanes(image, region);
  std::vector<int32_t> raw;
  for (int k = 0; k < kDirectionCount; ++k) {
    const std::vector<int32_t> spread = ReferenceSpread(planes.data() + k * kNormPixels);
    const std::vector<int32_t> pooled = ReferencePool(spread.data());
    const std::vector<int32_t> samples = ReferenceSample(pooled.data());
    // The features are ordered by direction, then by sample row, then by column.
    raw.insert(raw.end(), samples.begin(), samples.end());
  }
  return raw;
}

std::vector<uint8_t> RandomNormImage(std::mt19937& random, const NormRegion& region) {
  std::vector<uint8_t> image(kNormPixels);
  std::uniform_int_distribution<int> kind(0, 99), grey(1, 254), any(0, 255);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const bool inside =
          x >= region.left && x < region.right && y >= region.top && y < region.bottom;
      const int k = kind(random);
      // Inside the region about 55 percent of pixels are 0, 30 percent are 255 and the rest grey.
      // Outside it the values are noise, so a computation that reads beyond the region gives a
      // different result.
      const int value = !inside ? any(random) : k < 55 ? 0 : k < 85 ? 255 : grey(random);
      image[y * kSide + x] = static_cast<uint8_t>(value);
    }
  }
  return image;
}

NormRegion RandomNormRegion(std::mt19937& random) {
  const int shape = std::uniform_int_distribution<int>(0, 2)(random);
  if (shape < 2) {
    const int width = std::uniform_int_distribution<int>(1, kSide)(random);
    // Shapes 0 and 1 are centred bands over the full height or width; an odd remainder goes to the
    // right or bottom.
    const int first = (kSide - width) / 2;
    if (shape == 0) return NormRegion{first, 0, first + width, kSide};
    return NormRegion{0, first, kSide, first + width};
  }
  std::uniform_int_distribution<int> start(0, kSide - 1);
  const int left = start(random), top = start(random);
  // Short extents are the interesting ones: favour them.
  const int width = std::min(kSide - left, std::uniform_int_distribution<int>(1, 6)(random) *
                                               std::uniform_int_distribution<int>(1, 9)(random));
  // The start is at most kSide - 1 and the product at least 1, so an extent is never empty and
  // never leaves the image.
  const int height = std::min(kSide - top, std::uniform_int_distribution<int>(1, 6)(random) *
                                               std::uniform_int_distribution<int>(1, 9)(random));
  return NormRegion{left, top, left + width, top + height};
}

}  // namespace mojird::test
