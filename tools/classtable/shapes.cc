// Glyph rendering (FreeType, unhinted outlines, grey coverage cut at several
// thresholds) and shape classing of the ink box.
#include "shapes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace classtable {
namespace {

// Width and height of an ink box in pixels. ShapeOf classes the default 0 x 0 as blank, so a box
// that was never filled in drops out of the tallies.
struct Box {
  int16_t w = 0, h = 0;  // 0 x 0: no ink
};

// Boxes of one code in one face: [direction][size][threshold], flattened.
struct FaceCode {
  bool present = false;
  bool alternate = false;  // the vertical glyph differs from the horizontal one
  // The box for size s and threshold t is at s * thresholds.size() + t. Both vectors stay empty
  // when the face lacks the code.
  std::vector<Box> boxes[2];
};

// Filled by a single worker. When error is set, codes may be empty, so error must be checked
// before codes is indexed.
struct FaceResult {
  std::string error;
  std::vector<FaceCode> codes;
};

// Finds the face by exact family name, and the first match in the file wins. On success the caller
// owns *face and must release it before the library; on failure no face is left open.
bool OpenFace(FT_Library library, const FontEntry& entry, FT_Face* face, std::string* error) {
  FT_Face probe = nullptr;
  // Face index -1 only asks FreeType how many faces the file holds, so the probe is closed again
  // before the real search.
  if (FT_New_Face(library, entry.path.c_str(), -1, &probe) != 0) {
    *error = "cannot open " + entry.path;
    return false;
  }
  const long count = probe->num_faces;
  FT_Done_Face(probe);
  for (long i = 0; i < count; ++i) {
    FT_Face candidate = nullptr;
    if (FT_New_Face(library, entry.path.c_str(), i, &candidate) != 0) continue;
    if (candidate->family_name != nullptr && entry.family == candidate->family_name) {
      *face = candidate;
      return true;
    }
    FT_Done_Face(candidate);
  }
  *error = "no face \"" + entry.family + "\" in " + entry.path;
  return false;
}

// Glyph that shaping picks for one code in one direction.
unsigned ShapedGlyph(hb_font_t* font, uint32_t code, Direction direction) {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, &code, 1, 0, 1);
  hb_buffer_set_direction(buffer, direction == kVertical ? HB_DIRECTION_TTB : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, HB_SCRIPT_HAN);
  hb_buffer_set_language(buffer, hb_language_from_string("ja", -1));
  hb_feature_t vert;
  hb_feature_from_string("vert", -1, &vert);
  // The vertical feature is requested explicitly for vertical text, while horizontal text is
  // shaped with no extra features. Comparing the two results shows whether the face has an
  // alternate.
  hb_shape(font, buffer, direction == kVertical ? &vert : nullptr, direction == kVertical ? 1 : 0);
  unsigned length = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &length);
  // After shaping, the codepoint field holds a glyph index and no longer a character. Anything but
  // exactly one glyph gives 0, which MeasureFace takes as the signal to fall back.
  const unsigned glyph = length == 1 ? info[0].codepoint : 0;
  hb_buffer_destroy(buffer);
  return glyph;
}

// Ink box of the pixels whose coverage reaches the threshold (0 x 0: none).
Box InkBox(const FT_Bitmap& bitmap, int threshold) {
  // The starting values lie outside any bitmap, so the first inked pixel sets all four edges. If
  // there is none, right stays -1 and marks the empty case.
  int left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
  for (unsigned y = 0; y < bitmap.rows; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<long>(y) * bitmap.pitch;
    for (unsigned x = 0; x < bitmap.width; ++x) {
      if (row[x] < threshold) continue;
      left = std::min(left, int(x));
      right = std::max(right, int(x));
      top = std::min(top, int(y));
      bottom = std::max(bottom, int(y));
    }
  }
  // Both edges are inclusive, hence the + 1: ink in columns 3 to 7 is 5 wide.
  return right < 0 ? Box{} : Box{int16_t(right - left + 1), int16_t(bottom - top + 1)};
}

// Ink boxes of one rendered glyph, one per threshold. A cut whose box falls
// clearly short of the box of all visible ink has lost whole strokes (the
// hairlines of light faces at small sizes): it is no picture of the glyph and
// gives no box.
void InkBoxes(const FT_Bitmap& bitmap, const std::vector<int>& thresholds, Box* out) {
  constexpr int kVisible = 32;
  const Box all = InkBox(bitmap, kVisible);
  for (size_t t = 0; t < thresholds.size(); ++t) {
    const Box box = InkBox(bitmap, thresholds[t]);
    // The allowed loss per side is an eighth of the full box, but at least 2 pixels. For a full
    // width of 40 a cut of 35 passes and 34 does not; for a full width of 10 the limit is 8.
    const bool intact =
        box.w + std::max(2, all.w / 8) >= all.w && box.h + std::max(2, all.h / 8) >= all.h;
    out[t] = intact ? box : Box{};
  }
}

