// Fuzzes recognition: image size, box, flags, mode and pixels come from the
// input; the dictionary of the real sizes is loaded once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary_dir.h"
#include "mojird.h"

namespace {

int32_t ReadInt(const uint8_t*& p, const uint8_t* end) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) v = int32_t(uint32_t(v) << 8 | (p < end ? *p++ : 0));
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzzing::MakeDictionaryDir("mojird-fuzz-recognize", 99u, 4);
  JapaneseLibraryParams params = {0, MOJIRD_MODE_SECOND_SET};
  const int32_t status = LoadJapaneseLibrary(&params);
  // Everything is in memory now.
  fuzzing::RemoveDictionaryDir(dir);
  if (status != MOJIRD_STATUS_OK) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  JapaneseCharImage request = {};
  request.mode = (p < end && (*p++ & 1)) ? 9 : 3;
  request.flags = p < end ? *p++ : 0;
  // Extents up to 255 keep each run short; a few negative ones test the checks.
  request.extent1 = int32_t(p < end ? *p++ : 0) - 8;
  request.extent2 = int32_t(p < end ? *p++ : 0) - 8;
  // Box values as they come, reversed or outside the image included.
  request.top = ReadInt(p, end) % 300;
  request.bottom = ReadInt(p, end) % 300;
  request.left = ReadInt(p, end) % 300;
  request.right = ReadInt(p, end) % 300;
  // The host contract: the rows cover the larger extent in both directions.
  const int side = std::max(1, std::max(request.extent1, request.extent2));
  const int stride = (side + 7) / 8;
  std::vector<uint8_t> bits(size_t(stride) * side);
  for (size_t i = 0; i < bits.size() && p < end; ++i) bits[i] = *p++;
  std::vector<const uint8_t*> rows(side);
  for (int y = 0; y < side; ++y) rows[y] = bits.data() + size_t(y) * stride;
  request.rows = rows.data();
  JapaneseCharResult result;
  std::memset(&result, 0, sizeof result);
  RecogJapaneseChar(&request, &result);
  return 0;
}
