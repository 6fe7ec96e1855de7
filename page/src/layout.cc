// Layout: which components are text, how they group into blocks of one
// direction, the lines of each block and the order in which blocks are read.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <numeric>

#include "internal.h"

namespace mojird::page::internal {

int Median(std::vector<int> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

namespace {

Box Union(const Box& a, const Box& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Median length of the interior gaps of a coverage profile at least minGap
// long; 0 without any. Between lines of text the gaps are the leading, wide
// and alike; across them only the narrow gaps between characters line up.
int MedianGap(const std::vector<uint8_t>& covered, int minGap) {
  std::vector<int> gaps;
  size_t i = 0;
  while (i < covered.size() && !covered[i]) ++i;
  while (i < covered.size()) {
    size_t j = i;
    while (j < covered.size() && covered[j]) ++j;
    size_t k = j;
    while (k < covered.size() && !covered[k]) ++k;
    if (k < covered.size() && int(k - j) >= minGap) gaps.push_back(int(k - j));
    i = k;
  }
  return Median(gaps);
}

// Groups of members whose extents along one axis overlap: the lines of a block.
std::vector<LineLayout> SplitLines(const std::vector<Component>& components,
                                   const std::vector<int>& members, bool vertical, int em) {
  struct Span {
    int lo, hi, index;
  };
  std::vector<Span> spans;
  for (int m : members) {
    const Box& b = components[m].box;
    spans.push_back(vertical ? Span{b.left, b.right, m} : Span{b.top, b.bottom, m});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
  std::vector<LineLayout> lines;
  std::vector<std::pair<int, int>> extents;
  for (const Span& s : spans) {
    // A component overlapping the current line by a fair part of itself joins it.
    if (!lines.empty()) {
      const int overlap = extents.back().second - s.lo;
      const int size = s.hi - s.lo;
      if (overlap > 0 &&
          (overlap * 3 >= std::min(size, extents.back().second - extents.back().first) ||
           overlap >= em / 4)) {
        extents.back().second = std::max(extents.back().second, s.hi);
        lines.back().components.push_back(s.index);
        lines.back().box = Union(lines.back().box, components[s.index].box);
        continue;
      }
    }
    lines.push_back({components[s.index].box, {s.index}});
    extents.push_back({s.lo, s.hi});
  }
  // Thin neighbours close together are the strokes of a short line that lie
  // side by side across it, none overlapping the next (い of a column of い。
  // alone): together they make it up.
  const auto thin = [&](size_t i) { return (extents[i].second - extents[i].first) * 10 < em * 4; };
  for (size_t i = 0; i + 1 < lines.size();) {
    if (!thin(i) || !thin(i + 1) || extents[i + 1].first - extents[i].second > em / 3 ||
        (extents[i + 1].second - extents[i].first) * 10 < em * 4) {
      ++i;
      continue;
    }
    for (int c : lines[i + 1].components) lines[i].components.push_back(c);
    lines[i].box = Union(lines[i].box, lines[i + 1].box);
    extents[i].second = std::max(extents[i].second, extents[i + 1].second);
    lines.erase(lines.begin() + i + 1);
    extents.erase(extents.begin() + i + 1);
  }
  // Thin strays between lines (noise, a lone mark) join the nearer line when
  // close, else they are dropped.
  std::vector<LineLayout> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int extent = extents[i].second - extents[i].first;
    if (extent * 10 >= em * 4 || lines.size() == 1) {
      kept.push_back(lines[i]);
      continue;
    }
    int best = -1, bestGap = em / 3 + 1;
    for (int j : {int(i) - 1, int(i) + 1}) {
      if (j < 0 || j >= int(lines.size())) continue;
      const int gap =
          j < int(i) ? extents[i].first - extents[j].second : extents[j].first - extents[i].second;
      const int otherExtent = extents[j].second - extents[j].first;
      if (otherExtent * 10 >= em * 4 && gap < bestGap) best = j, bestGap = gap;
    }
    if (best < 0) continue;
    if (best < int(i)) {
      LineLayout& target = kept.back();
      for (int c : lines[i].components) target.components.push_back(c);
      target.box = Union(target.box, lines[i].box);
    } else {
      for (int c : lines[i].components) lines[best].components.push_back(c);
      lines[best].box = Union(lines[best].box, lines[i].box);
      extents[best].first = std::min(extents[best].first, extents[i].first);
    }
  }
  if (vertical) std::reverse(kept.begin(), kept.end());  // columns right to left
  return kept;
}

}  // namespace

std::vector<bool> TextureComponents(const std::vector<Component>& components) {
  std::vector<bool> texture(components.size(), false);
  // Cells of 32 pixels: a character of the smallest size read (about 20 pixels)
  // puts a handful of small parts in one; a screen puts dozens.
  constexpr int kCell = 32, kSmall = kCell / 2, kCrowd = 14;
  std::map<std::pair<int, int>, std::vector<int>> cells;
  for (size_t i = 0; i < components.size(); ++i) {
    const Component& c = components[i];
    if (std::max(c.width(), c.height()) > kSmall) continue;
    const int cx = (c.box.left + c.box.right) / 2 / kCell,
              cy = (c.box.top + c.box.bottom) / 2 / kCell;
    cells[{cx, cy}].push_back(int(i));
  }
  // A crowded cell takes the small components of its neighbours with it: the
  // edge of a picture is as much picture as its middle. Only those of about
  // the crowd's size: small print beside a dotted icon is no dot of it.
  auto size = [&](int m) { return std::max(components[m].width(), components[m].height()); };
  for (const auto& [cell, members] : cells) {
    if (int(members.size()) < kCrowd) continue;
    std::vector<int> sizes;
    for (int m : members) sizes.push_back(size(m));
    const int dot = Median(sizes);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const auto it = cells.find({cell.first + dx, cell.second + dy});
        if (it != cells.end())
          for (int m : it->second)
            if (size(m) <= 2 * dot) texture[m] = true;
      }
  }
  return texture;
}

int EstimateEm(const std::vector<Component>& components, const std::vector<bool>& skip) {
  std::vector<int> sizes;
  for (size_t i = 0; i < components.size(); ++i) {
    if (!skip.empty() && skip[i]) continue;
    const Component& c = components[i];
    const int size = std::max(c.width(), c.height());
    // Frames and rules hold little ink for their box: they say nothing of the text size.
    const bool sparse = size > 16 && double(c.ink) < 0.05 * c.width() * c.height();
    const bool thin = std::min(c.width(), c.height()) * 6 < size && size > 16;
    if (size >= 4 && !sparse && !thin) sizes.push_back(size);
  }
  if (sizes.empty()) return 0;
  std::sort(sizes.begin(), sizes.end());
  int estimate = sizes[sizes.size() * 9 / 10];
  // Rules and pictures stretch the top of the distribution: measure again without them.
  std::vector<int> trimmed;
  for (int s : sizes)
    if (s <= estimate * 5 / 2) trimmed.push_back(s);
  if (!trimmed.empty()) estimate = trimmed[trimmed.size() * 9 / 10];
  return std::max(4, estimate);
}

std::vector<bool> TextComponents(const std::vector<Component>& components, int em) {
  std::vector<bool> text(components.size(), true);
  for (size_t i = 0; i < components.size(); ++i) {
    const Component& c = components[i];
    const int w = c.width(), h = c.height();
    const bool speck = std::max(w, h) * 12 < em && c.ink * 400 < em * em;
    const bool rule = (w >= em * 5 / 2 && h * 5 <= em) || (h >= em * 5 / 2 && w * 5 <= em);
    // Frames, and the thin curves and arrows that tie labels to what they name:
    // characters run together are never this sparse over that length.
    const bool frame = (std::max(w, h) > em * 2 && double(c.ink) < 0.05 * w * h) ||
                       (std::max(w, h) > em * 3 && double(c.ink) < 0.10 * w * h);
    const bool large = frame || (w > em * 3 && h > em * 3) || std::max(w, h) > em * 6 ||
                       (w * 10 > em * 18 && h * 10 > em * 18 && c.ink * 2 > w * h);
    if (speck || rule || large) text[i] = false;
  }
  return text;
}

std::vector<bool> IconComponents(const std::vector<Component>& components,
                                 const std::vector<bool>& text, int em) {
  std::vector<bool> icon(components.size(), false);
  std::vector<int> members;
  for (size_t i = 0; i < components.size(); ++i)
    if (text[i]) members.push_back(int(i));
  if (members.size() < 3 || em <= 0) return icon;
  // The glyphs' own size: many icons would raise the page's em.
  std::vector<int> sizes;
  for (int m : members) {
    const int size = std::max(components[m].width(), components[m].height());
    if (size * 2 >= em) sizes.push_back(size);
  }
  const int glyph = sizes.empty() ? em : std::min(em, Median(sizes));
  // Parts closer than half a glyph make one shape: an icon's coloured pieces,
  // or the glyphs of a word.
  const int near = std::max(1, glyph / 2);
  std::sort(members.begin(), members.end(),
            [&](int a, int b) { return components[a].box.left < components[b].box.left; });
  std::vector<int> parent(components.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto find = [&](int a) { return Root(parent, a); };
  for (size_t i = 0; i < members.size(); ++i) {
    const Box& a = components[members[i]].box;
    for (size_t j = i + 1; j < members.size(); ++j) {
      const Box& b = components[members[j]].box;
      if (b.left > a.right + near) break;
      if (b.top <= a.bottom + near && a.top <= b.bottom + near)
        parent[find(members[i])] = find(members[j]);
    }
  }
  std::map<int, std::vector<int>> shapes;
  for (int m : members) shapes[find(m)].push_back(m);
  std::vector<std::pair<Box, const std::vector<int>*>> boxes;
  for (const auto& [root, parts] : shapes) {
    Box box = components[parts[0]].box;
    for (int m : parts) box = Union(box, components[m].box);
    boxes.push_back({box, &parts});
  }
  // An icon beside a line of text stands taller than the line's glyphs, and is
  // about square: a word is long, a piece of a column of vertical text tall, a
  // heading's glyphs stand beside glyphs of their own size.
  for (const auto& [box, parts] : boxes) {
    const int w = box.right - box.left, h = box.bottom - box.top;
    if (h > em * 3 || w > em * 3) continue;
    std::vector<int> heights;
    for (const auto& [other, otherParts] : boxes) {
      if (otherParts == parts) continue;
      const int centre = (other.top + other.bottom) / 2;
      const int oh = other.bottom - other.top;
      const int gap = std::max(other.left - box.right, box.left - other.right);
      if (centre < box.top || centre >= box.bottom || gap > em * 6 || oh * 2 < em) continue;
      // Only a run along a horizontal line says what size its glyphs are.
      if (oh * 10 > em * 15 || other.right - other.left < 2 * oh) continue;
      heights.push_back(oh);
    }
    if (heights.empty()) continue;
    // A long shape, as a piece of an icon's outline, only when much taller.
    const bool elongated = std::max(w, h) > std::min(w, h) * 2;
    if (h * 5 >= Median(heights) * (elongated ? 8 : 6))
      for (int m : *parts) icon[m] = true;
  }
  return icon;
}

Direction GuessDirection(const std::vector<Component>& components, const std::vector<int>& members,
                         int em) {
  if (members.empty()) return Direction::kHorizontal;
  Box box = components[members[0]].box;
  for (int m : members) box = Union(box, components[m].box);
  const int w = box.right - box.left, h = box.bottom - box.top;
  const int single = em * 8 / 5;
  if (h <= single && w > h) return Direction::kHorizontal;
  if (w <= single && h > w) return Direction::kVertical;
  // The edge of a frame beside a line (a text field's, a button's), or the
  // crumbs of an icon, stand above and below it: one line without the thin
  // bars and the parts under half a glyph is one line.
  {
    bool any = false;
    int parts = 0;
    Box glyphs{};
    for (int m : members) {
      const Component& c = components[m];
      const int longer = std::max(c.width(), c.height()), shorter = std::min(c.width(), c.height());
      if ((longer >= em && shorter * 6 < longer) || longer * 2 < em) {
        any = true;
        continue;
      }
      glyphs = parts++ ? Union(glyphs, c.box) : c.box;
    }
    const int gw = glyphs.right - glyphs.left, gh = glyphs.bottom - glyphs.top;
    if (any && parts >= 2 && gh <= single && gw > 2 * gh) return Direction::kHorizontal;
    if (any && parts >= 2 && gw <= single && gh > 2 * gw) return Direction::kVertical;
  }
  // Specks say nothing of the lines, and one past a line's end would open
  // the only gap across them: the profiles come from glyph-sized parts.
  std::vector<int> glyphs;
  for (int m : members)
    if (std::max(components[m].width(), components[m].height()) * 4 >= em) glyphs.push_back(m);
  if (glyphs.size() < 2) glyphs = members;
  std::vector<uint8_t> rows(h, 0), cols(w, 0);
  for (int m : glyphs) {
    const Box& b = components[m].box;
    for (int y = b.top; y < b.bottom; ++y) rows[y - box.top] = 1;
    for (int x = b.left; x < b.right; ++x) cols[x - box.left] = 1;
  }
  const int minGap = 2;
  const int rowScore = MedianGap(rows, minGap), colScore = MedianGap(cols, minGap);
  if (rowScore == colScore) return w >= h ? Direction::kHorizontal : Direction::kVertical;
  if (rowScore > colScore) return Direction::kHorizontal;
  // Word spaces of code wider than its leading line up as columns. Read so,
  // its characters would stand a line gap apart along each column; read as
  // lines they stand close, as characters along a line do.
  const auto gapAlong = [&](bool vertical) {
    std::vector<int> gaps;
    for (const LineLayout& line : SplitLines(components, members, vertical, em)) {
      std::vector<std::pair<int, int>> spans;
      for (int m : line.components) {
        const Box& b = components[m].box;
        spans.push_back(vertical ? std::make_pair(b.top, b.bottom)
                                 : std::make_pair(b.left, b.right));
      }
      std::sort(spans.begin(), spans.end());
      int reach = spans[0].second;
      for (size_t k = 1; k < spans.size(); ++k) {
        gaps.push_back(std::max(0, spans[k].first - reach));
        reach = std::max(reach, spans[k].second);
      }
    }
    return Median(gaps);
  };
  if (gapAlong(true) * 10 > em * 3 && gapAlong(true) > 2 * gapAlong(false))
    return Direction::kHorizontal;
  return Direction::kVertical;
}

namespace {

// Bands of blocks whose vertical extents overlap, each read across: the order
// of a group no clean cut divides.
std::vector<int> OrderByBands(const std::vector<Box>& boxes,
                              const std::vector<Direction>& directions, std::vector<int> order) {
  std::sort(order.begin(), order.end(), [&](int a, int b) { return boxes[a].top < boxes[b].top; });
  std::vector<std::vector<int>> bands;
  int bandBottom = 0;
  for (int i : order) {
    const Box& b = boxes[i];
    const int overlap = bandBottom - b.top;
    if (!bands.empty() && overlap > 0 && overlap * 4 > (b.bottom - b.top)) {
      bands.back().push_back(i);
      bandBottom = std::max(bandBottom, b.bottom);
    } else {
      bands.push_back({i});
      bandBottom = b.bottom;
    }
  }
  std::vector<int> result;
  for (std::vector<int>& band : bands) {
    int vertical = 0;
    for (int i : band) vertical += directions[i] == Direction::kVertical ? 1 : -1;
    const bool rightToLeft = vertical > 0;
    std::sort(band.begin(), band.end(), [&](int a, int b) {
      // Blocks stacked within a band (one above the other in the same column) keep top first.
      const Box &p = boxes[a], &q = boxes[b];
      const bool stacked = std::min(p.right, q.right) - std::max(p.left, q.left) >
                           std::min(p.right - p.left, q.right - q.left) / 2;
      if (stacked) return p.top < q.top;
      return rightToLeft ? p.right > q.right : p.left < q.left;
    });
    result.insert(result.end(), band.begin(), band.end());
  }
  return result;
}

// The widest gap that no block crosses along one axis, as the position to cut
// at; -1 without any.
int WidestGap(const std::vector<Box>& boxes, const std::vector<int>& members, bool alongX,
              int* width) {
  std::vector<std::pair<int, int>> spans;
  for (int m : members)
    spans.push_back(alongX ? std::make_pair(boxes[m].left, boxes[m].right)
                           : std::make_pair(boxes[m].top, boxes[m].bottom));
  std::sort(spans.begin(), spans.end());
  int reach = spans[0].second, cut = -1;
  *width = 0;
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].first > reach && spans[k].first - reach > *width) {
      *width = spans[k].first - reach;
      cut = (reach + spans[k].first) / 2;
    }
    reach = std::max(reach, spans[k].second);
  }
  return cut;
}

// Recursive cuts through the gaps between blocks: horizontal text reads its
// columns first (left to right), vertical text its tiers (top to bottom, each
// right to left).
void OrderByCuts(const std::vector<Box>& boxes, const std::vector<Direction>& directions,
                 const std::vector<int>& members, std::vector<int>* out) {
  if (members.size() <= 1) {
    out->insert(out->end(), members.begin(), members.end());
    return;
  }
  int vertical = 0;
  for (int m : members) vertical += directions[m] == Direction::kVertical ? 1 : -1;
  int xWidth = 0, yWidth = 0;
  const int xCut = WidestGap(boxes, members, true, &xWidth);
  const int yCut = WidestGap(boxes, members, false, &yWidth);
  const bool preferColumns = vertical <= 0;
  const bool cutX = xCut >= 0 && (preferColumns || yCut < 0);
  const bool cutY = !cutX && yCut >= 0;
  if (!cutX && !cutY) {
    const std::vector<int> ordered = OrderByBands(boxes, directions, members);
    out->insert(out->end(), ordered.begin(), ordered.end());
    return;
  }
  std::vector<int> first, second;
  for (int m : members) {
    const bool before = cutX ? boxes[m].right <= xCut : boxes[m].bottom <= yCut;
    (before ? first : second).push_back(m);
  }
  // Columns of vertical text run right to left.
  if (cutX && vertical > 0) std::swap(first, second);
  OrderByCuts(boxes, directions, first, out);
  OrderByCuts(boxes, directions, second, out);
}

// Whether one line with the box given continues a line of the block: set in
// the same direction, across the line's extent, and at most maxGap characters
// from its start or end.
bool LineContinues(const BlockLayout& block, const Box& piece, Direction direction,
                   double maxGap = 2.0) {
  if (block.direction != direction) return false;
  const bool vertical = direction == Direction::kVertical;
  for (const LineLayout& line : block.lines) {
    const Box& l = line.box;
    const int across = vertical ? std::min(l.right, piece.right) - std::max(l.left, piece.left)
                                : std::min(l.bottom, piece.bottom) - std::max(l.top, piece.top);
    const int lineExtent = vertical ? l.right - l.left : l.bottom - l.top;
    const int pieceExtent = vertical ? piece.right - piece.left : piece.bottom - piece.top;
    if (across * 2 < std::min(lineExtent, pieceExtent)) continue;
    const int gap = vertical ? std::max(piece.top - l.bottom, l.top - piece.bottom)
                             : std::max(piece.left - l.right, l.left - piece.right);
    if (gap >= 0 && gap <= maxGap * block.em) return true;
  }
  return false;
}

// Whether every line of a horizontal block stands in a row with a line of
// another, across a gap of any width that no other block nor drawn line
// interrupts: a menu's shortcuts, a dialog's values beside their labels, the
// words of a menu bar. Columns of a page stand so too, but a gutter apart,
// the right one's lines as long as the left one's, and most of them run to
// the column's edge: the gap must be wider than a gutter or the right block's
// lines short beside the left's, and half the left block's lines at least
// must end short of its widest.
bool RowContinues(const std::vector<Component>& components, const std::vector<bool>& text,
                  const BlockLayout& block, const BlockLayout& piece,
                  const std::vector<BlockLayout>& blocks) {
  if (block.direction != Direction::kHorizontal || piece.direction != Direction::kHorizontal)
    return false;
  // The cheap tests first: a dialog has many blocks, each tried against each.
  int sides = 0;            // rows with the piece to the right, less those with it to the left
  int cut = 0;              // where the gap of the first row starts to the piece's side
  int narrowest = 1 << 30;  // the narrowest gap of a row
  std::vector<Box> gaps;
  for (const LineLayout& p : piece.lines) {
    const LineLayout* row = nullptr;
    for (const LineLayout& line : block.lines) {
      const Box& l = line.box;
      const int across = std::min(l.bottom, p.box.bottom) - std::max(l.top, p.box.top);
      const int a = l.bottom - l.top, b = p.box.bottom - p.box.top;
      // An icon at the line's start makes it taller than its text.
      const int centre = (p.box.top + p.box.bottom) / 2;
      if (across * 10 >= std::min(a, b) * 7 && centre >= l.top && centre < l.bottom) row = &line;
    }
    if (!row) return false;
    const bool right = p.box.left >= row->box.right;
    if (!right && p.box.right > row->box.left) return false;
    sides += right ? 1 : -1;
    const Box& l = right ? row->box : p.box;
    const Box& r = right ? p.box : row->box;
    if (sides == (right ? 1 : -1)) cut = r.left;
    gaps.push_back({l.right, std::max(l.top, r.top), r.left, std::min(l.bottom, r.bottom)});
    narrowest = std::min(narrowest, r.left - l.right);
  }
  if (sides != int(piece.lines.size()) && sides != -int(piece.lines.size())) return false;
  const bool pieceRight = sides > 0;
  const BlockLayout& leftBlock = pieceRight ? block : piece;
  const BlockLayout& rightBlock = pieceRight ? piece : block;
  // One line beside one line: words of a menu bar, a label and its value.
  if (leftBlock.lines.size() > 1 || rightBlock.lines.size() > 1) {
    if (leftBlock.lines.size() == 1) return false;
    // Where each line of the left block ends before the gap: rows joined
    // before reach across it.
    std::vector<int> ends;
    for (const LineLayout& line : leftBlock.lines) {
      int end = 0;
      for (int m : line.components)
        if (components[m].box.right <= cut) end = std::max(end, components[m].box.right);
      if (end > 0) ends.push_back(end);
    }
    if (ends.empty()) return false;
    const int edge = *std::max_element(ends.begin(), ends.end());
    int widest = 0;
    for (const LineLayout& line : rightBlock.lines)
      widest = std::max(widest, line.box.right - line.box.left);
    if (widest * 5 > (edge - leftBlock.box.left) * 3 && narrowest < 3 * leftBlock.em) return false;
    size_t atEdge = 0;
    for (int e : ends) atEdge += e + leftBlock.em >= edge;
    if (atEdge * 2 > ends.size()) return false;
  }
  // A paragraph's last line, cut off from the lines above it, stands under
  // their start and is shorter: it goes on with its column.
  for (const BlockLayout& other : blocks) {
    if (&other == &block || &other == &piece) continue;
    const Box &o = other.box, &p = piece.box;
    const int gap = std::max(p.top - o.bottom, o.top - p.bottom);
    if (gap >= 0 && gap * 2 <= piece.em * 3 && std::abs(o.left - p.left) * 4 <= piece.em &&
        o.right - o.left > p.right - p.left)
      return false;
  }
  for (const Box& between : gaps) {
    const auto crosses = [&](const Box& o) {
      return o.left < between.right && o.right > between.left && o.top < between.bottom &&
             o.bottom > between.top;
    };
    for (const BlockLayout& other : blocks)
      if (&other != &block && &other != &piece && crosses(other.box)) return false;
    // A curve or frame drawn across the gap ties or parts what it crosses.
    for (size_t i = 0; i < components.size(); ++i) {
      const Component& c = components[i];
      if (text[i] || !crosses(c.box)) continue;
      int ink = 0;
      for (int y = std::max(c.box.top, between.top); y < std::min(c.box.bottom, between.bottom);
           ++y)
        for (int x = std::max(c.box.left, between.left); x < std::min(c.box.right, between.right);
             ++x)
          ink += c.mask[size_t(y - c.box.top) * c.width() + (x - c.box.left)];
      if (ink >= 3) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<int> OrderBlocks(const std::vector<Box>& boxes,
                             const std::vector<Direction>& directions) {
  std::vector<int> members(boxes.size()), result;
  std::iota(members.begin(), members.end(), 0);
  OrderByCuts(boxes, directions, members, &result);
  return result;
}

int BrokenTextEm(const std::vector<Component>& components, const std::vector<bool>& text, int width,
                 int height, int em, Direction forced) {
  std::vector<int> ems;
  // Parts against characters (each line's length in its block's em), in tenths.
  int64_t parts = 0, tenths = 0;
  for (const BlockLayout& b : FindBlocks(components, text, width, height, em, forced)) {
    ems.push_back(b.em);
    for (const LineLayout& l : b.lines) {
      parts += int64_t(l.components.size());
      const int along =
          b.direction == Direction::kVertical ? l.box.bottom - l.box.top : l.box.right - l.box.left;
      tenths += int64_t(along) * 10 / std::max(1, b.em);
    }
  }
  // Whole glyphs come to four parts a character or fewer, an interface's icons
  // among them; a light face scanned to five or more.
  constexpr int kBrokenParts = 5;
  if (ems.empty() || parts * 10 < tenths * kBrokenParts) return 0;
  return Median(ems);
}

std::vector<BlockLayout> FindBlocks(const std::vector<Component>& components,
                                    const std::vector<bool>& text, int width, int height, int em,
                                    Direction forced) {
  std::vector<BlockLayout> blocks;
  if (em <= 0 || width <= 0 || height <= 0) return blocks;
  // Coarse grid of cells a quarter of a character wide; text boxes grown by
  // about a character join into blocks, a wider gap separates them.
  const int cell = std::max(1, em / 4);
  const int gw = (width + cell - 1) / cell, gh = (height + cell - 1) / cell;
  // Rounded up to whole cells: rounded down, a light face's lines (whose ink
  // stands further apart than its em says) fell into blocks of a line or two.
  const int grow = std::max(1, (em * 3 / 5 + cell - 1) / cell);
  std::vector<int> parent;
  std::vector<int> grid(size_t(gw) * gh, -1);
  const auto find = [&](int a) { return Root(parent, a); };
  std::vector<int> members;
  for (size_t i = 0; i < components.size(); ++i)
    if (text[i]) members.push_back(int(i));
  parent.resize(components.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (int m : members) {
    const Box& b = components[m].box;
    const int x0 = std::max(0, b.left / cell - grow),
              x1 = std::min(gw - 1, (b.right - 1) / cell + grow);
    const int y0 = std::max(0, b.top / cell - grow),
              y1 = std::min(gh - 1, (b.bottom - 1) / cell + grow);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        int& slot = grid[size_t(y) * gw + x];
        if (slot < 0) {
          slot = m;
        } else {
          const int a = find(slot), c = find(m);
          if (a != c) parent[a] = c;
        }
      }
  }
  std::vector<int> blockOf(components.size(), -1);
  std::vector<std::vector<int>> groups;
  for (int m : members) {
    const int root = find(m);
    if (blockOf[root] < 0) {
      blockOf[root] = int(groups.size());
      groups.push_back({});
    }
    groups[blockOf[root]].push_back(m);
  }
  auto makeBlock = [&](const std::vector<int>& group, BlockLayout* block, Direction direction) {
    block->box = components[group[0]].box;
    for (int m : group) block->box = Union(block->box, components[m].box);
    // A block of a few specks is noise, not text.
    int ink = 0;
    for (int m : group) ink += components[m].ink;
    if (ink * 20 < em * em) return false;
    block->direction =
        direction != Direction::kAuto ? direction : GuessDirection(components, group, em);
    const bool vertical = block->direction == Direction::kVertical;
    block->lines = SplitLines(components, group, vertical, em);
    std::vector<int> extents;
    int largest = 0;
    for (const LineLayout& line : block->lines)
      largest = std::max(
          largest, vertical ? line.box.right - line.box.left : line.box.bottom - line.box.top);
    for (const LineLayout& line : block->lines) {
      const int e = vertical ? line.box.right - line.box.left : line.box.bottom - line.box.top;
      if (e * 2 >= largest) extents.push_back(e);
    }
    block->em = std::max(4, Median(extents));
    return true;
  };
  std::vector<BlockLayout> unordered;
  std::vector<std::vector<int>> kept;
  for (const std::vector<int>& group : groups) {
    BlockLayout block;
    if (!makeBlock(group, &block, forced)) continue;
    unordered.push_back(std::move(block));
    kept.push_back(group);
  }
  // The end of a line cut off by a wide gap (、 then 「 leave one and a half
  // characters of white) where no line above or below bridges it: one line
  // set along a line of another block, close behind or before it, is part of it.
  // So is a block of vertical text one of whose columns continues a column of
  // another closer than the tiers of a page stand: columns break where a full
  // stop leaves white below it, and on a page whose ink is small for its size
  // (a thin face, scanned) the pieces of one column may fall into the blocks
  // of its two neighbours.
  const auto continues = [&](const BlockLayout& a, const BlockLayout& b) {
    if (b.lines.size() == 1) return LineContinues(a, b.box, b.direction);
    if (b.direction != Direction::kVertical) return false;
    for (const LineLayout& line : b.lines)
      if (LineContinues(a, line.box, b.direction, 1.5)) return true;
    return false;
  };
  // A block made of rows keeps its lines across: guessed again, its wide gaps
  // would turn it.
  std::vector<bool> rows(unordered.size(), false);
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t b = 0; b < unordered.size() && !joined; ++b) {
      for (size_t a = 0; a < unordered.size() && !joined; ++a) {
        if (a == b) continue;
        const bool along = continues(unordered[a], unordered[b]);
        // Rows across a wide gap would read as columns by the gaps alone.
        const bool row =
            !along && RowContinues(components, text, unordered[a], unordered[b], unordered);
        if (along || row) {
          std::vector<int> group = kept[a];
          group.insert(group.end(), kept[b].begin(), kept[b].end());
          BlockLayout block;
          const bool ofRows = row || rows[a] || rows[b];
          if (!makeBlock(group, &block, ofRows ? Direction::kHorizontal : forced)) continue;
          unordered[a] = std::move(block);
          kept[a] = std::move(group);
          rows[a] = ofRows;
          unordered.erase(unordered.begin() + b);
          kept.erase(kept.begin() + b);
          rows.erase(rows.begin() + b);
          joined = true;
        }
      }
    }
  }
  std::vector<Box> boxes;
  std::vector<Direction> directions;
  for (const BlockLayout& block : unordered) {
    boxes.push_back(block.box);
    directions.push_back(block.direction);
  }
  for (int i : OrderBlocks(boxes, directions)) blocks.push_back(std::move(unordered[i]));
  return blocks;
}

}  // namespace mojird::page::internal
