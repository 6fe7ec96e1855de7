// Fuzzes the tools' image layer: reading every page, and binarising it.
#include <cstdint>
#include <string>
#include <vector>

#include "image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mojird::tools::ReadLimits limits;
  limits.maxPixels = int64_t{1} << 22;  // bound the work per input
  limits.maxPages = 16;
  std::vector<mojird::tools::GreyPage> pages;
  std::string error;
  if (mojird::tools::DecodeImagePages(data, size, limits, &pages, &error))
    for (const mojird::tools::GreyPage& page : pages) mojird::tools::BinarisePage(page, {});
  return 0;
}
