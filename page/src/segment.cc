// Segmentation of a line into character cells. Pieces of ink along the line
// (components overlapping along its axis, long touching runs cut at their
// thinnest places) combine into cell hypotheses; each is read by the
// recognizer, and the cheapest path through them wins, its cost made of the
// recognizer's distance and how far a cell strays from the line's pitch.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "internal.h"

namespace mojird::page::internal {
namespace {

// Costs in the recognizer's distance units (0 .. 254).
constexpr double kCellCost = 18.0;        // per cell: fewer, whole cells win ties
constexpr double kOverPitchCost = 400.0;  // per em beyond the widest full-width cell
constexpr double kMaxCellEm = 1.25;       // no cell longer than this along the line
constexpr double kSidewaysCost = 12.0;    // per word turned back in a vertical line
// A lone letter turned (F in F sharp) pays the cell cost its half width was
// spared: a small kana upright resembles one turned (ェ and H).
constexpr double kLoneTurnedCost = kCellCost;
constexpr double kUprightGroupCost = 8.0;
constexpr int kUnreadable = 200;  // a distance no character is read at
constexpr double kUnreadableJoinCost = 100.0;

struct Piece {
  int lo = 0, hi = 0;                // along the line
  int clo = INT_MAX, chi = INT_MIN;  // across the line
  std::vector<int> members;          // component indices
};

struct Axis {
  bool vertical;
  int lo(const Box& b) const { return vertical ? b.top : b.left; }
  int hi(const Box& b) const { return vertical ? b.bottom : b.right; }
  int clo(const Box& b) const { return vertical ? b.left : b.top; }
  int chi(const Box& b) const { return vertical ? b.right : b.bottom; }
};

bool IsLatinOrDigit(uint32_t code) {
  return (code >= 0xFF10 && code <= 0xFF19) || (code >= 0xFF21 && code <= 0xFF3A) ||
         (code >= 0xFF41 && code <= 0xFF5A) || (code >= 0x30 && code <= 0x39) ||
         (code >= 0x41 && code <= 0x5A) || (code >= 0x61 && code <= 0x7A);
}

// Upright readings of Latin or digits set sideways: letters, ASCII marks, and
// the dots and circles a turned full stop or o resembles.
bool LooksTurnedInk(uint32_t code) {
  return IsLatinOrDigit(code) || (code >= 0xFF01 && code <= 0xFF5E) || code == 0x3002 ||
         code == 0x3007 || code == 0x30FB || code == 0x25A0 || code == 0x25CB || code == 0x25CF ||
         code == 0xB0;
}

// Calls visit(x, y) for every ink pixel of the members.
template <typename Visit>
void ForEachInk(const std::vector<Component>& components, const std::vector<int>& members,
                Visit visit) {
  for (int m : members) {
    const Component& c = components[m];
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x)
        if (c.mask[size_t(y) * c.width() + x]) visit(c.box.left + x, c.box.top + y);
  }
}

// Calls row(c, y, x0, x1) for every mask row y of each member c that meets
// [lo, hi) along the axis, with its columns [x0, x1) clipped to it too
// (both in the component's own coordinates).
template <typename Row>
void ForEachRowWithin(const std::vector<Component>& components, const std::vector<int>& members,
                      int lo, int hi, const Axis& axis, Row row) {
  for (int m : members) {
    const Component& c = components[m];
    int y0 = 0, y1 = c.height(), x0 = 0, x1 = c.width();
    if (axis.vertical)
      y0 = std::max(y0, lo - c.box.top), y1 = std::min(y1, hi - c.box.top);
    else
      x0 = std::max(x0, lo - c.box.left), x1 = std::min(x1, hi - c.box.left);
    if (x0 >= x1) continue;
    for (int y = y0; y < y1; ++y) row(c, y, x0, x1);
  }
}

// The first ink in row[from, to), or to when there is none; eight bytes of
// background skipped at a time.
int FirstInk(const uint8_t* row, int from, int to) {
  for (uint64_t v; from + 8 <= to; from += 8) {
    std::memcpy(&v, row + from, 8);
    if (v != 0) break;
  }
  while (from < to && !row[from]) ++from;
  return from;
}

// The last ink in row[from, to), which holds some.
int LastInk(const uint8_t* row, int from, int to) {
  for (uint64_t v; to - 8 >= from; to -= 8) {
    std::memcpy(&v, row + to - 8, 8);
    if (v != 0) break;
  }
  while (!row[to - 1]) --to;
  return to - 1;
}

}  // namespace

