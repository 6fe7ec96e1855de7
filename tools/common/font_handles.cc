// Opening and releasing a font's FreeType and HarfBuzz handles.
#include "font_handles.h"

namespace mojird::tools {

// Opens one font face twice, in FreeType for outlines and in HarfBuzz for shaping, and releases
// both. Open fills the handles in order of dependence and stops at the first failure; the
// destructor tests each for null, so a partly opened object is released too.
FontHandles::~FontHandles() {
  if (buffer) hb_buffer_destroy(buffer);
  if (hbFont) hb_font_destroy(hbFont);
  if (hbFace) hb_face_destroy(hbFace);
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
}

bool FontHandles::Open(const FontFace& font, std::string* error) {
  if (FT_Init_FreeType(&library) != 0) {
    *error = "FreeType cannot start";
    return false;
  }
  if (FT_New_Face(library, font.path.c_str(), font.index, &face) != 0) {
    *error = "cannot open " + font.path;
    return false;
  }
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    *error = font.path + " has no Unicode character map";
    return false;
  }
  hb_blob_t* blob = hb_blob_create_from_file(font.path.c_str());
  hbFace = hb_face_create(blob, font.index);
  // The HarfBuzz face keeps its own reference to the blob, so this one can go.
  hb_blob_destroy(blob);
  hbFont = hb_font_create(hbFace);
  buffer = hb_buffer_create();
  return true;
}

}  // namespace mojird::tools