// Measures all codes in one face. It opens its own FreeType library because the workers run at the
// same time and a library object must not be used by several threads without locking.
void MeasureFace(const FontEntry& entry, const std::vector<uint32_t>& codes,
                 const MeasureOptions& options, FaceResult* result) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    result->error = "FreeType does not start";
    return;
  }
  FT_Face face = nullptr;
  if (!OpenFace(library, entry, &face, &result->error)) {
    FT_Done_FreeType(library);
    return;
  }
  hb_font_t* font = hb_ft_font_create_referenced(face);
  const size_t perDirection = options.pixelSizes.size() * options.thresholds.size();
  result->codes.resize(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    FaceCode& out = result->codes[i];
    if (FT_Get_Char_Index(face, codes[i]) == 0) continue;
    out.present = true;
    unsigned glyphs[2] = {ShapedGlyph(font, codes[i], kHorizontal),
                          ShapedGlyph(font, codes[i], kVertical)};
    if (glyphs[0] == 0) glyphs[0] = FT_Get_Char_Index(face, codes[i]);
    // This must follow the fallback for the horizontal glyph. With both indices equal, the code
    // counts as having no alternate.
    if (glyphs[1] == 0) glyphs[1] = glyphs[0];  // shaping gave no single glyph
    out.alternate = glyphs[1] != glyphs[0];
    for (int d = 0; d < 2; ++d) out.boxes[d].resize(perDirection);
    for (size_t s = 0; s < options.pixelSizes.size(); ++s) {
      FT_Set_Pixel_Sizes(face, 0, options.pixelSizes[s]);
      for (int d = 0; d < (out.alternate ? 2 : 1); ++d) {
        // Embedded bitmaps are refused and the normal render mode is used so that each pixel is
        // one byte of coverage, as InkBox reads it. A glyph that fails to load or render keeps its
        // 0 x 0 boxes and is not counted.
        if (FT_Load_Glyph(face, glyphs[d], FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0 ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
          continue;
        InkBoxes(face->glyph->bitmap, options.thresholds,
                 &out.boxes[d][s * options.thresholds.size()]);
      }
    }
    // The vertical boxes are a copy of their own, so MeasureShapes can turn them without touching
    // the horizontal ones.
    if (!out.alternate) out.boxes[kVertical] = out.boxes[kHorizontal];
  }
  // Released in reverse order of creation: the shaping font holds a reference to the face, and the
  // face belongs to the library.
  hb_font_destroy(font);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// The aspect turns over between the two boxes (one clearly wider than high,
// the other clearly higher than wide).
bool TurnsOver(const Box& a, const Box& b) {
  // A difference of one pixel is treated as square: 5 x 4 is not wide, 6 x 4 is.
  const bool aWide = a.w > a.h + 1, aHigh = a.h > a.w + 1;
  const bool bWide = b.w > b.h + 1, bHigh = b.h > b.w + 1;
  return (aWide && bHigh) || (aHigh && bWide);
}

}  // namespace

// Wide is tested first. At h = 1 the limit is 0, so a one-pixel line of any length is wide. At h =
// 4 a box is wide from w = 10; at w = 5 it is tall from h = 21.
Shape ShapeOf(int w, int h) {
  if (w <= 0 || h <= 0) return kBlank;
  if (w > 3 * (h - 1)) return kWide;
  if (4 * w < h) return kTall;
  return kNormal;
}

// Appends to fonts, and entries read before a bad line stay there when it returns false.
bool ReadFontList(const std::string& path, std::vector<FontEntry>* fonts, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first tab ends the path; the rest of the line, unchanged, is the family name that
    // OpenFace compares.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      *error = "font list line without a tab: " + line;
      return false;
    }
    FontEntry entry;
    entry.path = line.substr(0, tab);
    entry.family = line.substr(tab + 1);
    fonts->push_back(entry);
  }
  return true;
}

