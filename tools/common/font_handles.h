// One font file opened for both FreeType (outlines) and HarfBuzz (shaping),
// released in reverse order: the glyph renderer and the page generator hold one.
#ifndef MOJIRD_TOOLS_COMMON_FONT_HANDLES_H
#define MOJIRD_TOOLS_COMMON_FONT_HANDLES_H

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <string>

#include "fonts.h"

namespace mojird::tools {

struct FontHandles {
  FT_Library library = nullptr;
  FT_Face face = nullptr;  // with its Unicode character map selected
  hb_face_t* hbFace = nullptr;
  hb_font_t* hbFont = nullptr;
  hb_buffer_t* buffer = nullptr;

  FontHandles() = default;
  ~FontHandles();
  FontHandles(const FontHandles&) = delete;
  FontHandles& operator=(const FontHandles&) = delete;

  // False with the reason when the file cannot be opened as a Unicode font.
  bool Open(const FontFace& font, std::string* error);
};

}  // namespace mojird::tools

#endif