bool CutInk(const std::vector<Component>& components, const std::vector<int>& members, int lo,
            int hi, bool vertical, Bitmap* cell, Box* box) {
  const Axis axis{vertical};
  Box b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  ForEachRowWithin(components, members, lo, hi, axis,
                   [&](const Component& c, int y, int x0, int x1) {
                     const uint8_t* row = &c.mask[size_t(y) * c.width()];
                     const int first = FirstInk(row, x0, x1);
                     if (first == x1) return;
                     const int last = LastInk(row, first, x1);
                     b.left = std::min(b.left, c.box.left + first);
                     b.right = std::max(b.right, c.box.left + last + 1);
                     b.top = std::min(b.top, c.box.top + y);
                     b.bottom = std::max(b.bottom, c.box.top + y + 1);
                   });
  if (b.right <= b.left) return false;
  cell->width = b.right - b.left;
  cell->height = b.bottom - b.top;
  cell->pixels.assign(size_t(cell->width) * cell->height, 0);
  // Outside the tight box there is no ink, so rows and columns are clipped to it.
  ForEachRowWithin(
      components, members, lo, hi, axis, [&](const Component& c, int y, int x0, int x1) {
        const int py = c.box.top + y;
        if (py < b.top || py >= b.bottom) return;
        const int from = std::max(c.box.left + x0, b.left);
        const int to = std::min(c.box.left + x1, b.right);
        if (from >= to) return;
        const uint8_t* src = &c.mask[size_t(y) * c.width() + (from - c.box.left)];
        uint8_t* dst = &cell->pixels[size_t(py - b.top) * cell->width + (from - b.left)];
        int k = 0;
        for (; k + 8 <= to - from; k += 8) {
          uint64_t a, m;
          std::memcpy(&a, dst + k, 8);
          std::memcpy(&m, src + k, 8);
          a |= m;
          std::memcpy(dst + k, &a, 8);
        }
        for (; k < to - from; ++k) dst[k] |= src[k];
      });
  *box = b;
  return true;
}

namespace {

bool CutCell(const std::vector<Component>& components, const std::vector<int>& members, int lo,
             int hi, const Axis& axis, Bitmap* cell, Box* box) {
  return CutInk(components, members, lo, hi, axis.vertical, cell, box);
}

// Small components wholly in the top right of the cell, where the voicing
// marks of kana stand (two strokes, or one small circle).
std::vector<int> VoicingMarks(const std::vector<Component>& components,
                              const std::vector<int>& members, const Box& cell, int em) {
  const int w = cell.right - cell.left, h = cell.bottom - cell.top;
  // Within the top half; some faces (VL Gothic's ず) set the two strokes of a
  // voicing mark lower, down to two thirds, where one small part alone is as
  // likely the kana's own (the tick of ト).
  std::vector<int> marks, lower;
  for (int m : members) {
    const Box& b = components[m].box;
    if (std::max(b.right - b.left, b.bottom - b.top) * 10 > em * 3) continue;
    if ((b.left - cell.left) * 10 < w * 6) continue;
    if ((b.bottom - cell.top) * 10 <= h * 5) marks.push_back(m);
    if ((b.bottom - cell.top) * 3 <= h * 2) lower.push_back(m);
  }
  return marks.size() < 2 && lower.size() >= 2 ? lower : marks;
}

// Whether the component's ink closes round some background: the circle of a
// semi-voiced mark, not the strokes of a voiced one run together.
bool HasHole(const Component& c) {
  const int w = c.width(), h = c.height();
  // Background reached from outside the box, 4-connected.
  std::vector<uint8_t> outside(size_t(w + 2) * (h + 2), 0);
  auto ink = [&](int x, int y) {
    return x >= 1 && y >= 1 && x <= w && y <= h && c.mask[size_t(y - 1) * w + (x - 1)];
  };
  std::vector<std::pair<int, int>> stack = {{0, 0}};
  outside[0] = 1;
  int reached = 1;
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx > w + 1 || ny > h + 1) continue;
      uint8_t& seen = outside[size_t(ny) * (w + 2) + nx];
      if (seen || ink(nx, ny)) continue;
      seen = 1;
      ++reached;
      stack.push_back({nx, ny});
    }
  }
  return reached + c.ink < (w + 2) * (h + 2);
}

// A kana whose voicing marks stand well apart from it (ご in some faces) reads
// poorly as a whole, worse than the kana alone: then the kana read without
// them, in the form the marks give it (two or more voiced, a circle
// semi-voiced), is the cell's reading. A whole read well keeps its own
// reading, which tells look-alike twins (ぺ, ペ) apart by the faces' metrics.
void ReadMarksApart(const std::vector<Component>& components, const std::vector<int>& members,
                    const std::vector<int>& marks, int lo, int hi, const Axis& axis,
                    const Recognizer& recognize, Recognition* r) {
  constexpr int kPoor = 60;  // distance units
  if (marks.empty() || marks.size() == members.size() || r->distances.empty() ||
      r->distances[0] < kPoor)
    return;
  std::vector<int> kana;
  for (int m : members)
    if (std::find(marks.begin(), marks.end(), m) == marks.end()) kana.push_back(m);
  Bitmap bitmap;
  Box box;
  Recognition plain;
  if (!CutCell(components, kana, lo, hi, axis, &bitmap, &box) ||
      !recognize(bitmap, axis.vertical, &plain) || plain.distances.empty() ||
      plain.distances[0] >= r->distances[0])
    return;
  const Voiced v = VoicingOf(plain.codes[0]);
  if (!v.base || plain.codes[0] != v.base) return;
  uint32_t marked = 0;
  if (marks.size() >= 2)
    marked = v.voiced;
  else if (v.semi && HasHole(components[marks[0]]))
    marked = v.semi;
  if (!marked) return;
  Recognition out;
  out.codes = {marked};
  out.distances = {plain.distances[0]};
  for (size_t k = 0; k < r->codes.size(); ++k)
    if (r->codes[k] != marked) {
      out.codes.push_back(r->codes[k]);
      out.distances.push_back(std::max(r->distances[k], plain.distances[0]));
    }
  out.secondApart = plain.secondApart;
  *r = std::move(out);
}

