// The recognition driver: request checks, private bitmap, pipeline, result record.
#include "api/driver.h"

#include <cstdlib>
#include <cstring>

#include "base/convert.h"
#include "base/simd.h"
#include "classify/classify.h"
#include "classify/merge.h"
#include "feature/pooling.h"
#include "norm/normalise.h"
#include "norm/trim.h"

namespace mojird {

namespace {

constexpr uint16_t kEmptyCode = 0x0020;   // a space: nothing to recognise
constexpr int32_t kLargestSide = 0xFFFF;  // BitmapSide is 16 bits

// The host contract on the image, which the pipeline relies on: every row and
// column of a non-empty box lies inside the larger extent, and the bitmap side
// (larger extent + 1) fits 16 bits.
bool RequestFitsImage(const JapaneseCharImage* image) {
  if (image->rows == nullptr) return false;
  const int64_t side1 = int64_t(image->extent1) + 1, side2 = int64_t(image->extent2) + 1;
  if (side1 < 0 || side1 > kLargestSide || side2 < 0 || side2 > kLargestSide) return false;
  if (image->right <= image->left || image->bottom <= image->top) return true;  // copies nothing
  const int32_t larger = image->extent1 > image->extent2 ? image->extent1 : image->extent2;
  return image->top >= 0 && image->left >= 0 && image->bottom <= larger && image->right <= larger;
}

// The host's box into the top left corner of the zeroed bitmap, pixel by pixel.
void CopyBoxByPixels(const JapaneseCharImage* image, uint8_t* bitmap, size_t stride) {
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
}

// The same a byte at a time: each output byte joins two source bytes shifted by
// the box's bit offset, never reading a byte past column right - 1, and the
// last byte keeps only the box's columns.
void CopyBoxByBytes(const JapaneseCharImage* image, uint8_t* bitmap, size_t stride) {
  const int32_t width = image->right - image->left;
  const int32_t shift = image->left % 8;
  const int32_t first = image->left / 8, last = (image->right - 1) / 8;
  const int32_t bytes = (width + 7) / 8;
  const uint8_t tail = uint8_t(0xFF << (8 * bytes - width));
  for (int32_t r = image->top; r < image->bottom; ++r) {
    const uint8_t* row = image->rows[r] + first;
    uint8_t* out = bitmap + size_t(r - image->top) * stride;
    if (shift == 0) {
      std::memcpy(out, row, size_t(bytes));
    } else {
      for (int32_t j = 0; j < bytes; ++j) {
        const uint32_t low = first + j + 1 <= last ? uint32_t(row[j + 1]) >> (8 - shift) : 0;
        out[j] = uint8_t(uint32_t(row[j]) << shift | low);
      }
    }
    out[bytes - 1] &= tail;
  }
}

void WriteEmptyResult(JapaneseCharResult* result) {
  result->codes[0] = kEmptyCode;
  result->distances[0] = static_cast<int16_t>(kLargestDistance);
  result->codes[1] = kListEnd;
  result->distances[1] = kDistanceEnd;
  result->fourthApart = 0;
  result->secondApart = 0;
}

}  // namespace

int32_t ExtractCharFeatures(const JapaneseCharImage* image, float features[kFeatureCount]) {
  // Side of the square private bitmap: one more than the larger extent, held in
  // 16 bits, at least 1.
  const int64_t side1 = int64_t(image->extent1) + 1, side2 = int64_t(image->extent2) + 1;
  uint16_t side = static_cast<uint16_t>(side1 > side2 ? side1 : side2);
  if (side == 0) side = 1;
  Library.BitmapSide = side;
  const size_t stride = (size_t(side) + 7) / 8;
  uint8_t* bitmap = static_cast<uint8_t*>(std::calloc(size_t(side) * stride, 1));
  if (bitmap == nullptr) return kNoBitmap;

  // The box goes to the top left corner; an empty box copies nothing.
  const bool empty = image->right <= image->left || image->bottom <= image->top;
  if (!empty) {
    if (ActiveSimdLevel() == kSimdPlain) {
      CopyBoxByPixels(image, bitmap, stride);
    } else {
      CopyBoxByBytes(image, bitmap, stride);
    }
  }
  // Inclusive box in bitmap coordinates; widened so no host value can overflow.
  const int64_t width = int64_t(image->right) - image->left,
                height = int64_t(image->bottom) - image->top;
  CharRegion region;
  region.left = 0;
  region.top = 0;
  region.right = width - 1 > 0 ? static_cast<int32_t>(width - 1) : 0;
  region.bottom = height - 1 > 0 ? static_cast<int32_t>(height - 1) : 0;

  NormRegion normRegion = {0, 0, 0, 0};
  const int32_t shape = NormaliseCharImage(bitmap, &region, &normRegion, Library.NormImage);
  Library.RequestShapeClass = shape;
  std::free(bitmap);
  if (shape == kShapeEmpty) return shape;

  int32_t raw[kFeatureCount];
  ExtractDirectionFeatures(Library.NormImage, &normRegion, raw);
  CompressFeatures(raw, features);
  return shape;
}

int32_t RecogniseChar(const JapaneseCharImage* image, JapaneseCharResult* result) {
  if (image == nullptr || result == nullptr || !IsLibraryLoaded()) return MOJIRD_STATUS_INVALID;
  if (image->mode != MOJIRD_MODE_BASE && image->mode != MOJIRD_MODE_SECOND_SET)
    return MOJIRD_STATUS_INVALID;
  if ((image->flags & kDirectionFlagBits) > kVerticalTextFlag) return MOJIRD_STATUS_INVALID;
  if (!RequestFitsImage(image)) return MOJIRD_STATUS_INVALID;
  Library.RequestFlags = image->flags;

  float features[kFeatureCount];
  const int32_t shape = ExtractCharFeatures(image, features);
  if (shape == kNoBitmap) return MOJIRD_STATUS_NO_MEMORY;
  if (shape == kShapeEmpty) {
    WriteEmptyResult(result);
    return MOJIRD_STATUS_OK;
  }

  ClassifyFeatures(features);
  Candidate* list = Library.CandidateBuffer;
  // Only the first nine can be reported; position 9 keeps its class index.
  for (int p = 0; p < kReportedSlots && list[p].id != kListEnd; ++p)
    list[p].id = Library.ClassCodes[list[p].id];

  // The result is built only after the user merge, so its failure leaves it untouched.
  const int userStatus = MergeUserDictionary();
  if (userStatus != MOJIRD_STATUS_OK) return userStatus;

  ReportCandidates(list, result);
  for (int j = 0; j < kProjectedDimCount; ++j)
    result->features[j] = Low16(TruncateToInt32(Library.ProjectedVector[j]));

  if (Library.SecondSetEnabled == 1) {
    const int secondStatus = MergeSecondClassSet(result);
    if (secondStatus != MOJIRD_STATUS_OK) return secondStatus;
  }
  return MOJIRD_STATUS_OK;
}

}  // namespace mojird
