// The recognition driver: request checks, private bitmap, pipeline, result record.
#include "api/driver.h"

#include <cstdlib>

#include "base/simd.h"
#include "classify/fine.h"
#include "classify/merge.h"
#include "feature/pooling.h"
#include "norm/normalise.h"
#include "norm/trim.h"

namespace mojird {

// Kana whose look-alike is not a class of its own: after size normalisation the
// two are one shape, so the look-alike is reported right behind its source.
// Most pairs lead from the large to the small form; ッ ャ ュ ョ lead from the small
// one, and へ べ ペ pair a hiragana with the katakana of the same shape.
const uint16_t TwinSourceCodes[kTwinCount] = {
    0x3042, 0x3044, 0x3046, 0x3048, 0x304A,  // あ い う え お
    0x3064, 0x3078, 0x3079, 0x3084, 0x3086,  // つ へ べ や ゆ
    0x3088, 0x308F, 0x30A2, 0x30A4, 0x30A6,  // よ わ ア イ ウ
    0x30A8, 0x30AA, 0x30AB, 0x30B1, 0x30C3,  // エ オ カ ケ ッ
    0x30DA, 0x30E3, 0x30E5, 0x30E7, 0x30EF,  // ペ ャ ュ ョ ワ
};
const uint16_t TwinTargetCodes[kTwinCount] = {
    0x3041, 0x3043, 0x3045, 0x3047, 0x3049,  // ぁ ぃ ぅ ぇ ぉ
    0x3063, 0x30D8, 0x30D9, 0x3083, 0x3085,  // っ ヘ ベ ゃ ゅ
    0x3087, 0x308E, 0x30A1, 0x30A3, 0x30A5,  // ょ ゎ ァ ィ ゥ
    0x30A7, 0x30A9, 0x30F5, 0x30F6, 0x30C4,  // ェ ォ ヵ ヶ ツ
    0x307A, 0x30E4, 0x30E6, 0x30E8, 0x30EE,  // ぺ ヤ ユ ヨ ヮ
};

namespace {

constexpr int kReportedSlots = 9;           // codes reported at most; slot 9 is the terminator's
constexpr float kLargestDistance = 254.0f;  // reported distances are capped here
constexpr double kTwinPenalty = 8.0;        // a twin is never more than this behind its source
constexpr uint16_t kEmptyCode = 0x0020;     // a space: nothing to recognise
constexpr int32_t kLargestSide = 0xFFFF;    // BitmapSide is 16 bits

// The confidence ratios as the single-precision values 0x3F8A3D71 and 0x3FB33333;
// the quotients are compared with them widened to double, not with 1.08 and 1.4.
constexpr float kSecondApartRatio = 1.08f;
constexpr float kFourthApartRatio = 1.4f;

// Float to int32, truncating toward zero. NaN and values outside int32 give
// INT32_MIN, the integer-indefinite value of the processor's own conversion,
// instead of undefined behaviour.
int32_t TruncateToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Low 16 bits of a truncated value, as the result record stores it.
int16_t Low16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// A reported distance: capped at 254, otherwise truncated toward zero.
int16_t ReportedDistance(float distance) {
  if (distance > kLargestDistance) return static_cast<int16_t>(kLargestDistance);
  return Low16(TruncateToInt32(distance));
}

// Index of the first twin source equal to code, or -1.
int FindTwinSource(uint16_t code) {
  for (int t = 0; t < kTwinCount; ++t)
    if (TwinSourceCodes[t] == code) return t;
  return -1;
}

// True when the list has a record at position (no terminator up to and including it).
bool ListHolds(const Candidate* list, int position) {
  for (int p = 0; p <= position; ++p)
    if (list[p].id == kListEnd) return false;
  return true;
}

// Flag for the record at position against the best distance b. A missing record
// counts as apart: nothing competes with the best.
int32_t Apart(const Candidate* list, int position, double b, float ratio) {
  if (!ListHolds(list, position)) return 1;
  return double(list[position].distance) / b > double(ratio) ? 1 : 0;  // NaN gives 0
}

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
      for (int32_t j = 0; j < bytes; ++j) out[j] = row[j];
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

void ReportCandidates(Candidate* list, JapaneseCharResult* result) {
  // Slot k always reports list position k: twins go into the list itself, so the
  // second-set merge later sees them too.
  int k = 0;
  while (k < kReportedSlots && list[k].id != kListEnd) {
    result->codes[k] = list[k].id;
    result->distances[k] = ReportedDistance(list[k].distance);
    const int t = FindTwinSource(list[k].id);
    if (t < 0 || k == kReportedSlots - 1) {  // no twin behind the ninth slot
      ++k;
      continue;
    }
    for (int p = kReportedSlots - 1; p >= k + 1; --p) list[p + 1] = list[p];
    Candidate& twin = list[k + 1];
    const Candidate& next = list[k + 2];  // the record that followed the source
    double distance = double(list[k].distance) + kTwinPenalty;
    if (next.id != kListEnd && double(next.distance) < distance) distance = next.distance;
    if (double(kLargestDistance) < distance) distance = kLargestDistance;
    twin.id = TwinTargetCodes[t];
    twin.distance = static_cast<float>(distance);
    if (Library.SecondSetEnabled == 1) twin.euclid = list[k].euclid;
    result->codes[k + 1] = twin.id;
    result->distances[k + 1] = ReportedDistance(twin.distance);
    k += 2;  // the twin itself brings no twin
  }
  result->codes[k] = kListEnd;
  result->distances[k] = kDistanceEnd;

  if (list[0].id == kListEnd) {  // no best candidate, so no confidence either
    result->fourthApart = 0;
    result->secondApart = 0;
    return;
  }
  const double b = list[0].distance > 0.0f ? double(list[0].distance) : 1.0;
  result->fourthApart = Apart(list, 3, b, kFourthApartRatio);
  result->secondApart = Apart(list, 1, b, kSecondApartRatio);
}

int32_t RecogniseChar(const JapaneseCharImage* image, JapaneseCharResult* result) {
  if (image == nullptr || result == nullptr || !IsLibraryLoaded()) return MOJIRD_STATUS_INVALID;
  if (image->mode != MOJIRD_MODE_BASE && image->mode != MOJIRD_MODE_SECOND_SET)
    return MOJIRD_STATUS_INVALID;
  if ((image->flags & 0x03) > 1) return MOJIRD_STATUS_INVALID;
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
