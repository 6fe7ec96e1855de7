// The page's ink on Leptonica: binarisation, skew, connected components.
#include <leptonica/allheaders.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "internal.h"

namespace mojird::page::internal {
namespace {

struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr ToPix(const Bitmap& ink) {
  PixPtr pix(pixCreate(ink.width, ink.height, 1));
  if (!pix) return pix;
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < ink.height; ++y) {
    const uint8_t* src = &ink.pixels[size_t(y) * ink.width];
    l_uint32* line = data + size_t(y) * wpl;
    int whole = 0;
    for (; whole + 32 <= ink.width; whole += 32)
      line[whole >> 5] = PackEight(src + whole) << 24 | PackEight(src + whole + 8) << 16 |
                         PackEight(src + whole + 16) << 8 | PackEight(src + whole + 24);
    for (int x0 = whole; x0 < ink.width; x0 += 32) {
      const int n = std::min(32, ink.width - x0);
      l_uint32 word = 0;
      for (int k = 0; k < n; ++k) word |= l_uint32(src[x0 + k] != 0) << (31 - k);
      line[x0 >> 5] = word;
    }
  }
  return pix;
}

// Otsu's threshold of a 256-bin histogram.
int OtsuThreshold(const std::vector<double>& histogram) {
  double total = 0, sum = 0;
  for (int i = 0; i < 256; ++i) total += histogram[i], sum += i * histogram[i];
  double below = 0, sumBelow = 0, best = -1;
  int threshold = 128;
  for (int t = 0; t < 256; ++t) {
    below += histogram[t];
    sumBelow += t * histogram[t];
    if (below == 0 || below == total) continue;
    const double m0 = sumBelow / below, m1 = (sum - sumBelow) / (total - below);
    const double between = below * (total - below) * (m0 - m1) * (m0 - m1);
    if (between > best) best = between, threshold = t + 1;
  }
  return threshold;
}

// dst[x] = a[x] < b[x], sixteen at a time where SSE2 is there: a < b exactly
// when min(a, b) is not b.
void CompareRow(const uint8_t* a, const uint8_t* b, int n, uint8_t* dst) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i one = _mm_set1_epi8(1);
  for (; x + 16 <= n; x += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i atLeast = _mm_cmpeq_epi8(_mm_min_epu8(va, vb), vb);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_andnot_si128(atLeast, one));
  }
#endif
  for (; x < n; ++x) dst[x] = a[x] < b[x];
}

// Row y's ink: grey below the column's limit, above it on an inverted page.
void InkRow(const PageImage& image, int y, const uint8_t* limit, bool invert, Bitmap* ink) {
  const uint8_t* row = image.data + size_t(y) * image.stride;
  uint8_t* dst = &ink->pixels[size_t(y) * image.width];
  if (invert) {
    CompareRow(limit, row, image.width, dst);
  } else {
    CompareRow(row, limit, image.width, dst);
  }
}

// Ink below the grey level (1 .. 256), or at and above it on an inverted page.
void Threshold(const PageImage& image, int level, bool invert, Bitmap* ink) {
  const int w = image.width;
  if (!invert && level > 255) {
    std::fill(ink->pixels.begin(), ink->pixels.end(), uint8_t(1));
    return;
  }
  // Inverted: level - 1 < grey.
  const std::vector<uint8_t> limit(w, uint8_t(invert ? level - 1 : level));
  for (int y = 0; y < image.height; ++y) {
    InkRow(image, y, limit.data(), invert, ink);
  }
}

}  // namespace

