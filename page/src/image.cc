// The page's ink on Leptonica: binarisation, skew, connected components.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstring>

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
    for (int x = 0; x < ink.width; ++x)
      if (src[x]) line[x >> 5] |= 0x80000000u >> (x & 31);
  }
  return pix;
}

void FromPix(PIX* pix, Bitmap* ink) {
  ink->width = pixGetWidth(pix);
  ink->height = pixGetHeight(pix);
  ink->pixels.assign(size_t(ink->width) * ink->height, 0);
  const l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < ink->height; ++y) {
    const l_uint32* line = data + size_t(y) * wpl;
    uint8_t* dst = &ink->pixels[size_t(y) * ink->width];
    for (int w = 0; w < wpl; ++w) {
      const l_uint32 word = line[w];
      if (!word) continue;
      const int end = std::min(ink->width, (w + 1) * 32);
      for (int x = w * 32; x < end; ++x) dst[x] = (word >> (31 - (x & 31))) & 1;
    }
  }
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
  std::vector<double> histogram(256, 0.0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.data + size_t(y) * image.stride;
    for (int x = 0; x < w; ++x) histogram[row[x]] += 1;
  }
  int used = 0;
  for (double v : histogram) used += v > 0;
  const int otsu = OtsuThreshold(histogram);
  double dark = 0;
  for (int i = 0; i < otsu; ++i) dark += histogram[i];
  // Text is the minority of a page: most dark pixels means light text on dark.
  const bool invert = dark > 0.5 * double(w) * h;
  if (used <= 2) {
    // Two grey levels: the page is bilevel already.
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = image.data + size_t(y) * image.stride;
      for (int x = 0; x < w; ++x) ink->pixels[size_t(y) * w + x] = (row[x] < otsu) != invert;
    }
    return true;
  }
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
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, invert ? 255 - row[x] : row[x]);
  }
  // Window about a character wide at the stated resolution; small pages get a small one.
  const int dpi = image.dpi > 0 ? image.dpi : 300;
  int half = std::max(8, dpi / 10);
  half = std::min(half, std::max(2, (std::min(w, h) - 3) / 2));
  PIX* binary = nullptr;
  if (std::min(w, h) < 2 * half + 3 ||
      pixSauvolaBinarizeTiled(grey.get(), half, 0.34f, 1, 1, nullptr, &binary) != 0 || !binary) {
    // Too small for a window: a global threshold.
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = image.data + size_t(y) * image.stride;
      for (int x = 0; x < w; ++x) ink->pixels[size_t(y) * w + x] = (row[x] < otsu) != invert;
    }
    return true;
  }
  PixPtr owned(binary);
  // Sauvola marks faint texture in flat areas too: keep only what the global
  // threshold also calls dark or what sits well below the local mean.
  FromPix(binary, ink);
  const int loose = std::min(255, otsu + (255 - otsu) / 2);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.data + size_t(y) * image.stride;
    uint8_t* dst = &ink->pixels[size_t(y) * w];
    for (int x = 0; x < w; ++x) {
      const int v = invert ? 255 - row[x] : row[x];
      if (dst[x] && v >= loose) dst[x] = 0;
    }
  }
  return true;
}

double Deskew(const Bitmap& ink, Bitmap* straight) {
  *straight = ink;
  if (ink.width < 64 || ink.height < 64) return 0.0;
  PixPtr pix = ToPix(ink);
  if (!pix) return 0.0;
  l_float32 angle = 0, conf = 0;
  // Either direction of text: the search runs on the page and on it turned.
  const l_int32 status =
      pixFindSkewOrthogonalRange(pix.get(), &angle, &conf, 4, 2, 7.0f, 0.5f, 0.01f, 1.5f);
  if (status != 0 || conf < 2.5f || std::fabs(angle) < 0.08f || std::fabs(angle) > 7.0f) return 0.0;
  PixPtr rotated(pixRotate(pix.get(), float(angle * M_PI / 180.0), L_ROTATE_SAMPLING,
                           L_BRING_IN_WHITE, ink.width, ink.height));
  if (!rotated) return 0.0;
  FromPix(rotated.get(), straight);
  return angle;
}

std::vector<Component> FindComponents(const Bitmap& ink) {
  std::vector<Component> out;
  PixPtr pix = ToPix(ink);
  if (!pix) return out;
  PIXA* pixa = nullptr;
  BOXA* boxa = pixConnComp(pix.get(), &pixa, 8);
  if (!boxa || !pixa) {
    boxaDestroy(&boxa);
    pixaDestroy(&pixa);
    return out;
  }
  const int n = boxaGetCount(boxa);
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    l_int32 x, y, w, h;
    boxaGetBoxGeometry(boxa, i, &x, &y, &w, &h);
    PIX* piece = pixaGetPix(pixa, i, L_CLONE);
    if (!piece) continue;
    Component c;
    c.box = {x, y, x + w, y + h};
    c.mask.assign(size_t(w) * h, 0);
    const l_uint32* data = pixGetData(piece);
    const int wpl = pixGetWpl(piece);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx)
        if (GET_DATA_BIT(data + size_t(yy) * wpl, xx)) {
          c.mask[size_t(yy) * w + xx] = 1;
          ++c.ink;
        }
    pixDestroy(&piece);
    out.push_back(std::move(c));
  }
  boxaDestroy(&boxa);
  pixaDestroy(&pixa);
  return out;
}

}  // namespace mojird::page::internal
