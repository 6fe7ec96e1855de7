// Reading character images for the command line: PBM (plain and raw), PGM, PPM
// and PNG, binarised to the 1-bit rows that the library takes.
#ifndef MOJIRD_TOOLS_CLI_IMAGE_IO_H
#define MOJIRD_TOOLS_CLI_IMAGE_IO_H

#include <cstdint>
#include <string>
#include <vector>

#include "mojird.h"

namespace mojird::cli {

// 8-bit grey image, 0 black .. 255 white, row-major.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  bool bilevel = false;  // came from a 1-bit source: already binary
};

// 1-bit image in the library's layout: rows of (width + 7) / 8 bytes, 1 = ink, MSB first.
struct BitImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> bits;
  std::vector<const uint8_t*> rows;  // row pointers into bits
};

// Reads PBM/PGM/PPM (P1..P6) or PNG from memory. On failure returns false and
// sets *error to a one-line reason.
bool DecodeImage(const std::vector<uint8_t>& data, GreyImage* image, std::string* error);
bool ReadImageFile(const std::string& path, GreyImage* image, std::string* error);

// Otsu's threshold over the grey histogram: pixels below it are ink.
int OtsuThreshold(const GreyImage& image);

// Ink where the grey value is below threshold (threshold < 0: Otsu; bilevel
// images are taken as they are).
BitImage Binarise(const GreyImage& image, int threshold);

// Refreshes rows after bits moved or changed size.
void BindRows(BitImage* image);

// A request for the whole image; the image must outlive it.
JapaneseCharImage WholeImageRequest(const BitImage& image, int32_t mode, uint8_t flags);

}  // namespace mojird::cli

#endif
