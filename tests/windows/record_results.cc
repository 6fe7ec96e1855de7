// Records every result of a fixed series of images through the public exports,
// so the Linux library and the Windows DLL can be compared byte for byte.
//   record_results write-dictionary DIR
//   record_results run DIR MODE OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mojird.h"
#include "portable_dictionary.h"

namespace {

void SetDataDir(const char* dir) {
#ifdef _WIN32
  _putenv_s("MOJIRD_DATA_DIR", dir);
#else
  setenv("MOJIRD_DATA_DIR", dir, 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !std::strcmp(argv[1], "write-dictionary"))
    return portable::WriteDictionary(argv[2], 20261222u, 6) ? 0 : 1;
  if (argc != 5 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: record_results write-dictionary DIR | run DIR MODE OUT\n");
    return 2;
  }
  SetDataDir(argv[2]);
  JapaneseLibraryParams params = {0, std::atoi(argv[3])};
  const int32_t loaded = LoadJapaneseLibrary(&params);
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 1;
  std::fwrite(&loaded, sizeof loaded, 1, out);
  for (uint32_t n = 0; loaded == 0 && n < 400; ++n) {
    portable::Image im = portable::MakeImage(n);
    for (uint8_t flags = 0; flags < 2; ++flags) {
      const JapaneseCharImage request = portable::WholeImageRequest(im, params.mode, flags);
      JapaneseCharResult result;
      std::memset(&result, 0xA5, sizeof result);  // shows fields left untouched
      const int32_t status = RecogJapaneseChar(&request, &result);
      std::fwrite(&status, sizeof status, 1, out);
      std::fwrite(&result, sizeof result, 1, out);
    }
  }
  FreeJapaneseLibrary(&params);
  return std::fclose(out) == 0 && loaded == 0 ? 0 : 1;
}
