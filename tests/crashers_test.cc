// Malformed dictionaries and hostile requests: each must end with a clean
// status, never a crash or a read out of bounds. Every dictionary case is a
// recipe in tests/crashers/: byte patches applied to a synthetic set of the
// real sizes, and the status the load must give in each mode. The requests are
// rows of a table below, run against a sound dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/state.h"
#include "mojird.h"
#include "support/dict_files.h"
#include "windows/portable_dictionary.h"

#define MOJIRD_CRASHERS_DIR MOJIRD_SOURCE_DIR "/tests/crashers"

namespace {

using mojird_test::DictionaryDir;
using mojird_test::LoadedLibrary;
using mojird_test::SyntheticDictionary;

// The recipes' names, sorted: every NAME.txt of the folder.
std::vector<std::string> RecipeNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(MOJIRD_CRASHERS_DIR, error)) {
    if (entry.path().extension() == ".txt") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An integer such as 7052544, 0xFFFF, -1 or 8000+2*3467: a sum of products.
bool ParseInt(const std::string& text, long long* value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::stringstream terms(text.substr(negative ? 1 : 0));
  long long sum = 0;
  int count = 0;
  for (std::string term; std::getline(terms, term, '+'); ++count) {
    std::stringstream factors(term);
    long long product = 1;
    for (std::string factor; std::getline(factors, factor, '*');) {
      char* end = nullptr;
      product *= std::strtoll(factor.c_str(), &end, 0);
      if (factor.empty() || *end != '\0') return false;
    }
    sum += product;
  }
  *value = negative ? -sum : sum;
  return count > 0;
}

// Appends one value of a named type in the files' little-endian layout.
bool AppendValue(const std::string& type, const std::string& text, std::vector<uint8_t>* out) {
  auto put = [out](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + n);
  };
  if (type == "f32") {
    char* end = nullptr;
    const float f = std::strtof(text.c_str(), &end);
    if (*end != '\0') return false;
    put(&f, 4);
    return true;
  }
  long long v = 0;
  if (!ParseInt(text, &v)) return false;
  if (type == "u8") {
    const uint8_t x = uint8_t(v);
    put(&x, 1);
  } else if (type == "u16" || type == "i16") {
    const uint16_t x = uint16_t(v);
    put(&x, 2);
  } else if (type == "u32") {
    const uint32_t x = uint32_t(v);
    put(&x, 4);
  } else {
    return false;
  }
  return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

struct Recipe {
  std::vector<std::pair<int32_t, int32_t>> expect;  // mode, status of the load
  bool recognise = false;                           // recognise after each successful load
  std::vector<std::string> edits;                   // file, create, put and fill lines
};

bool ReadRecipe(const std::string& name, Recipe* recipe, std::string* error) {
  std::ifstream in(std::string(MOJIRD_CRASHERS_DIR) + "/" + name + ".txt");
  if (!in) {
    *error = "cannot read the recipe";
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string op;
    if (!(words >> op) || op[0] == '#') continue;
    if (op == "expect") {
      int32_t mode = 0, status = 0;
      if (!(words >> mode >> status)) {
        *error = "bad line: " + line;
        return false;
      }
      recipe->expect.emplace_back(mode, status);
    } else if (op == "recognise") {
      recipe->recognise = true;
    } else {
      recipe->edits.push_back(line);
    }
  }
  if (recipe->expect.empty()) *error = "the recipe expects nothing";
  return !recipe->expect.empty();
}

// Applies the edit lines to the files written in dir:
//   file NAME                      the file the following lines change
//   create LENGTH [BYTE]           replace it by LENGTH bytes of BYTE (default 0)
//   put OFFSET TYPE VALUE...       write values (u8, u16, i16, u32, f32) from OFFSET on
//   fill OFFSET COUNT TYPE VALUE   write COUNT copies of one value
bool ApplyEdits(const std::vector<std::string>& edits, const DictionaryDir& dir,
                std::string* error) {
  std::string path;
  std::vector<uint8_t> bytes;
  auto flush = [&]() { return path.empty() || WriteFileBytes(path, bytes); };
  for (const std::string& line : edits) {
    std::istringstream words(line);
    std::string op, a, b;
    words >> op >> a;
    long long n = 0, m = 0;
    bool ok = true;
    if (op == "file") {
      ok = flush() && ReadFileBytes(dir.path + "/" + a, &bytes);
      path = dir.path + "/" + a;
    } else if (path.empty()) {
      ok = false;
    } else if (op == "create") {
      ok = ParseInt(a, &n) && n >= 0 && (!(words >> b) || ParseInt(b, &m));
      if (ok) bytes.assign(size_t(n), uint8_t(m));
    } else if (op == "put" || op == "fill") {
      std::vector<uint8_t> data;
      ok = ParseInt(a, &n) && n >= 0;
      long long count = 1;
      if (ok && op == "fill") ok = (words >> b) && ParseInt(b, &count) && count >= 0;
      std::string type, value;
      ok = ok && bool(words >> type);
      std::vector<std::string> values;
      while (words >> value) values.push_back(value);
      ok = ok && !values.empty() && (op == "put" || values.size() == 1);
      for (long long k = 0; ok && k < count; ++k) {
        for (const std::string& v : values) ok = ok && AppendValue(type, v, &data);
      }
      ok = ok && size_t(n) + data.size() <= bytes.size();
      if (ok) std::memcpy(bytes.data() + n, data.data(), data.size());
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "cannot apply: " + line;
      return false;
    }
  }
  return flush();
}

void FillResult(JapaneseCharResult* result) { std::memset(result, 0xAB, sizeof *result); }

bool Untouched(const JapaneseCharResult& result) {
  JapaneseCharResult pattern;
  FillResult(&pattern);
  return std::memcmp(&result, &pattern, sizeof result) == 0;
}

// At most nine codes, each with a distance from 0 to 254, then 0xFFFF.
::testing::AssertionResult WellFormed(const JapaneseCharResult& result) {
  for (int k = 0; k < 10; ++k) {
    if (result.codes[k] == mojird::kListEnd) return ::testing::AssertionSuccess();
    if (result.distances[k] < 0 || result.distances[k] > 254)
      return ::testing::AssertionFailure()
             << "slot " << k << " has distance " << result.distances[k];
  }
  return ::testing::AssertionFailure() << "no end mark among the ten code slots";
}

bool EmptyResult(const JapaneseCharResult& r) {
  return r.codes[0] == 0x0020 && r.distances[0] == 254 && r.codes[1] == 0xFFFF &&
         r.distances[1] == 0x7FFF && r.fourthApart == 0 && r.secondApart == 0;
}

class MalformedDictionary : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedDictionary, LoadGivesItsStatusAndRecognitionStaysSound) {
  Recipe recipe;
  std::string error;
  ASSERT_TRUE(ReadRecipe(GetParam(), &recipe, &error)) << error;
  SyntheticDictionary dict;
  dict.FillPseudoRandom(11);
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  ASSERT_TRUE(ApplyEdits(recipe.edits, dir, &error)) << error;

