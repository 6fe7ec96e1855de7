// Renders pages of the test sentences from one font, reads them with the page
// reader and prints the character error rate and the time per page; with
// --out also writes each page as PNG beside its text, for other readers.
//   mojird-page-eval --data DIR [--font NAME] [--dpi N] [--vertical] [--scan] [--pages N] [--out
//   DIR]
#include <leptonica/allheaders.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mojird/page.h"
#include "page/render_page.h"

namespace {

// Width of a character in em: half for ASCII.
double Units(const std::string& s, size_t i, size_t* next) {
  const unsigned char c = s[i];
  // The UTF-8 lead byte gives the length: 0x41 is 1 byte, 0xC3 is 2, 0xE6 is 3, 0xF0 is 4. i must
  // stand on a lead byte, since a continuation byte (0x80 to 0xBF) would pass for a 2-byte lead.
  const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  *next = i + n;
  return n == 1 ? 0.5 : 1.0;
}

// Sentences wrapped into lines of at most width em, ASCII runs never broken.
std::vector<std::string> Wrap(const std::vector<std::string>& sentences, double width) {
  std::vector<std::string> lines;
  std::string line;
  // The open line and its width carry over from one sentence to the next, so a sentence starts
  // right behind the last one instead of on a new line.
  double used = 0;
  for (const std::string& s : sentences) {
    size_t i = 0;
    while (i < s.size()) {
      size_t j = i;
      double units = 0;
      // An ASCII run reaches to the next non-ASCII byte, spaces included: "Red Hat" is one piece
      // of 3.5 em.
      if ((unsigned char)s[i] < 0x80) {
        while (j < s.size() && (unsigned char)s[j] < 0x80) units += 0.5, ++j;
      } else {
        units = Units(s, i, &j);
      }
      // At width 42, a piece of 1 em after 41.5 em starts a new line. The empty check keeps a run
      // wider than the whole line from pushing an empty line first; such a run stands alone and
      // overhangs.
      if (used + units > width && !line.empty()) {
        lines.push_back(line);
        line.clear();
        used = 0;
      }
      line += s.substr(i, j - i);
      used += units;
      i = j;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, font = "vlgothic", out, sentencesPath = MOJIRD_PAGE_SENTENCES;
  int dpi = 300, pages = 2, mode = 3;
  bool vertical = false, scan = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances i past the value so the loop does not take it for an option. At the end of the
    // arguments it gives an empty string, which atoi turns into 0.
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--data")
      data = next();
    else if (a == "--font")
      font = next();
    else if (a == "--dpi")
      dpi = std::atoi(next().c_str());
    else if (a == "--pages")
      pages = std::atoi(next().c_str());
    else if (a == "--mode")
      mode = std::atoi(next().c_str());
    else if (a == "--vertical")
      vertical = true;
    else if (a == "--scan")
      scan = true;
    else if (a == "--out")
      out = next();
    else if (a == "--sentences")
      sentencesPath = next();
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<std::string> sentences;
  {
    std::ifstream in(sentencesPath);
    std::string s;
    while (std::getline(in, s))
      if (!s.empty()) sentences.push_back(s);
  }
  // The page loop takes indices modulo sentences.size(), so it needs at least one.
  if (sentences.empty()) {
    std::fprintf(stderr, "no sentences in %s\n", sentencesPath.c_str());
    return 1;
  }
  std::string error;
  std::unique_ptr<mojird::page::Reader> reader = mojird::page::Reader::Open(data, mode, &error);
  if (!reader) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // 10.5 pt in pixels, rounded: at 300 dpi 43.75 becomes 44.
  const int em = int(10.5 / 72.0 * dpi + 0.5);
  // An A4 sheet in inches times dpi, with margins of one inch.
  const int width = int(8.27 * dpi), height = int(11.69 * dpi), margin = dpi;
  double errors = 0, total = 0, seconds = 0;
  for (int p = 0; p < pages; ++p) {
    // Each page starts at another sentence so pages differ.
    std::vector<std::string> order;
    // With 10 sentences, page 2 starts at index 7 and page 3 at 14 % 10 = 4.
    for (size_t k = 0; k < sentences.size(); ++k)
      order.push_back(sentences[(k + p * 7) % sentences.size()]);
    mojird_test::PageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.em = em;
    spec.font = font;
    mojird_test::TextBlock block;
    block.vertical = vertical;
    // Text length of a line in em: across at 300 dpi about 1881 / 44 = 42.75, floored to 42 for
    // wrapping.
    const double along = double((vertical ? height : width) - 2 * margin) / em;
    const int count = int(((vertical ? width : height) - 2 * margin) / (em * spec.lineSpacing));
    std::vector<std::string> lines = Wrap(order, std::floor(along));
    // Cut before the truth is built from the same lines, so text that did not fit is not counted
    // as misread.
    if (int(lines.size()) > count) lines.resize(count);
    block.lines = lines;
    // Vertical columns run right to left, so their block is placed from the right margin.
    block.x = vertical ? width - margin : margin;
    block.y = margin;
    spec.blocks = {block};
    mojird_test::RenderedPage page;
    if (!mojird_test::RenderPage(spec, &page, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (scan) mojird_test::Degrade(&page, p % 2 ? 1.2 : -0.8, 0.7, 12.0, 150, 17 + p);
    std::string truth;
    for (const std::string& l : lines) truth += l + "\n";
    mojird::page::PageImage image = page.image();
    image.dpi = dpi;
    mojird::page::Page result;
    // Only Read is timed; rendering, degrading and opening the reader stay outside.
    const auto start = std::chrono::steady_clock::now();
    if (!reader->Read(image, {}, &result, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = mojird::page::PageText(result);
    const double cer = mojird_test::CharacterErrorRate(truth, text);
    const double n = double(mojird_test::Squeeze(truth).size());  // bytes, only for weighting
    // Weights each page by its length: CER 0.01 on 3000 bytes and 0.03 on 1000 give 60 / 4000 =
    // 0.015, not 0.02.
    errors += cer * n;
    total += n;
    seconds += s;
    std::printf("page %d: CER %.4f, %.3f s, skew %.2f\n", p + 1, cer, s, result.skewDegrees);
    if (!out.empty()) {
      const std::string base = out + "/page" + std::to_string(p + 1);
      PIX* pix = pixCreate(width, height, 8);
      // Relies on page.grey holding rows of exactly width bytes, still so after Degrade.
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixSetPixel(pix, x, y, page.grey[size_t(y) * width + x]);
      pixSetResolution(pix, dpi, dpi);
      pixWrite((base + ".png").c_str(), pix, IFF_PNG);
      pixDestroy(&pix);
      std::ofstream(base + ".txt") << truth;
      std::ofstream(base + ".mojird.txt") << text;
    }
  }
  std::printf("all: CER %.4f, %.3f s per page\n", errors / total, seconds / pages);
  return 0;
}
