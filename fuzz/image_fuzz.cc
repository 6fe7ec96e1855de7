// Fuzzes the command line's image readers and binarisation.
#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  mojird::cli::GreyImage image;
  std::string error;
  if (mojird::cli::DecodeImage(bytes, &image, &error)) {
    // Bound the work per input: huge but valid headers are legitimate.
    if (size_t(image.width) * size_t(image.height) <= (1u << 22)) mojird::cli::Binarise(image, -1);
  }
  return 0;
}
