// Fuzzes the dictionary loader: which files exist, their lengths and contents
// come from the input; then load, recognise one character and free.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dict/format.h"
#include "mojird.h"
#include "windows/portable_dictionary.h"

namespace {

std::string dir;
std::vector<uint8_t> validTree;  // a consistent jptree.dat to start from

const char* kNames[6] = {"jpcode.uni", "jptree.dat", "jpprint.dat", "jpserht.dat", "jpprint2.dat", "jpuser.dat"};
const size_t kSizes[6] = {mojird::kCodeFileBytesMode9, mojird::kTreeFileBytes, mojird::kPrintFileBytes,
                          mojird::kAuxFileBytes, mojird::kSecondFileBytes, mojird::kUserCodesBytes + 8 * 192};

struct Input {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
};

void WriteAt(int fd, const void* data, size_t size, size_t offset) {
  if (pwrite(fd, data, size, off_t(offset)) != ssize_t(size)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char buf[] = "/tmp/mojird-fuzz-loader.XXXXXX";
  if (mkdtemp(buf) == nullptr || !portable::WriteDictionary(buf, 5u, 0)) std::abort();
  dir = buf;
  std::FILE* f = std::fopen((dir + "/jptree.dat").c_str(), "rb");
  validTree.resize(mojird::kTreeFileBytes);
  if (f == nullptr || std::fread(validTree.data(), 1, validTree.size(), f) != validTree.size()) std::abort();
  std::fclose(f);
  setenv("MOJIRD_DATA_DIR", buf, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  const uint8_t mode = in.Byte() & 1 ? MOJIRD_MODE_SECOND_SET : MOJIRD_MODE_BASE;
  const uint8_t missing = in.Byte();
  const uint8_t startValid = in.Byte();
  uint32_t lengths[6];
  for (int f = 0; f < 6; ++f) {
    // Mostly the exact size, sometimes shorter or a little longer.
    const uint32_t w = in.Word();
    lengths[f] = (w & 3) ? uint32_t(kSizes[f]) : w % uint32_t(kSizes[f] + 64);
  }
  for (int f = 0; f < 6; ++f) {
    const std::string path = dir + "/" + kNames[f];
    if (missing & (1 << f)) {
      unlink(path.c_str());
      continue;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, off_t(lengths[f])) != 0) std::abort();
    if (f == 1 && (startValid & 1)) WriteAt(fd, validTree.data(), std::min<size_t>(lengths[f], validTree.size()), 0);
    // Input bytes land at input-chosen offsets: small files get many, the big one a few.
    const int patches = f == 2 ? 8 : 64;
    for (int k = 0; k < patches && in.p < in.end; ++k) {
      const uint32_t offset = lengths[f] ? in.Word() % lengths[f] : 0;
      uint8_t chunk[16];
      size_t n = 0;
      while (n < sizeof chunk && in.p < in.end) chunk[n++] = in.Byte();
      if (lengths[f]) WriteAt(fd, chunk, std::min<size_t>(n, lengths[f] - offset), offset);
    }
    close(fd);
  }
  JapaneseLibraryParams params = {0, mode};
  if (LoadJapaneseLibrary(&params) == 0) {
    portable::Image im = portable::MakeImage(size);
    JapaneseCharImage request = {};
    request.mode = mode;
    request.rows = im.rows.data();
    request.bottom = im.height;
    request.right = im.width;
    request.extent1 = im.width;
    request.extent2 = im.height;
    JapaneseCharResult result;
    RecogJapaneseChar(&request, &result);
  }
  FreeJapaneseLibrary(&params);
  return 0;
}
