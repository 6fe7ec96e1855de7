// Renders the example images of examples/ from an allowed font: single characters,
// a few vertical forms, and a short line of text with the box of each character.
//   make_examples OUTDIR [FONT]
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "fonts.h"
#include "glyph.h"
#include "image.h"
#include "image_file.h"
#include "utf8.h"

using namespace mojird::tools;

namespace {

constexpr int kMargin = 6;

// Grey PNG, black ink on white.
bool WritePng(const std::string& path, const GreyImage& coverage) {
  GreyPage page;
  page.width = coverage.width;
  page.height = coverage.height;
  page.pixels.resize(coverage.pixels.size());
  for (size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = uint8_t(255 - coverage.pixels[i]);
  std::string error;
  if (WriteImage(path, page, &error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// The glyph's coverage with a white margin around it.
GreyImage Padded(const GreyImage& glyph, int margin) {
  GreyImage out;
  out.width = glyph.width + 2 * margin;
  out.height = glyph.height + 2 * margin;
  out.pixels.assign(size_t(out.width) * out.height, 0);
  for (int y = 0; y < glyph.height; ++y)
    for (int x = 0; x < glyph.width; ++x)
      out.pixels[size_t(y + margin) * out.width + x + margin] =
          glyph.pixels[size_t(y) * glyph.width + x];
  return out;
}

std::vector<uint32_t> Decode(const std::string& utf8) {
  std::vector<uint32_t> out;
  DecodeUtf8(utf8, &out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, fontName = "ipaexgothic";
  CLI::App app("Renders the example character images and the text line.", "mojird_make_examples");
  SetUpCommand(app);
  app.add_option("outdir", out, "folder to write into")->type_name("OUTDIR")->required();
  app.add_option("font", fontName, "allowed font, by name or group")
      ->type_name("FONT")
      ->default_str("ipaexgothic");
  if (const int status = ParseCommand(app, std::vector<std::string>(argv + 1, argv + argc));
      status >= 0)
    return status;
  const FontFace* face = nullptr;
  const std::vector<FontFace> faces = FindAllowedFonts();
  for (const FontFace& f : faces)
    if (f.name == fontName || (face == nullptr && FontMatches(f, fontName))) face = &f;
  if (face == nullptr) {
    std::fprintf(stderr, "make_examples: no allowed font matches %s\n", fontName.c_str());
    return 1;
  }
  GlyphRenderer renderer;
  std::string error;
  if (!renderer.Open(*face, &error)) {
    std::fprintf(stderr, "make_examples: %s\n", error.c_str());
    return 1;
  }
  mkdir(out.c_str(), 0755);
  mkdir((out + "/chars").c_str(), 0755);
  mkdir((out + "/vertical").c_str(), 0755);
  RenderParams params;
  params.pixelSize = 48;

  // Single characters: kana, kanji of both levels, a digit, a letter, marks.
  const std::vector<uint32_t> chars =
      Decode("あいうかなアイウカナ日本語文字認識辞典永東京漢鬱０Ａ、。（ー");
  int n = 0;
  for (uint32_t code : chars) {
    GreyImage glyph;
    if (!renderer.Render(renderer.Choose(code, false, false), params, &glyph)) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%s/chars/%02d-U+%04X.png", out.c_str(), n++, code);
    if (!WritePng(name, Padded(glyph, kMargin))) return 1;
  }
  // Vertical forms: the font's own vertical glyphs.
  n = 0;
  for (uint32_t code : Decode("（「ー")) {
    GreyImage glyph;
    if (!renderer.Render(renderer.Choose(code, true, true), params, &glyph)) continue;
    char name[64];
    std::snprintf(name, sizeof name, "%s/vertical/%02d-U+%04X.png", out.c_str(), n++, code);
    if (!WritePng(name, Padded(glyph, kMargin))) return 1;
  }
  // A line of text on one baseline-free strip: each glyph centred in a 56-pixel
  // cell, with its box written beside the image (right and bottom exclusive).
  const std::vector<uint32_t> text = Decode("日本語の文字を読む");
  const int cell = params.pixelSize + 8;
  GreyImage line;
  line.width = cell * int(text.size());
  line.height = cell;
  line.pixels.assign(size_t(line.width) * line.height, 0);
  std::ofstream boxes(out + "/line.boxes");
  for (size_t i = 0; i < text.size(); ++i) {
    GreyImage glyph;
    if (!renderer.Render(renderer.Choose(text[i], false, false), params, &glyph)) continue;
    const int x0 = int(i) * cell + (cell - glyph.width) / 2, y0 = (cell - glyph.height) / 2;
    for (int y = 0; y < glyph.height; ++y)
      for (int x = 0; x < glyph.width; ++x)
        line.pixels[size_t(y0 + y) * line.width + x0 + x] =
            glyph.pixels[size_t(y) * glyph.width + x];
    boxes << int(i) * cell << "," << 0 << "," << int(i + 1) * cell << "," << cell << "\n";
  }
  if (!WritePng(out + "/line.png", line)) return 1;
  std::printf("examples written to %s from %s\n", out.c_str(), face->name.c_str());
  return 0;
}
