// Shaping with HarfBuzz (its own OpenType functions, scaled to the pixel em),
// rasterising with FreeType at sub-pixel origins, the page image and its
// degradation through Leptonica and the shared degradation model.
#include "page.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "augment.h"
#include "font_handles.h"
#include "random.h"
#include "utf8.h"

namespace mojird::pagegen {

using tools::EncodeUtf8;

// Code points of text; malformed UTF-8 gives none (the texts are checked when read).
std::vector<uint32_t> Codes(const std::string& text) {
  std::vector<uint32_t> codes;
  if (!tools::DecodeUtf8(text, &codes)) codes.clear();
  return codes;
}

// Splits text into blocks at blank lines; each remaining line is one paragraph. "a\nb\n\n\nc"
// gives two blocks, {a, b} and {c}.
Text ParseText(const std::string& utf8) {
  Text text;
  bool inBlock = false;
  size_t start = 0;
  // The test is <= so that the text after the last newline is handled too; start then becomes size
  // + 1 and the loop ends. When the text ends in a newline this last pass sees an empty line,
  // which adds nothing.
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string::npos) end = utf8.size();
    std::string line = utf8.substr(start, end - start);
    // With trailing blanks and carriage returns gone, CRLF input works and a line of only spaces
    // or tabs counts as blank. Leading spaces are kept.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    if (line.empty()) {
      inBlock = false;
    } else {
      // A block is made only when its first paragraph arrives, so repeated or leading blank lines
      // never leave empty blocks.
      if (!inBlock) text.emplace_back();
      inBlock = true;
      text.back().push_back(line);
    }
    start = end + 1;
  }
  return text;
}

// Writes the lines as they were broken on the page, not the source paragraphs, with one empty line
// between blocks.
std::string GroundTruth(const Page& page) {
  std::string out;
  for (size_t b = 0; b < page.blocks.size(); ++b) {
    if (b > 0) out += '\n';
    for (const std::string& line : page.blocks[b]) out += line + '\n';
  }
  return out;
}

// Block and line count from 0 and index page.blocks; right and bottom are exclusive, one past the
// last inked pixel.
std::string BoxesTsv(const Page& page) {
  std::string out = "block\tline\tleft\ttop\tright\tbottom\ttext\n";
  for (const CharBox& b : page.boxes)
    out += std::to_string(b.block) + '\t' + std::to_string(b.line) + '\t' + std::to_string(b.left) +
           '\t' + std::to_string(b.top) + '\t' + std::to_string(b.right) + '\t' +
           std::to_string(b.bottom) + '\t' + b.text + '\n';
  return out;
}

namespace {

// A glyph's origin relative to its character's pen, in page pixels (y down).
struct PlacedGlyph {
  unsigned gid = 0;
  double dx = 0.0, dy = 0.0;
  bool sideways = false;  // turned 90 degrees clockwise
};

// One code point of the text. It may have no glyphs at all and still take up advance and appear in
// the line's text.
struct Char {
  std::string text;
  std::vector<PlacedGlyph> glyphs;
  double advance = 0.0;  // along the line
};

// What line breaking moves as one piece: a character, a Latin word, a space,
// or a short number standing upright in one cell.
struct Unit {
  std::vector<Char> chars;
  // Sum of the advances of chars, set by MakeUnit; BreakLines relies on it instead of adding the
  // characters up again.
  double advance = 0.0;
  bool space = false;
  bool noStart = false;  // closing marks and small kana stay off the start of a line
  bool noEnd = false;    // opening brackets stay off the end of a line
};

using Line = std::vector<Unit>;

bool IsNoStart(uint32_t c) {
  static const std::u32string kSet =
      U"、。，．・：；？！ー）」』】〕〉》］｝ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々ゝゞ"
      U"),.:;!?]}";
  return kSet.find(char32_t(c)) != std::u32string::npos;
}

bool IsNoEnd(uint32_t c) {
  static const std::u32string kSet = U"（「『【〔〈《［｛([{";
  return kSet.find(char32_t(c)) != std::u32string::npos;
}

bool IsAsciiPrintable(uint32_t c) { return c >= 0x20 && c < 0x7F; }
// ASCII digits only; full-width digits go through the upright path of VerticalUnits like other
// characters.
bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Keeps FreeType and HarfBuzz at the same pixel size, so that positions from Shape fit the
// outlines rendered by Draw. Open must succeed before anything else is called.
class Font {
 public:
  bool Open(const tools::FontFace& face, double em, std::string* error) {
    em_ = em;
    if (!h_.Open(face, error)) return false;
    // At 72 dpi a point is one pixel, so the size passed is the em in 1/64 pixel: an em of 43.75
    // gives 2800. A width of 0 means the same as the height.
    if (FT_Set_Char_Size(h_.face, 0, FT_F26Dot6(std::lround(em * 64.0)), 72, 72) != 0)
      return Fail("cannot size " + face.path, error);
    // Same rounding as the FreeType size, so HarfBuzz results are also in 1/64 pixel; hence the
    // divisions by 64 below and in Shape.
    const int scale = int(std::lround(em * 64.0));
    hb_font_set_scale(h_.hbFont, scale, scale);
    hb_font_extents_t extents;
    hb_font_get_h_extents(h_.hbFont, &extents);
    ascender_ = extents.ascender / 64.0;
    descender_ = extents.descender / 64.0;
    return true;
  }