bool MeasureShapes(const std::vector<FontEntry>& fonts, const std::vector<uint32_t>& codes,
                   const MeasureOptions& options, std::vector<ShapeTally>* tallies,
                   std::string* error) {
  std::vector<FaceResult> results(fonts.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  // At least one worker starts even if threads is zero or negative; otherwise no face would be
  // measured.
  for (int t = 0; t < std::max(1, options.threads); ++t) {
    workers.emplace_back([&] {
      // The atomic increment hands each face index to exactly one worker. The results vector
      // already has its full size, so workers write to separate elements and need no lock.
      for (size_t f; (f = next++) < fonts.size();)
        MeasureFace(fonts[f], codes, options, &results[f]);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Errors are read in font list order after all workers have ended, so the same failure is
  // reported whichever thread finished first.
  for (size_t f = 0; f < fonts.size(); ++f) {
    if (!results[f].error.empty()) {
      *error = results[f].error;
      return false;
    }
  }

  // The box at a mid size and the middle threshold decides whether a vertical
  // alternate lies on its side.
  const size_t reference =
      (options.pixelSizes.size() / 2) * options.thresholds.size() + options.thresholds.size() / 2;
  tallies->assign(codes.size(), ShapeTally{});
  for (size_t i = 0; i < codes.size(); ++i) {
    ShapeTally& tally = (*tallies)[i];
    tally.code = codes[i];
    int turned = 0;
    // The first pass only collects the vote on turning. It has to cover all faces before the
    // second pass can decide what to do with faces that lack an alternate.
    for (FaceResult& face : results) {
      const FaceCode& fc = face.codes[i];
      if (!fc.present) {
        ++tally.missingFaces;
        continue;
      }
      if (!fc.alternate) continue;
      ++tally.alternateFaces;
      // With the default options the reference index is 2 * 3 + 1 = 7, the box at 32 pixels and
      // threshold 128. A blank box there never counts as turned.
      if (TurnsOver(fc.boxes[0][reference], fc.boxes[1][reference])) ++turned;
    }
    // A strict majority of the faces that have an alternate: 3 of 5 is enough, 2 of 4 is not.
    // Faces without one have no vote.
    tally.rotates = tally.alternateFaces > 0 && 2 * turned > tally.alternateFaces;
    for (FaceResult& face : results) {
      FaceCode& fc = face.codes[i];
      if (!fc.present) continue;
      // A face without the alternate of a glyph that others turn on its side:
      // typesetting rotates the horizontal glyph instead.
      if (tally.rotates && !fc.alternate) {
        ++tally.rotatedFaces;
        for (Box& box : fc.boxes[kVertical]) std::swap(box.w, box.h);
      }
      for (int d = 0; d < 2; ++d) {
        bool anyWide = false, anyTall = false;
        for (const Box& box : fc.boxes[d]) {
          const Shape shape = ShapeOf(box.w, box.h);
          if (shape == kBlank) continue;
          ++tally.renders[d];
          // The ratios mirror ShapeOf: a 5 x 20 box gives exactly 1.0 and is not yet tall. Blank
          // boxes were skipped above, so w is not zero.
          tally.tallest[d] = std::max(tally.tallest[d], box.h / (4.0 * box.w));
          // A box one pixel high would divide by zero, so it is left out of widest although it
          // still counts as wide below.
          if (box.h > 1) tally.widest[d] = std::max(tally.widest[d], box.w / (3.0 * (box.h - 1)));
          if (shape == kWide) ++tally.wide[d], anyWide = true;
          if (shape == kTall) ++tally.tall[d], anyTall = true;
        }
        // Adds at most 1 per face and direction, however many of its renders were wide.
        tally.wideFaces[d] += anyWide;
        tally.tallFaces[d] += anyTall;
      }
    }
  }
  return true;
}

// Wide and tall can both appear, joined by a comma, when renders disagree. With neither, all
// renders are normal, as in "normal 15/15"; a direction without ink reads "normal 0/0".
std::string DescribeShape(const ShapeTally& tally, Direction d) {
  std::ostringstream text;
  if (tally.wide[d] == 0 && tally.tall[d] == 0) {
    text << "normal " << tally.renders[d] << "/" << tally.renders[d];
  } else {
    const char* sep = "";
    if (tally.wide[d] > 0) {
      text << "wide " << tally.wide[d] << "/" << tally.renders[d] << " in " << tally.wideFaces[d]
           << " faces";
      sep = ", ";
    }
    if (tally.tall[d] > 0)
      text << sep << "tall " << tally.tall[d] << "/" << tally.renders[d] << " in "
           << tally.tallFaces[d] << " faces";
  }
  return text.str();
}

}  // namespace classtable
