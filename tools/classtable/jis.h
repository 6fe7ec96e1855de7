// JIS X 0208 cells and their Unicode code points as Windows code page 932 maps them.
#ifndef MOJIRD_TOOLS_CLASSTABLE_JIS_H
#define MOJIRD_TOOLS_CLASSTABLE_JIS_H

#include <cstdint>
#include <string>
#include <vector>

namespace classtable {

struct JisCell {
  int row;        // 1..94
  int cell;       // 1..94
  uint32_t code;  // Unicode scalar value (always BMP for JIS X 0208)
};

// Every defined cell of the given rows in JIS order. Cells that code page 932
// leaves undefined are skipped. Returns false when iconv lacks CP932.
bool ListJisCells(int firstRow, int lastRow, std::vector<JisCell>* cells);

// "JIS 16-01".
std::string JisLabel(const JisCell& cell);

// UTF-8 encoding of one scalar value.
std::string Utf8(uint32_t code);

// "U+FF5E".
std::string CodeLabel(uint32_t code);

}  // namespace classtable

#endif
