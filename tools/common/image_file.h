// The tools' image layer: image files (PNG, TIFF with every page, JPEG, PNM,
// WebP, through Leptonica) read into grey pages, with their sizes bounded
// before anything large is allocated.
#ifndef MOJIRD_TOOLS_COMMON_IMAGE_FILE_H
#define MOJIRD_TOOLS_COMMON_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace mojird::tools {

// 8-bit grey page, row-major, 0 black .. 255 white.
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  bool bilevel = false;  // came from a 1-bit source: values are 0 or 255 only
  int dpi = 0;           // horizontal resolution the file states; 0 = none
};

struct ReadLimits {
  int64_t maxPixels = int64_t{1} << 28;       // per page, as the header claims
  int64_t maxFileBytes = int64_t{1} << 30;    // the whole file, or standard input
  int maxPages = 10000;
};

// Reads every page of the file at path ("-": standard input). On failure returns
// false and sets *error to a one-line reason that does not repeat the path.
bool ReadImagePages(const std::string& path, const ReadLimits& limits, std::vector<GreyPage>* pages,
                    std::string* error);

// The same from bytes in memory.
bool DecodeImagePages(const uint8_t* data, size_t size, const ReadLimits& limits,
                      std::vector<GreyPage>* pages, std::string* error);

}  // namespace mojird::tools

#endif
