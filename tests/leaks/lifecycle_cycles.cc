// Loads, recognises and frees the library again and again in both modes, for a
// leak checker to watch (Valgrind or LeakSanitizer): nothing may stay behind.
//   lifecycle_cycles CYCLES
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mojird.h"
#include "windows/portable_dictionary.h"

namespace {

const char* const kFiles[] = {"jpcode.uni",  "jptree.dat",   "jpprint.dat",
                              "jpserht.dat", "jpprint2.dat", "jpuser.dat"};

// Loads in one mode, recognises a few characters and frees; false on a failed step.
bool Cycle(int32_t mode) {
  const JapaneseLibraryParams params = {0, mode};
  if (LoadJapaneseLibrary(&params) != MOJIRD_STATUS_OK) return false;
  bool ok = true;
  for (uint32_t n = 0; n < 3; ++n) {
    const portable::Image im = portable::MakeImage(n);
    const JapaneseCharImage request = portable::WholeImageRequest(im, mode, uint8_t(n & 1));
    JapaneseCharResult result;
    ok = RecogJapaneseChar(&request, &result) == MOJIRD_STATUS_OK && ok;
  }
  FreeJapaneseLibrary(&params);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
  char dir[] = "/tmp/mojird-cycles.XXXXXX";
  if (mkdtemp(dir) == nullptr || !portable::WriteDictionary(dir, 17u, 5)) {
    std::fprintf(stderr, "cannot write the dictionary\n");
    return 1;
  }
  setenv("MOJIRD_DATA_DIR", dir, 1);
  long failed = 0;
  for (long c = 0; c < cycles; ++c) {
    if (!Cycle(MOJIRD_MODE_BASE)) ++failed;
    if (!Cycle(MOJIRD_MODE_SECOND_SET)) ++failed;
  }
  for (const char* file : kFiles) unlink((std::string(dir) + "/" + file).c_str());
  rmdir(dir);
  std::printf("%ld cycles in each mode, %ld failed\n", cycles, failed);
  return failed == 0 ? 0 : 1;
}
