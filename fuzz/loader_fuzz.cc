// Fuzzes the dictionary loader: which files exist, their lengths and patches of
// their contents come from the input; then load, recognise one character, free.
// Every file rests as a consistent real-size dictionary between inputs; an input
// patches it and the patches are undone afterwards, so a run rewrites only the
// bytes it touched (the big file is 7 MB).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dictionary_dir.h"
#include "mojird.h"

namespace {

constexpr int kFiles = 6;
constexpr int kUserClasses = 8;

struct DataFile {
  std::string path;
  std::vector<uint8_t> valid;                     // resting contents
  bool present = true;                            // false once the input removed it
  size_t length = 0;                              // current length on disk
  std::vector<std::pair<size_t, size_t>> dirty;  // patched ranges inside valid
};

std::string dir;
DataFile files[kFiles];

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

void Check(bool ok) {
  if (!ok) std::abort();
}

void WriteAt(int fd, const uint8_t* data, size_t size, size_t offset) {
  Check(pwrite(fd, data, size, off_t(offset)) == ssize_t(size));
}

// Puts the file back to its valid contents at full length.
void Restore(DataFile& file) {
  if (!file.present) {
    portable::WriteFile(file.path, file.valid);
    file.present = true;
    file.length = file.valid.size();
    file.dirty.clear();
    return;
  }
  if (file.dirty.empty() && file.length == file.valid.size()) return;
  const int fd = open(file.path.c_str(), O_WRONLY);
  Check(fd >= 0);
  for (const auto& range : file.dirty) WriteAt(fd, file.valid.data() + range.first, range.second, range.first);
  if (file.length < file.valid.size())
    WriteAt(fd, file.valid.data() + file.length, file.valid.size() - file.length, file.length);
  if (file.length != file.valid.size()) Check(ftruncate(fd, off_t(file.valid.size())) == 0);
  close(fd);
  file.length = file.valid.size();
  file.dirty.clear();
}

// Applies the input's choices for one file: removal, length and patches.
void Prepare(DataFile& file, bool missing, uint32_t lengthWord, Input& in, int patches) {
  if (missing) {
    unlink(file.path.c_str());
    file.present = false;
    return;
  }
  const size_t size = file.valid.size();
  // Mostly the exact size, sometimes shorter or a little longer.
  file.length = (lengthWord & 3) ? size : lengthWord % (size + 64);
  const int fd = open(file.path.c_str(), O_WRONLY);
  Check(fd >= 0);
  if (file.length != size) Check(ftruncate(fd, off_t(file.length)) == 0);
  // Input bytes land at input-chosen offsets.
  for (int k = 0; k < patches && in.p < in.end && file.length > 0; ++k) {
    const size_t offset = in.Word() % file.length;
    uint8_t chunk[16];
    size_t n = 0;
    while (n < sizeof chunk && in.p < in.end) chunk[n++] = in.Byte();
    n = std::min(n, file.length - offset);
    WriteAt(fd, chunk, n, offset);
    if (offset < size) file.dirty.emplace_back(offset, std::min(n, size - offset));
  }
  close(fd);
}

void RemoveDirectory() { fuzzing::RemoveDictionaryDir(dir); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The inputs rewrite files all the time: a memory file system helps.
  dir = fuzzing::MakeDictionaryDir("mojird-fuzz-loader", 5u, kUserClasses);
  std::atexit(RemoveDirectory);
  for (int f = 0; f < kFiles; ++f) {
    files[f].path = dir + "/" + fuzzing::kDictionaryFiles[f];
    std::FILE* in = std::fopen(files[f].path.c_str(), "rb");
    Check(in != nullptr);
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
      files[f].valid.insert(files[f].valid.end(), chunk, chunk + n);
    std::fclose(in);
    files[f].length = files[f].valid.size();
  }
  return 0;
}

// Input: mode bit, a bit per file to remove, the image number, six length
// words, six patch counts, then per patch a word offset and 16 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, data + size};
  const int32_t mode = in.Byte() & 1 ? MOJIRD_MODE_SECOND_SET : MOJIRD_MODE_BASE;
  const uint8_t missing = in.Byte();
  const uint8_t image = in.Byte();
  uint32_t lengths[kFiles];
  for (uint32_t& length : lengths) length = in.Word();
  uint8_t patches[kFiles];
  for (uint8_t& count : patches) count = in.Byte() % 64;
  for (int f = 0; f < kFiles; ++f) Prepare(files[f], missing & (1 << f), lengths[f], in, patches[f]);

  JapaneseLibraryParams params = {0, mode};
  if (LoadJapaneseLibrary(&params) == MOJIRD_STATUS_OK) {
    portable::Image im = portable::MakeImage(image);
    const JapaneseCharImage request = portable::WholeImageRequest(im, mode, 0);
    JapaneseCharResult result;
    RecogJapaneseChar(&request, &result);
  }
  FreeJapaneseLibrary(&params);
  for (DataFile& file : files) Restore(file);
  return 0;
}
