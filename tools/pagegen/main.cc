// mojird-pagegen: renders UTF-8 text into a page image with its ground truth.
//   mojird-pagegen --text FILE --out PREFIX [options]
// writes PREFIX.png (or .tif), PREFIX.txt (lines in reading order, a blank
// line between blocks) and PREFIX.boxes.tsv (one row per character).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "fonts.h"
#include "page.h"
#include "utf8.h"

using namespace mojird;

namespace {

// Turns a text and a set of options into a page image, a ground-truth text and a table of
// character boxes, all named from one prefix. main parses the options straight into a PageSpec,
// then settles the paper and the font, reads and checks the text, renders the page and writes the
// three outputs from the same Page, so that they describe one layout. An unknown paper or font
// ends with status 2, a failure to read, render or write with 1.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // The flush pushes buffered bytes out before the state is tested, so a write that fails late
  // still counts. A failed open also ends up here as false.
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Renders Japanese text into a page image with its ground truth", "mojird-pagegen"};
  tools::SetUpCommand(app);
  // The options below are bound to these variables by reference, so they must outlive the parsing;
  // an option not given leaves its default in place.
  std::string textPath, prefix, fontName = "vlgothic", fontsDir = "/usr/share/fonts";
  std::string direction = "horizontal", variant = "clean", paper = "a5", format = "png";
  pagegen::PageSpec spec;
  app.add_option("--text", textPath,
                 "UTF-8 text ('-': standard input); blank lines separate blocks")
      ->required();
  app.add_option("--out", prefix, "output prefix")->required();
  app.add_option("--font", fontName, "allowed font, by name or group (default vlgothic)");
  app.add_option("--fonts-dir", fontsDir, "where the fonts are");
  app.add_option("--dpi", spec.dpi, "resolution")->check(CLI::Range(150, 600));
  app.add_option("--pt", spec.pointSize, "type size in points")->check(CLI::Range(4.0, 72.0));
  app.add_option("--direction", direction, "horizontal, vertical or mixed")
      ->check(CLI::IsMember({"horizontal", "vertical", "mixed"}));
  app.add_option("--columns", spec.columns, "1, or 2 (side by side; tiers for vertical text)")
      ->check(CLI::Range(1, 2));
  app.add_option("--paper", paper, "a4, a5, a6, b5 or WIDTHxHEIGHT in millimetres");
  app.add_option("--margin", spec.marginMm, "margin, millimetres")->check(CLI::Range(0.0, 100.0));
  app.add_option("--leading", spec.lineSpacing, "line pitch, em")->check(CLI::Range(1.0, 4.0));
  app.add_option("--upright-digits", spec.uprightDigits,
                 "vertical: digit runs up to this long stand upright in one cell")
      ->check(CLI::Range(0, 3));
  app.add_option("--variant", variant, "clean or scan")->check(CLI::IsMember({"clean", "scan"}));
  app.add_option("--max-skew", spec.maxSkewDegrees, "scan: skew at most, degrees")
      ->check(CLI::Range(0.0, 5.0));
  app.add_option("--seed", spec.seed, "seed of the scanned look");
  app.add_flag("--rules", spec.rules, "a frame round the text and a rule between columns");
  app.add_option("--format", format, "png or tif")->check(CLI::IsMember({"png", "tif"}));
  // A status of zero or more ends the program with that exit code; a negative one means carry on.
  if (const int status = tools::ParseCommand(app, std::vector<std::string>(argv + 1, argv + argc));
      status >= 0)
    return status;

  spec.direction = direction == "vertical" ? pagegen::Direction::kVertical
                   : direction == "mixed"  ? pagegen::Direction::kMixed
                                           : pagegen::Direction::kHorizontal;
  spec.scan = variant == "scan";
  const std::map<std::string, std::pair<double, double>> papers = {
      {"a4", {210, 297}}, {"a5", {148, 210}}, {"a6", {105, 148}}, {"b5", {182, 257}}};
  // Names match in lower case only. Anything else must give both numbers, width first: 148x210 is
  // the same page as a5.
  if (papers.count(paper)) {
    spec.widthMm = papers.at(paper).first;
    spec.heightMm = papers.at(paper).second;
  } else if (std::sscanf(paper.c_str(), "%lfx%lf", &spec.widthMm, &spec.heightMm) != 2) {
    std::fprintf(stderr, "mojird-pagegen: unknown paper %s\n", paper.c_str());
    return 2;
  }

  const std::vector<tools::FontFace> faces = tools::FindAllowedFonts(fontsDir);
  // Points into faces, so that vector must stay alive and unchanged for as long as face is used.
  const tools::FontFace* face = nullptr;
  // The first match wins, except that a variant face gives way to the first later match that is
  // not one.
  for (const tools::FontFace& f : faces)
    if (tools::FontMatches(f, fontName) && (face == nullptr || (face->variant && !f.variant)))
      face = &f;
  if (face == nullptr) {
    std::fprintf(stderr, "mojird-pagegen: no allowed font matches %s\n", fontName.c_str());
    return 2;
  }

  std::string utf8;
  if (textPath == "-") {
    // Stream buffer iterators copy each byte as it is; formatted reading would skip the line
    // breaks, and blank lines are what separate the blocks.
    utf8.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(textPath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "mojird-pagegen: cannot read %s\n", textPath.c_str());
      return 1;
    }
    utf8.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::vector<uint32_t> codes;
  // Only the verdict matters here: codes is not used again, and ParseText below gets the bytes
  // themselves. Checking first means malformed text stops the run before anything is written.
  if (!mojird::tools::DecodeUtf8(utf8, &codes)) {
    std::fprintf(stderr, "mojird-pagegen: %s is not valid UTF-8\n", textPath.c_str());
    return 1;
  }

  pagegen::Page page;
  std::string error;
  // The || stops at the first failure, so no image is written for a page that did not render, and
  // error holds the reason from the step that failed.
  if (!pagegen::RenderPage(*face, pagegen::ParseText(utf8), spec, &page, &error) ||
      !pagegen::WritePageImage(page, spec.dpi, prefix + "." + format, format == "tif", &error)) {
    std::fprintf(stderr, "mojird-pagegen: %s\n", error.c_str());
    return 1;
  }
  // These come after the image, so a failure here leaves the image file behind.
  if (!WriteText(prefix + ".txt", pagegen::GroundTruth(page)) ||
      !WriteText(prefix + ".boxes.tsv", pagegen::BoxesTsv(page))) {
    std::fprintf(stderr, "mojird-pagegen: cannot write %s.txt or .boxes.tsv\n", prefix.c_str());
    return 1;
  }
  // Characters left out and lines that did not fit are only warnings: the outputs are already
  // written and the status stays 0, so a calling script has to read stderr to notice them.
  if (page.missingChars > 0)
    std::fprintf(stderr, "mojird-pagegen: %d characters are not in %s, left out\n",
                 page.missingChars, face->name.c_str());
  if (page.droppedLines > 0)
    std::fprintf(stderr, "mojird-pagegen: %d lines did not fit on the page (%s)\n",
                 page.droppedLines, face->name.c_str());
  return 0;
}
