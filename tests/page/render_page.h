// Test pages: lines of text set from an allowed font, horizontally or
// vertically, onto a white grey page, with the text they hold.
// Not mojird-pagegen's renderer: that one wraps paragraphs into a printed page
// (paper, margins, line breaking rules, the scan model drawn from a seed). The
// reader's tests need what it does not offer: each line where the test puts it,
// in pixels, as given, with tracking that makes glyphs touch, and a scanned look
// of chosen strength.
#ifndef MOJIRD_TESTS_PAGE_RENDER_PAGE_H
#define MOJIRD_TESTS_PAGE_RENDER_PAGE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mojird/page.h"

namespace mojird_test {

struct TextBlock {
  std::vector<std::string> lines;  // UTF-8
  bool vertical = false;
  // Horizontal: top-left corner of the first line. Vertical: top-right corner
  // of the first column.
  int x = 0, y = 0;
};

// A line drawn under characters first .. last (code points of one line of a
// horizontal block), as links and emphasis are underlined: offset is its top
// below the baseline, thickness its height, both in em.
struct Underline {
  int block = 0, line = 0, first = 0, last = 0;
  double offset = 0.1, thickness = 0.06;
};

struct PageSpec {
  int width = 800, height = 600;
  int em = 40;                     // character size, pixels
  double lineSpacing = 1.6;        // line pitch in em
  double tracking = 0.0;           // added to each advance, em; negative makes glyphs touch
  std::string font = "ipagothic";  // short font name (fonts.h)
  std::vector<TextBlock> blocks;
  std::vector<Underline> underlines;
};

struct RenderedPage {
  int width = 0, height = 0;
  std::vector<uint8_t> grey;  // 0 black .. 255 white
  // Each character drawn: its box and text; sideways and upright groups as drawn.
  struct Glyph {
    mojird::page::Box box;
    std::string text;
  };
  std::vector<Glyph> glyphs;
  mojird::page::PageImage image() const;
};

// False when the font is missing or a character has no glyph in it.
bool RenderPage(const PageSpec& spec, RenderedPage* page, std::string* error);

// Scan-like look: turn by degrees, blur, add noise, threshold to 0/255 (seeded).
void Degrade(RenderedPage* page, double degrees, double blurSigma, double noiseSigma, int threshold,
             unsigned seed);

// A line of cells 40 px apart from x 0, each `width` wide from y 2 to 38, with
// its candidates (code, distance) best first, for the rules that choose among them.
std::vector<mojird::page::Char> CandidateLine(
    const std::vector<std::vector<std::pair<uint32_t, int>>>& cells, int width);

// Text with every whitespace removed, after folding full-width ASCII to ASCII.
std::string Squeeze(const std::string& text);

// The trained dictionary the tests read with (MOJIRD_TEST_DICT, else the
// build's quick one) when it holds the file `needs`; empty when there is none.
std::string TestDictionaryDir(const std::string& needs = "jpprint.dat");

// Character error rate of got against want (edit distance over code points / length of want).
double CharacterErrorRate(const std::string& want, const std::string& got);

}  // namespace mojird_test

#endif
