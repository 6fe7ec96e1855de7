// TrimCharRegion (box to ink, shape class) and SmoothCharStrokes (one in-place pass).
#include "norm/trim.h"

#include "norm/char_bitmap.h"
#include "norm/kernels.h"

namespace mojird {

namespace {

bool ColumnHasInk(const uint8_t* bitmap, int32_t rowBytes, int32_t x, int32_t top, int32_t bottom) {
  for (int32_t y = top; y <= bottom; ++y)
    if (IsCharInk(bitmap, rowBytes, x, y)) return true;
  return false;
}

bool RowHasInk(const uint8_t* bitmap, int32_t rowBytes, int32_t y, int32_t left, int32_t right) {
  for (int32_t x = left; x <= right; ++x)
    if (IsCharInk(bitmap, rowBytes, x, y)) return true;
  return false;
}

}  // namespace

// Wide compares w with 3 (h - 1), not 3 h: one row is always wide, two rows from w = 4.
int32_t ClassifyTrimmedShape(const CharRegion& r) {
  const int32_t w = r.right - r.left + 1;
  const int32_t h = r.bottom - r.top + 1;
  if (w > 3 * (h - 1)) return kShapeWide;
  if (4 * w < h) return kShapeTall;
  return kShapeNormal;
}

namespace {

// One bit per ring pixel of P.
constexpr uint32_t kNW = 1u << 0, kN = 1u << 1, kNE = 1u << 2, kW = 1u << 3;
constexpr uint32_t kE = 1u << 4, kSW = 1u << 5, kS = 1u << 6, kSE = 1u << 7;
constexpr uint32_t kRing = 0xFFu;
constexpr uint32_t kCorners = kNW | kNE | kSW | kSE;

// The four sides of the ring; a notch open to one side has the other five ring pixels inked.
const uint32_t kRingSides[4] = {kNW | kN | kNE, kSW | kS | kSE, kNW | kW | kSW, kNE | kE | kSE};

// A bump on a straight three-pixel side is removed unless the pixel two steps out on
// the opposite side (far) is ink. The pixel between P and far is free.
struct BumpRule {
  uint32_t ink;         // ring pixels that must be ink
  uint32_t background;  // ring pixels that must be background
  int32_t farX, farY;   // offset of the pixel that keeps P
};
const BumpRule kBumpRules[4] = {
    {kSW | kS | kSE, kNW | kNE | kW | kE, 0, -2},  // side below P
    {kNE | kE | kSE, kNW | kSW | kN | kS, -2, 0},  // side right of P
    {kNW | kN | kNE, kSW | kSE | kW | kE, 0, 2},   // side above P
    {kNW | kW | kSW, kNE | kSE | kN | kS, 2, 0},   // side left of P
};

// The pixel being decided, for reading positions at distance 2 only when a rule needs them.
struct SmoothProbe {
  const uint8_t* bitmap;
  int32_t rowBytes;
  CharRegion region;
  int32_t x, y;
};

bool ProbeInk(const SmoothProbe& p, int32_t dx, int32_t dy) {
  return IsRegionInk(p.bitmap, p.rowBytes, p.region, p.x + dx, p.y + dy);
}

// Rows y - 1, y, y + 1 of the sliding window. A row outside the region reads as
// background through a zero keep mask; its pointer then repeats row y.
struct WindowRows {
  const uint8_t* row[3];
  uint8_t keep[3];  // 0xFF inside the region, 0 outside
};

// Pixels (x, y - 1), (x, y), (x, y + 1) as bits 0, 1, 2; branch-free, since the ink of
// strokes is hard to predict.
inline uint32_t ReadColumnOfThree(const WindowRows& w, int32_t x) {
  const uint8_t mask = CharBitmap.BitMask[x % 8];
  const int32_t byte = x / 8;
  return static_cast<uint32_t>((w.row[0][byte] & mask & w.keep[0]) != 0) |
         static_cast<uint32_t>((w.row[1][byte] & mask & w.keep[1]) != 0) << 1 |
         static_cast<uint32_t>((w.row[2][byte] & mask & w.keep[2]) != 0) << 2;
}

// n, the number of ink ring pixels: bits of the 8-bit ring summed in pairs, nibbles, byte.
inline int32_t CountRingInk(uint32_t ring) {
  const uint32_t pairs = ring - ((ring >> 1) & 0x55u);
  const uint32_t nibbles = (pairs & 0x33u) + ((pairs >> 2) & 0x33u);
  return static_cast<int32_t>((nibbles + (nibbles >> 4)) & 0x0Fu);
}

bool AllInk(uint32_t ring, uint32_t mask) { return (ring & mask) == mask; }

// Rules for a background P, tried in order; the first that holds decides, also when it
// leaves P. Returns true to set P.
bool ShouldSetBackground(const SmoothProbe& p, uint32_t ring, int32_t n) {
  if (n < 4 || n == 8) return false;  // no rule below four ink ring pixels; a full ring stays
  if (n == 5 || n == 6) {
    for (uint32_t side : kRingSides)
      if (AllInk(ring, kRing & ~side)) return true;
  }
  // A two-pixel gap (P and S, or P and E) between ink, filled when closed at its far end.
  if (AllInk(ring, kW | kE | kSW | kSE) && (n == 4 || (n == 5 && !(ring & kN))))
    return ProbeInk(p, 0, 2);
  if (AllInk(ring, kN | kNE | kS | kSE) && (n == 4 || (n == 5 && !(ring & kW))))
    return ProbeInk(p, 2, 0);
  if (n != 7) return false;
  // One background ring pixel: filled unless both pixels flanking the position two
  // steps out in its direction are ink.
  const uint32_t hole = kRing & ~ring;
  if (hole & kCorners) return true;
  if (hole == kN) return !(ProbeInk(p, -1, -2) && ProbeInk(p, 1, -2));
  if (hole == kW) return !(ProbeInk(p, -2, -1) && ProbeInk(p, -2, 1));
  if (hole == kE) return !(ProbeInk(p, 2, -1) && ProbeInk(p, 2, 1));
  return !(ProbeInk(p, -1, 2) && ProbeInk(p, 1, 2));  // hole == kS
}

// Rules for an ink P with three or four ink ring pixels. Returns true to clear P.
bool ShouldClearInk(const SmoothProbe& p, uint32_t ring, int32_t n) {
  if (n != 3 && n != 4) return false;
  for (const BumpRule& rule : kBumpRules)
    if ((ring & (rule.ink | rule.background)) == rule.ink)
      return !ProbeInk(p, rule.farX, rule.farY);
  return false;
}

}  // namespace

int32_t TrimCharRegion(const uint8_t* bitmap, const CharRegion* in, CharRegion* out) {
  const NormKernels* kernels = NormKernelsFor(ActiveSimdLevel());
  if (kernels != nullptr) {
    const int32_t shape = kernels->TrimCharRegion(bitmap, in, out);
    if (shape != kNotHandled) return shape;
  }
  return TrimCharRegionPlain(bitmap, in, out);
}

void SmoothCharStrokes(uint8_t* bitmap, const CharRegion* region) {
  const NormKernels* kernels = NormKernelsFor(ActiveSimdLevel());
  if (kernels != nullptr && kernels->SmoothCharStrokes(bitmap, region)) return;
  SmoothCharStrokesPlain(bitmap, region);
}

int32_t TrimCharRegionPlain(const uint8_t* bitmap, const CharRegion* in, CharRegion* out) {
  *out = *in;
  // Decided on the untrimmed box: a single column or row is degenerate even with ink.
  if (out->right == out->left || out->bottom == out->top) return kShapeEmpty;
  const int32_t rowBytes = CharBitmapRowBytes();
  // The column scans cover every row of the input, the row scans the trimmed columns,
  // so all ink stays inside. Each scan stops before testing its last column or row.
  while (out->left < out->right &&
         !ColumnHasInk(bitmap, rowBytes, out->left, out->top, out->bottom))
    ++out->left;
  while (out->right > out->left &&
         !ColumnHasInk(bitmap, rowBytes, out->right, out->top, out->bottom))
    --out->right;
  while (out->top < out->bottom && !RowHasInk(bitmap, rowBytes, out->top, out->left, out->right))
    ++out->top;
  while (out->bottom > out->top && !RowHasInk(bitmap, rowBytes, out->bottom, out->left, out->right))
    --out->bottom;
  return ClassifyTrimmedShape(*out);
}

void SmoothCharStrokesPlain(uint8_t* bitmap, const CharRegion* region) {
  SmoothProbe probe{bitmap, CharBitmapRowBytes(), *region, 0, 0};
  // In place, raster order: earlier rows and the pixels left of P already hold this
  // pass's decisions. The ring comes from a window of three columns that slides along
  // the row; only P itself changes while the window passes, so it stays current.
  for (probe.y = region->top; probe.y <= region->bottom; ++probe.y) {
    WindowRows rows;
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t y = probe.y - 1 + i;
      const bool inside = y >= region->top && y <= region->bottom;
      rows.row[i] = bitmap + CharPixelByte(probe.rowBytes, 0, inside ? y : probe.y);
      rows.keep[i] = inside ? 0xFF : 0;
    }
    uint32_t west = 0;  // the column left of the region is background
    uint32_t centre = ReadColumnOfThree(rows, probe.region.left);
    for (probe.x = region->left; probe.x <= region->right; ++probe.x) {
      const uint32_t east = probe.x < region->right ? ReadColumnOfThree(rows, probe.x + 1) : 0;
      // Window columns hold rows y - 1, y, y + 1 in bits 0 to 2; spread into ring order.
      const uint32_t ring = (west & 1u) | (centre & 1u) << 1 | (east & 1u) << 2 | (west & 2u) << 2 |
                            (east & 2u) << 3 | (west & 4u) << 3 | (centre & 4u) << 4 |
                            (east & 4u) << 5;
      const int32_t n = CountRingInk(ring);
      if (centre & 2u) {
        if (ShouldClearInk(probe, ring, n)) {
          ClearCharInk(bitmap, probe.rowBytes, probe.x, probe.y);
          centre &= ~2u;
        }
      } else if (ShouldSetBackground(probe, ring, n)) {
        SetCharInk(bitmap, probe.rowBytes, probe.x, probe.y);
        centre |= 2u;
      }
      west = centre;
      centre = east;
    }
  }
}

}  // namespace mojird
