/*
 * Sets test text into an 8-bit grey page, roughens it to look scanned, and scores text read back
 * against the text wanted. RenderPage lays out the lines and leaves ink and glyph boxes to
 * Painter, which writes both into the caller's RenderedPage. Degrade then works on that page's
 * pixels in place, so it has to follow RenderPage, which starts from fresh white. It leaves the
 * recorded boxes as they were, even after a turn. Scoring folds both texts with Squeeze first, so
 * width variants and spacing don't count as errors.
 */
#include "page/render_page.h"

#include <leptonica/allheaders.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "fonts.h"
#include "glyph.h"
#include "internal.h"
#include "utf8.h"

namespace mojird_test {
namespace {

using mojird::page::Box;

// The texts are the tests' own, valid UTF-8.
std::u32string Decode(const std::string& s) {
  // One element per code point, so string indexes and Underline's first and last count characters,
  // not bytes.
  std::vector<uint32_t> codes;
  mojird::tools::DecodeUtf8(s, &codes);
  return {codes.begin(), codes.end()};
}

std::string Encode(char32_t c) { return mojird::tools::EncodeUtf8(uint32_t(c)); }

// Space is left out, so a run of ASCII in a vertical line can't start with one.
bool IsAscii(char32_t c) { return c > 0x20 && c < 0x7F; }

// Borrows the page and the renderer, which must both outlive it.
class Painter {
 public:
  Painter(RenderedPage* page, mojird::tools::GlyphRenderer* renderer, int em)
      : page_(page), renderer_(renderer), em_(em) {}

  // Draws the glyph with its pen origin at (ox, oy), or centred in a cell that
  // wide from there; returns the advance, or a negative value when the font
  // lacks the character.
  double Draw(char32_t code, bool verticalForm, bool turn, double ox, double oy,
              double cell = 0.0) {
    // Blanks return before the font is asked: they can't fail as missing, leave no ink and record
    // no glyph. At em 40 a space advances 13.2 px, an ideographic space 40.
    if (code == U' ' || code == U'\u3000') return code == U' ' ? em_ * 0.33 : em_;
    mojird::tools::GlyphChoice choice = renderer_->Choose(code, verticalForm, false);
    if (choice.glyph == 0) return -1;
    choice.rotate = turn;
    mojird::tools::RenderParams params;
    params.pixelSize = em_;
    mojird::tools::GreyImage glyph;
    mojird::tools::GlyphPlacement at;
    if (!renderer_->Render(choice, params, &glyph, &at)) return em_ * 0.33;
    // A glyph advancing 20 px in a 40 px cell moves right by 10.
    if (cell > 0) ox += (cell - at.advance) / 2;
    // The placement's top counts upwards from the baseline while page rows grow downwards, hence
    // the minus.
    const int x0 = int(std::lround(ox)) + at.left, y0 = int(std::lround(oy)) - at.top;
    // The box isn't clipped, so a glyph partly off the page is recorded with its full extent.
    Box box{x0, y0, x0 + glyph.width, y0 + glyph.height};
    for (int y = 0; y < glyph.height; ++y)
      for (int x = 0; x < glyph.width; ++x) {
        const int px = x0 + x, py = y0 + y;
        if (px < 0 || py < 0 || px >= page_->width || py >= page_->height) continue;
        uint8_t& dst = page_->grey[size_t(py) * page_->width + px];
        // Keeping the darker value lets touching glyphs overlap without the white of one bitmap
        // erasing the ink of the other.
        dst = std::min<int>(dst, 255 - glyph.pixels[size_t(y) * glyph.width + x]);
      }
    page_->glyphs.push_back({box, Encode(code)});
    return at.advance;
  }

  // Solid ink over [x0, x1) x [y0, y1), clipped to the page; no glyph recorded.
  void Bar(int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(page_->height, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(page_->width, x1); ++x)
        page_->grey[size_t(y) * page_->width + x] = 0;
  }