// Underlines (a link, an emphasis, the mnemonic letter of a menu item): a thin
// bar along a horizontal line with the foot of other ink just above it.

bool IsThinBar(const Box& b, int em) {
  const int w = b.right - b.left, h = b.bottom - b.top;
  return h <= UnderlineThickness(em) && w >= 3 * h && w * 10 >= em * 3;
}

// The members standing on the bar: their foot within the gap above its top.
std::vector<int> StandingOn(const std::vector<Component>& components,
                            const std::vector<int>& members, int bar, int em) {
  const Box& b = components[bar].box;
  const int gap = UnderlineGap(em);
  std::vector<int> over;
  for (int m : members) {
    const Box& o = components[m].box;
    // Glyphs, not the small strokes of one (the dots of シ stand on each other).
    if (m == bar || (o.bottom - o.top) * 10 < em * 4 || o.right <= b.left || o.left >= b.right ||
        o.bottom < b.top - gap || o.bottom > b.top + 1)
      continue;
    over.push_back(m);
  }
  return over;
}

// Underlines under two glyphs or more, side by side: left out of the line, as
// they would join the glyphs into one piece. The longer ones were taken for
// rules already, and those that touched their glyphs were cut away.
std::vector<int> WithoutUnderlines(const std::vector<Component>& components,
                                   const std::vector<int>& members, int em) {
  std::vector<int> kept;
  for (int m : members) {
    bool under = false;
    if (IsThinBar(components[m].box, em)) {
      std::vector<int> over = StandingOn(components, members, m, em);
      std::sort(over.begin(), over.end(),
                [&](int a, int b) { return components[a].box.left < components[b].box.left; });
      int apart = 0, right = INT_MIN;
      for (int o : over) {
        if (components[o].box.left >= right) ++apart;
        right = std::max(right, components[o].box.right);
      }
      under = apart >= 2;
    }
    if (!under) kept.push_back(m);
  }
  return kept;
}

// A cell holding a glyph with a bar under it (its underline) that reads poorly
// takes the reading of the glyph alone when that is clearly better. A whole
// read well keeps its reading: 旦 is 日 standing on a bar too.
void ReadBarApart(const std::vector<Component>& components, const std::vector<int>& members, int lo,
                  int hi, const Axis& axis, int em, const Recognizer& recognize, Cell* cell) {
  Recognition* r = &cell->recognition;
  constexpr int kPoor = 60, kClearlyBetter = 20;  // distance units
  if (members.size() < 2 || r->distances.empty() || r->distances[0] < kPoor) return;
  std::vector<int> glyph;
  for (int m : members)
    if (!IsThinBar(components[m].box, em) || StandingOn(components, members, m, em).empty())
      glyph.push_back(m);
  if (glyph.size() == members.size() || glyph.empty()) return;
  Bitmap bitmap;
  Box box;
  Recognition alone;
  if (!CutCell(components, glyph, lo, hi, axis, &bitmap, &box) ||
      !recognize(bitmap, false, &alone) || alone.distances.empty() ||
      alone.distances[0] + kClearlyBetter > r->distances[0])
    return;
  *r = std::move(alone);
  cell->box = box;
  cell->ink = std::move(bitmap);
}

// The class table has no backslash: a backslash is the slash mirrored left to
// right. A tall cell whose ink runs straight from its top left to its bottom
// right, and that reads mirrored as the slash not far behind its own reading,
// is a backslash; its own readings follow, for the context rules to fall back on.
constexpr uint32_t kSlash = 0xFF0F;

bool RunsDownToTheRight(const Bitmap& cell, int em) {
  if (cell.height * 10 < em * 4 || cell.height * 10 < cell.width * 13) return false;
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int y = 0; y < cell.height; ++y)
    for (int x = 0; x < cell.width; ++x)
      if (cell.at(x, y))
        n += 1, sx += x, sy += y, sxx += double(x) * x, syy += double(y) * y, sxy += double(x) * y;
  if (n < 4) return false;
  const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n, c = sxy - sx * sy / n;
  // A straight stroke correlates nearly fully; the strokes of 八 or ヽ bend.
  return vx > 0 && vy > 0 && c > 0 && c * c >= 0.85 * vx * vy;
}

