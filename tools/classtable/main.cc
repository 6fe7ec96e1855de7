// mojird_classtable: measures the shape class of every candidate glyph in the
// training fonts and writes the class table of the dictionaries we train.
//
//   mojird_classtable --fonts FONTLIST --classes data/classes.tsv
//                     [--shapes data/class_shapes.tsv] [--threads N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jis.h"
#include "shapes.h"
#include "table.h"

using namespace classtable;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: mojird_classtable --fonts FONTLIST --classes OUT.tsv "
               "[--shapes OUT.tsv] [--threads N]\n");
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mojird_classtable: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fontList, classesPath, shapesPath;
  MeasureOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--fonts") == 0 && hasValue) {
      fontList = argv[++i];
    } else if (std::strcmp(argv[i], "--classes") == 0 && hasValue) {
      classesPath = argv[++i];
    } else if (std::strcmp(argv[i], "--shapes") == 0 && hasValue) {
      shapesPath = argv[++i];
    } else if (std::strcmp(argv[i], "--threads") == 0 && hasValue) {
      options.threads = std::atoi(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (fontList.empty() || classesPath.empty()) return Usage();

  std::string error;
  std::vector<FontEntry> fonts;
  if (!ReadFontList(fontList, &fonts, &error)) return Fail(error);

  // Symbols, letters and kana, then both kanji levels.
  std::vector<JisCell> cells;
  if (!ListJisCells(1, 5, &cells) || !ListJisCells(16, 84, &cells))
    return Fail("iconv has no CP932 table");
  std::vector<uint32_t> codes;
  for (const JisCell& cell : cells) codes.push_back(cell.code);

  std::fprintf(stderr, "measuring %zu glyphs in %zu faces\n", codes.size(), fonts.size());
  std::vector<ShapeTally> tallies;
  if (!MeasureShapes(fonts, codes, options, &tallies, &error)) return Fail(error);
  ShapeIndex shapes;
  for (const ShapeTally& t : tallies) {
    if (t.renders[0] + t.renders[1] > 0) shapes[t.code] = t;
  }

  ClassTable table;
  if (!BuildClassTable(cells, shapes, &table, &error)) return Fail(error);
  if (!WriteClassTable(table, classesPath, &error)) return Fail(error);

  std::vector<std::string> unslotted;
  if (!shapesPath.empty() &&
      !WriteShapeReport(table, cells, shapes, shapesPath, &unslotted, &error))
    return Fail(error);
  for (const std::string& line : unslotted) std::printf("no slot: %s\n", line.c_str());
  std::printf("%zu base and %zu second-set classes written to %s\n", table.base.size(),
              table.second.size(), classesPath.c_str());
  return 0;
}
