// Allowed font faces, found by their family names.
#include "fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace mojird::tools {
namespace {

// Finds the usable font faces under a folder and gives each a stable name to select it by.
// FindAllowedFonts collects the font files, opens every face in them with FreeType, keeps those
// whose family is in the table below, then sorts them and drops repeated names. FontMatches later
// tests a face against a user's pattern. Both sides go through FoldFontName, so case, spaces and
// punctuation do not matter.
struct AllowedFamily {
  const char* family;  // family name as the face reports it
  const char* group;
  bool weights;  // one family in several weights: the family name may carry the weight too
  bool variant;  // proportional or derived copy of another entry's glyphs
};

// Takao is derived from IPA, the P faces share their kanji and kana shapes with
// the fixed-pitch ones: rendering them again adds little.
const AllowedFamily kAllowedFamilies[] = {
    {"Noto Sans CJK JP", "notosans", true, false},
    {"Noto Serif CJK JP", "notoserif", true, false},
    {"IPAGothic", "ipagothic", false, false},
    {"IPAPGothic", "ipagothic", false, true},
    {"IPAMincho", "ipamincho", false, false},
    {"IPAPMincho", "ipamincho", false, true},
    {"IPAexGothic", "ipaexgothic", false, false},
    {"IPAexMincho", "ipaexmincho", false, false},
    {"TakaoGothic", "takaogothic", false, true},
    {"TakaoPGothic", "takaogothic", false, true},
    {"TakaoMincho", "takaomincho", false, true},
    {"TakaoPMincho", "takaomincho", false, true},
    {"TakaoExGothic", "takaoexgothic", false, true},
    {"TakaoExMincho", "takaoexmincho", false, true},
    {"VL Gothic", "vlgothic", false, false},
    {"VL PGothic", "vlgothic", false, true},
};

const AllowedFamily* FindFamily(const std::string& family) {
  for (const AllowedFamily& allowed : kAllowedFamilies) {
    const std::string name = allowed.family;
    if (family == name) return &allowed;
    // A weight must follow the family after a space: "Noto Sans CJK JP Black" is accepted, "Noto
    // Sans CJK JPX" is not. The size test comes first so that the character after the name exists.
    if (allowed.weights && family.size() > name.size() &&
        family.compare(0, name.size(), name) == 0 && family[name.size()] == ' ')
      return &allowed;
  }
  return nullptr;
}

bool IsFontFile(const std::filesystem::path& path) {
  // Lower-cased so that "A.TTF" counts too. The lambda takes unsigned char because tolower is
  // undefined for negative values.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

}  // namespace

std::string FoldFontName(const std::string& text) {
  std::string out;
  for (unsigned char c : text)
    if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
  return out;
}

bool FontMatches(const FontFace& face, const std::string& pattern) {
  const std::string folded = FoldFontName(pattern);
  // Every string contains the empty one, so a pattern such as "--" would otherwise match all
  // faces.
  if (folded.empty()) return false;
  // The folded pattern has no hyphen while names with a weight do: "Noto Sans CJK JP Bold" folds
  // to "notosanscjkjpbold", which is found only once the name is folded as well.
  return folded == face.group || face.name.find(folded) != std::string::npos ||
         FoldFontName(face.name).find(folded) != std::string::npos;
}

std::vector<FontFace> FindAllowedFonts(const std::string& root) {
  std::vector<FontFace> faces;
  FT_Library library = nullptr;
  // A FreeType that fails to start gives the same empty list as a folder without allowed fonts.
  if (FT_Init_FreeType(&library) != 0) return faces;

  std::vector<std::string> files;
  std::error_code ec;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  for (auto it = std::filesystem::recursive_directory_iterator(root, options, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_regular_file follows links, so links need their own test; a linked font would otherwise
    // be opened again under a second path.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (IsFontFile(it->path())) files.push_back(it->path().string());
  }
  // Directory iteration has no defined order, so the paths are sorted before the faces are read.
  std::sort(files.begin(), files.end());

  for (const std::string& file : files) {
    FT_Face probe = nullptr;
    // With index -1 FreeType opens no particular face and only reports how many the file holds.
    // Files it cannot read are passed over.
    if (FT_New_Face(library, file.c_str(), -1, &probe) != 0) continue;
    const long count = probe->num_faces;
    FT_Done_Face(probe);
    for (long index = 0; index < count; ++index) {
      FT_Face face = nullptr;
      if (FT_New_Face(library, file.c_str(), index, &face) != 0) continue;
      // The names belong to the face and may be null, so they are copied before FT_Done_Face frees
      // them.
      const std::string family = face->family_name ? face->family_name : "";
      const std::string style = face->style_name ? face->style_name : "";
      FT_Done_Face(face);
      const AllowedFamily* allowed = FindFamily(family);
      if (allowed == nullptr) continue;
      FontFace entry;
      entry.path = file;
      entry.index = static_cast<int>(index);
      entry.family = family;
      entry.style = style;
      entry.group = allowed->group;
      entry.variant = allowed->variant;
      // Built from the table's family, not the reported one. The style is added only for families
      // with weights, so VL PGothic is plain "vlpgothic".
      entry.name = FoldFontName(allowed->family);
      if (allowed->weights) entry.name += "-" + FoldFontName(style);
      faces.push_back(entry);
    }
  }
  FT_Done_FreeType(library);
  // std::unique drops only neighbouring duplicates, so equal names must be sorted together first.
  std::sort(faces.begin(), faces.end(),
            [](const FontFace& a, const FontFace& b) { return a.name < b.name; });
  // One face per name: a second copy of the same face elsewhere would only repeat it.
  faces.erase(std::unique(faces.begin(), faces.end(),
                          [](const FontFace& a, const FontFace& b) { return a.name == b.name; }),
              faces.end());
  return faces;
}

}  // namespace mojird::tools
