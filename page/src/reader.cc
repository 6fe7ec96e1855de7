// The reader: the page's stages in order, each character read through the
// library's exports.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unordered_map>

#include "internal.h"
#include "mojird.h"

namespace mojird::page {
namespace {

std::atomic<bool> g_open{false};
// Mean distance of a line above which it is taken for texture.
constexpr double kTextureDistance = 170.0;
// Distance of a line's first cell at and above which, larger than the glyphs
// after it, it is taken for an icon.
constexpr int kIconDistance = 120;
// Text smaller than this, in pixels, is read from the page at twice its size.
constexpr int kScaleBelowEm = 26;
// The mode cells are cut and scored in.
int g_mode = MOJIRD_MODE_BASE;
// The mode loaded now: g_mode, or the second set's after a page whose poorly
// read cells needed it, until the next read; 0 when a load failed.
int g_loaded = 0;
// A mode-3 reader whose folder holds the second set. The library's mode is
// fixed at load, and the second-set step would slow every hypothesis of the
// segmentation, so it is loaded only to read the chosen cells that need it.
bool g_split = false;

void FreeLoaded() {
  if (g_loaded == 0) return;
  JapaneseLibraryParams params = {0, g_loaded};
  FreeJapaneseLibrary(&params);
  g_loaded = 0;
}

int LoadMode(int mode) {
  FreeLoaded();
  JapaneseLibraryParams params = {0, mode};
  const int status = LoadJapaneseLibrary(&params);
  if (status == MOJIRD_STATUS_OK) g_loaded = mode;
  return status;
}

std::string LoadError(int status, const std::string& where) {
  return status == MOJIRD_STATUS_CANNOT_OPEN ? "a dictionary file cannot be opened in " + where
         : status == MOJIRD_STATUS_SHORT_FILE
             ? "a dictionary file in " + where + " is short or inconsistent"
         : status == MOJIRD_STATUS_NO_MEMORY
             ? std::string("out of memory loading the dictionary")
             : "cannot load the dictionary (status " + std::to_string(status) + ")";
}

// The cell as the library's packed rows, after a key of its size and
// direction: the key of a cell read before, as it is the same request.
bool PackCell(const internal::Bitmap& cell, bool vertical, std::string* packed) {
  if (cell.width <= 0 || cell.height <= 0 || cell.width > 65534 || cell.height > 65534)
    return false;
  const size_t stride = (size_t(cell.width) + 7) / 8;
  const std::string head =
      std::to_string(cell.width) + (vertical ? "v" : "h") + std::to_string(cell.height) + ":";
  packed->assign(head.size() + stride * cell.height, '\0');
  std::copy(head.begin(), head.end(), packed->begin());
  const int whole = cell.width / 8;
  for (int y = 0; y < cell.height; ++y) {
    const uint8_t* src = &cell.pixels[size_t(y) * cell.width];
    char* dst = packed->data() + head.size() + stride * y;
    for (int j = 0; j < whole; ++j) dst[j] = char(internal::PackEight(src + 8 * j));
    for (int x = 8 * whole; x < cell.width; ++x)
      if (src[x]) dst[x >> 3] = char(uint8_t(dst[x >> 3]) | uint8_t(0x80 >> (x & 7)));
  }
  return true;
}

// Reads a packed cell of the given size: false when it cannot be read at all.
bool RecognizePacked(const std::string& packed, int width, int height, bool vertical,
                     internal::Recognition* out) {
  const size_t stride = (size_t(width) + 7) / 8;
  const uint8_t* bits =
      reinterpret_cast<const uint8_t*>(packed.data()) + packed.size() - stride * height;
  std::vector<const uint8_t*> rows(height);
  for (int y = 0; y < height; ++y) rows[y] = bits + stride * y;
  JapaneseCharImage image{};
  image.mode = g_loaded;
  image.flags = vertical ? MOJIRD_FLAG_VERTICAL : 0;
  image.rows = rows.data();
  image.top = 0;
  image.bottom = height;
  image.left = 0;
  image.right = width;
  image.extent1 = width;
  image.extent2 = height;
  JapaneseCharResult result{};
  if (RecogJapaneseChar(&image, &result) != MOJIRD_STATUS_OK) return false;
  out->codes.clear();
  out->distances.clear();
  for (int i = 0; i < MOJIRD_MAX_CANDIDATES && result.codes[i] != 0xFFFF; ++i) {
    out->codes.push_back(result.codes[i]);
    out->distances.push_back(result.distances[i]);
  }
  out->secondApart = result.secondApart != 0;
  return !out->codes.empty();
}

bool RecognizeCell(const internal::Bitmap& cell, bool vertical, internal::Recognition* out) {
  std::string packed;
  return PackCell(cell, vertical, &packed) &&
         RecognizePacked(packed, cell.width, cell.height, vertical, out);
}

// The segmentation reads many cells more than once (a vertical line's runs
// are cut again turned and as upright groups): each distinct cell of a page
// is read once.
class CellReader {
 public:
  bool operator()(const internal::Bitmap& cell, bool vertical, internal::Recognition* out) {
    if (!PackCell(cell, vertical, &packed_)) return false;
    auto [at, added] = read_.try_emplace(packed_);
    if (added)
      at->second.ok =
          RecognizePacked(packed_, cell.width, cell.height, vertical, &at->second.recognition);
    if (at->second.ok) *out = at->second.recognition;
    return at->second.ok;
  }