void ReadAsBackslash(const Bitmap& cell, int em, const Recognizer& recognize, Recognition* r) {
  constexpr int kBehind = 20;  // distance units
  if (r->distances.empty() || !RunsDownToTheRight(cell, em)) return;
  Bitmap mirrored = cell;
  for (int y = 0; y < cell.height; ++y)
    std::reverse(mirrored.pixels.begin() + size_t(y) * cell.width,
                 mirrored.pixels.begin() + size_t(y + 1) * cell.width);
  Recognition slash;
  if (!recognize(mirrored, false, &slash)) return;
  // The shape says straight stroke already: the slash, or a stroke some
  // dictionaries read it as (ノ, the prime, the tilted parallel), need only be
  // among the first readings.
  int found = -1;
  for (size_t k = 0; found < 0 && k < slash.codes.size() && k < 3; ++k)
    for (const uint32_t like : {kSlash, 0x30CEu, 0x2032u, 0x2225u})
      if (slash.codes[k] == like) found = int(k);
  if (found < 0 || slash.distances[found] > r->distances[0] + kBehind) return;
  const int d = slash.distances[found];
  Recognition out;
  out.codes = {kBackslash};
  out.distances = {d};
  for (size_t k = 0; k + 1 < r->codes.size(); ++k) {  // as many candidates as before
    out.codes.push_back(r->codes[k]);
    out.distances.push_back(std::max(r->distances[k], d));
  }
  out.secondApart = found == 0 && slash.secondApart;
  *r = std::move(out);
}

// The outline of the convex hull of the cell's ink (through the pixels'
// centres), drawn in one pixel thick over the ink.
Bitmap WithHullOutline(const Bitmap& cell) {
  std::vector<std::pair<int, int>> points;
  for (int y = 0; y < cell.height; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < cell.width; ++x)
      if (cell.at(x, y)) last = x, first = first < 0 ? x : first;
    if (first < 0) continue;
    points.push_back({first, y});
    if (last != first) points.push_back({last, y});
  }
  Bitmap out = cell;
  if (points.size() < 3) return out;
  std::sort(points.begin(), points.end());
  auto cross = [](std::pair<int, int> o, std::pair<int, int> a, std::pair<int, int> b) {
    return (a.first - o.first) * (b.second - o.second) -
           (a.second - o.second) * (b.first - o.first);
  };
  // Monotone chain: the lower hull, then the upper.
  std::vector<std::pair<int, int>> hull(2 * points.size());
  size_t k = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  for (size_t i = 0; i < hull.size(); ++i) {
    const auto [x0, y0] = hull[i];
    const auto [x1, y1] = hull[(i + 1) % hull.size()];
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int s = 0; s <= steps; ++s) {
      const int x = x0 + int(std::lround(double(x1 - x0) * s / std::max(1, steps)));
      const int y = y0 + int(std::lround(double(y1 - y0) * s / std::max(1, steps)));
      out.pixels[size_t(y) * out.width + x] = 1;
    }
  }
  return out;
}

// The cell's ink with the specks about it that the layout left out of every
// line: the dots a light scan leaves of a thin stroke. *box grows to hold them.
Bitmap WithSpecks(const std::vector<Component>& components, const std::vector<int>& members,
                  const Bitmap& cell, int em, Box* box) {
  const int reach = std::max(1, em / 10);
  const Box near{box->left - reach, box->top - reach, box->right + reach, box->bottom + reach};
  std::vector<int> specks;
  Box grown = *box;
  for (size_t k = 0; k < components.size(); ++k) {
    const Component& c = components[k];
    if (std::max(c.width(), c.height()) * 12 >= em || c.box.left < near.left ||
        c.box.top < near.top || c.box.right > near.right || c.box.bottom > near.bottom ||
        std::find(members.begin(), members.end(), int(k)) != members.end())
      continue;
    specks.push_back(int(k));
    grown = {std::min(grown.left, c.box.left), std::min(grown.top, c.box.top),
             std::max(grown.right, c.box.right), std::max(grown.bottom, c.box.bottom)};
  }
  if (specks.empty()) return cell;
  Bitmap out;
  out.width = grown.right - grown.left, out.height = grown.bottom - grown.top;
  out.pixels.assign(size_t(out.width) * out.height, 0);
  for (int y = 0; y < cell.height; ++y)
    for (int x = 0; x < cell.width; ++x)
      if (cell.at(x, y))
        out.pixels[size_t(y + box->top - grown.top) * out.width + x + box->left - grown.left] = 1;
  ForEachInk(components, specks, [&](int px, int py) {
    out.pixels[size_t(py - grown.top) * out.width + px - grown.left] = 1;
  });
  *box = grown;
  return out;
}