bool Binarise(const PageImage& image, Bitmap* ink, std::string* error) {
  const int w = image.width, h = image.height;
  ink->width = w;
  ink->height = h;
  ink->pixels.assign(size_t(w) * h, 0);
  if (image.depth == 1) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = image.data + size_t(y) * image.stride;
      for (int x = 0; x < w; ++x)
        ink->pixels[size_t(y) * w + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return true;
  }
  // Four partial counts break the chain of increments to the same bin.
  std::vector<uint32_t> counts4(4 * 256, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.data + size_t(y) * image.stride;
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      ++counts4[row[x]];
      ++counts4[256 + row[x + 1]];
      ++counts4[512 + row[x + 2]];
      ++counts4[768 + row[x + 3]];
    }
    for (; x < w; ++x) ++counts4[row[x]];
  }
  std::vector<double> histogram(256, 0.0);
  for (int i = 0; i < 256; ++i)
    histogram[i] = double(counts4[i]) + counts4[256 + i] + counts4[512 + i] + counts4[768 + i];
  int used = 0;
  for (double v : histogram) used += v > 0;
  const int otsu = OtsuThreshold(histogram);
  double dark = 0;
  for (int i = 0; i < otsu; ++i) dark += histogram[i];
  // Text is the minority of a page: most dark pixels means light text on dark.
  const bool invert = dark > 0.5 * double(w) * h;
  if (used <= 2) {
    // Two grey levels: the page is bilevel already.
    Threshold(image, otsu, invert, ink);
    return true;
  }
  // The local thresholds come from the page at a quarter of its size: windows
  // of a character's width change slowly, and that is most of the time saved.
  const int f = std::min(w, h) >= 400 ? 4 : 1;
  const int sw = (w + f - 1) / f, sh = (h + f - 1) / f;
  PixPtr small(pixCreate(sw, sh, 8));
  if (!small) {
    *error = "out of memory";
    return false;
  }
  {
    l_uint32* data = pixGetData(small.get());
    const int wpl = pixGetWpl(small.get());
    std::vector<uint32_t> sums(sw, 0u);
    for (int sy = 0; sy < sh; ++sy) {
      std::fill(sums.begin(), sums.end(), 0u);
      const int rows = std::min(h, (sy + 1) * f) - sy * f;
      for (int y = sy * f; y < sy * f + rows; ++y) {
        const uint8_t* row = image.data + size_t(y) * image.stride;
        for (int sx = 0; sx < sw; ++sx) {
          uint32_t sum = 0;
          for (int x = sx * f; x < std::min(w, (sx + 1) * f); ++x) sum += row[x];
          sums[sx] += sum;
        }
      }
      l_uint32* line = data + size_t(sy) * wpl;
      for (int sx = 0; sx < sw; ++sx) {
        const uint32_t cols = uint32_t(std::min(w, (sx + 1) * f) - sx * f);
        const uint32_t mean = sums[sx] / std::max(1u, cols * uint32_t(rows));
        SET_DATA_BYTE(line, sx, invert ? 255 - mean : mean);
      }
    }
  }
  // Window about a character wide at the stated resolution; small pages get a small one.
  const int dpi = image.dpi > 0 ? image.dpi : 300;
  int half = std::max(2, std::max(8, dpi / 10) / f);
  half = std::min(half, std::max(2, (std::min(sw, sh) - 3) / 2));
  PIX* thresholds = nullptr;
  if (std::min(sw, sh) < 2 * half + 3 ||
      pixSauvolaBinarize(small.get(), half, 0.34f, 1, nullptr, nullptr, &thresholds, nullptr) !=
          0 ||
      !thresholds) {
    // Too small for a window: a global threshold.
    Threshold(image, otsu, invert, ink);
    return true;
  }
  PixPtr owned(thresholds);
  // Sauvola marks faint texture in flat areas too: ink must also sit well
  // below the paper by the global measure.
  const int loose = std::min(255, otsu + (255 - otsu) / 2);
  const l_uint32* tdata = pixGetData(thresholds);
  const int twpl = pixGetWpl(thresholds);
  const int tw = pixGetWidth(thresholds), th = pixGetHeight(thresholds);
  // Per row: the threshold of every column, the global limit folded in, and
  // the comparison turned round for inverted pages so the inner loop is plain.
  std::vector<uint8_t> limit(w);
  for (int y = 0; y < h; ++y) {
    if (y % f == 0) {
      const l_uint32* tline = tdata + size_t(std::min(th - 1, y / f)) * twpl;
      for (int x = 0; x < w; ++x) {
        const int t = std::min(int(GET_DATA_BYTE(tline, std::min(tw - 1, x / f))), loose);
        limit[x] = uint8_t(invert ? 255 - t : t);
      }
    }
    InkRow(image, y, limit.data(), invert, ink);
  }
  return true;
}

