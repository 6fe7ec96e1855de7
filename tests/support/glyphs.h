// Small 1-bit character images drawn in code, with the request that hands one
// to RecogJapaneseChar the way a host does.
#ifndef MOJIRD_TESTS_SUPPORT_GLYPHS_H
#define MOJIRD_TESTS_SUPPORT_GLYPHS_H

#include <cstdint>
#include <vector>

#include "mojird.h"

namespace glyphs {

// Rows of (width + 7) / 8 bytes, 1 = ink, most significant bit first.
struct BitImage {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;
  std::vector<const uint8_t*> rows;

  BitImage(int w, int h) : width(w), height(h), stride((w + 7) / 8), bits(size_t(stride) * h, 0) {
    for (int y = 0; y < h; ++y) rows.push_back(bits.data() + size_t(y) * stride);
  }
  BitImage(const BitImage& other) : BitImage(other.width, other.height) { bits = other.bits; }
  BitImage& operator=(const BitImage&) = delete;

  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height)
      bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  // Columns x0..x1 - 1 of rows y0..y1 - 1.
  void Fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y);
  }

  // The whole image as the box, extents width and height.
  JapaneseCharImage Request(int32_t mode = MOJIRD_MODE_BASE, uint8_t flags = 0) const {
    JapaneseCharImage request = {};
    request.mode = mode;
    request.flags = flags;
    request.rows = rows.data();
    request.top = 0;
    request.bottom = height;
    request.left = 0;
    request.right = width;
    request.extent1 = width;
    request.extent2 = height;
    return request;
  }
};

// A hollow square with strokes 4 pixels thick.
inline BitImage Box(int size = 40) {
  BitImage im(size, size);
  im.Fill(0, 0, size, 4);
  im.Fill(0, size - 4, size, size);
  im.Fill(0, 0, 4, size);
  im.Fill(size - 4, 0, size, size);
  return im;
}

// A plus sign with an offset crossing, so its centroid is off the box centre.
inline BitImage Cross(int size = 40) {
  BitImage im(size, size);
  im.Fill(0, size / 3, size, size / 3 + 4);
  im.Fill(size / 2 - 2, 0, size / 2 + 2, size);
  return im;
}

// A stroke from the top left to the bottom right corner, 3 pixels thick.
inline BitImage Diagonal(int size = 40) {
  BitImage im(size, size);
  for (int t = 0; t < size; ++t) im.Fill(t, t, t + 3, t + 1);
  return im;
}

// A horizontal bar with a notch: trimming classes it wide.
inline BitImage WideBar(int width = 60, int height = 10) {
  BitImage im(width, height);
  im.Fill(2, 2, width - 2, height - 2);
  im.Fill(width / 2, 0, width / 2 + 3, height);
  return im;
}

// A vertical bar with a foot: trimming classes it tall.
inline BitImage TallBar(int width = 10, int height = 60) {
  BitImage im(width, height);
  im.Fill(3, 0, 7, height);
  im.Fill(0, height - 4, width, height);
  return im;
}

// A kanji-like character of size x size pixels: seven straight strokes and two
// sweeps, about 4 pixels thick at 48, in the proportions of a printed character.
inline BitImage Kanji(int size = 48) {
  BitImage im(size, size);
  const int t = size / 12 > 1 ? size / 12 : 1;  // stroke thickness
  auto at = [size](int permille) { return size * permille / 1000; };
  im.Fill(at(80), at(90), at(920), at(90) + t);     // top bar
  im.Fill(at(180), at(300), at(820), at(300) + t);  // box: top, middle, bottom
  im.Fill(at(180), at(450), at(820), at(450) + t);
  im.Fill(at(180), at(600), at(820), at(600) + t);
  im.Fill(at(180), at(300), at(180) + t, at(600) + t);  // box sides
  im.Fill(at(820) - t, at(300), at(820), at(600) + t);
  im.Fill(at(500) - t / 2, 0, at(500) - t / 2 + t, size);  // centre stroke through all
  for (int i = 0; i < at(380); ++i) {  // sweeps to the lower left and lower right
    const int y = at(620) + i;
    im.Fill(at(470) - i - t, y, at(470) - i, y + 1);
    im.Fill(at(530) + i, y, at(530) + i + t, y + 1);
  }
  return im;
}

}  // namespace glyphs

#endif
