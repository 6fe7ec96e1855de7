// Fuzzes the page reader: a small page whose size, depth, direction and pixels
// come from the input, read through the whole pipeline with a pseudo-random
// dictionary of the real sizes loaded once.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dictionary_dir.h"
#include "mojird/page.h"

namespace {
std::unique_ptr<mojird::page::Reader> g_reader;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzzing::MakeDictionaryDir("mojird-fuzz-page", 7u, 0);
  std::string error;
  g_reader = mojird::page::Reader::Open(dir, 3, &error);
  fuzzing::RemoveDictionaryDir(dir);
  if (!g_reader) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  mojird::page::PageImage image;
  // Up to 255 x 255: every stage runs, each input stays quick.
  image.width = *p++;
  image.height = *p++;
  const uint8_t flags = *p++;
  image.depth = flags & 1 ? 1 : 8;
  image.dpi = *p++;
  mojird::page::ReadOptions options;
  options.direction = mojird::page::Direction((flags >> 1) % 3);
  options.candidates = 1 + (flags >> 3) % 9;
  image.stride = image.depth == 1 ? (image.width + 7) / 8 : image.width;
  // Pixels repeat the rest of the input so short inputs still draw shapes.
  std::vector<uint8_t> pixels(size_t(image.stride) * image.height + 1);
  const size_t rest = size_t(end - p);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = rest ? p[i % rest] : 255;
  image.data = pixels.data();
  mojird::page::Page page;
  std::string error;
  if (g_reader->Read(image, options, &page, &error)) {
    mojird::page::PageText(page);
    mojird::page::ToTsv(page, 1, true);
    mojird::page::ToJson(page, 1);
    mojird::page::HocrPage(page, 1, "fuzz");
  }
  return 0;
}