  for (const auto& [mode, status] : recipe.expect) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    LoadedLibrary lib(mode);
    ASSERT_EQ(lib.status, status);
    // A rejected load leaves nothing loaded behind.
    if (status != MOJIRD_STATUS_OK) {
      EXPECT_EQ(mojird_test::LiveBuffers(), std::vector<std::string>{});
    }
    if (status != MOJIRD_STATUS_OK || !recipe.recognise) continue;
    for (uint32_t n = 0; n < 10; ++n) {
      const portable::Image im = portable::MakeImage(n);
      for (uint8_t flags = 0; flags < 2; ++flags) {
        const JapaneseCharImage request = portable::WholeImageRequest(im, mode, flags);
        JapaneseCharResult result;
        FillResult(&result);
        ASSERT_EQ(RecogJapaneseChar(&request, &result), MOJIRD_STATUS_OK) << "image " << n;
        EXPECT_TRUE(WellFormed(result)) << "image " << n;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Recipes, MalformedDictionary, ::testing::ValuesIn(RecipeNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

// A request as a host might get it wrong, beyond the plain contract checks of
// the driver's own tests: values at the ends of their types, boxes that turn
// empty, and images at the size limits run through the whole pipeline. The
// image is width x height with its ink; box and extents default to the image's.
struct HostileRequest {
  const char* name;
  int width, height;
  enum Ink { kNoInk, kAllInk, kOnePixel } ink;
  int64_t top, bottom, left, right;  // INT64_MIN: the image's own edge
  int64_t extent1, extent2;          // INT64_MIN: the image's width and height
  int32_t status;
  enum Outcome { kUntouched, kEmpty, kRecognised } outcome;
};

constexpr int64_t kEdge = INT64_MIN;
using R = HostileRequest;

const HostileRequest kHostileRequests[] = {
    {"MostNegativeLeft", 16, 16, R::kAllInk, kEdge, kEdge, INT32_MIN, INT32_MAX, kEdge, kEdge,
     MOJIRD_STATUS_INVALID, R::kUntouched},
    {"LargestBottom", 16, 16, R::kAllInk, kEdge, INT32_MAX, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_INVALID, R::kUntouched},
    {"BoxBelowTheImage", 16, 16, R::kAllInk, 20, 24, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_INVALID, R::kUntouched},
    {"ReversedColumns", 16, 16, R::kAllInk, kEdge, kEdge, 12, 4, kEdge, kEdge, MOJIRD_STATUS_OK,
     R::kEmpty},
    {"ReversedRows", 16, 16, R::kAllInk, 12, 4, kEdge, kEdge, kEdge, kEdge, MOJIRD_STATUS_OK,
     R::kEmpty},
    // An empty box copies nothing, so where it lies does not matter.
    {"EmptyBoxAboveTheImage", 16, 16, R::kAllInk, -100, -200, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_OK, R::kEmpty},
    {"NegativeExtents", 16, 16, R::kAllInk, kEdge, kEdge, kEdge, kEdge, -1, -1,
     MOJIRD_STATUS_INVALID, R::kUntouched},
    {"MostNegativeExtents", 16, 16, R::kAllInk, kEdge, kEdge, kEdge, kEdge, INT32_MIN, INT32_MIN,
     MOJIRD_STATUS_INVALID, R::kUntouched},
    // A private bitmap of 65535 rows: a thin column as tall as the side allows.
    {"LargestSideThatFits", 4, 65534, R::kAllInk, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_OK, R::kRecognised},
    {"HugeThinRow", 40000, 2, R::kAllInk, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_OK, R::kRecognised},
    {"AllInk", 64, 64, R::kAllInk, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge, MOJIRD_STATUS_OK,
     R::kRecognised},
    {"AllInkLarge", 3000, 2000, R::kAllInk, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_OK, R::kRecognised},
    {"NoInk", 64, 64, R::kNoInk, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge, MOJIRD_STATUS_OK,
     R::kEmpty},
    {"SinglePixelImage", 1, 1, R::kAllInk, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_OK, R::kEmpty},
    // Trimmed to the one pixel, which is classed wide and recognised.
    {"SingleInkPixelInABox", 40, 40, R::kOnePixel, kEdge, kEdge, kEdge, kEdge, kEdge, kEdge,
     MOJIRD_STATUS_OK, R::kRecognised},
    {"BoxAtTheFarCorner", 40, 40, R::kAllInk, 38, 40, 38, 40, kEdge, kEdge, MOJIRD_STATUS_OK,
     R::kRecognised},
};

void PrintTo(const HostileRequest& row, std::ostream* os) { *os << row.name; }

// One sound dictionary for all rows, loaded in mode 9 so every step runs.
class HostileRequests : public ::testing::TestWithParam<HostileRequest> {
 protected:
  static void SetUpTestSuite() {
    SyntheticDictionary dict;
    dict.FillPseudoRandom(3);
    dict.SetUserClasses(4, 9);
    dir_ = new DictionaryDir(dict);
    lib_ = new LoadedLibrary(MOJIRD_MODE_SECOND_SET);
  }
  static void TearDownTestSuite() {
    delete lib_;
    delete dir_;
  }
  static DictionaryDir* dir_;
  static LoadedLibrary* lib_;
};

DictionaryDir* HostileRequests::dir_ = nullptr;
LoadedLibrary* HostileRequests::lib_ = nullptr;

TEST_P(HostileRequests, GiveTheirStatusAndLeaveASoundResult) {
  const HostileRequest& row = GetParam();
  ASSERT_TRUE(dir_->ok);
  ASSERT_EQ(lib_->status, MOJIRD_STATUS_OK);
  portable::Image im;
  im.width = row.width;
  im.height = row.height;
  im.stride = (row.width + 7) / 8;
  im.bits.assign(size_t(im.stride) * row.height, row.ink == R::kAllInk ? 0xFF : 0x00);
  if (row.ink == R::kOnePixel) im.Set(row.width / 2, row.height / 2);
  for (int y = 0; y < row.height; ++y) im.rows.push_back(im.bits.data() + size_t(y) * im.stride);

  JapaneseCharImage request = portable::WholeImageRequest(im, MOJIRD_MODE_SECOND_SET, 0);
  auto field = [](int64_t value, int32_t edge) { return value == kEdge ? edge : int32_t(value); };
  request.top = field(row.top, 0);
  request.bottom = field(row.bottom, row.height);
  request.left = field(row.left, 0);
  request.right = field(row.right, row.width);
  request.extent1 = field(row.extent1, row.width);
  request.extent2 = field(row.extent2, row.height);
  JapaneseCharResult result;
  FillResult(&result);
  EXPECT_EQ(RecogJapaneseChar(&request, &result), row.status);
  switch (row.outcome) {
    case R::kUntouched:
      EXPECT_TRUE(Untouched(result));
      break;
    case R::kEmpty:
      EXPECT_TRUE(EmptyResult(result));
      break;
    case R::kRecognised:
      EXPECT_TRUE(WellFormed(result));
      EXPECT_FALSE(EmptyResult(result));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRequests, ::testing::ValuesIn(kHostileRequests),
                         [](const ::testing::TestParamInfo<HostileRequest>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