 private:
  struct Reading {
    bool ok = false;
    internal::Recognition recognition;
  };
  std::string packed_;
  std::unordered_map<std::string, Reading> read_;
};

// Reads the poorly read cells again with the second set and offers them its
// reading. The reader's own mode is loaded back when it is next needed. A
// second set that does not load is given up, as the folder had none.
void ReadAgainWithSecondSet(const std::vector<internal::Cell*>& poor, int above) {
  if (LoadMode(MOJIRD_MODE_SECOND_SET) != MOJIRD_STATUS_OK) {
    g_split = false;
    return;
  }
  for (internal::Cell* cell : poor) {
    internal::Recognition merged;
    if (!RecognizeCell(cell->ink, cell->readVertical, &merged)) continue;
    cell->recognition.mergedCodes = std::move(merged.codes);
    cell->recognition.mergedDistances = std::move(merged.distances);
    internal::OfferSecondSet(&cell->recognition, above);
  }
}

// Maps a box of the straightened page back to the image as given.
Box Unrotate(const Box& b, double degrees, int width, int height) {
  if (degrees == 0.0) return b;
  // The straightening turned the page by degrees about its centre (clockwise
  // positive in image coordinates); turn the corners back.
  const double a = degrees * M_PI / 180.0, cs = std::cos(a), sn = std::sin(a);
  const double cx = width / 2.0, cy = height / 2.0;
  double l = 1e18, t = 1e18, r = -1e18, btm = -1e18;
  for (int k = 0; k < 4; ++k) {
    const double x = (k & 1 ? b.right : b.left) - cx, y = (k & 2 ? b.bottom : b.top) - cy;
    const double ox = x * cs + y * sn + cx, oy = -x * sn + y * cs + cy;
    l = std::min(l, ox), r = std::max(r, ox), t = std::min(t, oy), btm = std::max(btm, oy);
  }
  Box out{int(std::floor(l)), int(std::floor(t)), int(std::ceil(r)), int(std::ceil(btm))};
  out.left = std::clamp(out.left, 0, width);
  out.right = std::clamp(out.right, 0, width);
  out.top = std::clamp(out.top, 0, height);
  out.bottom = std::clamp(out.bottom, 0, height);
  return out;
}

Box Union(const Box& a, const Box& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

}  // namespace

namespace internal {
bool OffersSecondSet(const Recognition& r, int above) {
  if (r.distances.empty() || r.distances[0] <= above) return false;
  // Its distance is that of the slash it mirrors, not of the ink as it stands.
  if (r.codes[0] == kBackslash) return false;
  return !IsKanaLetterOrDigit(r.codes[0]) || r.distances[0] > kLetterSecondSetAbove;
}

bool DropLeadingIcon(std::vector<Cell>* cells) {
  // An icon before a menu item's text reads as nothing the set has, and
  // stands larger than the glyphs after it, a little apart; a kanji read
  // poorly is of their size.
  if (cells->size() < 4) return false;
  const Cell& first = (*cells)[0];
  if (first.recognition.distances.empty() || first.recognition.distances[0] < kIconDistance ||
      (*cells)[1].gapBefore <= 0)
    return false;
  std::vector<int> distances, sizes;
  for (size_t k = 1; k < cells->size(); ++k) {
    const Cell& c = (*cells)[k];
    distances.push_back(c.recognition.distances.empty() ? 254 : c.recognition.distances[0]);
    sizes.push_back(std::max(c.box.right - c.box.left, c.box.bottom - c.box.top));
  }
  const int size = std::max(first.box.right - first.box.left, first.box.bottom - first.box.top);
  if (Median(distances) > kIconDistance / 2 || size * 10 < Median(sizes) * 11) return false;
  cells->erase(cells->begin());
  return true;
}

bool OfferSecondSet(Recognition* r, int above) {
  if (r->mergedCodes.empty() || !OffersSecondSet(*r, above)) return false;
  const uint32_t best = r->mergedCodes[0];
  if (std::find(r->codes.begin(), r->codes.end(), best) != r->codes.end() ||
      r->mergedDistances[0] > r->distances[0])
    return false;
  r->codes = r->mergedCodes;
  r->distances = r->mergedDistances;
  return true;
}
}  // namespace internal

std::unique_ptr<Reader> Reader::Open(const std::string& dataDir, int mode, std::string* error,
                                     bool secondSet) {
  if (mode != MOJIRD_MODE_BASE && mode != MOJIRD_MODE_SECOND_SET) {
    *error = "mode must be 3 or 9";
    return nullptr;
  }
  bool expected = false;
  if (!g_open.compare_exchange_strong(expected, true)) {
    *error = "a reader is already open in this process";
    return nullptr;
  }
  if (!dataDir.empty()) setenv("MOJIRD_DATA_DIR", dataDir.c_str(), 1);
  const char* env = std::getenv("MOJIRD_DATA_DIR");
  const std::string folder = !dataDir.empty() ? dataDir : env && *env ? env : ".";
  g_split = false;
  // Whether the second set loads shows on the first page that needs it: a
  // trial load here would cost every process a load of the whole dictionary.
  g_split = mode == MOJIRD_MODE_BASE && secondSet && std::ifstream(folder + "/jpprint2.dat").good();
  const int status = LoadMode(mode);
  if (status != MOJIRD_STATUS_OK) {
    *error = LoadError(status, dataDir.empty() ? std::string("the data folder") : dataDir);
    g_split = false;
    g_open = false;
    return nullptr;
  }
  g_mode = mode;
  // Leptonica reports on standard error by itself; the reader says what went wrong instead.
  setMsgSeverity(L_SEVERITY_NONE);
  std::unique_ptr<Reader> reader(new Reader());
  const std::string model = folder + "/" + kNgramFile;
  if (std::ifstream(model).good() && !reader->LoadNgram(model, error)) return nullptr;
  return reader;
}

Reader::Reader() = default;

bool Reader::HasSecondSet() const { return g_split; }

bool Reader::LoadOwnMode(std::string* error) {
  if (g_loaded == g_mode) return true;
  const int status = LoadMode(g_mode);
  if (status == MOJIRD_STATUS_OK) return true;
  *error = "loading the dictionary again: " + LoadError(status, "the data folder");
  return false;
}

bool Reader::LoadNgram(const std::string& path, std::string* error) {
  ngram_.reset();
  if (path.empty()) return true;
  auto model = std::make_unique<internal::Ngram>();
  if (!internal::LoadNgram(path, model.get(), error)) return false;
  ngram_ = std::move(model);
  return true;
}

Reader::~Reader() {
  FreeLoaded();
  g_split = false;
  g_open = false;
}

bool Reader::Read(const PageImage& image, const ReadOptions& options, Page* page,
                  std::string* error) {
  *page = Page{};
  if (image.width <= 0 || image.height <= 0) {
    *error = "the image has no pixels";
    return false;
  }
  if (int64_t(image.width) * image.height > kMaxPagePixels) {
    *error = "the image is too large for a page (" + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " pixels)";
    return false;
  }
  if (image.depth != 1 && image.depth != 8) {
    *error = "pixel depth must be 1 or 8";
    return false;
  }
  const int64_t rowBytes = image.depth == 1 ? (int64_t(image.width) + 7) / 8 : image.width;
  if (image.data == nullptr || image.stride < rowBytes) {
    *error = "the image rows are missing or shorter than its width";
    return false;
  }
  if (!LoadOwnMode(error)) return false;
  page->width = image.width;
  page->height = image.height;
  page->dpi = image.dpi > 0 ? image.dpi : options.dpi;
  PageImage sized = image;
  sized.dpi = page->dpi;

  std::vector<internal::Component> components;
  std::vector<bool> texture, text;
  double skew = 0.0;
  int em = 0;
  // The ink's parts and the text size; em 0 when nothing is text.
  // With straighten false, the skew measured before is kept.
  const auto measure = [&](const PageImage& source, bool straighten) {
    internal::Bitmap ink;
    if (!internal::Binarise(source, &ink, error)) return false;
    components = straighten ? internal::StraightComponents(ink, &skew)
                            : internal::TurnedComponents(ink, &skew);
    ink = internal::Bitmap{};
    // Screened pictures are crowds of dots: out before the text size is measured.
    texture = internal::TextureComponents(components);
    em = internal::EstimateEm(components, texture);
    if (em <= 0) return true;
    // Underlines that touch their glyphs would hold a run of them in one piece.
    if (internal::CutUnderlines(&components, em)) {
      texture = internal::TextureComponents(components);
      em = internal::EstimateEm(components, texture);
      if (em <= 0) return true;
    }
    const auto textOf = [&](int size) {
      std::vector<bool> kept = internal::TextComponents(components, size);
      for (size_t i = 0; i < kept.size(); ++i) kept[i] = kept[i] && !texture[i];
      internal::KeepBrokenMarks(components, size, texture, &kept);
      return kept;
    };
    text = textOf(em);
    // Measure again from the text alone.
    std::vector<int> sizes;
    for (size_t i = 0; i < components.size(); ++i)
      if (text[i]) sizes.push_back(std::max(components[i].width(), components[i].height()));
    if (!sizes.empty()) {
      std::sort(sizes.begin(), sizes.end());
      const int again = std::max(4, sizes[sizes.size() * 9 / 10]);
      if (again < em) {
        em = again;
        text = textOf(em);
      }
    }
    return true;
  };
  if (!measure(sized, true)) return false;
  if (em <= 0) return true;
  // Small print thresholded at its own size loses where its strokes stand;
  // thresholded at twice the size, interpolated, it keeps them.
  int scale = 1;
  std::vector<uint8_t> scaledPixels;
  if (em < kScaleBelowEm && int64_t(image.width) * image.height * 4 <= kMaxPagePixels) {
    PageImage scaled;
    // The skew needs no second search: the lines are as clear at the first size.
    if (!internal::ScaleTwice(sized, &scaledPixels, &scaled, error) || !measure(scaled, false))
      return false;
    if (em <= 0) return true;
    sized = scaled;
    scale = 2;
    // A light face scanned falls into many small parts, which measure it at
    // half its size or so; its lines measure it whole. The parts' size still
    // tells specks from text.
    const int lines =
        internal::BrokenTextEm(components, text, sized.width, sized.height, em, options.direction);
    if (lines * 10 > em * 13) em = lines;
  }
  page->skewDegrees = skew;
  if (page->dpi <= 0) page->dpi = std::max(72, int(std::lround(em * 72.0 / 10.5 / scale)));
  const int keep = std::clamp(options.candidates, 1, MOJIRD_MAX_CANDIDATES);
  {
    const std::vector<bool> icon = internal::IconComponents(components, text, em);
    for (size_t i = 0; i < text.size(); ++i) text[i] = text[i] && !icon[i];
  }
  const std::vector<internal::BlockLayout> layout =
      internal::FindBlocks(components, text, sized.width, sized.height, em, options.direction);
  // Every line is cut first, so that the second set is loaded once a page at most.
  std::vector<std::vector<std::vector<internal::Cell>>> cut(layout.size());
  {
    CellReader reader;
    const internal::Recognizer recognize = std::ref(reader);
    for (size_t b = 0; b < layout.size(); ++b)
      for (const internal::LineLayout& lineLayout : layout[b].lines)
        cut[b].push_back(internal::SegmentLine(components, lineLayout.components,
                                               layout[b].direction == Direction::kVertical,
                                               layout[b].em, recognize));
  }
  if (g_split && options.secondSetAbove >= 0) {
    std::vector<internal::Cell*> poor;
    for (auto& lines : cut)
      for (auto& cells : lines)
        for (internal::Cell& cell : cells)
          if (internal::OffersSecondSet(cell.recognition, options.secondSetAbove))
            poor.push_back(&cell);
    if (!poor.empty()) ReadAgainWithSecondSet(poor, options.secondSetAbove);
  }
  for (size_t b = 0; b < layout.size(); ++b) {
    const internal::BlockLayout& blockLayout = layout[b];
    Block block;
    block.direction = blockLayout.direction;
    const bool vertical = block.direction == Direction::kVertical;
    bool anyLine = false;
    std::vector<uint32_t> history;  // the n-gram model's context, carried over lines
    const internal::Ngram* ngram = options.ngram ? ngram_.get() : nullptr;
    for (size_t l = 0; l < blockLayout.lines.size(); ++l) {
      const internal::LineLayout& lineLayout = blockLayout.lines[l];
      std::vector<internal::Cell> cells = std::move(cut[b][l]);
      if (!vertical) internal::DropLeadingIcon(&cells);
      if (cells.empty()) continue;
      // A line nothing in it resembles a character is texture (a picture,
      // noise), not text.
      double sum = 0;
      for (const internal::Cell& cell : cells)
        sum += cell.recognition.distances.empty() ? 254 : cell.recognition.distances[0];
      if (sum >= kTextureDistance * double(cells.size())) continue;
      Line line;
      for (const internal::Cell& cell : cells) {
        Char c;
        c.box = cell.box;
        c.sideways = cell.sideways;
        c.uncertain = !cell.recognition.secondApart;
        const size_t count = std::min<size_t>(keep, cell.recognition.codes.size());
        for (size_t k = 0; k < count; ++k)
          c.candidates.push_back({internal::CodeText(cell.recognition.codes[k]),
                                  cell.recognition.codes[k], cell.recognition.distances[k]});
        c.distance = cell.recognition.distances.empty() ? 254 : cell.recognition.distances[0];
        line.chars.push_back(std::move(c));
      }
      std::vector<int> marks;
      for (const internal::Cell& cell : cells) marks.push_back(cell.sideways ? -1 : cell.marks);
      internal::ApplyContext(&line.chars, lineLayout.box, blockLayout.em, vertical, marks, ngram,
                             &history);
      // Spaces where the line has a gap: between Latin words, or any wide gap. A
      // full-width neighbour brings its own blank side, and digits are set on a
      // fixed pitch whose narrow figures (1) leave wide gaps inside a number.
      for (size_t k = 0; k < line.chars.size(); ++k) {
        const int gap = cells[k].gapBefore;
        if (k > 0) {
          const auto ascii = [](const std::string& s) {
            return s.size() == 1 && std::isalnum((unsigned char)s[0]);
          };
          const auto digit = [](const std::string& s) {
            return s.size() == 1 && std::isdigit((unsigned char)s[0]);
          };
          const std::string& before = line.chars[k - 1].text;
          const std::string& after = line.chars[k].text;
          const bool latin = ascii(before) && ascii(after);
          const int wordGap =
              digit(before) && digit(after) ? blockLayout.em / 2 : blockLayout.em * 3 / 10;
          if ((latin && gap >= wordGap) || gap >= blockLayout.em * 3 / 2) line.text += ' ';
        }
        line.text += line.chars[k].text;
      }
      for (Char& c : line.chars) {
        c.box = Unrotate(c.box, skew, sized.width, sized.height);
        if (scale > 1)
          c.box = {c.box.left / scale, c.box.top / scale, (c.box.right + scale - 1) / scale,
                   (c.box.bottom + scale - 1) / scale};
      }
      line.box = line.chars[0].box;
      for (const Char& c : line.chars) line.box = Union(line.box, c.box);
      block.lines.push_back(std::move(line));
      anyLine = true;
    }
    if (!anyLine) continue;
    block.box = block.lines[0].box;
    for (const Line& l : block.lines) block.box = Union(block.box, l.box);
    page->blocks.push_back(std::move(block));
  }
  return true;
}

}  // namespace mojird::page