// A small ring (。, ゜) whose thin line broke in a light scan reads as c, し or
// a pair of strokes: with the specks about it and its hull's outline drawn in
// it is the ring again. A small cell read poorly takes that reading when it is
// a ring and no worse; its own readings follow, for the context rules to fall
// back on. A mended reading of anything else is the chord's doing (D from a
// ring cut flat).
void ReadRingMended(const std::vector<Component>& components, const std::vector<int>& members,
                    bool vertical, int em, const Recognizer& recognize, Cell* cell) {
  Recognition* r = &cell->recognition;
  const int longer = std::max(cell->ink.width, cell->ink.height),
            shorter = std::min(cell->ink.width, cell->ink.height);
  constexpr int kReadWell = 20;  // distance units
  if (r->distances.empty() || r->distances[0] <= kReadWell || longer < 4 ||
      longer * 100 > em * 42 || shorter * 3 < longer * 2)
    return;
  Box box = cell->box;
  const Bitmap mended = WithHullOutline(WithSpecks(components, members, cell->ink, em, &box));
  if (mended.pixels == cell->ink.pixels) return;
  Recognition ring;
  if (!recognize(mended, vertical, &ring) || ring.distances.empty()) return;
  const uint32_t rings[] = {0x3002, 0x309C, 0x00B0, 0x25CB, 'o', 0xFF4F};
  if (std::find(std::begin(rings), std::end(rings), ring.codes[0]) == std::end(rings) ||
      ring.distances[0] > r->distances[0])
    return;
  const int d = ring.distances[0];
  Recognition out = ring;
  for (size_t k = 0; k < r->codes.size(); ++k)
    if (std::find(out.codes.begin(), out.codes.end(), r->codes[k]) == out.codes.end()) {
      out.codes.push_back(r->codes[k]);
      out.distances.push_back(std::max(r->distances[k], d));
    }
  *r = std::move(out);
  cell->box = box;
  cell->ink = mended;
}

// ASCII marks without a vertical form stand upright in a vertical line in the
// shapes of horizontal text, which the recognizer offers for horizontal text
// only: a thin tall cell there is read as horizontal text too, and takes that
// reading when it is such a mark read clearly better. (The bar is left to the
// context rules: the long vowel mark stands so too.)
bool IsUprightOnlyInHorizontal(uint32_t code) {
  for (const uint32_t k : {0xFF08u, 0xFF09u, 0xFF3Bu, 0xFF3Du, 0xFF5Bu, 0xFF5Du, 0xFF1Au})
    if (code == k) return true;
  return false;
}

void ReadAsHorizontalMark(int em, const Recognizer& recognize, Cell* cell) {
  // Distance units. A scanned long vowel mark reads as a brace at 24 and
  // more: a brace must read well.
  constexpr int kBetter = 10, kBraceWell = 20;
  const Recognition& r = cell->recognition;
  const Bitmap& ink = cell->ink;
  if (r.distances.empty() || ink.width * 100 > em * 45 || ink.height < 2 * ink.width) return;
  Recognition flat;
  if (!recognize(ink, false, &flat) || flat.codes.empty() ||
      !IsUprightOnlyInHorizontal(flat.codes[0]) || flat.distances[0] + kBetter > r.distances[0] ||
      ((flat.codes[0] == 0xFF5B || flat.codes[0] == 0xFF5D) && flat.distances[0] > kBraceWell))
    return;
  cell->recognition = std::move(flat);
  cell->readVertical = false;
}

// Ink of members projected on the axis over [lo, hi).
std::vector<int> Profile(const std::vector<Component>& components, const std::vector<int>& members,
                         int lo, int hi, const Axis& axis) {
  std::vector<int> profile(std::max(0, hi - lo), 0);
  ForEachInk(components, members, [&](int px, int py) {
    const int a = axis.vertical ? py : px;
    if (a >= lo && a < hi) ++profile[a - lo];
  });
  return profile;
}

std::vector<Piece> MakePieces(const std::vector<Component>& components,
                              const std::vector<int>& members, const Axis& axis, int em) {
  std::vector<int> order = members;
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return axis.lo(components[a].box) < axis.lo(components[b].box); });
  std::vector<Piece> atoms;
  for (int m : order) {
    const Box& b = components[m].box;
    // Overlapping along the line joins pieces, unless only by an edge (glyphs set close).
    const int overlap = atoms.empty() ? 0 : atoms.back().hi - axis.lo(b);
    const int narrower =
        atoms.empty() ? 0 : std::min(atoms.back().hi - atoms.back().lo, axis.hi(b) - axis.lo(b));
    if (overlap > 0 && (overlap * 10 >= narrower * 3 || overlap > em / 8)) {
      Piece& p = atoms.back();
      p.hi = std::max(p.hi, axis.hi(b));
      p.clo = std::min(p.clo, axis.clo(b)), p.chi = std::max(p.chi, axis.chi(b));
      p.members.push_back(m);
      continue;
    }
    Piece p;
    p.lo = axis.lo(b), p.hi = axis.hi(b), p.clo = axis.clo(b), p.chi = axis.chi(b);
    p.members = {m};
    atoms.push_back(p);
  }
  // Touching characters: cut long pieces at the thinnest place of each half-em window.
  std::vector<Piece> pieces;
  for (const Piece& p : atoms) {
    const int length = p.hi - p.lo;
    if (length * 5 <= em * 6) {
      pieces.push_back(p);
      continue;
    }
    const std::vector<int> profile = Profile(components, p.members, p.lo, p.hi, axis);
    const int margin = std::max(1, em * 3 / 10), window = std::max(1, em / 4);
    std::vector<int> cuts;
    for (int t = margin; t <= length - margin; ++t) {
      int lowest = INT_MAX;
      for (int u = std::max(0, t - window); u <= std::min(length - 1, t + window); ++u)
        lowest = std::min(lowest, profile[u]);
      if (profile[t] == lowest && (cuts.empty() || t - cuts.back() > window)) cuts.push_back(t);
    }
    int start = p.lo;
    for (int cut : cuts) {
      Piece q = p;
      q.lo = start, q.hi = p.lo + cut;
      pieces.push_back(q);
      start = p.lo + cut;
    }
    Piece last = p;
    last.lo = start;
    pieces.push_back(last);
  }
  return pieces;
}

