// Output formats of a read page: text, TSV, JSON and hOCR.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "internal.h"

namespace mojird::page {
namespace {

// Turns a read page into plain text, TSV, JSON or hOCR strings, leaving the page unchanged and
// keeping no state between calls. Each writer walks blocks and their lines in stored order; all
// but the plain text also go down to single characters. The page number comes from the caller, so
// a document of several pages is built by calling a writer once per page. An hOCR document needs
// HocrBegin first, then HocrPage for each page, then HocrEnd, because the opening part leaves its
// html and body elements open.
std::string BoxText(const Box& b) {
  return std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.right) +
         " " + std::to_string(b.bottom);
}

// TSV fields hold no tabs or line breaks.
std::string TsvField(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// Works on bytes in one pass, so an ampersand it writes is not escaped again. Bytes of multi-byte
// UTF-8 characters never equal these five ASCII ones and pass through unchanged. Both quote kinds
// are covered because results also land inside quoted attributes.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Any value other than kVertical, kAuto included, comes out as "horizontal".
const char* DirectionName(Direction d) {
  return d == Direction::kVertical ? "vertical" : "horizontal";
}

// Confidence 0..100 from the library's distance 0..254.
int Confidence(int distance) { return std::max(0, std::min(100, 100 - distance * 100 / 254)); }

// The four numbers become a JSON array in the order left, top, right, bottom.
nlohmann::json BoxJson(const Box& b) { return {b.left, b.top, b.right, b.bottom}; }

}  // namespace

// A blank line separates blocks: lines A and B in one block and C in the next give A, B, an empty
// line, C. A page without blocks gives an empty string.
std::string PageText(const Page& page) {
  std::string out;
  bool first = true;
  for (const Block& block : page.blocks) {
    if (!first) out += '\n';
    first = false;
    for (const Line& line : block.lines) out += line.text + '\n';
  }
  return out;
}

// Writes one row per character. Pass header as true for the first page only when joining several
// pages into one table. Line numbers restart at 1 in each block.
std::string ToTsv(const Page& page, int pageNumber, bool header) {
  std::string out;
  if (header) out += "page\tblock\tline\tleft\ttop\tright\tbottom\ttext\tdistance\tcandidates\n";
  for (size_t b = 0; b < page.blocks.size(); ++b)
    for (size_t l = 0; l < page.blocks[b].lines.size(); ++l)
      for (const Char& c : page.blocks[b].lines[l].chars) {
        out += std::to_string(pageNumber) + '\t' + std::to_string(b + 1) + '\t' +
               std::to_string(l + 1) + '\t';
        out += std::to_string(c.box.left) + '\t' + std::to_string(c.box.top) + '\t' +
               std::to_string(c.box.right) + '\t' + std::to_string(c.box.bottom) + '\t';
        out += TsvField(c.text) + '\t' + std::to_string(c.distance) + '\t';
        // Candidates share one column as text:distance pairs split by spaces, such as A:12 B:40.
        // Without candidates the column is empty, but its tab is already written, so the row keeps
        // ten columns.
        for (size_t k = 0; k < c.candidates.size(); ++k) {
          if (k) out += ' ';
          out += TsvField(c.candidates[k].text) + ':' + std::to_string(c.candidates[k].distance);
        }
        out += '\n';
      }
  return out;
}

std::string ToJson(const Page& page, int pageNumber) {
  nlohmann::json j;
  j["page"] = pageNumber;
  j["width"] = page.width;
  j["height"] = page.height;
  j["dpi"] = page.dpi;
  j["skew"] = page.skewDegrees;
  // Set explicitly so that a page without blocks gives an empty array; an untouched value would be
  // written as null. The same holds for lines, chars and candidates below.
  j["blocks"] = nlohmann::json::array();
  for (const Block& block : page.blocks) {
    nlohmann::json jb;
    jb["box"] = BoxJson(block.box);
    jb["direction"] = DirectionName(block.direction);
    jb["lines"] = nlohmann::json::array();
    for (const Line& line : block.lines) {
      nlohmann::json jl;
      jl["box"] = BoxJson(line.box);
      jl["text"] = line.text;
      jl["chars"] = nlohmann::json::array();
      for (const Char& c : line.chars) {
        nlohmann::json jc;
        jc["box"] = BoxJson(c.box);
        jc["text"] = c.text;
        jc["distance"] = c.distance;
        jc["uncertain"] = c.uncertain;
        // Present only when true, so a consumer must take a missing key as false.
        if (c.sideways) jc["sideways"] = true;
        jc["candidates"] = nlohmann::json::array();
        for (const Candidate& k : c.candidates)
          jc["candidates"].push_back(
              {{"text", k.text}, {"code", k.code}, {"distance", k.distance}});
        jl["chars"].push_back(std::move(jc));
      }
      jb["lines"].push_back(std::move(jl));
    }
    j["blocks"].push_back(std::move(jb));
  }
  // Invalid UTF-8 cannot come from the library's codes, but never throw on output.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string HocrBegin(const std::string& title) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
         "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"ja\" lang=\"ja\">\n"
         "<head>\n"
         "<title>" +
         Escape(title) +
         "</title>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
         "<meta name=\"ocr-system\" content=\"mojird\"/>\n"
         "<meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_line ocrx_word\"/>\n"
         "</head>\n<body>\n";
}

// Ids start with the page number, which keeps them distinct when pages with different numbers
// share a document. The ppageno property counts from 0, so page 1 is written as 0.
std::string HocrPage(const Page& page, int pageNumber, const std::string& imageName) {
  const std::string p = std::to_string(pageNumber);
  std::string out = "<div class=\"ocr_page\" id=\"page_" + p + "\" title=\"image &quot;" +
                    Escape(imageName) + "&quot;; bbox 0 0 " + std::to_string(page.width) + " " +
                    std::to_string(page.height) + "; ppageno " + std::to_string(pageNumber - 1) +
                    "\">\n";
  // Runs on across the blocks and lines of the page, since word ids, unlike line ids, carry no
  // block number.
  int wordId = 0;
  for (size_t b = 0; b < page.blocks.size(); ++b) {
    const Block& block = page.blocks[b];
    const bool vertical = block.direction == Direction::kVertical;
    // Block 1 of page 2 gives 2_1, and its third line gets the id line_2_1_3.
    const std::string bid = p + "_" + std::to_string(b + 1);
    out += " <div class=\"ocr_carea\" id=\"block_" + bid + "\" title=\"bbox " + BoxText(block.box) +
           "\">\n";
    for (size_t l = 0; l < block.lines.size(); ++l) {
      const Line& line = block.lines[l];
      // Vertical lines are text turned a quarter: textangle 90, read top to bottom.
      out += "  <span class=\"ocr_line\" id=\"line_" + bid + "_" + std::to_string(l + 1) +
             "\" title=\"bbox " + BoxText(line.box) +
             (vertical ? "; textangle 90" : "; baseline 0 0") + "\">";
      for (const Char& c : line.chars) {
        // Skipped before the counter is raised, so spaces leave no gaps in the word ids.
        if (c.text == " ") continue;
        // Each character is its own word element. A distance of 30 gives x_wconf 89: 3000 / 254
        // truncates to 11, taken from 100.
        out += "<span class=\"ocrx_word\" id=\"word_" + p + "_" + std::to_string(++wordId) +
               "\" title=\"bbox " + BoxText(c.box) + "; x_wconf " +
               std::to_string(Confidence(c.distance)) + "\">" + Escape(c.text) + "</span>";
      }
      out += "</span>\n";
    }
    out += " </div>\n";
  }
  out += "</div>\n";
  return out;
}

std::string HocrEnd() { return "</body>\n</html>\n"; }

}  // namespace mojird::page