bool ScaleTwice(const PageImage& image, std::vector<uint8_t>* pixels, PageImage* scaled,
                std::string* error) {
  const int w = image.width, h = image.height;
  PixPtr grey(pixCreate(w, h, 8));
  if (!grey) {
    *error = "out of memory";
    return false;
  }
  l_uint32* data = pixGetData(grey.get());
  const int wpl = pixGetWpl(grey.get());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.data + size_t(y) * image.stride;
    l_uint32* line = data + size_t(y) * wpl;
    for (int x = 0; x < w; ++x) {
      const int v = image.depth == 1 ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255) : row[x];
      SET_DATA_BYTE(line, x, v);
    }
  }
  PixPtr big(pixScaleGray2xLI(grey.get()));
  if (!big) {
    *error = "out of memory";
    return false;
  }
  const int bw = pixGetWidth(big.get()), bh = pixGetHeight(big.get());
  pixels->resize(size_t(bw) * bh);
  const l_uint32* bdata = pixGetData(big.get());
  const int bwpl = pixGetWpl(big.get());
  for (int y = 0; y < bh; ++y) {
    const l_uint32* line = bdata + size_t(y) * bwpl;
    uint8_t* out = pixels->data() + size_t(y) * bw;
    for (int x = 0; x < bw; ++x) out[x] = uint8_t(GET_DATA_BYTE(line, x));
  }
  *scaled = PageImage{};
  scaled->width = bw;
  scaled->height = bh;
  scaled->depth = 8;
  scaled->stride = bw;
  scaled->data = pixels->data();
  scaled->dpi = image.dpi > 0 ? 2 * image.dpi : 0;
  return true;
}

namespace {

// The skew of the ink in degrees, 0 when unclear.
double SkewOf(PIX* pix) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  if (w < 64 || h < 64) return 0.0;
  // Small pages have too few lines left after a strong reduction. The sweep
  // only brackets the angle, which a coarser image does as well; the search
  // that refines it needs the finer one.
  const int size = std::max(w, h);
  const int sweep = size >= 2000 ? 8 : size >= 1000 ? 4 : 1;
  const int search = size >= 2000 ? 2 : 1;
  // Lines of horizontal text on the page itself, of vertical text on the page
  // turned a quarter; the clearer of the two answers.
  l_float32 angle = 0, conf = 0, turnedAngle = 0, turnedConf = 0;
  const bool found =
      pixFindSkewSweepAndSearch(pix, &angle, &conf, sweep, search, 7.0f, 0.5f, 0.01f) == 0;
  PixPtr turned(pixRotate90(pix, 1));
  const bool turnedFound =
      turned && pixFindSkewSweepAndSearch(turned.get(), &turnedAngle, &turnedConf, sweep, search,
                                          7.0f, 0.5f, 0.01f) == 0;
  if (turnedFound && (!found || turnedConf > conf)) angle = turnedAngle, conf = turnedConf;
  if ((!found && !turnedFound) || conf < 1.2f || std::fabs(angle) < 0.08f ||
      std::fabs(angle) > 7.0f)
    return 0.0;
  return angle;
}

std::vector<Component> ComponentsOf(PIX* pix) {
  return ConnectedComponents(pixGetData(pix), pixGetWpl(pix), pixGetWidth(pix), pixGetHeight(pix));
}

// Long thin horizontal runs at the foot of a component with its ink over most
// of their length: an underline touching the glyphs it runs under, which holds
// them in one component. False when there is none; else *rest is the
// component's ink without them.
bool CutUnderline(const std::vector<Component>& components, size_t index, int em, PixPtr* rest) {
  const Component& c = components[index];
  const int length = std::max(8, em * 3 / 2);  // longer than any stroke of one glyph
  const int w = c.width(), h = c.height();
  const int thick = UnderlineThickness(em);
  if (w < length || h <= thick) return false;
  Bitmap mask{w, h, c.mask};
  PixPtr pix = ToPix(mask);
  if (!pix) return false;
  // A border of background, so that no run is taken to go on past the edges.
  PixPtr framed(pixAddBorder(pix.get(), length, 0));
  PixPtr opened(framed ? pixOpenBrick(nullptr, framed.get(), length, 1) : nullptr);
  PixPtr runs(opened ? pixRemoveBorder(opened.get(), length) : nullptr);
  if (!runs) return false;
  BOXA* boxes = pixConnComp(runs.get(), nullptr, 8);
  if (!boxes) return false;
  PixPtr cut(pixCreate(w, h, 1));
  bool any = false;
  const int gap = UnderlineGap(em);
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 bx, by, bw, bh;
    boxaGetBoxGeometry(boxes, i, &bx, &by, &bw, &bh);
    if (bh > thick || by * 2 < h) continue;
    // Columns with ink just above: this component's, or glyphs of their own
    // standing over it.
    std::vector<uint8_t> over(bw, 0);
    for (int x = bx; x < bx + bw; ++x)
      for (int y = std::max(0, by - gap); y < by && !over[x - bx]; ++y)
        over[x - bx] = c.mask[size_t(y) * w + x];
    const int top = c.box.top + by, left = c.box.left + bx;
    for (size_t k = 0; k < components.size(); ++k) {
      const Box& o = components[k].box;
      if (k == index || o.bottom < top - gap || o.bottom > top + 1 || o.right <= left ||
          o.left >= left + bw || o.bottom - o.top <= thick)
        continue;
      for (int x = std::max(o.left, left); x < std::min(o.right, left + bw); ++x)
        over[x - left] = 1;
    }
    const int covered = int(std::count(over.begin(), over.end(), uint8_t(1)));
    if (covered * 2 < bw) continue;  // a rule or a dash, not under glyphs
    pixRasterop(cut.get(), bx, by, bw, bh, PIX_SRC, runs.get(), bx, by);
    any = true;
  }
  boxaDestroy(&boxes);
  if (!any) return false;
  pixSubtract(pix.get(), pix.get(), cut.get());
  *rest = std::move(pix);
  return true;
}

}  // namespace

