// mojird page reader: turns a page image into text with boxes, on top of the
// recognition library's three exports.
//
// Conventions:
// 1. One reader at a time. The recognition library keeps one process-wide
//    state, so at most one Reader is open per process and its calls must not
//    overlap; a second Open while one is open fails.
// 2. Images are borrowed. A PageImage points at the caller's pixels for the
//    length of one Read call only.
// 3. Boxes are in the pixels of the image as given (before any deskew), left
//    and top inclusive, right and bottom exclusive.
// 4. Errors. Read and Open return false and set a one-line reason; a page with
//    no text is a success with no blocks.
#ifndef MOJIRD_PAGE_H
#define MOJIRD_PAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mojird::page {

namespace internal {
struct Ngram;
}

// The optional character n-gram model, loaded from the dictionary folder when
// it is there (made by scripts/build-ngram.py).
constexpr const char* kNgramFile = "ngram.tsv";

// Largest page accepted, in pixels: larger images are refused before any work.
constexpr int64_t kMaxPagePixels = int64_t{1} << 28;

// Default of ReadOptions::secondSetAbove, chosen on tuning pages.
constexpr int kSecondSetAbove = 20;
// Kana, Latin letters and digits are all in the base set, and the second
// set's look-alikes of them are strokes and radicals (丶 亅 厶 丿 勹): a cell
// read as one is offered the second set only above this too, where it
// resembles nothing the base set has (〆 read as メ).
constexpr int kLetterSecondSetAbove = 110;

enum class Direction { kAuto, kHorizontal, kVertical };

// A page in memory, not owned.
struct PageImage {
  int width = 0;   // pixels
  int height = 0;  // pixels
  int depth = 8;   // 8: grey, 0 black .. 255 white; 1: packed bits, 1 = ink, MSB first
  int stride = 0;  // bytes from one row to the next
  const uint8_t* data = nullptr;  // height rows of stride bytes
  int dpi = 0;                    // resolution the file states; 0 = unknown
};

struct ReadOptions {
  Direction direction = Direction::kAuto;  // kAuto: decided per block
  int dpi = 0;                             // used when the image states none; 0: estimated
  int candidates = 5;                      // candidates kept per character, 1 to 9
  bool ngram = true;                       // use the n-gram model when the reader has one
  // A cell whose best base-set distance is above this (and above
  // kLetterSecondSetAbove for a kana, letter or digit) is offered the second
  // set's reading (when the reader has it); negative: never.
  int secondSetAbove = kSecondSetAbove;
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Candidate {
  std::string text;   // UTF-8, as the reader outputs it (after context rules)
  uint32_t code = 0;  // the library's code for this class
  int distance = 0;   // the library's distance, 0 .. 254, smaller is better
};

struct Char {
  Box box;
  std::string text;  // UTF-8, NFKC-normal for Latin letters and digits
  int distance = 0;  // of the chosen candidate
  bool uncertain = false;
  bool sideways = false;              // set sideways in vertical text (turned 90 degrees clockwise)
  std::vector<Candidate> candidates;  // best first; candidates[0] is the choice before context
};

struct Line {
  Box box;
  std::vector<Char> chars;  // in reading order
  std::string text;         // the chars' text joined, with spaces where the line has gaps
};

struct Block {
  Box box;
  Direction direction = Direction::kHorizontal;  // never kAuto
  std::vector<Line> lines;                       // in reading order
};

struct Page {
  int width = 0, height = 0, dpi = 0;  // dpi as used
  double skewDegrees = 0.0;            // measured and corrected
  std::vector<Block> blocks;           // in reading order
};

// Lines in reading order, a blank line between blocks, a newline at the end of each line.
std::string PageText(const Page& page);

class Reader {
 public:
  // Loads the dictionary folder (empty: MOJIRD_DATA_DIR, else the current directory)
  // in mode 3 or 9, and the n-gram model kNgramFile in it when present. Returns
  // null and sets *error on failure. In mode 3 with secondSet, a folder that
  // holds the second set lends it to the cells the base set reads poorly: once
  // a page's lines are cut, those cells are read again by a mode-9 load, which
  // may give them a second-set class. The mode-9 load stays until the next
  // Read or LoadOwnMode loads mode 3 back.
  static std::unique_ptr<Reader> Open(const std::string& dataDir, int mode, std::string* error,
                                      bool secondSet = true);
  ~Reader();  // frees the library
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Read(const PageImage& image, const ReadOptions& options, Page* page, std::string* error);

  // Loads the mode asked for at Open back when a page left the second set
  // loaded; a caller that uses the library's exports itself between reads
  // calls it first. False, with *error set, when the load fails.
  bool LoadOwnMode(std::string* error);

  // Replaces the n-gram model by the file's (empty path: none). On failure the
  // reader keeps no model and *error says why.
  bool LoadNgram(const std::string& path, std::string* error);
  bool HasNgram() const { return ngram_ != nullptr; }
  // True when mode-3 reading can fall back on the second set: the folder has
  // its file and no load of it has failed.
  bool HasSecondSet() const;

 private:
  Reader();
  std::unique_ptr<internal::Ngram> ngram_;
};

// Output formats. pageNumber counts from 1.
std::string ToTsv(const Page& page, int pageNumber, bool header);
std::string ToJson(const Page& page, int pageNumber);  // one JSON object, no newline
std::string HocrBegin(const std::string& title);
std::string HocrPage(const Page& page, int pageNumber, const std::string& imageName);
std::string HocrEnd();

}  // namespace mojird::page

#endif