  double em() const { return em_; }
  double ascender() const { return ascender_; }
  double descender() const { return descender_; }
  // The descender is negative below the baseline, so subtracting it adds the depth to the height.
  double lineHeight() const { return ascender_ - descender_; }
  // Height above the baseline of the middle of the horizontal em box.
  double middle() const { return (ascender_ + descender_) / 2.0; }

  // Shapes codes in one direction; per code, its glyphs relative to its own
  // pen (along the line: x for left to right, y down for top to bottom) and its advance.
  std::vector<Char> Shape(const std::vector<uint32_t>& codes, bool vertical, bool latin = false) {
    // There is one Char per code, in the same order, even when shaping gives it no glyph.
    // HorizontalUnits and VerticalUnits cut the result by code index and depend on this.
    std::vector<Char> chars(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) chars[i].text = EncodeUtf8(codes[i]);
    if (codes.empty()) return chars;
    hb_buffer_clear_contents(h_.buffer);
    hb_buffer_add_utf32(h_.buffer, codes.data(), int(codes.size()), 0, int(codes.size()));
    hb_buffer_set_direction(h_.buffer, vertical ? HB_DIRECTION_TTB : HB_DIRECTION_LTR);
    hb_buffer_set_script(h_.buffer, latin ? HB_SCRIPT_LATIN : HB_SCRIPT_HAN);
    hb_buffer_set_language(h_.buffer, hb_language_from_string("ja", -1));
    // Clusters start as the index of each code, and this level does not merge characters such as a
    // base and its mark. The cluster can therefore be used below as the index into chars.
    hb_buffer_set_cluster_level(h_.buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // One glyph per character, so that every character has a box of its own;
    // the vertical forms only in vertical runs.
    const hb_feature_t features[] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                     {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u},
                                     {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u},
                                     {HB_TAG('v', 'e', 'r', 't'), 1, 0, ~0u}};
    // The vertical feature stands last in the array, so passing a count of 3 leaves it out for
    // horizontal runs. A new feature meant for both directions has to go before it.
    hb_shape(h_.hbFont, h_.buffer, features, vertical ? 4 : 3);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(h_.buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(h_.buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      // Several glyphs may share a cluster; they pile up in the same Char, each placed after the
      // advance gathered so far.
      Char& c = chars[std::min<size_t>(info[g].cluster, chars.size() - 1)];
      PlacedGlyph glyph;
      glyph.gid = info[g].codepoint;
      if (vertical) {
        glyph.dx = pos[g].x_offset / 64.0;
        // HarfBuzz has y upwards and the page has y downwards, so offsets and advances change
        // sign: a y_advance of -2800 moves the pen 43.75 pixels down. The x offset is measured
        // from the column's middle, where vertical pens stand.
        glyph.dy = c.advance - pos[g].y_offset / 64.0;
        c.advance += -pos[g].y_advance / 64.0;
      } else {
        glyph.dx = c.advance + pos[g].x_offset / 64.0;
        glyph.dy = -pos[g].y_offset / 64.0;
        c.advance += pos[g].x_advance / 64.0;
      }
      // Glyph 0 is the font's missing-glyph shape. It is not drawn, but its advance has already
      // been added, so the space stays.
      if (glyph.gid != 0) c.glyphs.push_back(glyph);
    }
    return chars;
  }

  // Whether every code has a glyph.
  bool Covers(uint32_t code) const { return FT_Get_Char_Index(h_.face, code) != 0; }

  // Draws the glyph with its origin at (x, y) into the coverage canvas (max of
  // coverages) and widens box by the ink it leaves at coverage 128 or more.
  void Draw(const PlacedGlyph& glyph, double x, double y, Page* page, int box[4]) {
    // A glyph that cannot be loaded, or is not an outline, leaves the canvas and box untouched.
    // Embedded bitmaps are refused because they could not be turned or shifted, and hinting is off
    // so that shapes keep to the unhinted advances.
    if (FT_Load_Glyph(h_.face, glyph.gid, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return;
    if (h_.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
    FT_Outline* outline = &h_.face->glyph->outline;
    if (glyph.sideways) {
      // Clockwise quarter turn in y-up outline space: (x, y) -> (y, -x).
      FT_Matrix turn = {0, 0x10000, -0x10000, 0};
      FT_Outline_Transform(outline, &turn);
    }
    // The origin is split into a whole pixel and a fraction that goes into the outline before
    // rendering. For x = 10.25 the outline moves 16/64 right and the bitmap is placed from pixel
    // 10. Rounding down rather than towards zero keeps the fraction from 0 to 1 for negative
    // origins as well.
    const double fx = std::floor(x), fy = std::floor(y);
    FT_Outline_Translate(outline, FT_Pos(std::lround((x - fx) * 64.0)),
                         -FT_Pos(std::lround((y - fy) * 64.0)));
    if (FT_Render_Glyph(h_.face->glyph, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bitmap = h_.face->glyph->bitmap;
    const int left = int(fx) + h_.face->glyph->bitmap_left;
    // bitmap_top counts upwards from the origin to the first row, so it is subtracted to get a
    // page row.
    const int top = int(fy) - h_.face->glyph->bitmap_top;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      const int py = top + int(r);
      if (py < 0 || py >= page->height) continue;
      const unsigned char* row = bitmap.buffer + ptrdiff_t(r) * bitmap.pitch;
      for (unsigned col = 0; col < bitmap.width; ++col) {
        const int px = left + int(col);
        if (px < 0 || px >= page->width || row[col] == 0) continue;
        uint8_t& p = page->pixels[size_t(py) * page->width + px];
        // Taking the larger value keeps overlapping glyphs from adding up past 255 or erasing each
        // other.
        p = std::max<uint8_t>(p, row[col]);
        // Faint edge pixels are drawn but do not widen the box. The + 1 makes right and bottom
        // exclusive.
        if (row[col] >= 128) {
          box[0] = std::min(box[0], px);
          box[1] = std::min(box[1], py);
          box[2] = std::max(box[2], px + 1);
          box[3] = std::max(box[3], py + 1);
        }
      }
    }
  }

 private:
  static bool Fail(const std::string& message, std::string* error) {
    *error = message;
    return false;
  }

  double em_ = 0.0, ascender_ = 0.0, descender_ = 0.0;
  tools::FontHandles h_;
};

// first and last are the codes that decide the line-start and line-end flags. A caller can pass a
// space to switch one of the rules off.
Unit MakeUnit(std::vector<Char> chars, bool space, uint32_t first, uint32_t last) {
  Unit u;
  u.chars = std::move(chars);
  for (const Char& c : u.chars) u.advance += c.advance;
  u.space = space;
  u.noStart = IsNoStart(first);
  u.noEnd = IsNoEnd(last);
  return u;
}

// Units of a horizontal paragraph: runs of printable ASCII stay whole as words.
std::vector<Unit> HorizontalUnits(Font& font, const std::vector<uint32_t>& codes) {
  // The paragraph is shaped as a whole so that spacing between neighbours is kept, and only then
  // cut into units.
  std::vector<Char> chars = font.Shape(codes, false);
  std::vector<Unit> units;
  for (size_t i = 0; i < codes.size();) {
    size_t j = i + 1;
    // Spaces and non-ASCII characters each become a unit of their own: "ab, 漢" gives "ab,", " "
    // and "漢". Punctuation touching a word stays in its unit, so the line-start test sees only the
    // first code and the line-end test only the last.
    if (codes[i] != ' ' && IsAsciiPrintable(codes[i]))
      while (j < codes.size() && codes[j] != ' ' && IsAsciiPrintable(codes[j])) ++j;
    units.push_back(MakeUnit(std::vector<Char>(chars.begin() + i, chars.begin() + j),
                             codes[i] == ' ', codes[i], codes[j - 1]));
    i = j;
  }
  return units;
}

// Units of a vertical paragraph, pens at the column's middle: upright
// characters with their vertical forms; Latin words and long numbers sideways;
// short numbers upright side by side in one cell.
std::vector<Unit> VerticalUnits(Font& font, const std::vector<uint32_t>& codes, int uprightDigits) {
  std::vector<Unit> units;
  const double em = font.em();
  for (size_t i = 0; i < codes.size();) {
    // Each of these characters is shaped alone, and a space gets a fixed quarter em without glyphs
    // in place of the font's own advance.
    if (!IsAsciiPrintable(codes[i]) || codes[i] == ' ') {
      std::vector<Char> c = font.Shape({codes[i]}, codes[i] != ' ');
      if (codes[i] == ' ') {
        c[0].glyphs.clear();
        c[0].advance = em / 4.0;
      }
      units.push_back(MakeUnit(std::move(c), codes[i] == ' ', codes[i], codes[i]));
      ++i;
      continue;
    }
    // The ASCII run goes on across spaces, so several words are shaped together; only the spaces
    // at its end are cut off. In "No. 12 漢" the run is "No. 12" and one space is left for the gap
    // loop below.
    size_t j = i;
    while (j < codes.size() && IsAsciiPrintable(codes[j])) ++j;
    size_t end = j;
    while (end > i && codes[end - 1] == ' ') --end;
    const std::vector<uint32_t> run(codes.begin() + i, codes.begin() + end);
    const bool digits = std::all_of(run.begin(), run.end(), IsDigit);
    const bool alnum =
        std::any_of(run.begin(), run.end(), [](uint32_t c) { return IsLetter(c) || IsDigit(c); });
    // With uprightDigits at 2, "12" shares one cell while "2024" goes on to the sideways branch.
    // "1 2" does too, since its space is not a digit.
    if (digits && int(run.size()) <= uprightDigits) {
      std::vector<Char> c = font.Shape(run, false, true);
      double width = 0.0;
      for (const Char& ch : c) width += ch.advance;
      double x = -width / 2.0;
      // Distance from the top of the cell to the baseline that puts the middle of the em box at
      // half an em. With em 40, ascender 35.2 and descender -4.8, the middle is 15.2 and the
      // baseline 35.2.
      const double baseline = em / 2.0 + font.middle();
      for (Char& ch : c) {
        for (PlacedGlyph& g : ch.glyphs) g.dx += x, g.dy += baseline;
        x += ch.advance;
        // Place moves the pen down by each advance, so the digits must have none to stay side by
        // side. The last one carries the full em, which makes the whole unit count as one cell.
        ch.advance = 0.0;
      }
      c.back().advance = em;
      units.push_back(MakeUnit(std::move(c), false, run.front(), run.back()));
    } else if (alnum) {
      // Sideways: the horizontal run turned clockwise, its em box centred on the column.
      std::vector<Char> c = font.Shape(run, false, true);
      for (Char& ch : c)
        for (PlacedGlyph& g : ch.glyphs) {
          // After a clockwise turn the reading direction runs down the page and up points right.
          // Subtracting the middle puts the baseline left of the column's centre, 15.2 pixels for
          // the numbers above, and the em box evenly around it.
          const double along = g.dx, up = -g.dy;
          g.dx = up - font.middle();
          g.dy = along;
          g.sideways = true;
        }
      // The turned run is split again at its spaces, so that a line can break between words.
      for (size_t k = 0; k < run.size();) {
        size_t m = k + 1;
        if (run[k] != ' ')
          while (m < run.size() && run[m] != ' ') ++m;
        units.push_back(MakeUnit(std::vector<Char>(c.begin() + k, c.begin() + m), run[k] == ' ',
                                 run[k], run[m - 1]));
        k = m;
      }
    } else {
      // Runs with neither letter nor digit stand upright, each character in its own unit with its
      // vertical form.
      for (uint32_t code : run)
        units.push_back(MakeUnit(font.Shape({code}, true), false, code, code));
    }
    // Spaces cut from the end of the run come back as separate gap units, which BreakLines can
    // drop at a line's edge.
    for (size_t k = end; k < j; ++k) {
      Char gap;
      gap.text = " ";
      gap.advance = em / 4.0;
      units.push_back(MakeUnit({gap}, true, ' ', ' '));
    }
    i = j;
  }
  return units;
}

// Greedy breaking with the line-start and line-end rules; words longer than a
// line are cut between characters.
std::vector<Line> BreakLines(std::vector<Unit> units, double length) {
  std::vector<Unit> pieces;
  for (Unit& u : units) {
    // A single character wider than the line is kept whole, since it cannot be cut any further.
    if (u.advance <= length || u.chars.size() < 2) {
      pieces.push_back(std::move(u));
      continue;
    }
    std::vector<Char> part;
    for (Char& c : u.chars) {
      double sum = c.advance;
      // Adds up the part so far: at a length of 100 with characters 30 wide, three make 90 and the
      // fourth would make 120, so the word is cut after the third.
      for (const Char& p : part) sum += p.advance;
      if (!part.empty() && sum > length) {
        // The first code is read before part is moved from; inside the call the order of
        // evaluation would not be guaranteed.
        const uint32_t first = Codes(part.front().text)[0];
        // A space as last code turns the line-end rule off for a piece cut out of the middle of a
        // word. Only the final piece keeps the word's real last character.
        pieces.push_back(MakeUnit(std::move(part), false, first, ' '));
        part.clear();
      }
      part.push_back(std::move(c));
    }
    const uint32_t first = Codes(part.front().text)[0];
    pieces.push_back(MakeUnit(std::move(part), false, first, Codes(part.back().text)[0]));
  }

  std::vector<Line> lines;
  Line current;
  double used = 0.0;
  // Closes the current line. Trailing spaces go first, so a line of nothing but spaces is never
  // stored, and the width count starts again at zero.
  auto finish = [&]() {
    while (!current.empty() && current.back().space) current.pop_back();
    if (!current.empty()) lines.push_back(std::move(current));
    current.clear();
    used = 0.0;
  };
  for (Unit& u : pieces) {
    // No line starts with a space, which also removes any indent made of spaces at the start of a
    // paragraph.
    if (u.space && current.empty()) continue;
    // An empty line takes any unit, even one that is too wide, so no text is lost here.
    if (current.empty() || used + u.advance <= length || u.space) {
      // A space that does not fit ends the line and is itself dropped, as the break takes its
      // place.
      if (u.space && used + u.advance > length) {
        finish();
        continue;
      }
      used += u.advance;
      current.push_back(std::move(u));
      continue;
    }
    // The unit starts a new line; pull the units before it along while the new
    // line would start with a closing mark or the old one end with an opening one.
    Line carried;
    bool badStart = u.noStart;
    // With five cells to a line, "あいうえお。" would leave "。" alone on the second line; "お" is carried
    // along and the lines become "あいうえ" and "お。". At least one unit stays on the old line and at
    // most three move, so a long row of marks cannot empty it.
    while (current.size() >= 2 && carried.size() < 3 && (badStart || current.back().noEnd)) {
      carried.insert(carried.begin(), std::move(current.back()));
      current.pop_back();
      badStart = carried.front().noStart;
    }
    // The old line is stored before the carried units are put back, because finish clears current
    // and used.
    finish();
    for (Unit& c : carried) {
      used += c.advance;
      current.push_back(std::move(c));
    }
    used += u.advance;
    current.push_back(std::move(u));
  }
  finish();
  return lines;
}

// Page pixels with y down, kept as fractions; rounding is left to the drawing.
struct Region {
  double left, top, right, bottom;
};

// Turns paragraphs into lines and lines into ink, boxes and block text on the page. It owns
// nothing: font, spec and page must outlive it.
class Composer {
 public:
  Composer(Font& font, const PageSpec& spec, Page* page) : font_(font), spec_(spec), page_(page) {}

  // Distance from one line to the next, or from one column to the next in vertical text.
  double pitch() const { return spec_.lineSpacing * font_.em(); }

  // Lines that fit in a region, one after another.
  int Capacity(const Region& r, bool vertical) const {
    const double extent = vertical ? r.right - r.left : r.bottom - r.top;
    const double first = vertical ? font_.em() : font_.lineHeight();
    if (extent < first) return 0;
    // The first line needs its full thickness and every further one a pitch. Columns with em 40
    // and pitch 60 in a width of 400 give floor(360 / 60) + 1 = 7.
    return int(std::floor((extent - first) / pitch())) + 1;
  }

  std::vector<Line> Wrap(const std::vector<std::string>& paragraphs, bool vertical, double length) {
    std::vector<Line> lines;
    // Paragraphs are broken one by one, so each starts on a new line; an empty one gives no lines.
    for (const std::string& p : paragraphs) {
      const std::vector<uint32_t> codes = Codes(p);
      std::vector<Unit> units = vertical ? VerticalUnits(font_, codes, spec_.uprightDigits)
                                         : HorizontalUnits(font_, codes);
      for (Line& l : BreakLines(std::move(units), length)) lines.push_back(std::move(l));
    }
    return lines;
  }

  void StartBlock(bool vertical) {
    // A last block that is still empty is reused and only its direction set, so calling this twice
    // in a row leaves no empty block. blocks and blockDirections keep the same length.
    if (!page_->blocks.empty() && page_->blocks.back().empty()) {
      page_->blockDirections.back() = vertical ? Direction::kVertical : Direction::kHorizontal;
      return;
    }
    page_->blocks.emplace_back();
    page_->blockDirections.push_back(vertical ? Direction::kVertical : Direction::kHorizontal);
  }

  // Draws a line into slot n of the region, as the next line of the last block.
  void Place(const Line& line, const Region& r, int n, bool vertical) {
    // The indices come from what the page already holds, so StartBlock has to run before the first
    // line of a block.
    const int block = int(page_->blocks.size()) - 1;
    const int lineIndex = int(page_->blocks.back().size());
    double x, y;
    if (vertical) {
      // Columns run from right to left and x is the column's middle. With right 1000, em 40 and
      // pitch 60, slot 2 stands at 1000 - 20 - 120 = 860. For horizontal lines y is the baseline
      // instead.
      x = r.right - font_.em() / 2.0 - n * pitch();
      y = r.top;
    } else {
      x = r.left;
      y = r.top + n * pitch() + font_.ascender();
    }
    std::string text;
    for (const Unit& u : line)
      for (const Char& c : u.chars) {
        text += c.text;
        // The box starts inside out, so a character that leaves no strong ink fails the test below
        // and gets no box. Its text still goes into the line.
        int box[4] = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), -1, -1};
        for (const PlacedGlyph& g : c.glyphs) font_.Draw(g, x + g.dx, y + g.dy, page_, box);
        if (box[2] > box[0] && c.text != " " && c.text != "\u3000") {
          CharBox b;
          b.block = block;
          b.line = lineIndex;
          b.left = box[0], b.top = box[1], b.right = box[2], b.bottom = box[3];
          b.text = c.text;
          page_->boxes.push_back(b);
        }
        (vertical ? y : x) += c.advance;
      }
    page_->blocks.back().push_back(text);
  }

 private:
  Font& font_;
  const PageSpec& spec_;
  Page* page_;
};

void LayOutColumns(Composer& composer, const Text& text, const PageSpec& spec,
                   const Region& content, double gap, Page* page) {
  const bool vertical = spec.direction == Direction::kVertical;
  std::vector<Region> regions;
  if (spec.columns < 2) {
    regions.push_back(content);
  } else if (vertical) {
    const double h = (content.bottom - content.top - gap) / 2.0;
    regions.push_back({content.left, content.top, content.right, content.top + h});
    // Vertical text is split into an upper and a lower half, horizontal text into a left and a
    // right one. Measuring the second from the far edge keeps it flush with the content area.
    regions.push_back({content.left, content.bottom - h, content.right, content.bottom});
  } else {
    const double w = (content.right - content.left - gap) / 2.0;
    regions.push_back({content.left, content.top, content.left + w, content.bottom});
    regions.push_back({content.right - w, content.top, content.right, content.bottom});
  }
  const Region& first = regions[0];
  // Both regions have the same size, so a block can be wrapped once before it is known where its
  // lines will land.
  const double length = vertical ? first.bottom - first.top : first.right - first.left;
  size_t ri = 0;
  int n = 0;
  for (size_t b = 0; b < text.size(); ++b) {
    const std::vector<Line> lines = composer.Wrap(text[b], vertical, length);
    // The empty slot is skipped only when something already stands in this region, so no region
    // begins with a gap.
    if (n > 0) ++n;  // a blank line between blocks
    composer.StartBlock(vertical);
    for (size_t l = 0; l < lines.size(); ++l) {
      // A block that runs over into the next region continues there as a new page block.
      while (ri < regions.size() && n >= composer.Capacity(regions[ri], vertical)) {
        ++ri;
        n = 0;
        composer.StartBlock(vertical);
      }
      if (ri == regions.size()) {
        // Once the regions are full, the rest of this block and all later ones are wrapped just to
        // count the lines that were left out.
        page->droppedLines += int(lines.size() - l);
        for (size_t rest = b + 1; rest < text.size(); ++rest)
          page->droppedLines += int(composer.Wrap(text[rest], vertical, length).size());
        return;
      }
      composer.Place(lines[l], regions[ri], n++, vertical);
    }
  }
}

// Blocks stacked down the page, horizontal and vertical by turns; a vertical
// block's columns are as short as lets them fit across the page, at least
// eight characters long.
void LayOutMixed(Composer& composer, Font& font, const Text& text, const Region& content,
                 Page* page) {
  const double width = content.right - content.left;
  const double shortest = 8.0 * font.em();
  double y = content.top;
  for (size_t b = 0; b < text.size(); ++b) {
    const bool vertical = b % 2 == 1;
    Region r = {content.left, y, content.right, content.bottom};
    // An empty region gives a capacity of 0 below, so the block's lines are only counted as
    // dropped.
    if (vertical && content.bottom - y < shortest) r.bottom = y;  // no room: all dropped
    std::vector<Line> lines;
    if (vertical) {
      const int across = composer.Capacity(r, true);
      // Longer columns mean fewer of them, so the length grows by one em from twelve until the
      // block fits across the page.
      for (double length = std::max(shortest, 12.0 * font.em());; length += font.em()) {
        // Stops when one more em would pass the bottom, and then takes all the height left. With
        // em 40, y 100 and bottom 1000, the length grows to 880 and is then set to 900.
        const bool last = y + length + font.em() > content.bottom;
        if (last) length = std::max(shortest, content.bottom - y);
        lines = composer.Wrap(text[b], true, length);
        if (int(lines.size()) <= across || last) {
          // The region shrinks to the columns' real length, so the next block can start right
          // below it.
          if (r.bottom > y) r.bottom = y + length;
          break;
        }
      }
    } else {
      lines = composer.Wrap(text[b], false, width);
    }
    const int capacity = r.bottom > y ? composer.Capacity(r, vertical) : 0;
    const int placed = std::min<int>(capacity, int(lines.size()));
    if (placed > 0) composer.StartBlock(vertical);
    for (int l = 0; l < placed; ++l) composer.Place(lines[l], r, l, vertical);
    page->droppedLines += int(lines.size()) - placed;
    // Horizontal blocks move down by their lines plus one blank line, vertical ones by one pitch
    // past their region. The loop goes on when the page is full, so that later blocks are counted
    // as dropped.
    y = vertical ? r.bottom + composer.pitch() : y + (placed + 1) * composer.pitch();
  }
}

// Grey PIX with black ink on white from coverage, and back.
PIX* CoverageToPix(const std::vector<uint8_t>& pixels, int width, int height) {
  // The caller owns the result and must destroy it.
  PIX* pix = pixCreate(width, height, 8);
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      SET_DATA_BYTE(data + y * wpl, x, 255 - pixels[size_t(y) * width + x]);
  return pix;
}

// Writes in place, so pixels must already hold width * height values.
void PixToCoverage(PIX* pix, std::vector<uint8_t>* pixels, int width, int height) {
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      (*pixels)[size_t(y) * width + x] = uint8_t(255 - GET_DATA_BYTE(data + y * wpl, x));
}

// Skew about the page centre, blur, noise and a threshold: the scanned look.
void Scan(const PageSpec& spec, double em, Page* page) {
  // Skew, variation and degradation draw from this one generator in that order; moving a draw
  // changes what the later ones get for the same seed.
  std::mt19937 rng = tools::SeededGenerator(tools::MixSeed(spec.seed, 0x5CA9));
  page->skewDegrees = tools::Uniform(rng, -spec.maxSkewDegrees, spec.maxSkewDegrees);
  const double angle = page->skewDegrees * 3.14159265358979323846 / 180.0;
  PIX* pix = CoverageToPix(page->pixels, page->width, page->height);
  // Corners that turn into view are filled with 255, white in the PIX and so coverage 0. For a
  // tiny angle Leptonica returns another handle to the same image, so both handles are destroyed
  // either way.
  PIX* turned = pixRotateAMGray(pix, float(angle), 255);
  PixToCoverage(turned, &page->pixels, page->width, page->height);
  pixDestroy(&turned);
  pixDestroy(&pix);
  // Leptonica turns clockwise (y down) about the integer centre.
  const double cx = page->width / 2, cy = page->height / 2;
  const double cs = std::cos(angle), sn = std::sin(angle);
  for (CharBox& b : page->boxes) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    // Bit 0 of corner picks left or right, bit 1 top or bottom. At 1 degree a corner 1000 pixels
    // right of the centre moves about 17.5 pixels down.
    for (int corner = 0; corner < 4; ++corner) {
      const double px = (corner & 1 ? b.right : b.left) - cx;
      const double py = (corner & 2 ? b.bottom : b.top) - cy;
      const double qx = cx + px * cs - py * sn, qy = cy + px * sn + py * cs;
      x0 = std::min(x0, qx), y0 = std::min(y0, qy), x1 = std::max(x1, qx), y1 = std::max(y1, qy);
    }
    // Rounded outwards and clipped to the page, so the upright box still encloses the turned one.
    b.left = std::max(0, int(std::floor(x0)));
    b.top = std::max(0, int(std::floor(y0)));
    b.right = std::min(page->width, int(std::ceil(x1)));
    b.bottom = std::min(page->height, int(std::ceil(y1)));
  }
  tools::GreyImage grey;
  grey.width = page->width;
  grey.height = page->height;
  grey.pixels = std::move(page->pixels);
  const tools::Variation look =
      tools::DrawDegradedVariation(int(std::lround(em)), tools::AugmentRanges{}, rng);
  const tools::BitImage ink = tools::Degrade(grey, look.degradation, rng);
  // The degraded image may be larger than the page by an equal border on each side; the copy below
  // cuts out the middle so that pixels and boxes still line up.
  const int margin = (ink.width - grey.width) / 2;
  page->pixels.assign(size_t(page->width) * page->height, 0);
  for (int y = 0; y < page->height; ++y)
    std::copy_n(&ink.pixels[size_t(y + margin) * ink.width + margin], page->width,
                &page->pixels[size_t(y) * page->width]);
  // From here on pixels hold ink or no ink instead of coverage, and WritePageImage chooses its
  // format by this flag.
  page->bilevel = true;
}

}  // namespace

// Checks the sizes, opens the font, filters the text, lays it out, draws the rules and last
// applies the scan look. The page is cleared first; on false, error is set and the page may be
// partly filled.
bool RenderPage(const tools::FontFace& face, const Text& text, const PageSpec& spec, Page* page,
                std::string* error) {
  *page = Page{};
  if (spec.dpi < 50 || spec.dpi > 1200 || spec.pointSize <= 0 || spec.widthMm <= 0 ||
      spec.heightMm <= 0) {
    *error = "page size, resolution or point size out of range";
    return false;
  }
  // There are 25.4 mm to the inch: 210 by 297 mm at 300 dpi becomes 2480 by 3508 pixels.
  const double pxPerMm = spec.dpi / 25.4;
  page->width = int(std::lround(spec.widthMm * pxPerMm));
  page->height = int(std::lround(spec.heightMm * pxPerMm));
  // The product is taken in 64 bits so that it cannot overflow before the comparison with 2^28.
  if (int64_t(page->width) * page->height > (int64_t{1} << 28)) {
    *error = "page too large";
    return false;
  }
  page->pixels.assign(size_t(page->width) * page->height, 0);
  // Points are 1/72 inch: 10.5 points at 300 dpi give an em of 43.75 pixels.
  const double em = spec.pointSize * spec.dpi / 72.0;
  Font font;
  if (!font.Open(face, em, error)) return false;
  const double margin = spec.marginMm * pxPerMm;
  const Region content = {margin, margin, page->width - margin, page->height - margin};
  // Two ems each way also ensure that an upright number cell, one em long, fits on a line.
  if (content.right - content.left < 2 * em || content.bottom - content.top < 2 * em) {
    *error = "margins leave no room for text";
    return false;
  }
  // What the font cannot draw leaves the text, so that the ground truth is what the page shows.
  Text drawable = text;
  for (std::vector<std::string>& block : drawable)
    for (std::string& paragraph : block) {
      std::string kept;
      for (uint32_t c : Codes(paragraph)) {
        // A space needs no glyph to be kept. Everything else without one is counted in
        // missingChars, once per occurrence.
        if (c == ' ' || font.Covers(c))
          kept += EncodeUtf8(c);
        else
          ++page->missingChars;
      }
      paragraph = kept;
    }
  Composer composer(font, spec, page);
  if (spec.direction == Direction::kMixed)
    LayOutMixed(composer, font, drawable, content, page);
  else
    LayOutColumns(composer, drawable, spec, content, 2.0 * em, page);
  // Layout can open a block and then place nothing in it, for instance when the regions run out;
  // such a block would add a stray blank line to the ground truth.
  if (!page->blocks.empty() && page->blocks.back().empty()) {
    page->blocks.pop_back();
    page->blockDirections.pop_back();
  }
  // Rules go in after the text, as ink without boxes, and before Scan, so they are skewed and
  // degraded with the rest.
  if (spec.rules) {
    // Half the margin out from the text, and down the middle of the column gap.
    const int t = std::max(1, int(std::lround(spec.dpi / 150.0)));
    const int out = int(std::lround(std::min(margin / 2.0, em / 2.0)));
    const int x0 = int(std::lround(content.left)) - out, x1 = int(std::lround(content.right)) + out;
    const int y0 = int(std::lround(content.top)) - out, y1 = int(std::lround(content.bottom)) + out;
    // Sets a rectangle to full ink, clipped to the page; right and bottom are exclusive.
    auto fill = [page](int left, int top, int right, int bottom) {
      for (int y = std::max(0, top); y < std::min(page->height, bottom); ++y)
        for (int x = std::max(0, left); x < std::min(page->width, right); ++x)
          page->pixels[size_t(y) * page->width + x] = 255;
    };
    fill(x0, y0, x1, y0 + t);
    fill(x0, y1 - t, x1, y1);
    fill(x0, y0, x0 + t, y1);
    fill(x1 - t, y0, x1, y1);
    if (spec.columns == 2 && spec.direction == Direction::kHorizontal) {
      const int x = (x0 + x1) / 2;
      // Starting t / 2 before the middle and ending t later keeps the full thickness for odd
      // values: t = 3 covers x - 1 to x + 1.
      fill(x - t / 2, y0, x - t / 2 + t, y1);
    } else if (spec.columns == 2 && spec.direction == Direction::kVertical) {
      const int y = (y0 + y1) / 2;
      fill(x0, y - t / 2, x1, y - t / 2 + t);
    }
  }
  // Scan comes last because it moves the boxes together with the pixels and turns the coverage
  // into plain ink.
  if (spec.scan) Scan(spec, em, page);
  return true;
}

bool WritePageImage(const Page& page, int dpi, const std::string& path, bool tiff,
                    std::string* error) {
  PIX* pix = nullptr;
  if (page.bilevel) {
    pix = pixCreate(page.width, page.height, 1);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    // A new PIX starts out all 0, which is white at one bit per pixel, so only the inked pixels
    // need setting.
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if (page.pixels[size_t(y) * page.width + x]) SET_DATA_BIT(data + y * wpl, x);
  } else {
    pix = CoverageToPix(page.pixels, page.width, page.height);
  }
  pixSetResolution(pix, dpi, dpi);
  // Group 4 compression takes only one-bit images, so a grey page written as TIFF uses ZIP.
  const int format = !tiff ? IFF_PNG : page.bilevel ? IFF_TIFF_G4 : IFF_TIFF_ZIP;
  // pixWrite returns 0 on success. The image is released before the result is looked at, so a
  // failed write does not leak it.
  const bool ok = pixWrite(path.c_str(), pix, format) == 0;
  pixDestroy(&pix);
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace mojird::pagegen
