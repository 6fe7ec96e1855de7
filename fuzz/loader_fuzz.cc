// Fuzzes the dictionary loader: which files exist, their lengths and patches of
// their contents come from the input; then load, recognise one character, free.
// The files start as a consistent real-size dictionary and are served from
// memory through the loader's open seam. An input sets their lengths and
// patches them; the patches are undone afterwards, so a run touches only the
// bytes it changed (the big file is 7 MB).
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dict/data_path.h"
#include "dictionary_dir.h"
#include "mojird.h"

// The allocation hooks need AddressSanitizer and its allocator header (gcc
// ships no such header).
#if defined(__SANITIZE_ADDRESS__)
#define MOJIRD_FUZZ_ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOJIRD_FUZZ_ASAN_BUILD 1
#endif
#endif
#if defined(MOJIRD_FUZZ_ASAN_BUILD) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define MOJIRD_FUZZ_ASAN 1
#endif

namespace {

constexpr int kFiles = 6;
constexpr int kUserClasses = 8;

struct DataFile {
  std::u16string name;
  std::vector<uint8_t> valid;                    // contents of the consistent set
  std::vector<uint8_t> bytes;                    // as served: valid's bytes, zeros behind them
  bool present = true;                           // false once an input removed it
  std::vector<std::pair<size_t, size_t>> dirty;  // patched ranges, undone after each input
};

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

// Gives the file a length, with valid's bytes and zeros behind them.
void SetLength(DataFile& file, size_t length) {
  const size_t have = std::min(file.bytes.size(), file.valid.size());
  const size_t want = std::min(length, file.valid.size());
  file.bytes.resize(length);
  if (want > have)
    std::copy(file.valid.begin() + have, file.valid.begin() + want, file.bytes.begin() + have);
}

// Undoes the patches of the last input.
void Undo(DataFile& file) {
  for (const auto& [offset, n] : file.dirty) {
    for (size_t i = offset; i < offset + n; ++i)
      file.bytes[i] = i < file.valid.size() ? file.valid[i] : 0;
  }
  file.dirty.clear();
}

// Applies the input's choices for one file: removal, length and patches.
void Prepare(DataFile& file, bool missing, uint32_t lengthWord, Input& in, int patches) {
  file.present = !missing;
  if (missing) return;
  const size_t size = file.valid.size();
  // Mostly the exact size, sometimes shorter or a little longer.
  SetLength(file, (lengthWord & 3) ? size : lengthWord % (size + 64));
  const size_t length = file.bytes.size();
  if (length == 0) return;
  // Input bytes land at input-chosen offsets; a patch never straddles the end
  // of valid's bytes.
  for (int k = 0; k < patches && in.p < in.end; ++k) {
    const size_t offset = in.Word() % length;
    uint8_t chunk[16];
    size_t n = 0;
    while (n < sizeof chunk && in.p < in.end) chunk[n++] = in.Byte();
    n = std::min(n, (offset < size ? size : length) - offset);
    std::copy(chunk, chunk + n, file.bytes.begin() + offset);
    file.dirty.emplace_back(offset, n);
  }
}

std::FILE* OpenFromMemory(const char16_t* name) {
  for (DataFile& file : files) {
    if (file.name != name) continue;
    if (!file.present) return nullptr;
    // fmemopen refuses an empty buffer.
    if (file.bytes.empty()) return std::fopen("/dev/null", "rb");
    return fmemopen(file.bytes.data(), file.bytes.size(), "rb");
  }
  return nullptr;
}

#ifdef MOJIRD_FUZZ_ASAN
// AddressSanitizer maps every large block afresh, so each load would fault in
// the 7 MB matrix and its fast copy a page at a time. Huge pages for their
// aligned middles cut those faults.
void OnAllocate(const volatile void* block, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t begin = (uintptr_t(block) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (uintptr_t(block) + size) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
void OnFree(const volatile void*) {}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef MOJIRD_FUZZ_ASAN
  __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree);
#endif
  const std::string dir = fuzzing::MakeDictionaryDir("mojird-fuzz-loader", 5u, kUserClasses);
  for (int f = 0; f < kFiles; ++f) {
    const std::string file = fuzzing::kDictionaryFiles[f];
    files[f].name.assign(file.begin(), file.end());
    std::FILE* in = std::fopen((dir + "/" + file).c_str(), "rb");
    Check(in != nullptr);
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
      files[f].valid.insert(files[f].valid.end(), chunk, chunk + n);
    std::fclose(in);
    files[f].bytes = files[f].valid;
  }
  fuzzing::RemoveDictionaryDir(dir);
  mojird::OpenFileForTesting = OpenFromMemory;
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
  for (int f = 0; f < kFiles; ++f)
    Prepare(files[f], missing & (1 << f), lengths[f], in, patches[f]);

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
