// Pieces of the page reader shared between its stages and its tests.
#ifndef MOJIRD_PAGE_SRC_INTERNAL_H
#define MOJIRD_PAGE_SRC_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mojird/page.h"

namespace mojird::page::internal {

// Ink image, one byte per pixel: 1 ink, 0 background.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// Eight pixels of 0 or 1 as one byte, the first in the top bit: the multiply
// gathers byte k of the little-endian word into bit 7 - k of its top byte.
inline uint32_t PackEight(const uint8_t* src) {
  uint64_t v;
  std::memcpy(&v, src, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return uint32_t((v * 0x8040201008040201ull) >> 56);
}

// A connected component: its box on the page and its own ink (box-sized mask).
struct Component {
  Box box;
  std::vector<uint8_t> mask;  // (right - left) x (bottom - top), 1 = ink
  int ink = 0;
  int width() const { return box.right - box.left; }
  int height() const { return box.bottom - box.top; }
};

// ASCII marks the class table lacks, which the page reader makes from what
// they resemble; their full-width codes, output as ASCII like the others.
constexpr uint32_t kBackslash = 0xFF3C;  // the slash mirrored
constexpr uint32_t kLowLine = 0xFF3F;    // a bar at the foot of the line

// One recognition answer, best first.
struct Recognition {
  std::vector<uint32_t> codes;
  std::vector<int> distances;
  bool secondApart = false;  // the best is clearly ahead of the second
  // The same cell read again by a load with the second set: the list above
  // with second-set classes merged in. Empty unless it was read so.
  std::vector<uint32_t> mergedCodes;
  std::vector<int> mergedDistances;
};

// Whether a cell read so is offered the second set's reading: its best base
// distance is above `above` (and above kLetterSecondSetAbove for a kana,
// letter or digit).
bool OffersSecondSet(const Recognition& r, int above);

// A cell offered the second set takes the merged list when the library put a
// second-set class first. The merge keeps the base list's order, so its first
// entry is a second-set class exactly when the base list does not hold it.
// True when it did.
bool OfferSecondSet(Recognition* r, int above);

// Classifies one cell of ink; false when the cell cannot be read at all.
using Recognizer = std::function<bool(const Bitmap& cell, bool vertical, Recognition* out)>;

// A character cell chosen on a line, in page (deskewed) coordinates.
struct Cell {
  Box box;
  Recognition recognition;
  bool sideways = false;  // Latin set sideways in a vertical line, read turned back
  int gapBefore = 0;      // empty pixels along the line before this cell
  int marks = 0;          // small separate pieces at the top right: voicing marks
  // The ink as it was read, and in which direction, to read it again.
  Bitmap ink;
  bool readVertical = false;
};

// Drops the first cell of a horizontal line when it is an icon: read poorly
// where the rest reads well, larger than the rest's glyphs and apart from them.
// True when it did.
bool DropLeadingIcon(std::vector<Cell>* cells);

// The root of i's set in a union-find forest, halving the path on the way.
inline int Root(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// --- image (image.cc) ---
// Ink of the page: Sauvola for grey, 1-bit as it is, white on black inverted.
bool Binarise(const PageImage& image, Bitmap* ink, std::string* error);
// The page at twice its size in grey, interpolated (a 1-bit page as black and
// white), in *pixels, which *scaled points at.
bool ScaleTwice(const PageImage& image, std::vector<uint8_t>* pixels, PageImage* scaled,
                std::string* error);
// The 8-connected components of the ink after straightening it: the skew
// (degrees, in either direction of text) in *skew, 0 when unclear.
std::vector<Component> StraightComponents(const Bitmap& ink, double* skew);
// The same turned by *degrees, a skew measured before (0 when it cannot turn).
std::vector<Component> TurnedComponents(const Bitmap& ink, double* degrees);
// Specks left out of the text (its text flag false, not texture) that crowd
// together into a mark's space, three or more: what a light scan leaves of a
// thin ring or stroke, set back to text. A lone speck stays noise.
void KeepBrokenMarks(const std::vector<Component>& components, int em,
                     const std::vector<bool>& texture, std::vector<bool>* text);
// The 8-connected components of 1-bit rows (32-bit words, the first pixel in
// the top bit), in the raster order of their first pixel.
std::vector<Component> ConnectedComponents(const uint32_t* words, int wpl, int width, int height);
// Cuts away underlines that touch the glyphs above them, which then stand as
// components of their own (em: the text size). True when it cut any.
bool CutUnderlines(std::vector<Component>* components, int em);
// The thickest underline, and how far above it the glyphs it runs under stand
// at most, in pixels for a text size em (0.15 and 0.3 em, at least 2).
int UnderlineThickness(int em);
int UnderlineGap(int em);

// --- layout (layout.cc) ---
// The middle value (the upper of two), 0 of none.
int Median(std::vector<int> values);
struct LineLayout {
  Box box;
  std::vector<int> components;  // indices into the page's components
};
struct BlockLayout {
  Box box;
  Direction direction = Direction::kHorizontal;
  int em = 0;                     // the block's character size, pixels
  std::vector<LineLayout> lines;  // in reading order
};
// Components of screened pictures: small ones crowded far more densely than
// the parts of any character.
std::vector<bool> TextureComponents(const std::vector<Component>& components);
// Typical character size of the page's text, from its components but the skipped.
int EstimateEm(const std::vector<Component>& components, const std::vector<bool>& skip = {});
// Marks rules, frames, pictures and speckle: true = text.
std::vector<bool> TextComponents(const std::vector<Component>& components, int em);
// Icons beside lines of text (of the text components given): compact shapes
// taller than the glyphs beside them. True = icon.
std::vector<bool> IconComponents(const std::vector<Component>& components,
                                 const std::vector<bool>& text, int em);
// Direction of a group of components from its gaps and shape.
Direction GuessDirection(const std::vector<Component>& components, const std::vector<int>& members,
                         int em);
// Blocks, their lines and the reading order.
std::vector<BlockLayout> FindBlocks(const std::vector<Component>& components,
                                    const std::vector<bool>& text, int width, int height, int em,
                                    Direction forced);
// The text size the lines' extent gives, the median of the blocks' em found
// at the em given, when the lines hold far more parts than characters (a
// light face scanned in pieces); else 0.
int BrokenTextEm(const std::vector<Component>& components, const std::vector<bool>& text, int width,
                 int height, int em, Direction forced);
// Reading order of blocks: bands top to bottom, within a band left to right for
// horizontal text and right to left for vertical.
std::vector<int> OrderBlocks(const std::vector<Box>& boxes,
                             const std::vector<Direction>& directions);

// --- segmentation (segment.cc) ---
// The ink of members clipped to [lo, hi) along the line (rows when vertical,
// columns when not), as a tight cell, with its box on the page; false when
// none is left.
bool CutInk(const std::vector<Component>& components, const std::vector<int>& members, int lo,
            int hi, bool vertical, Bitmap* cell, Box* box);
// The cells of one line: hypotheses from the components, scored by recognizer,
// the best path by dynamic programming over pitch and distance.
std::vector<Cell> SegmentLine(const std::vector<Component>& components,
                              const std::vector<int>& members, bool vertical, int em,
                              const Recognizer& recognize);

// --- n-gram model (ngram.cc) ---
// Character n-grams of up to order 3 in backoff form, keyed by their folded
// codes (full-width ASCII as ASCII), 21 bits each.
struct NgramEntry {
  uint64_t key = 0;
  float logProb = 0, backoff = 0;  // log10 P, log10 backoff weight
};
struct Ngram {
  int order = 0;
  std::vector<NgramEntry> entries;  // sorted by key, one per key
  float unknown = -7.0f;            // log10 P of a character not seen
};
bool LoadNgram(const std::string& path, Ngram* model, std::string* error);
// log10 P(code | history), history oldest first, n characters (0: none).
double NgramLogProb(const Ngram& model, const uint32_t* history, int n, uint32_t code);
// How the model's word weighs against the glyphs': costs in log10 units, set
// on rendered pages of the held-out face (text the model never saw).
struct NgramWeights {
  double model = 1.0;         // per log10 of the model's probability
  double perDistance = 0.03;  // per distance unit behind the reading chosen by the rules
  double change = 0.5;        // for reading a character otherwise than the rules chose
  int margin = 40;            // candidates further than this behind the best are not read
};
// Rereads a line where the model finds a reading among the near candidates and
// look-alikes much likelier than the rules' choice (codes). history: the last
// characters of the lines before in the block, updated.
void ChooseByNgram(const Ngram& model, const std::vector<Char>& chars, std::vector<uint32_t>* codes,
                   std::vector<uint32_t>* history, const NgramWeights& weights = {});

// --- context (context.cc) ---
// Large and small kana or upper and lower case of one shape: the ink's size
// decides between them, not the neighbours.
bool SizePair(uint32_t a, uint32_t b);
// Hiragana, katakana, a Latin letter or a digit, half or full width.
bool IsKanaLetterOrDigit(uint32_t code);
// The kana of the か to ほ rows with their voiced (and for は to ほ semi-voiced)
// forms: base, voiced, semi-voiced (0 when none); all 0 for any other code.
struct Voiced {
  uint32_t base = 0, voiced = 0, semi = 0;
};
Voiced VoicingOf(uint32_t code);
// Output text of a class code: full-width Latin, digits and signs as ASCII.
std::string CodeText(uint32_t code);
// Chooses between look-alikes from size, position and the neighbours' scripts;
// fills chars[i].text. lineBox: the line, em: its character size.
// marks: per character, the small pieces at its top right (Cell::marks); empty
// when unknown.
// With a model, it rereads the line by ChooseByNgram, history as there.
void ApplyContext(std::vector<Char>* chars, const Box& lineBox, int em, bool vertical,
                  const std::vector<int>& marks = {}, const Ngram* ngram = nullptr,
                  std::vector<uint32_t>* history = nullptr);

// UTF-8 of a code point.
std::string Utf8(uint32_t code);

}  // namespace mojird::page::internal

#endif
