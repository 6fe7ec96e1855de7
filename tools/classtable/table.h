// The class table: which character each class index of the two dictionaries
// stands for, in which writing direction, and why.
#ifndef MOJIRD_TOOLS_CLASSTABLE_TABLE_H
#define MOJIRD_TOOLS_CLASSTABLE_TABLE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jis.h"
#include "shapes.h"

namespace classtable {

enum RowDirection { kBoth, kHorizontalOnly, kVerticalOnly };

struct ClassRow {
  int index = -1;
  bool second = false;  // second class set rather than base
  uint32_t code = 0;
  RowDirection direction = kBoth;
  std::string note;
};

struct ClassTable {
  std::vector<ClassRow> base;    // 3268, by index
  std::vector<ClassRow> second;  // 3394, by index
};

// What the measurements say about one code (absent: not measured).
using ShapeIndex = std::map<uint32_t, ShapeTally>;

// Builds both sets from the JIS cells and the measured shapes. Returns false
// with *error when the repertoire does not fill the sets exactly or breaks a
// rule of the fixed index sets.
bool BuildClassTable(const std::vector<JisCell>& cells, const ShapeIndex& shapes, ClassTable* table,
                     std::string* error);

bool WriteClassTable(const ClassTable& table, const std::string& path, std::string* error);

// Every measured code that renders wide or tall, or turns in vertical text,
// with the classes that serve it; lines for glyphs that find no slot are
// also returned in *unslotted.
bool WriteShapeReport(const ClassTable& table, const std::vector<JisCell>& cells,
                      const ShapeIndex& shapes, const std::string& path,
                      std::vector<std::string>* unslotted, std::string* error);

}  // namespace classtable

#endif
