// FreeType outlines, HarfBuzz for the vertical substitutes and other forms.
#include "glyph.h"

#include <ft2build.h>

#include "font_handles.h"
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <cmath>
#include <cstring>

namespace mojird::tools {

// Picks a glyph for a character code and draws it as a grey image, slanted, turned, warped or
// thickened on request. After a successful Open, Choose or ChooseForm gives a GlyphChoice, which
// Render takes; glyph 0 stands for no glyph, and Render refuses it. The calls share one set of
// handles: each shaping reuses the HarfBuzz buffer and each Render overwrites the face's glyph
// slot, so calls on one renderer must not overlap.
struct GlyphRenderer::Handles : FontHandles {};

GlyphRenderer::GlyphRenderer() = default;
GlyphRenderer::~GlyphRenderer() = default;

bool GlyphRenderer::Open(const FontFace& face, std::string* error) {
  // Fresh handles release those of a font opened before. They may be incomplete when Open returns
  // false, so the renderer is for use only after true.
  handles_ = std::make_unique<Handles>();
  face_ = face;
  return handles_->Open(face, error);
}

namespace {

// The one glyph HarfBuzz shapes code into, in Japanese, with one feature set
// on or off; 0 when it is not exactly one glyph.
unsigned ShapeOne(FontHandles& handles, uint32_t code, hb_direction_t direction, hb_tag_t feature,
                  unsigned value) {
  hb_buffer_t* buffer = handles.buffer;
  // Clearing also resets direction, script and language, which is why they are set again for each
  // call.
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_utf32(buffer, &code, 1, 0, 1);
  hb_buffer_set_direction(buffer, direction);
  hb_buffer_set_script(buffer, HB_SCRIPT_HAN);
  hb_buffer_set_language(buffer, hb_language_from_string("ja", -1));
  const hb_feature_t features[] = {{feature, value, 0, ~0u}};
  hb_shape(handles.hbFont, buffer, features, 1);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  // After shaping, codepoint holds a glyph index of the font and no longer the character.
  return count == 1 ? info[0].codepoint : 0;
}

}  // namespace

GlyphChoice GlyphRenderer::Choose(uint32_t code, bool vertical, bool rotateWithoutVertical) {
  GlyphChoice choice;
  if (!handles_) return choice;
  const unsigned horizontal = FT_Get_Char_Index(handles_->face, code);
  choice.glyph = horizontal;
  // Index 0 means the font lacks the character, so there is no vertical form to look for.
  if (!vertical || horizontal == 0) return choice;
  const unsigned shaped =
      ShapeOne(*handles_, code, HB_DIRECTION_TTB, HB_TAG('v', 'e', 'r', 't'), 1);
  // Only a glyph that differs from the horizontal one counts as a vertical form. Without one, the
  // caller's flag decides whether the upright glyph is turned.
  if (shaped != 0 && shaped != horizontal) {
    choice.glyph = shaped;
  } else {
    choice.rotate = rotateWithoutVertical;
  }
  return choice;
}

GlyphChoice GlyphRenderer::ChooseForm(uint32_t code, const char* feature) {
  GlyphChoice choice;
  if (!handles_ || std::strlen(feature) != 4 || FT_Get_Char_Index(handles_->face, code) == 0)
    return choice;
  // Shaped with the feature off and on, so that only the feature's own change counts.
  const hb_tag_t tag = HB_TAG(feature[0], feature[1], feature[2], feature[3]);
  const unsigned plain = ShapeOne(*handles_, code, HB_DIRECTION_LTR, tag, 0);
  const unsigned form = ShapeOne(*handles_, code, HB_DIRECTION_LTR, tag, 1);
  if (plain != 0 && form != 0 && form != plain) choice.glyph = form;
  return choice;
}

bool GlyphRenderer::Render(const GlyphChoice& glyph, const RenderParams& params, GreyImage* out,
                           GlyphPlacement* placement) {
  if (!handles_ || glyph.glyph == 0) return false;
  FT_Face face = handles_->face;
  if (FT_Set_Pixel_Sizes(face, 0, params.pixelSize) != 0) return false;
  // An embedded bitmap would have no outline to transform, so bitmaps are not loaded.
  FT_Int32 flags = FT_LOAD_NO_BITMAP;
  if (!params.hinting) flags |= FT_LOAD_NO_HINTING;
  if (FT_Load_Glyph(face, glyph.glyph, flags) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  FT_Outline* outline = &face->glyph->outline;

  // Outline coordinates grow upwards: a clockwise quarter turn maps (x, y) to (y, -x).
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;  // x' = a x + b y, y' = c x + d y
  // The point (10, 0) goes to (0, -10).
  if (glyph.rotate) a = 0.0, b = 1.0, c = -1.0, d = 0.0;
  // Only x changes, so c and d can be read while a and b are updated. With a quarter turn and
  // shear 0.2, a becomes -0.2 and b stays 1.
  if (params.shear != 0.0) {
    // x += shear * y applied after the quarter turn.
    a += params.shear * c;
    b += params.shear * d;
  }
  if (params.rotation != 0.0) {
    const double cs = std::cos(params.rotation), sn = std::sin(params.rotation);
    // All four products need the old values, hence the temporaries.
    const double na = cs * a - sn * c, nb = cs * b - sn * d;
    const double nc = sn * a + cs * c, nd = sn * b + cs * d;
    a = na, b = nb, c = nc, d = nd;
  }
  if (glyph.rotate || params.shear != 0.0 || params.rotation != 0.0) {
    FT_Matrix matrix;
    // FreeType matrices are 16.16 fixed point: 1.0 is 65536 and -0.2 rounds to -13107.
    matrix.xx = static_cast<FT_Fixed>(std::lround(a * 65536.0));
    matrix.xy = static_cast<FT_Fixed>(std::lround(b * 65536.0));
    matrix.yx = static_cast<FT_Fixed>(std::lround(c * 65536.0));
    matrix.yy = static_cast<FT_Fixed>(std::lround(d * 65536.0));
    FT_Outline_Transform(outline, &matrix);
  }
  if (params.warp != 0.0) {
    // A warp of 0.01 at 64 pixels gives 40.96 units, or 0.64 pixel.
    const double amplitude = params.warp * params.pixelSize * 64.0;  // 26.6 units
    const double tau = 6.283185307179586;
    const double em = params.pixelSize * 64.0;
    // Phases are fractions of a full turn: the first two set the directions of the waves, the last
    // two their offsets.
    const double a0 = tau * params.warpPhase[0], a1 = tau * params.warpPhase[1];
    for (int i = 0; i < outline->n_points; ++i) {
      // Measured in ems, so one wave spans one em. Both are taken before the point moves, so dy
      // does not depend on dx.
      const double u = outline->points[i].x / em, v = outline->points[i].y / em;
      const double dx = amplitude * std::sin(tau * (u * std::cos(a0) + v * std::sin(a0)) +
                                             tau * params.warpPhase[2]);
      const double dy = amplitude * std::sin(tau * (u * std::cos(a1) + v * std::sin(a1)) +
                                             tau * params.warpPhase[3]);
      outline->points[i].x += static_cast<FT_Pos>(std::lround(dx));
      outline->points[i].y += static_cast<FT_Pos>(std::lround(dy));
    }
  }
  if (params.embolden != 0.0) {
    // FreeType's strength widens each side by half of it, in 26.6 pixels.
    FT_Outline_Embolden(outline, static_cast<FT_Pos>(std::lround(params.embolden * 64.0)));
  }
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  // A blank glyph such as a space ends here as false, with out and placement untouched.
  if (bitmap.width == 0 || bitmap.rows == 0) return false;
  if (placement) {
    placement->left = face->glyph->bitmap_left;
    placement->top = face->glyph->bitmap_top;
    // The advance is in 26.6 units. The changes above act on the outline alone, so this is the
    // advance of the unchanged glyph.
    placement->advance = face->glyph->advance.x / 64.0;
  }
  out->width = static_cast<int>(bitmap.width);
  out->height = static_cast<int>(bitmap.rows);
  out->pixels.resize(size_t(out->width) * out->height);
  for (int y = 0; y < out->height; ++y) {
    // Bitmap rows may be padded, so pitch can exceed the width; copying row by row leaves the
    // padding out.
    const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    std::memcpy(&out->pixels[size_t(y) * out->width], row, out->width);
  }
  return true;
}

}  // namespace mojird::tools
