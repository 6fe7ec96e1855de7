// The recognition driver: request checks, private bitmap, pipeline, result record.
#include "api/driver.h"

#include <cstdlib>
#include <cstring>

#include "feature/pooling.h"
#include "norm/normalise.h"

namespace mojird {

const uint16_t TwinSourceCodes[kTwinCount] = {};
const uint16_t TwinTargetCodes[kTwinCount] = {};

int32_t ExtractCharFeatures(const JapaneseCharImage* image, float features[kFeatureCount]) {
  // Side of the square private bitmap: one more than the larger extent.
  int32_t larger = image->extent1 + 1 > image->extent2 + 1 ? image->extent1 + 1 : image->extent2 + 1;
  uint16_t side = static_cast<uint16_t>(larger);
  if (side == 0) side = 1;
  Library.BitmapSide = side;
  const size_t stride = (size_t(side) + 7) / 8;
  uint8_t* bitmap = static_cast<uint8_t*>(std::calloc(size_t(side) * stride, 1));
  if (bitmap == nullptr) return -2;

  for (int32_t r = image->top; r < image->bottom; ++r) {
    const uint8_t* row = image->rows[r];
    uint8_t* out = bitmap + size_t(r - image->top) * stride;
    for (int32_t c = image->left; c < image->right; ++c) {
      if (row[c / 8] & Library.BitMask[c % 8]) {
        const int32_t x = c - image->left;
        out[x / 8] |= Library.BitMask[x % 8];
      }
    }
  }
  CharRegion region;
  region.left = 0;
  region.top = 0;
  region.right = image->right - image->left - 1 > 0 ? image->right - image->left - 1 : 0;
  region.bottom = image->bottom - image->top - 1 > 0 ? image->bottom - image->top - 1 : 0;

  NormRegion normRegion = {0, 0, 0, 0};
  const int32_t shape = NormaliseCharImage(bitmap, &region, &normRegion, Library.NormImage);
  Library.RequestShapeClass = shape;
  std::free(bitmap);
  if (shape == -1) return shape;

  int32_t raw[kFeatureCount];
  ExtractDirectionFeatures(Library.NormImage, &normRegion, raw);
  CompressFeatures(raw, features);
  return shape;
}

int32_t RecogniseChar(const JapaneseCharImage*, JapaneseCharResult*) { return MOJIRD_STATUS_INVALID; }

}  // namespace mojird
