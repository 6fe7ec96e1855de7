// mojird_classtable: measures the shape class of every candidate glyph in the
// training fonts and writes the class table of the dictionaries we train.
//
//   mojird_classtable --fonts FONTLIST --classes data/classes.tsv
//                     [--shapes data/class_shapes.tsv] [--threads N]
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "jis.h"
#include "shapes.h"
#include "table.h"

using namespace classtable;

namespace {

// Returns 1 so that main can report an error and set the exit status in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "mojird_classtable: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fontList, classesPath, shapesPath;
  MeasureOptions options;
  CLI::App app(
      "Measures the shape class of every candidate glyph in the training fonts and "
      "writes the class table.",
      "mojird_classtable");
  mojird::tools::SetUpCommand(app);
  app.add_option("--fonts", fontList, "the faces to measure, one file a line")
      ->type_name("FONTLIST")
      ->required();
  app.add_option("--classes", classesPath, "class table to write")
      ->type_name("OUT.tsv")
      ->required();
  app.add_option("--shapes", shapesPath, "report of the wide, tall and turned glyphs")
      ->type_name("OUT.tsv");
  app.add_option("--threads", options.threads, "rendering threads")
      ->transform(mojird::tools::IntRange(1, 256))
      ->type_name("N")
      ->default_str(std::to_string(options.threads));
  // A negative status means the command line was accepted and the run goes on. Zero or more is the
  // exit status to return at once.
  if (const int status =
          mojird::tools::ParseCommand(app, std::vector<std::string>(argv + 1, argv + argc));
      status >= 0)
    return status;

  std::string error;
  std::vector<FontEntry> fonts;
  if (!ReadFontList(fontList, &fonts, &error)) return Fail(error);

  // Symbols, letters and kana, then both kanji levels.
  std::vector<JisCell> cells;
  // ListJisCells appends, so the cells stay in JIS order across both calls. BuildClassTable fills
  // its free indices in this order, so changing it would renumber classes.
  if (!ListJisCells(1, 5, &cells) || !ListJisCells(16, 84, &cells))
    return Fail("iconv has no CP932 table");
  std::vector<uint32_t> codes;
  for (const JisCell& cell : cells) codes.push_back(cell.code);

  std::fprintf(stderr, "measuring %zu glyphs in %zu faces\n", codes.size(), fonts.size());
  std::vector<ShapeTally> tallies;
  if (!MeasureShapes(fonts, codes, options, &tallies, &error)) return Fail(error);
  ShapeIndex shapes;
  for (const ShapeTally& t : tallies) {
    // A code with no ink in either direction stays out of the index. A failed lookup in it
    // therefore means "nothing measured", and no later step sees a tally with zero renders in both
    // directions.
    if (t.renders[0] + t.renders[1] > 0) shapes[t.code] = t;
  }

  ClassTable table;
  // The table is built and checked in full before the output is opened, so a broken rule leaves an
  // existing class table as it was.
  if (!BuildClassTable(cells, shapes, &table, &error)) return Fail(error);
  if (!WriteClassTable(table, classesPath, &error)) return Fail(error);

  std::vector<std::string> unslotted;
  // Only the report fills unslotted, so without --shapes no "no slot" lines are printed.
  if (!shapesPath.empty() &&
      !WriteShapeReport(table, cells, shapes, shapesPath, &unslotted, &error))
    return Fail(error);
  for (const std::string& line : unslotted) std::printf("no slot: %s\n", line.c_str());
  std::printf("%zu base and %zu second-set classes written to %s\n", table.base.size(),
              table.second.size(), classesPath.c_str());
  return 0;
}
