// Parsing of the class table.
#include "class_table.h"

#include <fstream>
#include <sstream>

#include "module.h"

namespace mojird::train {
namespace {

// Turns the tab-separated text of a class table into two row vectors indexed by class number.
// ReadClassTable loads the whole file into memory and passes it to ParseClassTable, which splits
// each line here, validates the fields and stores the row. The first problem stops the parse with
// a message naming the source and line; rows stored before it remain in the table, so a caller
// must not use the table after false.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    // Empty fields are kept: "a", tab, tab, "b" gives three fields, and an empty line gives one
    // empty field.
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

bool ParseIndex(const std::string& text, int* value) {
  // Six digits at most keep the value at or below 999999, so the sum cannot overflow an int.
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseCodePoint(const std::string& text, uint32_t* code) {
  // The length of 6 to 8 is the two prefix characters plus four to six digits. Values past
  // U+10FFFF are not rejected here; callers apply their own limit.
  if (text.size() < 6 || text.size() > 8 || (text[0] != 'U' && text[0] != 'u') || text[1] != '+')
    return false;
  uint32_t v = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    // For "U+30A2" v goes 0x3, 0x30, 0x30A, 0x30A2.
    v = v * 16 + digit;
  }
  *code = v;
  return true;
}

bool ParseClassTable(const std::string& text, const std::string& name, ClassTable* table,
                     std::string* error) {
  // Rows start at full size with present false, so an index the text omits stays recognisable and
  // rows->size() can serve as the range limit below.
  table->base.assign(kClassCount, ClassRow{});
  table->second.assign(kSecondClassCount, ClassRow{});
  table->presentBase = table->presentSecond = 0;
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  bool header = false;
  auto fail = [&](const std::string& why) {
    *error = name + ":" + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    // The file is read in binary mode, so a CRLF ending leaves its '\r' here; without this a
    // four-field row would end in "both\r" and be refused.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitTabs(line);
    if (!header) {
      if (fields.size() < 4 || fields[0] != "index" || fields[1] != "set" || fields[2] != "code" ||
          fields[3] != "direction")
        return fail("expected the header index, set, code, direction, note");
      header = true;
      continue;
    }
    if (fields.size() < 4) return fail("expected at least four tab-separated fields");
    int index = 0;
    if (!ParseIndex(fields[0], &index)) return fail("bad index '" + fields[0] + "'");
    std::vector<ClassRow>* rows;
    if (fields[1] == "base")
      rows = &table->base;
    else if (fields[1] == "second")
      rows = &table->second;
    else
      return fail("unknown set '" + fields[1] + "'");
    // ParseIndex accepts digits alone, so the index cannot be negative and the upper bound is
    // enough.
    if (index >= static_cast<int>(rows->size()))
      return fail("index " + fields[0] + " out of range for set " + fields[1]);
    uint32_t code = 0;
    // The table stores 16-bit codes, so larger values and surrogates are refused. kListEnd is
    // refused too, because it ends the lists of result codes and could not be told from a
    // character there.
    if (!ParseCodePoint(fields[2], &code) || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code == kListEnd)
      return fail("code '" + fields[2] + "' is not a single UTF-16 unit");
    ClassRow row;
    row.present = true;
    row.code = static_cast<uint16_t>(code);
    if (fields[3] == "both")
      row.direction = Direction::kBoth;
    else if (fields[3] == "horizontal")
      row.direction = Direction::kHorizontal;
    else if (fields[3] == "vertical")
      row.direction = Direction::kVertical;
    else
      return fail("unknown direction '" + fields[3] + "'");
    if (fields.size() > 4) row.note = fields[4];
    if ((*rows)[index].present)
      return fail("index " + fields[0] + " appears twice in set " + fields[1]);
    (*rows)[index] = row;
    // The conditional yields the counter itself, not a copy, so the increment lands in the table.
    ++(rows == &table->base ? table->presentBase : table->presentSecond);
  }
  if (!header) {
    lineNumber = 0;
    return fail("empty table");
  }
  return true;
}

bool ReadClassTable(const std::string& path, ClassTable* table, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream buffer;
  buffer << file.rdbuf();
  return ParseClassTable(buffer.str(), path, table, error);
}

}  // namespace mojird::train