struct Edge {
  double cost = 1e30;
  std::vector<Cell> cells;
};

// Half-width letters and digits other than the plain strokes (which the parts
// of kanji like 川 resemble): a clear reading of one is a cell of its own.
bool IsShapedLatin(uint32_t code) {
  if (!IsLatinOrDigit(code)) return false;
  const uint32_t a = code >= 0xFF01 ? code - 0xFF01 + 0x21 : code;
  return a != 'l' && a != 'I' && a != '1' && a != 'i' && a != 'j' && a != 'J' && a != 't' &&
         a != 'r';
}

double CellCost(const Recognition& r, int extent, int em) {
  const double d = r.distances.empty() ? 254.0 : r.distances[0];
  const bool halfLatin =
      !r.codes.empty() && IsShapedLatin(r.codes[0]) && extent * 10 <= em * 7 && d < 30;
  double cost = d + (halfLatin ? 0.0 : kCellCost);
  const double over = double(extent) / em - 1.08;
  if (over > 0) cost += over * kOverPitchCost;
  return cost;
}

std::vector<Component> Turn(const std::vector<Component>& components,
                            const std::vector<int>& members, int x1, int y0,
                            std::vector<int>* turned);

// Cheapest path over the pieces through the given edges (from piece i to j + 1).
struct Path {
  double cost = 1e30;
  std::vector<const Edge*> edges;
};

Path BestPath(int n, const std::vector<std::vector<std::pair<int, const Edge*>>>& edgesFrom) {
  std::vector<double> best(n + 1, 1e30);
  std::vector<std::pair<int, const Edge*>> from(n + 1, {-1, nullptr});
  best[0] = 0;
  for (int i = 0; i < n; ++i) {
    if (best[i] >= 1e30) continue;
    for (const auto& [to, edge] : edgesFrom[i])
      if (best[i] + edge->cost < best[to]) {
        best[to] = best[i] + edge->cost;
        from[to] = {i, edge};
      }
  }
  Path path;
  if (best[n] >= 1e30) return path;
  path.cost = best[n];
  for (int k = n; k > 0; k = from[k].first) path.edges.push_back(from[k].second);
  std::reverse(path.edges.begin(), path.edges.end());
  return path;
}

