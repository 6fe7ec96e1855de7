// The tools' image layer: image files (PNG, TIFF with every page, JPEG, PNM,
// WebP, through Leptonica) read into grey pages, with their sizes bounded
// before anything large is allocated; grey pages binarised (Otsu or Sauvola)
// into the packed 1-bit image the library takes, and the request over it.
#ifndef MOJIRD_TOOLS_COMMON_IMAGE_FILE_H
#define MOJIRD_TOOLS_COMMON_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "mojird.h"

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
  int64_t maxPixels = int64_t{1} << 28;     // per page, as the header claims
  int64_t maxFileBytes = int64_t{1} << 30;  // the whole file, or standard input
  int maxPages = 10000;
  int64_t maxTotalPixels = int64_t{1} << 34;  // every page together, as the headers claim
};

// Bounds for an image that holds one character: 2048 x 2048 pixels and 16 MB of
// file keep a reader under 64 MB above the dictionary whatever the file claims.
constexpr int64_t kSingleCharacterPixels = int64_t{1} << 22;
ReadLimits SingleCharacterLimits(int64_t maxPixels = kSingleCharacterPixels);

// Reads every page of the file at path ("-": standard input). On failure returns
// false and sets *error to a one-line reason that does not repeat the path.
bool ReadImagePages(const std::string& path, const ReadLimits& limits, std::vector<GreyPage>* pages,
                    std::string* error);

// The same from bytes in memory.
bool DecodeImagePages(const uint8_t* data, size_t size, const ReadLimits& limits,
                      std::vector<GreyPage>* pages, std::string* error);

// Writes a grey page as PNG, or by the file name's extension as TIFF (a page
// from a 1-bit source as 1-bit CCITT G4), JPEG, PNM or WebP.
bool WriteImage(const std::string& path, const GreyPage& page, std::string* error);

// 1-bit image in the library's layout: rows of (width + 7) / 8 bytes, 1 = ink,
// most significant bit first, with the row pointers a request takes.
struct PackedImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bits;
  std::vector<const uint8_t*> rows;

  PackedImage() = default;
  PackedImage(int width, int height);  // all background
  PackedImage(const PackedImage& other);
  PackedImage(PackedImage&& other) noexcept = default;
  PackedImage& operator=(const PackedImage& other);
  PackedImage& operator=(PackedImage&& other) noexcept = default;

  bool Ink(int x, int y) const { return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1; }
  void SetInk(int x, int y) { bits[size_t(y) * stride + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

// A request for the whole image; the image must outlive it.
JapaneseCharImage WholeImageRequest(const PackedImage& image, int32_t mode, uint8_t flags);

struct Binarisation {
  enum Method { kOtsu, kSauvola } method = kOtsu;
  int threshold = -1;  // 1 to 256: grey values below it are ink, whatever the method
};

// Ink from a grey page: pages from 1-bit files as they are, else an explicit
// threshold, else Otsu's threshold over the whole page or Sauvola's local one.
PackedImage BinarisePage(const GreyPage& page, const Binarisation& how);

// A character image binarised as BinarisePage does, then inverted when more than
// half of its border is ink (white characters on a dark ground); *inverted says so.
PackedImage BinariseCharacter(const GreyPage& page, const Binarisation& how, bool* inverted);

}  // namespace mojird::tools

#endif
