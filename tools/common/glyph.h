// Rendering one character of one font face with FreeType, in horizontal or
// vertical writing (the font's own vertical glyph through HarfBuzz's `vert`).
#ifndef MOJIRD_TOOLS_COMMON_GLYPH_H
#define MOJIRD_TOOLS_COMMON_GLYPH_H

#include <cstdint>
#include <memory>
#include <string>

#include "fonts.h"
#include "image.h"

namespace mojird::tools {

struct GlyphChoice {
  unsigned glyph = 0;   // glyph index; 0 when the font lacks the character
  bool rotate = false;  // no vertical form: turn the horizontal glyph 90 degrees clockwise
};

struct RenderParams {
  int pixelSize = 32;     // em size in pixels
  double rotation = 0.0;  // radians, counter-clockwise
  double shear = 0.0;  // x += shear * y, slanting the glyph's top to the right for positive values
  double embolden = 0.0;  // outline growth in pixels over the whole width; negative thins
  bool hinting = false;   // the font's hinting instead of unhinted outlines
  // Smooth displacement of the outline points, as font designs differ in where
  // strokes sit: warp x em size pixels at most, along two waves of one period
  // per em whose phases and directions come from the four numbers in [0, 1).
  double warp = 0.0;
  double warpPhase[4] = {0.0, 0.0, 0.0, 0.0};
};

// Where a rendered glyph sits: its ink box's left edge right of the pen origin
// and its top edge above the baseline (pixels, y up), and the pen's advance.
struct GlyphPlacement {
  int left = 0;
  int top = 0;
  double advance = 0.0;
};

class GlyphRenderer {
 public:
  GlyphRenderer();
  ~GlyphRenderer();
  GlyphRenderer(const GlyphRenderer&) = delete;
  GlyphRenderer& operator=(const GlyphRenderer&) = delete;

  bool Open(const FontFace& face, std::string* error);
  const FontFace& face() const { return face_; }

  // The glyph that stands for code. In vertical writing: the `vert` substitute;
  // when the font has none, the horizontal glyph, marked for rotation if
  // rotateWithoutVertical (forms that must turn in vertical text), else as is.
  GlyphChoice Choose(uint32_t code, bool vertical, bool rotateWithoutVertical);

  // The horizontal glyph of code under the OpenType feature (four letters,
  // e.g. "jp90", the 1990 forms of the JIS kanji); glyph 0 when the feature
  // leaves the font's own glyph or the font lacks the character.
  GlyphChoice ChooseForm(uint32_t code, const char* feature);

  // Coverage image of the glyph's ink box; false for a glyph without ink.
  bool Render(const GlyphChoice& glyph, const RenderParams& params, GreyImage* out,
              GlyphPlacement* placement = nullptr);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  FontFace face_;
};

}  // namespace mojird::tools

#endif
