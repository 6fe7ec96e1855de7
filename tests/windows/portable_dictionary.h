// A deterministic pseudo-random dictionary set of the real sizes, and pseudo-random
// character images, written with portable code so the Linux build and the Windows
// DLL can be compared on exactly the same input.
#ifndef MOJIRD_TESTS_WINDOWS_PORTABLE_DICTIONARY_H
#define MOJIRD_TESTS_WINDOWS_PORTABLE_DICTIONARY_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mojird.h"

namespace portable {

struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  int Range(int lo, int hi) { return lo + int((Next() >> 8) % uint32_t(hi - lo + 1)); }
  float Unit() { return float(Next() >> 8) / 16777216.0f; }  // [0, 1)
};

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

template <typename T>
void Put(std::vector<uint8_t>* out, T value) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
  out->insert(out->end(), p, p + sizeof value);
}

// Writes the six files into dir (which must exist). Cluster c holds the classes
// c, c + 200, c + 400, ...; user classes only when userClasses > 0.
inline bool WriteDictionary(const std::string& dir, uint32_t seed, int userClasses) {
  Lcg rng{seed};
  std::vector<uint8_t> code, tree, print, aux(39216, 0), second, user;
  for (int c = 0; c < 3268; ++c) Put<uint16_t>(&code, uint16_t(0x4E00 + c));
  for (int c = 0; c < 3394; ++c) Put<uint16_t>(&code, uint16_t(0x6000 + c));

  for (int i = 0; i < 200 * 20; ++i) Put<int16_t>(&tree, int16_t(rng.Range(-300, 300)));
  std::vector<int16_t> starts;
  int position = 0;
  for (int c = 0; c < 200; ++c) {
    starts.push_back(int16_t(position));
    for (int m = c; m < 3268; m += 200, ++position) Put<uint16_t>(&tree, uint16_t(m));
    Put<uint16_t>(&tree, 0xFFFF);
    ++position;
  }
  for (int16_t s : starts) Put<int16_t>(&tree, s);

  for (int i = 0; i < 96 * 392; ++i) Put<float>(&print, (rng.Unit() - 0.5f) * 0.2f);
  for (int i = 0; i < 3268 * 96; ++i) Put<int16_t>(&print, int16_t(rng.Range(-400, 400)));
  for (int i = 0; i < 3268 * 20 * 96; ++i) Put<int8_t>(&print, int8_t(rng.Range(-127, 127)));
  for (int c = 0; c < 3268; ++c) {
    for (int k = 0; k < 20; ++k) Put<float>(&print, rng.Unit() * 2.0f);
    Put<float>(&print, rng.Unit() * 50.0f);
  }
  Put<float>(&print, 800.0f);

  for (int i = 0; i < 3394 * 96; ++i) Put<int16_t>(&second, int16_t(rng.Range(-400, 400)));

  const std::string sep = "/";
  bool ok =
      WriteFile(dir + sep + "jpcode.uni", code) && WriteFile(dir + sep + "jptree.dat", tree) &&
      WriteFile(dir + sep + "jpprint.dat", print) && WriteFile(dir + sep + "jpserht.dat", aux) &&
      WriteFile(dir + sep + "jpprint2.dat", second);
  if (userClasses > 0) {
    for (int u = 0; u < 1024; ++u)
      Put<uint16_t>(&user, u < userClasses ? uint16_t(0x3042 + u) : 0xFFFF);
    for (int i = 0; i < userClasses * 96; ++i) Put<int16_t>(&user, int16_t(rng.Range(-400, 400)));
    ok = ok && WriteFile(dir + sep + "jpuser.dat", user);
  }
  return ok;
}

// A 1-bit image with row pointers, as the host passes it.
struct Image {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> bits;
  std::vector<const uint8_t*> rows;
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height)
      bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  }
};

// Image n of a fixed series: random thick strokes on canvases of varied size and
// aspect, some of them wide or tall bars.
inline Image MakeImage(uint32_t n) {
  Lcg rng{n * 2654435761u + 12345u};
  Image im;
  const int kind = int(n % 5);
  im.width = kind == 3 ? rng.Range(40, 90) : kind == 4 ? rng.Range(6, 14) : rng.Range(12, 80);
  im.height = kind == 4 ? rng.Range(40, 90) : kind == 3 ? rng.Range(6, 14) : rng.Range(12, 80);
  im.stride = (im.width + 7) / 8;
  im.bits.assign(size_t(im.stride) * im.height, 0);
  const int strokes = rng.Range(1, 6);
  for (int s = 0; s < strokes; ++s) {
    int x0 = rng.Range(0, im.width - 1), y0 = rng.Range(0, im.height - 1);
    int x1 = rng.Range(0, im.width - 1), y1 = rng.Range(0, im.height - 1);
    const int thick = rng.Range(1, 4);
    const int steps = (x1 > x0 ? x1 - x0 : x0 - x1) + (y1 > y0 ? y1 - y0 : y0 - y1) + 1;
    for (int t = 0; t <= steps; ++t) {
      const int x = x0 + (x1 - x0) * t / steps, y = y0 + (y1 - y0) * t / steps;
      for (int dy = 0; dy < thick; ++dy)
        for (int dx = 0; dx < thick; ++dx) im.Set(x + dx, y + dy);
    }
  }
  for (int y = 0; y < im.height; ++y) im.rows.push_back(im.bits.data() + size_t(y) * im.stride);
  return im;
}

// A request for the whole image, as a host passes it.
inline JapaneseCharImage WholeImageRequest(const Image& im, int32_t mode, uint8_t flags) {
  JapaneseCharImage request = {};
  request.mode = mode;
  request.flags = flags;
  request.rows = im.rows.data();
  request.bottom = im.height;
  request.right = im.width;
  request.extent1 = im.width;
  request.extent2 = im.height;
  return request;
}

}  // namespace portable

#endif
