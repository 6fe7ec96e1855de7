// Discovery of the fonts the tools may render from: the allowed Japanese faces
// under a fonts folder, with a short stable name for each.
#ifndef MOJIRD_TOOLS_COMMON_FONTS_H
#define MOJIRD_TOOLS_COMMON_FONTS_H

#include <string>
#include <vector>

namespace mojird::tools {

struct FontFace {
  std::string path;    // font file
  int index = 0;       // face inside a collection (.ttc), else 0
  std::string family;  // family name as the face reports it
  std::string style;   // style name, e.g. "Bold"
  std::string name;    // short stable name: family and style, lower case, e.g. "notosanscjkjp-bold"
  std::string group;   // design the face belongs to, shared by its variants, e.g. "vlgothic"
  bool variant = false;  // proportional or derived copy of another allowed face's glyphs
};

// Every allowed face below root (regular files only, symbolic links skipped),
// sorted by name. Allowed: the JP faces of Noto Sans CJK and Noto Serif CJK in
// all weights, IPA Gothic/PGothic/Mincho/PMincho, IPAex Gothic/Mincho, Takao
// and VL Gothic/PGothic.
std::vector<FontFace> FindAllowedFonts(const std::string& root = "/usr/share/fonts");

// Lower-case letters and digits of text, everything else dropped: "VL Gothic" -> "vlgothic".
std::string FoldFontName(const std::string& text);

// True when pattern (folded) names the face: equal to its group, or contained
// in its folded name. "vlgothic" matches both VL Gothic and VL PGothic.
bool FontMatches(const FontFace& face, const std::string& pattern);

}  // namespace mojird::tools

#endif
