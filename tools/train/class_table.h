// The class table: which character each base and second-set class index
// stands for, and how it is written (data/classes.tsv).
#ifndef MOJIRD_TOOLS_TRAIN_CLASS_TABLE_H
#define MOJIRD_TOOLS_TRAIN_CLASS_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mojird::train {

enum class ClassSet { kBase, kSecond };

enum class Direction {
  kBoth,        // same glyph in horizontal and vertical text
  kHorizontal,  // horizontal form only
  kVertical,    // the vertical form: rendered with the font's vertical glyph
};

struct ClassRow {
  bool present = false;  // the table has a row for this index
  uint16_t code = 0;     // UTF-16 code the library reports
  Direction direction = Direction::kBoth;
  std::string note;
};

struct ClassTable {
  std::vector<ClassRow> base;    // kClassCount rows, by index
  std::vector<ClassRow> second;  // kSecondClassCount rows, by index
  int presentBase = 0;
  int presentSecond = 0;
};

// Reads the tab-separated table with the header index, set, code, direction,
// note. Indices may be missing (a partial table); a duplicate index, an index
// out of range, a code that is not one UTF-16 unit, or an unknown set or
// direction is an error with its line number.
bool ReadClassTable(const std::string& path, ClassTable* table, std::string* error);

// The same from text already in memory (name is used in messages).
bool ParseClassTable(const std::string& text, const std::string& name, ClassTable* table,
                     std::string* error);

// "U+30A2" -> 0x30A2; false when text is not U+ and 4 to 6 hex digits.
bool ParseCodePoint(const std::string& text, uint32_t* code);

}  // namespace mojird::train

#endif
