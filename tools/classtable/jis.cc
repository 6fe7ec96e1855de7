// Maps JIS X 0208 cells to Unicode through glibc's CP932 table: the hosts of the
// library expect the code page 932 choices (U+FF5E, U+FF0D, U+2225, U+FFE0..FFE2).
#include "jis.h"

#include <iconv.h>

#include <cstdio>

#include "utf8.h"

namespace classtable {
namespace {

// Shift_JIS byte pair of a JIS X 0208 cell.
void ShiftJisBytes(int row, int cell, unsigned char out[2]) {
  out[0] = static_cast<unsigned char>((row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0));
  if (row % 2 == 1) {
    int second = cell + 0x3F;
    if (second >= 0x7F) ++second;  // 0x7F is never a trail byte
    out[1] = static_cast<unsigned char>(second);
  } else {
    out[1] = static_cast<unsigned char>(cell + 0x9E);
  }
}

}  // namespace

bool ListJisCells(int firstRow, int lastRow, std::vector<JisCell>* cells) {
  iconv_t cd = iconv_open("UTF-32LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int cell = 1; cell <= 94; ++cell) {
      unsigned char in[2];
      ShiftJisBytes(row, cell, in);
      unsigned char out[8] = {};
      char* inPtr = reinterpret_cast<char*>(in);
      char* outPtr = reinterpret_cast<char*>(out);
      size_t inLeft = 2, outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
      if (done == static_cast<size_t>(-1) || inLeft != 0 || outLeft != 4) continue;
      const uint32_t code = out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
      cells->push_back({row, cell, code});
    }
  }
  iconv_close(cd);
  return true;
}

std::string JisLabel(const JisCell& cell) {
  char text[16];
  std::snprintf(text, sizeof text, "JIS %02d-%02d", cell.row, cell.cell);
  return text;
}

std::string Utf8(uint32_t code) { return mojird::tools::EncodeUtf8(code); }

std::string CodeLabel(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", code);
  return text;
}

}  // namespace classtable
