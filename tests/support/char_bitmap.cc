/*
 * Builds one-bit-per-pixel bitmaps for tests and turns parts of them back into text rows.
 * MakeTestBitmap allocates the rows and also writes global Library state: the mask tables and
 * BitmapSide. Since that side is shared, the library sees the one of the bitmap made last.
 */
#include "support/char_bitmap.h"

#include <algorithm>

#include "api/lifecycle.h"
#include "api/state.h"

namespace mojird_test {

namespace {

// The attach hook normally builds the table; fill it here if it has not been built,
// so bitmap tests do not depend on the lifecycle code.
void EnsureBitMaskTable() {
  mojird::BuildBitMaskTable();
  // Entry 0 decides for the whole table. Entry 3, for example, becomes 0x10 in BitMask and 0xEF in
  // ClearMask.
  if (mojird::Library.BitMask[0] == 0x80) return;
  for (int i = 0; i < 8; ++i) {
    mojird::Library.BitMask[i] = static_cast<uint8_t>(0x80 >> i);
    mojird::Library.ClearMask[i] = static_cast<uint8_t>(0xFF - (0x80 >> i));
  }
}

size_t RowBytes(const TestBitmap& b) { return static_cast<size_t>(b.side + 7) / 8; }

}  // namespace

TestBitmap MakeTestBitmap(int side) {
  EnsureBitMaskTable();
  mojird::Library.BitmapSide = static_cast<uint16_t>(side);
  TestBitmap b{side, {}};
  b.bits.assign(RowBytes(b) * static_cast<size_t>(side), 0);
  return b;
}

// Characters other than '#' and the ends of short rows stay background. Two rows of lengths 3 and
// 5 give side 5, with three empty rows below.
TestBitmap BitmapFromRows(const std::vector<std::string>& rows, int minSide) {
  int side = std::max(minSide, static_cast<int>(rows.size()));
  for (const std::string& row : rows) side = std::max(side, static_cast<int>(row.size()));
  TestBitmap b = MakeTestBitmap(side);
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') SetTestPixel(b, static_cast<int>(x), static_cast<int>(y), true);
  return b;
}

// Nothing is clipped, so the corners must lie in 0..side-1.
void FillTestRect(TestBitmap& b, int left, int top, int right, int bottom) {
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) SetTestPixel(b, x, y, true);
}

std::vector<std::string> RowsOf(const TestBitmap& b, int left, int top, int right, int bottom) {
  std::vector<std::string> rows;
  for (int y = top; y <= bottom; ++y) {
    std::string row;
    for (int x = left; x <= right; ++x) row += TestPixel(b, x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace mojird_test
