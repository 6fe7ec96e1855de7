// Renders glyphs from the training fonts, horizontally and with their vertical
// alternates, and classes each trimmed ink box the way the recogniser does.
#ifndef MOJIRD_TOOLS_CLASSTABLE_SHAPES_H
#define MOJIRD_TOOLS_CLASSTABLE_SHAPES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace classtable {

enum Direction { kHorizontal = 0, kVertical = 1 };
enum Shape { kNormal = 0, kWide = 1, kTall = 2, kBlank = 3 };

// The recogniser's rule on the trimmed box: wide when w > 3 (h - 1),
// otherwise tall when 4 w < h.
Shape ShapeOf(int w, int h);

struct FontEntry {
  std::string path;
  std::string family;  // selects the face of a collection
};

// One line per face: path, a tab, the family name; '#' starts a comment.
bool ReadFontList(const std::string& path, std::vector<FontEntry>* fonts, std::string* error);

struct MeasureOptions {
  std::vector<int> pixelSizes{20, 24, 32, 48, 64};
  std::vector<int> thresholds{64, 128, 192};  // coverage that counts as ink, of 255
  int threads = 4;
};

// What one code measured over all faces, sizes and thresholds.
struct ShapeTally {
  uint32_t code = 0;
  std::array<int, 2> renders{};     // per direction, glyphs with ink
  std::array<int, 2> wide{};        // renders classed wide
  std::array<int, 2> tall{};        // renders classed tall
  std::array<int, 2> wideFaces{};   // faces with at least one wide render
  std::array<int, 2> tallFaces{};   // faces with at least one tall render
  int missingFaces = 0;             // faces without a glyph for the code
  int alternateFaces = 0;           // faces with a vertical alternate glyph
  int rotatedFaces = 0;             // faces that had to rotate for want of one
  bool rotates = false;             // the vertical alternate turns the shape on its side
  std::array<double, 2> tallest{};  // largest h / 4w over the renders (above 1: tall)
  std::array<double, 2> widest{};   // largest w / 3(h - 1) over the renders (above 1: wide)
};

// Measures every code in every face. Returns false (with *error) when a font
// cannot be opened.
bool MeasureShapes(const std::vector<FontEntry>& fonts, const std::vector<uint32_t>& codes,
                   const MeasureOptions& options, std::vector<ShapeTally>* tallies,
                   std::string* error);

// "wide 120/140 in 28 faces" style summary of one direction.
std::string DescribeShape(const ShapeTally& tally, Direction direction);

}  // namespace classtable

#endif
