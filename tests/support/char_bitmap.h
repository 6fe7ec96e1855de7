// Test bitmaps in the CharBitmap layout (1 bit per pixel, most significant bit first,
// rows of (side + 7) / 8 bytes), drawn from text rows where '#' is ink.
#ifndef MOJIRD_TESTS_SUPPORT_CHAR_BITMAP_H
#define MOJIRD_TESTS_SUPPORT_CHAR_BITMAP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mojird_test {

struct TestBitmap {
  int side;                   // pixels per row and number of rows
  std::vector<uint8_t> bits;  // side rows of (side + 7) / 8 bytes
};

// An all-background bitmap. Sets Library.BitmapSide to its side and makes sure the
// BitMaskTable is in place, so library calls that follow read it correctly.
TestBitmap MakeTestBitmap(int side);

// Rows of '#' (ink) and '.' (background) from the top-left corner; side is the larger of
// the row count and the longest row unless a larger minSide is given.
TestBitmap BitmapFromRows(const std::vector<std::string>& rows, int minSide = 0);

// Inline: sweep tests call these for millions of pixels.
inline bool TestPixel(const TestBitmap& b, int x, int y) {
  const size_t rowBytes = static_cast<size_t>(b.side + 7) / 8;
  return (b.bits[static_cast<size_t>(y) * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

inline void SetTestPixel(TestBitmap& b, int x, int y, bool ink) {
  const size_t rowBytes = static_cast<size_t>(b.side + 7) / 8;
  uint8_t& byte = b.bits[static_cast<size_t>(y) * rowBytes + x / 8];
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
  byte = static_cast<uint8_t>((byte & ~mask) | (mask & -static_cast<int>(ink)));  // no branch
}

// Inks the inclusive rectangle.
void FillTestRect(TestBitmap& b, int left, int top, int right, int bottom);

// The inclusive rectangle as text rows, for readable comparisons.
std::vector<std::string> RowsOf(const TestBitmap& b, int left, int top, int right, int bottom);

}  // namespace mojird_test

#endif
