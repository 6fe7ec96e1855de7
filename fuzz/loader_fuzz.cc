// Fuzzes the dictionary loader: which files exist, their lengths and patches of
// their contents come from the input; then load, recognise one character, free.
// The files start as a consistent real-size dictionary; an input sets their
// lengths and patches them, and the patches are undone afterwards, so a run
// rewrites only the bytes it touched or a cut file lacks (the big one is 7 MB).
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
  std::vector<uint8_t> valid;                     // contents of the consistent set
  bool present = true;                            // false once an input removed it
  size_t length = 0;                              // on disk: valid's bytes, zeros behind them
  std::vector<std::pair<size_t, size_t>> dirty;  // patched ranges, undone after each input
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

// Gives the file a length, with valid's bytes and zeros behind them. Writes
// only what the file on disk lacks, so a run of inputs that cut the big file
// short costs little.
void SetLength(DataFile& file, size_t length) {
  const int fd = open(file.path.c_str(), O_WRONLY | O_CREAT, 0600);
  Check(fd >= 0);
  if (!file.present) {
    Check(ftruncate(fd, 0) == 0);
    file.present = true;
    file.length = 0;
  }
  const size_t size = file.valid.size();
  const size_t have = std::min(file.length, size), want = std::min(length, size);
  if (want > have) WriteAt(fd, file.valid.data() + have, want - have, have);
  if (std::max(file.length, want) != length) Check(ftruncate(fd, off_t(length)) == 0);
  file.length = length;
  close(fd);
}

// Undoes the patches of the last input.
void Undo(DataFile& file) {
  if (!file.present || file.dirty.empty()) return;
  const int fd = open(file.path.c_str(), O_WRONLY);
  Check(fd >= 0);
  const size_t size = file.valid.size();
  const uint8_t zeros[16] = {};
  for (const auto& [offset, n] : file.dirty)
    WriteAt(fd, offset < size ? file.valid.data() + offset : zeros, n, offset);
  close(fd);
  file.dirty.clear();
}

// Applies the input's choices for one file: removal, length and patches.
void Prepare(DataFile& file, bool missing, uint32_t lengthWord, Input& in, int patches) {
  if (missing) {
    if (file.present) unlink(file.path.c_str());
    file.present = false;
    return;
  }
  const size_t size = file.valid.size();
  // Mostly the exact size, sometimes shorter or a little longer.
  SetLength(file, (lengthWord & 3) ? size : lengthWord % (size + 64));
  if (file.length == 0) return;
  const int fd = open(file.path.c_str(), O_WRONLY);
  Check(fd >= 0);
  // Input bytes land at input-chosen offsets; a patch never straddles the end
  // of valid's bytes, so undoing it is one write of either.
  for (int k = 0; k < patches && in.p < in.end; ++k) {
    const size_t offset = in.Word() % file.length;
    uint8_t chunk[16];
    size_t n = 0;
    while (n < sizeof chunk && in.p < in.end) chunk[n++] = in.Byte();
    n = std::min(n, (offset < size ? size : file.length) - offset);
    WriteAt(fd, chunk, n, offset);
    file.dirty.emplace_back(offset, n);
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
  for (DataFile& file : files) Undo(file);
  return 0;
}
