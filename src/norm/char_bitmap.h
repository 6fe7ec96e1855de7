// Pixel access to the 1-bit CharBitmap shared by trimming, smoothing and sampling:
// rows of (BitmapSide + 7) / 8 bytes, pixel x under BitMask[x mod 8] of byte x / 8.
#ifndef MOJIRD_NORM_CHAR_BITMAP_H
#define MOJIRD_NORM_CHAR_BITMAP_H

#include <cstddef>
#include <cstdint>

#include "norm/regions.h"

namespace mojird {

// The bitmap's side, set per request, and the BitMaskTable, built at process
// attach; part of the library state (api/state.h).
struct CharBitmapState {
  uint16_t BitmapSide;
  uint8_t BitMask[8];    // 0x80 >> i
  uint8_t ClearMask[8];  // 0xFF - BitMask[i]
};

// The library state's bitmap record.
extern CharBitmapState& CharBitmap;

// Bytes per row: BitmapSide (16 bits) pixels rounded up to whole bytes.
inline int32_t CharBitmapRowBytes() {
  return (static_cast<int32_t>(CharBitmap.BitmapSide) + 7) / 8;
}

// Byte holding pixel (x, y); x, y >= 0, so x / 8 floors. size_t: side^2 / 8 may pass 2^31.
inline size_t CharPixelByte(int32_t rowBytes, int32_t x, int32_t y) {
  return static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(x / 8);
}

inline bool IsCharInk(const uint8_t* bitmap, int32_t rowBytes, int32_t x, int32_t y) {
  return (bitmap[CharPixelByte(rowBytes, x, y)] & CharBitmap.BitMask[x % 8]) != 0;
}

inline void SetCharInk(uint8_t* bitmap, int32_t rowBytes, int32_t x, int32_t y) {
  bitmap[CharPixelByte(rowBytes, x, y)] |= CharBitmap.BitMask[x % 8];
}

inline void ClearCharInk(uint8_t* bitmap, int32_t rowBytes, int32_t x, int32_t y) {
  bitmap[CharPixelByte(rowBytes, x, y)] &= CharBitmap.ClearMask[x % 8];
}

inline bool IsInsideRegion(const CharRegion& region, int32_t x, int32_t y) {
  return x >= region.left && x <= region.right && y >= region.top && y <= region.bottom;
}

// Ink test in which every position outside the region is background, whatever the
// bitmap holds there; the region check comes first, so x, y may lie off the bitmap.
inline bool IsRegionInk(const uint8_t* bitmap, int32_t rowBytes, const CharRegion& region,
                        int32_t x, int32_t y) {
  return IsInsideRegion(region, x, y) && IsCharInk(bitmap, rowBytes, x, y);
}

}  // namespace mojird

#endif
