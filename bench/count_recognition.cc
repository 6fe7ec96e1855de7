// Recognises one 48-pixel kanji-like character N times, so that an instruction
// count divided by N gives the cost of one recognition:
//
//   valgrind --tool=callgrind --toggle-collect='*RecogniseMany*'
//            build/bench/mojird_count_recognition 100 avx2
//
// Arguments: N (100), instruction set plain | sse2 | avx2 | auto (auto), mode 3
// or 9 (3), and an image file (PNG or PBM/PGM, binarised as the command line
// does) to recognise instead of the built-in character. The dictionary is the
// one MOJIRD_DATA_DIR names, or else a pseudo-random one of the real sizes
// written to a temporary directory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/state.h"
#include "base/simd.h"
#include "classify/layouts.h"
#include "mojird.h"
#include "support/glyphs.h"
#include "windows/portable_dictionary.h"
#if defined(MOJIRD_COUNT_IMAGES)
#include "image_file.h"
#endif

namespace {

// Kept out of line: the callgrind toggle counts exactly this loop.
__attribute__((noinline)) uint32_t RecogniseMany(const JapaneseCharImage* request, int n,
                                                 JapaneseCharResult* result) {
  uint32_t status = 0;
  for (int i = 0; i < n; ++i) status |= uint32_t(RecogJapaneseChar(request, result));
  return status;
}

bool ParseLevel(const char* name, mojird::SimdLevel* level) {
  const mojird::SimdLevel levels[] = {mojird::kSimdUndecided, mojird::kSimdPlain, mojird::kSimdSse2,
                                      mojird::kSimdAvx2};
  for (mojird::SimdLevel l : levels) {
    if (std::strcmp(name, l == mojird::kSimdUndecided ? "auto" : mojird::SimdLevelName(l)) == 0) {
      *level = l;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  mojird::SimdLevel level = mojird::kSimdUndecided;
  if (n <= 0 || (argc > 2 && !ParseLevel(argv[2], &level))) {
    std::fprintf(stderr, "usage: %s [N] [plain|sse2|avx2|auto] [3|9] [image]\n", argv[0]);
    return 2;
  }
  const int32_t mode = argc > 3 ? std::atoi(argv[3]) : MOJIRD_MODE_BASE;
  if (!mojird::ForceSimdLevel(level)) {
    std::fprintf(stderr, "this processor cannot run %s\n", argv[2]);
    return 2;
  }

  std::string made;
  if (std::getenv("MOJIRD_DATA_DIR") == nullptr) {
    char dir[] = "/tmp/mojird-count.XXXXXX";
    if (mkdtemp(dir) == nullptr || !portable::WriteDictionary(dir, 20240611u, 0)) {
      std::fprintf(stderr, "cannot write a dictionary\n");
      return 1;
    }
    made = dir;
    setenv("MOJIRD_DATA_DIR", dir, 1);
  }
  const JapaneseLibraryParams params = {0, mode};
  const int32_t loaded = LoadJapaneseLibrary(&params);
  if (!made.empty()) {
    for (const char* name :
         {"jpcode.uni", "jptree.dat", "jpprint.dat", "jpserht.dat", "jpprint2.dat"})
      std::remove((made + "/" + name).c_str());
    std::remove(made.c_str());
  }
  if (loaded != MOJIRD_STATUS_OK) {
    std::fprintf(stderr, "load failed with status %d\n", loaded);
    return 1;
  }

  const glyphs::BitImage image = glyphs::Kanji(48);
  JapaneseCharImage request = image.Request(mode);
#if defined(MOJIRD_COUNT_IMAGES)
  mojird::tools::PackedImage file;
  if (argc > 4) {
    std::vector<mojird::tools::GreyPage> pages;
    std::string error;
    if (!mojird::tools::ReadImagePages(argv[4], mojird::tools::ReadLimits{}, &pages, &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[4], error.c_str());
      return 2;
    }
    file = mojird::tools::BinarisePage(pages[0], mojird::tools::Binarisation{});
    request = mojird::tools::WholeImageRequest(file, mode, 0);
  }
#else
  if (argc > 4) {
    std::fprintf(stderr, "built without the image readers\n");
    return 2;
  }
#endif
  const size_t layoutBytes =
      mojird::Library.Layouts != nullptr ? mojird::Library.Layouts->bytes : 0;
  JapaneseCharResult result = {};
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status = RecogniseMany(&request, n, &result);
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  FreeJapaneseLibrary(&params);

  std::printf(
      "%s, mode %d: %d recognitions, %.2f us each, status %u, best %04X at %d, derived layouts %zu "
      "bytes\n",
      mojird::SimdLevelName(mojird::ActiveSimdLevel()), mode, n, elapsed.count() / n, status,
      result.codes[0], result.distances[0], layoutBytes);
  return status == 0 ? 0 : 1;
}