namespace {

// The first x at or after x whose pixel is ink (set) or background (!set), or
// width when there is none: whole words skipped, bits past the width ignored.
int NextPixel(const uint32_t* line, int x, int width, bool set) {
  if (x >= width) return width;
  const uint32_t flip = set ? 0u : ~0u;
  int word = x >> 5;
  uint32_t bits = (line[word] ^ flip) & (~0u >> (x & 31));
  const int words = (width + 31) >> 5;
  while (bits == 0) {
    if (++word >= words) return width;
    bits = line[word] ^ flip;
  }
  return std::min(width, (word << 5) + __builtin_clz(bits));
}

struct Run {
  int x0, x1, y;  // [x0, x1) on row y
};

}  // namespace

std::vector<Component> ConnectedComponents(const uint32_t* words, int wpl, int width, int height) {
  // Runs of ink row by row, joined to the runs they touch on the row above
  // (diagonals too). Each set keeps its first run as its root, so the roots in
  // run order are the components in the raster order of their first pixel.
  std::vector<Run> runs;
  std::vector<int> parent;
  size_t above = 0, aboveEnd = 0;  // the previous row's runs
  for (int y = 0; y < height; ++y) {
    const uint32_t* line = words + size_t(y) * wpl;
    const size_t rowStart = runs.size();
    size_t j = above;
    for (int x = NextPixel(line, 0, width, true); x < width;) {
      const int end = NextPixel(line, x, width, false);
      const int self = int(runs.size());
      runs.push_back({x, end, y});
      parent.push_back(self);
      while (j < aboveEnd && runs[j].x1 < x) ++j;
      for (size_t k = j; k < aboveEnd && runs[k].x0 <= end; ++k) {
        const int a = Root(parent, int(k)), b = Root(parent, self);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
      x = NextPixel(line, end, width, true);
    }
    above = rowStart;
    aboveEnd = runs.size();
  }
  std::vector<int> label(runs.size());
  std::vector<Component> out;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int root = Root(parent, int(i));
    if (root == int(i)) {
      label[i] = int(out.size());
      out.push_back(Component{});
      out.back().box = {runs[i].x0, runs[i].y, runs[i].x1, runs[i].y + 1};
    } else {
      label[i] = label[root];
      Box& b = out[label[i]].box;
      b.left = std::min(b.left, runs[i].x0);
      b.right = std::max(b.right, runs[i].x1);
      b.bottom = runs[i].y + 1;
    }
  }
  for (Component& c : out) c.mask.assign(size_t(c.width()) * c.height(), 0);
  for (size_t i = 0; i < runs.size(); ++i) {
    Component& c = out[label[i]];
    uint8_t* row = c.mask.data() + size_t(runs[i].y - c.box.top) * c.width();
    std::fill(row + (runs[i].x0 - c.box.left), row + (runs[i].x1 - c.box.left), uint8_t(1));
    c.ink += runs[i].x1 - runs[i].x0;
  }
  return out;
}

int UnderlineThickness(int em) { return std::max(2, int(std::lround(em * 0.15))); }
int UnderlineGap(int em) { return std::max(2, int(std::lround(em * 0.3))); }