// One line read by the path through its hypotheses; total cost in *cost.
std::vector<Cell> Segment(const std::vector<Component>& components, const std::vector<int>& members,
                          bool vertical, int em, const Recognizer& recognize, bool alternatives,
                          double* totalCost) {
  const Axis axis{vertical};
  std::vector<Cell> none;
  *totalCost = 0;
  if (members.empty() || em <= 0) return none;
  // Underlines along a line as printed; not in the runs of a vertical line
  // read turned or side by side, whose strokes would pass for them.
  const bool underlined = !vertical && alternatives;
  const std::vector<Piece> pieces = MakePieces(
      components, underlined ? WithoutUnderlines(components, members, em) : members, axis, em);
  const int n = int(pieces.size());
  const int maxExtent = int(std::lround(em * kMaxCellEm));

  auto membersOf = [&](int i, int j) {
    std::vector<int> out;
    for (int k = i; k <= j; ++k)
      for (int m : pieces[k].members)
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    return out;
  };

  // Upright cells: every run of pieces up to the widest cell.
  std::vector<std::unique_ptr<Edge>> store;
  std::vector<std::vector<std::pair<int, const Edge*>>> edgesFrom(n);
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      const int extent = pieces[j].hi - pieces[i].lo;
      if (extent > maxExtent && j > i) break;
      const std::vector<int> cellMembers = membersOf(i, j);
      Cell cell;
      if (!CutCell(components, cellMembers, pieces[i].lo, pieces[j].hi, axis, &cell.ink, &cell.box))
        continue;
      const std::vector<int> marks = VoicingMarks(components, cellMembers, cell.box, em);
      cell.marks = int(marks.size());
      if (!recognize(cell.ink, vertical, &cell.recognition)) continue;
      cell.readVertical = vertical;
      ReadMarksApart(components, cellMembers, marks, pieces[i].lo, pieces[j].hi, axis, recognize,
                     &cell.recognition);
      if (underlined)
        ReadBarApart(components, cellMembers, pieces[i].lo, pieces[j].hi, axis, em, recognize,
                     &cell);
      // Upright in a vertical line the stroke may be a slash set sideways.
      if (!vertical) ReadAsBackslash(cell.ink, em, recognize, &cell.recognition);
      ReadRingMended(components, cellMembers, vertical, em, recognize, &cell);
      if (vertical && alternatives) ReadAsHorizontalMark(em, recognize, &cell);
      const int width = cell.box.right - cell.box.left;
      auto edge = std::make_unique<Edge>();
      edge->cost = CellCost(cell.recognition, extent, em);
      // Joining pieces into a cell nothing resembles explains nothing: the
      // pieces on their own are the better guess.
      if (j > i && !cell.recognition.distances.empty() &&
          cell.recognition.distances[0] >= kUnreadable)
        edge->cost += kUnreadableJoinCost;
      edge->cells.push_back(std::move(cell));
      // Short numbers set upright side by side in one cell of a vertical line.
      if (alternatives && vertical && extent <= em * 11 / 10) {
        std::vector<int> byX = cellMembers;
        std::sort(byX.begin(), byX.end(),
                  [&](int a, int b) { return components[a].box.left < components[b].box.left; });
        int groups = 1, right = components[byX[0]].box.right, widest = 0,
            start = components[byX[0]].box.left;
        for (size_t k = 1; k < byX.size(); ++k) {
          const Box& b = components[byX[k]].box;
          if (b.left >= right) {
            widest = std::max(widest, right - start);
            ++groups;
            start = b.left;
          }
          right = std::max(right, b.right);
        }
        widest = std::max(widest, right - start);
        if (groups >= 2 && groups <= 4 && widest * 10 <= em * 7 && width * 10 >= em * 5) {
          double groupCost = 0;
          std::vector<Cell> side =
              Segment(components, cellMembers, false, em, recognize, false, &groupCost);
          bool latin = side.size() >= 2;
          for (const Cell& c : side)
            latin = latin && !c.recognition.codes.empty() && IsLatinOrDigit(c.recognition.codes[0]);
          groupCost += kUprightGroupCost;
          if (latin && groupCost < edge->cost) {
            edge->cost = groupCost;
            edge->cells = std::move(side);
          }
        }
      }
      edgesFrom[i].push_back({j + 1, edge.get()});
      store.push_back(std::move(edge));
    }
  }
  Path path = BestPath(n, edgesFrom);
  if (path.edges.empty()) return none;

  // Latin set sideways in a vertical line reads badly upright: where the upright
  // path is poor or Latin, read the run turned back as a horizontal line.
  if (alternatives && vertical) {
    // Runs of suspect cells, by the pieces they may start and end at.
    struct Run {
      std::vector<int> starts, ends;
    };
    std::vector<Run> runs;
    int piece = 0;
    std::vector<std::pair<int, int>> spans;  // each upright edge's pieces
    std::vector<bool> suspect, latin, foreign;
    for (const Edge* e : path.edges) {
      int count = 0;
      for (int k = piece; k < n; ++k) {
        if (pieces[k].lo >= axis.hi(e->cells.back().box)) break;
        ++count;
      }
      count = std::max(count, 1);
      spans.push_back({piece, piece + count - 1});
      bool bad = false;
      for (const Cell& c : e->cells) {
        const uint32_t code = c.recognition.codes.empty() ? 0 : c.recognition.codes[0];
        const int d = c.recognition.distances.empty() ? 254 : c.recognition.distances[0];
        // Turned letters are short across the line; a full-size poor reading is
        // Japanese. A turned X reads upright as the cross.
        const int across = axis.chi(c.box) - axis.clo(c.box);
        bad = bad || IsLatinOrDigit(code) || code == 0xD7 || (d >= 60 && across * 100 <= em * 85);
      }
      suspect.push_back(bad && e->cells.size() == 1);
      latin.push_back(!e->cells.empty() && !e->cells[0].recognition.codes.empty() &&
                      IsLatinOrDigit(e->cells[0].recognition.codes[0]));
      foreign.push_back(e->cells.size() == 1 && !e->cells[0].recognition.codes.empty() &&
                        LooksTurnedInk(e->cells[0].recognition.codes[0]));
      piece += count;
    }
    for (size_t k = 0; k < suspect.size();) {
      if (!suspect[k]) {
        ++k;
        continue;
      }
      size_t m = k;
      while (m < suspect.size() && suspect[m]) ++m;
      // One cell more on each side: its first letter may have read well
      // upright. And up to two cells off each end: the first suspect may be an
      // upright character read poorly (を before GIMP), not a turned letter.
      // The ends fall between cells, never among the pieces of one.
      const size_t before = k > 0 ? k - 1 : k, after = m < spans.size() ? m : m - 1;
      Run run;
      for (size_t d = 0; d < 3 && before + d <= after; ++d) {
        // Past a suspect only where it was read as no letter.
        if (d < 2 || !latin[k]) run.starts.push_back(spans[before + d].first);
        if (d < 2 || !latin[m - 1]) run.ends.push_back(std::min(spans[after - d].second, n - 1));
      }
      // Further over marks and circles: a word's first letters turned read
      // upright as dots, circles or brackets (0.00 as 〇・〇〇).
      for (size_t f = before; f > 0 && before - f < 2 && foreign[f - 1]; --f)
        run.starts.push_back(spans[f - 1].first);
      for (size_t f = after + 1; f < spans.size() && f - after <= 2 && foreign[f]; ++f)
        run.ends.push_back(std::min(spans[f].second, n - 1));
      for (std::vector<int>* v : {&run.starts, &run.ends}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
      }
      runs.push_back(run);
      k = m;
    }
    std::vector<std::vector<std::pair<int, const Edge*>>> more = edgesFrom;
    for (const Run& r : runs) {
      for (const int a : r.starts)
        for (const int b : r.ends) {
          if (b < a) continue;
          if (pieces[b].hi - pieces[a].lo > em * 30) continue;
          const std::vector<int> run = membersOf(a, b);
          Box area{INT_MAX, pieces[a].lo, INT_MIN, pieces[b].hi};
          for (int m : run)
            area.left = std::min(area.left, components[m].box.left),
            area.right = std::max(area.right, components[m].box.right);
          std::vector<int> turnedMembers;
          const std::vector<Component> turned =
              Turn(components, run, area.right, area.top, &turnedMembers);
          double cost = 0;
          std::vector<Cell> cells =
              Segment(turned, turnedMembers, false, em, recognize, false, &cost);
          if (cells.empty()) continue;
          // Alone, only a letter or digit is set turned.
          if (cells.size() == 1 && (cells[0].recognition.codes.empty() ||
                                    !IsLatinOrDigit(cells[0].recognition.codes[0])))
            continue;
          for (Cell& c : cells) {
            const Box t = c.box;
            c.box = {area.right - t.bottom, area.top + t.left, area.right - t.top,
                     area.top + t.right};
            c.sideways = true;
          }
          auto edge = std::make_unique<Edge>();
          edge->cost = cost + kSidewaysCost + (cells.size() == 1 ? kLoneTurnedCost : 0.0);
          edge->cells = std::move(cells);
          more[a].push_back({b + 1, edge.get()});
          store.push_back(std::move(edge));
        }
    }
    if (!runs.empty()) {
      Path again = BestPath(n, more);
      if (!again.edges.empty()) path = std::move(again);
    }
  }

  std::vector<Cell> cells;
  for (const Edge* e : path.edges)
    for (const Cell& c : e->cells) cells.push_back(c);
  int previous = INT_MIN;
  for (Cell& c : cells) {
    c.gapBefore = previous == INT_MIN ? 0 : std::max(0, axis.lo(c.box) - previous);
    previous = axis.hi(c.box);
  }
  *totalCost = path.cost;
  return cells;
}

