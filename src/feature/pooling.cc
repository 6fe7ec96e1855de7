// Spread, 4 x 4 block pooling and weighted 7 x 7 sampling of the direction
// planes, and the square-root compression of the raw features.
#include "feature/pooling.h"

#include <algorithm>
#include <cmath>

#include "feature/gradient.h"
#include "feature/kernels.h"
#include "feature/planes.h"

namespace mojird {

// The projection matrix and class means of the dictionaries are defined over
// exactly these weights, asymmetric column 4 included; they sum to 643.
// clang-format off
const int32_t SamplingWeights[5][5] = {
    {1, 6, 11, 6, 1},
    {6, 38, 71, 38, 1},
    {11, 71, 131, 71, 1},
    {6, 38, 71, 38, 1},
    {1, 6, 11, 6, 1},
};
// clang-format on

namespace {

constexpr int32_t kBlockSide = kNormSide / kPooledSide;  // 4 source pixels per pooled cell
constexpr int32_t kSampleStride = 2;                     // pooled cells between sample centres
constexpr int32_t kWeightRadius = 2;                     // SamplingWeights[2][2] is the centre
constexpr int32_t kCompressionShift = 6;                 // raw / 64 before the root
constexpr float kMaxFeature = 255.0f;

inline void RaiseTo(int32_t& value, int32_t floor) {
  if (value < floor) value = floor;
}

}  // namespace

void ExtractDirectionFeatures(const uint8_t image[kNormPixels], const NormRegion* region,
                              int32_t raw[kFeatureCount]) {
  const FeatureKernels* kernels = FeatureKernelsFor(ActiveSimdLevel());
  if (kernels != nullptr) return kernels->ExtractDirectionFeatures(image, region, raw);
  ExtractDirectionFeaturesPlain(image, region, raw);
}

void ExtractDirectionFeaturesPlain(const uint8_t image[kNormPixels], const NormRegion* region,
                                   int32_t raw[kFeatureCount]) {
  std::fill(raw, raw + kFeatureCount, 0);
  DecomposeGradientPlain(image, region);
  const int32_t samplesPerDirection = kSampleSide * kSampleSide;
  for (int32_t k = 0; k < kDirectionCount; ++k) {
    SpreadDirectionPlane(Planes.DirectionPlanes + k * kNormPixels, Planes.SpreadPlane);
    PoolDirectionPlane(Planes.SpreadPlane, Planes.PooledPlane);
    SampleDirectionPlane(Planes.PooledPlane, raw + k * samplesPerDirection);
  }
}

// Destination = max(2 S(x, y), S of the neighbours inside the plane), computed by
// scattering: most positions are 0 and cost only the test.
void SpreadDirectionPlane(const int32_t* source, int32_t* destination) {
  std::fill(destination, destination + kNormPixels, 0);
  for (int32_t y = 0; y < kNormSide; ++y) {
    const int32_t rowFirst = y > 0 ? y - 1 : y;
    const int32_t rowLast = y < kNormSide - 1 ? y + 1 : y;
    for (int32_t x = 0; x < kNormSide; ++x) {
      const int32_t v = source[y * kNormSide + x];
      if (v == 0) continue;
      const int32_t columnFirst = x > 0 ? x - 1 : x;
      const int32_t columnLast = x < kNormSide - 1 ? x + 1 : x;
      for (int32_t yy = rowFirst; yy <= rowLast; ++yy) {
        int32_t* row = destination + yy * kNormSide;
        for (int32_t xx = columnFirst; xx <= columnLast; ++xx) RaiseTo(row[xx], v);
      }
      RaiseTo(destination[y * kNormSide + x], 2 * v);
    }
  }
}

void PoolDirectionPlane(const int32_t* source, int32_t* destination) {
  std::fill(destination, destination + kPooledSide * kPooledSide, 0);
  for (int32_t y = 0; y < kNormSide; ++y) {
    int32_t* cells = destination + (y / kBlockSide) * kPooledSide;
    for (int32_t x = 0; x < kNormSide; ++x) cells[x / kBlockSide] += source[y * kNormSide + x];
  }
}

// Terms outside the pooled plane are left out: no fill value, no renormalisation.
void SampleDirectionPlane(const int32_t* source, int32_t* destination) {
  for (int32_t i = 0; i < kSampleSide; ++i) {
    for (int32_t j = 0; j < kSampleSide; ++j) {
      int32_t sum = 0;
      for (int32_t r = 0; r < 5; ++r) {
        const int32_t row = kSampleStride * i - kWeightRadius + r;
        if (row < 0 || row >= kPooledSide) continue;
        for (int32_t c = 0; c < 5; ++c) {
          const int32_t column = kSampleStride * j - kWeightRadius + c;
          if (column < 0 || column >= kPooledSide) continue;
          sum += SamplingWeights[r][c] * source[row * kPooledSide + column];
        }
      }
      destination[i * kSampleSide + j] += sum;
    }
  }
}

void CompressFeatures(const int32_t raw[kFeatureCount], float features[kFeatureCount]) {
  const FeatureKernels* kernels = FeatureKernelsFor(ActiveSimdLevel());
  if (kernels != nullptr) return kernels->CompressFeatures(raw, features);
  CompressFeaturesPlain(raw, features);
}

void CompressFeaturesPlain(const int32_t raw[kFeatureCount], float features[kFeatureCount]) {
  for (int32_t i = 0; i < kFeatureCount; ++i) {
    // Raw values are never negative and q stays below 2^24, so the float is exact.
    const int32_t q = raw[i] >> kCompressionShift;
    const float root = std::sqrt(static_cast<float>(q));
    features[i] = root > kMaxFeature ? kMaxFeature : root;
  }
}

}  // namespace mojird