bool CutUnderlines(std::vector<Component>* components, int em) {
  std::vector<std::pair<size_t, PixPtr>> cut;
  for (size_t i = 0; i < components->size(); ++i) {
    PixPtr rest;
    if (CutUnderline(*components, i, em, &rest)) cut.emplace_back(i, std::move(rest));
  }
  if (cut.empty()) return false;
  std::vector<Component> out;
  size_t next = 0;
  for (size_t i = 0; i < components->size(); ++i) {
    Component& c = (*components)[i];
    if (next == cut.size() || cut[next].first != i) {
      out.push_back(std::move(c));
      continue;
    }
    for (Component& piece : ComponentsOf(cut[next++].second.get())) {
      piece.box.left += c.box.left, piece.box.right += c.box.left;
      piece.box.top += c.box.top, piece.box.bottom += c.box.top;
      out.push_back(std::move(piece));
    }
  }
  *components = std::move(out);
  return true;
}

void KeepBrokenMarks(const std::vector<Component>& components, int em,
                     const std::vector<bool>& texture, std::vector<bool>* text) {
  constexpr int kMin = 3;  // specks in a mark: a pair is as likely noise
  if (em <= 0) return;
  const auto speck = [&](size_t i) {
    const Component& c = components[i];
    return !(*text)[i] && !texture[i] && std::max(c.width(), c.height()) * 12 < em;
  };
  // Specks this close belong together; a mark is no larger than this.
  const int reach = std::max(2, em / 6), mark = em * 45 / 100;
  const int cell = std::max(1, mark);
  std::unordered_map<uint64_t, std::vector<int>> grid;
  // Cells left of and above the page have negative numbers: shifted unsigned.
  auto key = [&](int gx, int gy) { return (uint64_t(uint32_t(gy)) << 32) | uint32_t(gx); };
  std::vector<int> specks;
  for (size_t i = 0; i < components.size(); ++i)
    if (speck(i)) {
      specks.push_back(int(i));
      grid[key(components[i].box.left / cell, components[i].box.top / cell)].push_back(int(i));
    }
  std::vector<int> parent(components.size(), -1);
  for (int i : specks) parent[i] = i;
  const auto find = [&](int a) { return Root(parent, a); };
  for (int i : specks) {
    const Box& b = components[i].box;
    const int gx = b.left / cell, gy = b.top / cell;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const auto it = grid.find(key(gx + dx, gy + dy));
        if (it == grid.end()) continue;
        for (int j : it->second) {
          const Box& o = components[j].box;
          const int gapX = std::max(o.left - b.right, b.left - o.right);
          const int gapY = std::max(o.top - b.bottom, b.top - o.bottom);
          if (j != i && gapX <= reach && gapY <= reach) parent[find(j)] = find(i);
        }
      }
  }
  std::unordered_map<int, std::pair<Box, int>> clusters;  // root: box, specks
  for (int i : specks) {
    const auto at = clusters.try_emplace(find(i), components[i].box, 0).first;
    Box& box = at->second.first;
    const Box& b = components[i].box;
    box = {std::min(box.left, b.left), std::min(box.top, b.top), std::max(box.right, b.right),
           std::max(box.bottom, b.bottom)};
    ++at->second.second;
  }
  for (int i : specks) {
    const auto& [box, count] = clusters[find(i)];
    if (count >= kMin && box.right - box.left <= mark && box.bottom - box.top <= mark)
      (*text)[i] = true;
  }
}

namespace {

// The components of pix turned by *degrees about its centre; *degrees 0 when
// it could not be turned.
std::vector<Component> ComponentsTurned(PIX* pix, double* degrees) {
  PixPtr rotated;
  if (*degrees != 0.0)
    rotated.reset(pixRotate(pix, float(*degrees * M_PI / 180.0), L_ROTATE_SAMPLING,
                            L_BRING_IN_WHITE, pixGetWidth(pix), pixGetHeight(pix)));
  if (!rotated) *degrees = 0.0;
  return ComponentsOf(rotated ? rotated.get() : pix);
}

}  // namespace

std::vector<Component> StraightComponents(const Bitmap& ink, double* skew) {
  *skew = 0.0;
  PixPtr pix = ToPix(ink);
  if (!pix) return {};
  *skew = SkewOf(pix.get());
  return ComponentsTurned(pix.get(), skew);
}

std::vector<Component> TurnedComponents(const Bitmap& ink, double* degrees) {
  PixPtr pix = ToPix(ink);
  if (!pix) return {};
  return ComponentsTurned(pix.get(), degrees);
}

}  // namespace mojird::page::internal