// Members' ink turned a quarter counter-clockwise within the area whose right
// edge is x1 and top y0: (x, y) -> (y - y0, x1 - 1 - x).
std::vector<Component> Turn(const std::vector<Component>& components,
                            const std::vector<int>& members, int x1, int y0,
                            std::vector<int>* turned) {
  std::vector<Component> out;
  for (int m : members) {
    const Component& c = components[m];
    Component t;
    t.box = {c.box.top - y0, x1 - c.box.right, c.box.bottom - y0, x1 - c.box.left};
    const int tw = t.width(), th = t.height();
    t.mask.assign(size_t(tw) * th, 0);
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x)
        if (c.mask[size_t(y) * c.width() + x]) {
          // Original (c.left + x, c.top + y) -> turned (c.top + y - y0, x1 - 1 - c.left - x).
          const int tx = y, ty = c.width() - 1 - x;
          t.mask[size_t(ty) * tw + tx] = 1;
        }
    t.ink = c.ink;
    turned->push_back(int(out.size()));
    out.push_back(std::move(t));
  }
  return out;
}

// A 3 with a flat top (VL Gothic's) reads as 5. A 5 holds its stem at the
// left between its bar and its bowl, where that 3 leaves white: a 5 read with
// 3 among its candidates and nothing there is the 3.
void FlatTopThree(Cell* cell) {
  constexpr uint32_t kFive = 0xFF15, kThree = 0xFF13;
  Recognition& r = cell->recognition;
  if (r.codes.empty() || r.codes[0] != kFive) return;
  const size_t three = size_t(std::find(r.codes.begin(), r.codes.end(), kThree) - r.codes.begin());
  const Bitmap& ink = cell->ink;
  if (three == r.codes.size() || ink.width < 5 || ink.height < 8) return;
  // Rows a sixth to a third down, the left fifth: the stem, below a thick bar.
  for (int y = ink.height * 15 / 100; y * 100 < ink.height * 35; ++y)
    for (int x = 0; x * 5 < ink.width; ++x)
      if (ink.at(x, y)) return;
  std::rotate(r.codes.begin(), r.codes.begin() + three, r.codes.begin() + three + 1);
  std::rotate(r.distances.begin(), r.distances.begin() + three, r.distances.begin() + three + 1);
  r.distances[0] = r.distances[1];
}

}  // namespace

std::vector<Cell> SegmentLine(const std::vector<Component>& components,
                              const std::vector<int>& members, bool vertical, int em,
                              const Recognizer& recognize) {
  double cost = 0;
  std::vector<Cell> cells = Segment(components, members, vertical, em, recognize, true, &cost);
  for (Cell& c : cells) FlatTopThree(&c);
  return cells;
}

}  // namespace mojird::page::internal