 private:
  RenderedPage* page_;
  mojird::tools::GlyphRenderer* renderer_;
  int em_;
};

}  // namespace

// The result points into grey without copying it, so it holds only while this page lives and grey
// isn't reallocated.
mojird::page::PageImage RenderedPage::image() const {
  mojird::page::PageImage image;
  image.width = width;
  image.height = height;
  image.depth = 8;
  image.stride = width;
  image.data = grey.data();
  return image;
}

// On failure the page may already hold the lines drawn so far.
bool RenderPage(const PageSpec& spec, RenderedPage* page, std::string* error) {
  mojird::tools::FontFace face;
  bool found = false;
  for (const mojird::tools::FontFace& f : mojird::tools::FindAllowedFonts())
    if (f.name == spec.font) face = f, found = true;
  if (!found) {
    *error = "font " + spec.font + " not installed";
    return false;
  }
  mojird::tools::GlyphRenderer renderer;
  if (!renderer.Open(face, error)) return false;
  page->width = spec.width;
  page->height = spec.height;
  page->grey.assign(size_t(spec.width) * spec.height, 255);
  page->glyphs.clear();
  Painter painter(page, &renderer, spec.em);
  // The baseline lies 0.88 em below the top of a line: 35.2 px at em 40. With a spacing of 1.6 the
  // lines are 64 px apart.
  const double em = spec.em, ascent = 0.88 * em, pitch = spec.lineSpacing * em;
  for (size_t b = 0; b < spec.blocks.size(); ++b) {
    const TextBlock& block = spec.blocks[b];
    for (size_t k = 0; k < block.lines.size(); ++k) {
      const std::u32string line = Decode(block.lines[k]);
      if (!block.vertical) {
        double pen = block.x;
        const double baseline = block.y + k * pitch + ascent;
        std::vector<double> starts;  // pen before each code point, and after the last
        for (char32_t c : line) {
          starts.push_back(pen);
          const double advance = painter.Draw(c, false, false, pen, baseline);
          if (advance < 0) {
            *error = "no glyph for U+" + std::to_string(uint32_t(c));
            return false;
          }
          pen += advance + spec.tracking * em;
        }
        // The extra entry makes starts[u.last + 1] valid for an underline that reaches the last
        // character.
        starts.push_back(pen);
        for (const Underline& u : spec.underlines) {
          if (u.block != int(b) || u.line != int(k)) continue;
          if (u.first < 0 || u.last < u.first || u.last >= int(line.size())) {
            *error = "underline outside its line";
            return false;
          }
          // The bar is at least one pixel high, so a thin underline at a small em doesn't round
          // away. Its right end takes back the tracking added after the last character, so the bar
          // ends with that character's own advance.
          const int top = int(std::lround(baseline + u.offset * em));
          const int bottom = top + std::max(1, int(std::lround(u.thickness * em)));
          painter.Bar(int(std::lround(starts[u.first])), top,
                      int(std::lround(starts[u.last + 1] - spec.tracking * em)), bottom);
        }
        continue;
      }
      // Columns run from right to left, and block.x is the right edge of the first.
      const double right = block.x - k * pitch, left = right - em;
      double pen = block.y;
      for (size_t i = 0; i < line.size();) {
        if (!IsAscii(line[i])) {
          if (painter.Draw(line[i], true, false, left, pen + ascent) < 0) {
            *error = "no glyph for U+" + std::to_string(uint32_t(line[i]));
            return false;
          }
          pen += em + spec.tracking * em;
          ++i;
          continue;
        }
        // Takes the longest run of ASCII from i. A space joins only when ASCII follows it, so a
        // run never ends in one. line[i] is ASCII here, so j moves at least one step and the outer
        // loop advances.
        size_t j = i;
        bool digits = true, alnum = false;
        while (j < line.size() && (IsAscii(line[j]) || (line[j] == U' ' && j + 1 < line.size() &&
                                                        IsAscii(line[j + 1])))) {
          // A space clears digits, so "12" stands upright but "1 2" is turned sideways.
          digits = digits && line[j] >= U'0' && line[j] <= U'9';
          alnum = alnum || std::isalnum(int(line[j]));
          ++j;
        }
        if (!alnum) {
          // Marks without a letter or digit stand upright, each in its own
          // cell: in their vertical forms where the font has them.
          for (size_t t = i; t < j; ++t) {
            if (line[t] != U' ' && painter.Draw(line[t], true, false, left, pen + ascent, em) < 0) {
              *error = "no glyph for U+" + std::to_string(uint32_t(line[t]));
              return false;
            }
            pen += line[t] == U' ' ? em / 4 : em + spec.tracking * em;
          }
        } else if (digits && j - i <= 2) {
          // Upright side by side in one cell.
          const double width = 0.5 * em * (j - i);
          // Each digit is counted as half an em: at em 40 one digit starts 10 px into the column,
          // two start at its left edge.
          double x = left + (em - width) / 2;
          for (size_t t = i; t < j; ++t) x += painter.Draw(line[t], false, false, x, pen + ascent);
          pen += em;
        } else {
          // Sideways: turned a quarter clockwise, the baseline down the column's left side.
          for (size_t t = i; t < j; ++t)
            pen += painter.Draw(line[t], false, true, left + 0.12 * em, pen);
        }
        i = j;
      }
    }
  }
  return true;
}

// Works in doubles from the turn to the noise, and rounds to bytes only at the end.
void Degrade(RenderedPage* page, double degrees, double blurSigma, double noiseSigma, int threshold,
             unsigned seed) {
  const int w = page->width, h = page->height;
  std::vector<double> v(page->grey.begin(), page->grey.end());
  if (degrees != 0.0) {
    PIX* pix = pixCreate(w, h, 8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixSetPixel(pix, x, y, page->grey[size_t(y) * w + x]);
    // Leptonica turns clockwise for positive angles. Size stays w by h, so corners turned out of
    // the page are lost and the gaps come in white.
    PIX* turned =
        pixRotate(pix, float(degrees * M_PI / 180.0), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        l_uint32 value = 255;
        pixGetPixel(turned, x, y, &value);
        v[size_t(y) * w + x] = value;
      }
    pixDestroy(&turned);
    pixDestroy(&pix);
  }
  if (blurSigma > 0) {
    // Three sigmas each side hold nearly all the weight: sigma 0.8 gives r = 3 and 7 taps.
    // Dividing by the sum keeps plain white at 255.
    const int r = int(std::ceil(3 * blurSigma));
    std::vector<double> kernel(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i)
      sum += kernel[i + r] = std::exp(-i * i / (2 * blurSigma * blurSigma));
    for (double& k : kernel) k /= sum;
    // The blur runs along rows into tmp, then down columns back into v. Writing in place would
    // feed blurred values to the next pixel. Past the border the edge pixel repeats, so the
    // margins don't darken.
    std::vector<double> tmp(v.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc = 0;
        for (int i = -r; i <= r; ++i)
          acc += kernel[i + r] * v[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
        tmp[size_t(y) * w + x] = acc;
      }
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double acc = 0;
        for (int i = -r; i <= r; ++i)
          acc += kernel[i + r] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
        v[size_t(y) * w + x] = acc;
      }
  }
  std::mt19937 rng(seed);
  // The distribution needs a positive deviation; 1.0 only fills in when noise is off and nothing
  // is drawn from it.
  std::normal_distribution<double> noise(0.0, noiseSigma > 0 ? noiseSigma : 1.0);
  for (size_t i = 0; i < v.size(); ++i) {
    double value = v[i] + (noiseSigma > 0 ? noise(rng) : 0.0);
    // With threshold 128, 127.9 turns black and 128 white. At 0 or below the page stays grey, and
    // the clamp is needed because noise can push values outside a byte's range.
    page->grey[i] =
        threshold > 0 ? (value < threshold ? 0 : 255) : uint8_t(std::clamp(value, 0.0, 255.0));
  }
}

std::vector<mojird::page::Char> CandidateLine(
    const std::vector<std::vector<std::pair<uint32_t, int>>>& cells, int width) {
  std::vector<mojird::page::Char> chars;
  int x = 0;
  for (const auto& candidates : cells) {
    mojird::page::Char ch;
    ch.box = {x, 2, x + width, 38};
    for (const auto& [code, distance] : candidates)
      ch.candidates.push_back({mojird::page::internal::CodeText(code), code, distance});
    chars.push_back(ch);
    // The step is fixed whatever the width, so a width of 50 makes neighbours overlap by 10 px.
    x += 40;
  }
  return chars;
}

std::string Squeeze(const std::string& text) {
  std::string out;
  for (char32_t c : Decode(text)) {
    // Full-width A, U+FF21, becomes 0x41. The ideographic space lies outside this range and is
    // dropped below.
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
    if (c == U' ' || c == U'\n' || c == U'\t' || c == U'\r' || c == 0x3000) continue;
    out += Encode(c);
  }
  return out;
}

// Edit distance with two rows kept in place of the full table. The rate can exceed 1: want "a",
// got "abc" gives 2. An empty want would divide by zero, so it scores 0 or 1 outright.
double CharacterErrorRate(const std::string& want, const std::string& got) {
  const std::u32string a = Decode(Squeeze(want)), b = Decode(Squeeze(got));
  if (a.empty()) return b.empty() ? 0.0 : 1.0;
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // After the last swap the finished row is in prev.
  return double(prev[b.size()]) / a.size();
}

std::string TestDictionaryDir(const std::string& needs) {
  const char* env = std::getenv("MOJIRD_TEST_DICT");
  // A non-empty setting is returned as it stands; needs is looked for only in the built-in
  // directories, in order.
  if (env && *env) return env;
  struct stat st;
  for (const char* dir : {MOJIRD_PAGE_DICT, MOJIRD_PAGE_DICT_FALLBACK})
    if (stat((std::string(dir) + "/" + needs).c_str(), &st) == 0) return dir;
  return "";
}

}  // namespace mojird_test
