// Rendering text into whole pages with their ground truth, to test and measure
// the page reader: horizontal lines (left to right, top to bottom) or vertical
// columns (top to bottom, right to left) with the font's vertical forms, Latin
// words and long numbers set sideways and short numbers upright in one cell.
#ifndef MOJIRD_TOOLS_PAGEGEN_PAGE_H
#define MOJIRD_TOOLS_PAGEGEN_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "fonts.h"
#include "image.h"

namespace mojird::pagegen {

enum class Direction { kHorizontal, kVertical, kMixed };

struct PageSpec {
  double widthMm = 148.0;  // A5
  double heightMm = 210.0;
  double marginMm = 15.0;
  int dpi = 300;
  double pointSize = 10.5;
  Direction direction = Direction::kHorizontal;  // mixed: blocks alternate, horizontal first
  int columns = 1;           // 2: side by side for horizontal text, two tiers for vertical
  double lineSpacing = 1.7;  // line pitch, em
  int uprightDigits = 2;     // vertical: digit runs up to this long stand upright in one cell
  bool scan = false;         // skew, blur, noise and a threshold, drawn from seed
  double maxSkewDegrees = 2.0;
  uint64_t seed = 1;
  bool rules =
      false;  // a frame round the text and a rule between columns or tiers: ink that is no text
};

// One character's ink on the page, right and bottom exclusive.
struct CharBox {
  int block = 0;
  int line = 0;  // within the block, in reading order
  int left = 0, top = 0, right = 0, bottom = 0;
  std::string text;
};

struct Page {
  int width = 0;
  int height = 0;
  // Clean pages: coverage 0 (paper) to 255 (ink). Scanned pages: 0 or 1.
  std::vector<uint8_t> pixels;
  bool bilevel = false;
  double skewDegrees = 0.0;  // clockwise
  std::vector<CharBox> boxes;
  std::vector<std::vector<std::string>> blocks;  // lines of each block, reading order
  std::vector<Direction> blockDirections;        // horizontal or vertical
  int droppedLines = 0;                          // wrapped lines that did not fit on the page
  int missingChars = 0;  // characters the font lacks, left out of page and ground truth
};

// Input text: blocks of paragraphs; each paragraph is wrapped to the lines.
using Text = std::vector<std::vector<std::string>>;

// Blank lines separate blocks, every other line is one paragraph.
Text ParseText(const std::string& utf8);

// Ground truth: lines in reading order, a blank line between blocks.
std::string GroundTruth(const Page& page);

// Tab-separated boxes with a header row.
std::string BoxesTsv(const Page& page);

bool RenderPage(const tools::FontFace& face, const Text& text, const PageSpec& spec, Page* page,
                std::string* error);

// PNG, or TIFF when tiff (G4 for a bilevel page), stating the resolution.
bool WritePageImage(const Page& page, int dpi, const std::string& path, bool tiff,
                    std::string* error);

}  // namespace mojird::pagegen

#endif
