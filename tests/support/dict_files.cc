/*
 * Makes dictionary files in memory, writes them to a directory of their own and loads the library
 * from there. SyntheticDictionary holds the arrays; Bytes joins them in file order and Write
 * applies the knobs to the result. DictionaryDir sets MOJIRD_DATA_DIR to the new directory, so it
 * has to be constructed before the LoadedLibrary that reads from it. The environment variable and
 * the loaded library are both process-wide, so these objects are not independent of each other.
 */
#include "support/dict_files.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mojird.h"

namespace mojird_test {

using namespace mojird;

namespace {

// Linear congruential generator; the state wraps modulo 2^32, so a seed gives the same sequence on
// every platform. The low bits of such a generator repeat after short periods, which is why Range
// and Unit drop the lowest eight. The remaining 24 bits fit a float exactly, so Unit cannot round
// up to 1.
struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  int Range(int lo, int hi) { return lo + int((Next() >> 8) % uint32_t(hi - lo + 1)); }
  float Unit() { return float(Next() >> 8) / 16777216.0f; }  // [0, 1)
};

template <typename T>
void Append(std::vector<uint8_t>* out, const std::vector<T>& values) {
  mojird::tools::AppendLittleEndian(out, values);
}

// The cast to T does not clamp, so lo and hi must fit the element type; int8_t arrays are filled
// with -127..127 for this reason.
template <typename T>
void FillRange(std::vector<T>* v, Lcg* rng, int lo, int hi) {
  for (T& x : *v) x = T(rng->Range(lo, hi));
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // fclose stands first so that the file is closed even after a failed write. It also flushes the
  // buffer, so a full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

// A name for the temporary directory that tells which test made it.
std::string TestTag() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag =
      info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "dict";
  // Names of parameterised tests contain '/', which would act as a path separator in the directory
  // name.
  for (char& ch : tag) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.') ch = '_';
  }
  return tag.substr(0, 80);
}

// Environment and directories, POSIX or Windows.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#if defined(_WIN32)
  // On Windows an empty value removes the variable.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Creates a directory that no other process or test uses; empty on failure.
std::string MakeUniqueDir(const std::string& tag) {
#if defined(_WIN32)
  const char* temp = std::getenv("TEMP");
  const std::string base = std::string(temp != nullptr ? temp : ".") + "\\mojird-" + tag + "-" +
                           std::to_string(_getpid()) + "-";
  // The serial lives across calls, so a second directory in the same process starts at an unused
  // number. _mkdir fails on a name that exists, and the loop then tries the next.
  static int serial = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string dir = base + std::to_string(serial++);
    if (_mkdir(dir.c_str()) == 0) return dir;
  }
  return "";
#else
  std::string pattern = "/tmp/mojird-" + tag + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
#endif
}

// Removes only an empty directory; the files in it have to go first.
void RemoveDir(const std::string& dir) {
#if defined(_WIN32)
  _rmdir(dir.c_str());
#else
  rmdir(dir.c_str());
#endif
}

}  // namespace

DictFile DictFileOf(const char16_t* name) {
  for (int f = 0; f < kDictFileCount; ++f) {
    if (std::u16string(name) == mojird::tools::DictFileSpecOf(DictFile(f)).name) return DictFile(f);
  }
  return kDictFileCount;
}

// The user arrays stay empty, so Write produces no user file until SetUserClasses is called.
SyntheticDictionary::SyntheticDictionary()
    : classCodes(kClassCount),
      secondSetCodes(kSecondClassCount),
      clusterCentres(size_t(kClusterCount) * kClusterDims),
      projectionMatrix(size_t(kProjectedDimCount) * kFeatureCount),
      classMeans(size_t(kClassCount) * kProjectedDimCount),
      classEigenvectors(size_t(kClassCount) * kEigenvectorCount * kProjectedDimCount),
      classWeights(size_t(kClassCount) * (kEigenvectorCount + 1)),
      auxTables(size_t(kAuxTableCount) * kClassCount),
      secondSetMeans(size_t(kSecondClassCount) * kProjectedDimCount) {
  for (int c = 0; c < kClassCount; ++c) classCodes[c] = uint16_t(0x4E00 + c);
  for (int c = 0; c < kSecondClassCount; ++c) secondSetCodes[c] = uint16_t(0x6000 + c);
  // Every class in exactly one cluster: 3268 members and 200 marks fill the 3468 entries.
  for (int c = 0; c < kClusterCount; ++c) {
    // The start is taken before the members are appended. Cluster 0 lists 0, 200, ... 3200, which
    // is 17 members and a mark, so cluster 1 starts at 18.
    clusterListStarts.push_back(int16_t(clusterMembers.size()));
    for (int m = c; m < kClassCount; m += kClusterCount) clusterMembers.push_back(uint16_t(m));
    clusterMembers.push_back(kListEnd);
  }
}

// One generator runs through the arrays in turn, so reordering the fills changes the contents for
// a given seed. The user means come last: their number, set by SetUserClasses, does not shift the
// other arrays.
void SyntheticDictionary::FillPseudoRandom(uint32_t seed) {
  Lcg rng{seed};
  FillRange(&clusterCentres, &rng, -400, 400);
  for (float& x : projectionMatrix) x = (rng.Unit() - 0.5f) * 0.2f;
  FillRange(&classMeans, &rng, -400, 400);
  FillRange(&classEigenvectors, &rng, -127, 127);
  for (size_t i = 0; i < classWeights.size(); ++i) {
    // The last of each class's 21 weights, at indices 20, 41 and so on, is drawn from [0, 50)
    // instead of [0, 2).
    const bool constant = i % (kEigenvectorCount + 1) == kEigenvectorCount;
    classWeights[i] = constant ? rng.Unit() * 50.0f : rng.Unit() * 2.0f;
  }
  for (uint32_t& x : auxTables) x = rng.Next();
  FillRange(&secondSetMeans, &rng, -400, 400);
  FillRange(&userMeans, &rng, -400, 400);
}

void SyntheticDictionary::SetUserClasses(int n, uint32_t seed) {
  userCodes.assign(kUserCodeCount, kListEnd);
  for (int u = 0; u < n && u < kUserCodeCount; ++u) userCodes[u] = uint16_t(0x3042 + u);
  userMeans.assign(size_t(n) * kProjectedDimCount, 0);
  Lcg rng{seed};
  FillRange(&userMeans, &rng, -400, 400);
}

// The order of the Append calls is the file layout; nothing is written between the arrays.
std::vector<uint8_t> SyntheticDictionary::Bytes(DictFile file) const {
  std::vector<uint8_t> out;
  switch (file) {
    case kCodeFile:
      Append(&out, classCodes);
      Append(&out, secondSetCodes);
      break;
    case kTreeFile:
      Append(&out, clusterCentres);
      Append(&out, clusterMembers);
      Append(&out, clusterListStarts);
      break;
    case kPrintFile:
      out.reserve(kPrintFileBytes);
      Append(&out, projectionMatrix);
      Append(&out, classMeans);
      Append(&out, classEigenvectors);
      Append(&out, classWeights);
      Append(&out, std::vector<float>{discriminantScale});
      break;
    case kAuxFile:
      Append(&out, auxTables);
      break;
    case kSecondFile:
      Append(&out, secondSetMeans);
      break;
    case kUserFile:
      Append(&out, userCodes);
      Append(&out, userMeans);
      break;
    case kDictFileCount:
      break;
  }
  return out;
}

bool SyntheticDictionary::Write(const std::string& dir) const {
  bool ok = true;
  for (int f = 0; f < kDictFileCount; ++f) {
    const std::string path = dir + "/" + DictFileName(DictFile(f));
    const FileKnobs& knob = knobs[f];
    if (knob.omit || (f == kUserFile && userCodes.empty())) {
      // A file left by an earlier Write would still be found by the loader, so Rewrite can also
      // take a file away.
      std::remove(path.c_str());
      continue;
    }
    std::vector<uint8_t> bytes = Bytes(DictFile(f));
    // A limit at or beyond the file's size changes nothing. With truncateTo 10 and two extra bytes
    // the file has 12 bytes.
    if (knob.truncateTo >= 0 && size_t(knob.truncateTo) < bytes.size())
      bytes.resize(knob.truncateTo);
    bytes.insert(bytes.end(), knob.extra.begin(), knob.extra.end());
    // WriteBytes stands before ok, so the remaining files are still written after one has failed.
    ok = WriteBytes(path, bytes) && ok;
  }
  return ok;
}

DictionaryDir::DictionaryDir(const SyntheticDictionary& dict) {
  path = MakeUniqueDir(TestTag());
  if (path.empty()) return;
  // The old value is copied into a string before SetEnv, because changing the environment can
  // invalidate the pointer from getenv.
  if (const char* old = std::getenv("MOJIRD_DATA_DIR")) {
    hadPrevious_ = true;
    previous_ = old;
  }
  SetEnv("MOJIRD_DATA_DIR", path.c_str());
  ok = dict.Write(path);
}

DictionaryDir::~DictionaryDir() {
  if (hadPrevious_) {
    SetEnv("MOJIRD_DATA_DIR", previous_.c_str());
  } else {
    UnsetEnv("MOJIRD_DATA_DIR");
  }
  if (path.empty()) return;
  // Files that were never written make remove fail, which is ignored here. A file under any other
  // name would keep the directory from being removed.
  for (int f = 0; f < kDictFileCount; ++f) std::remove(Path(DictFile(f)).c_str());
  RemoveDir(path);
}

// With an empty path the files would land in the root directory. The result is only returned; ok
// keeps the value from construction.
bool DictionaryDir::Rewrite(const SyntheticDictionary& dict) const {
  return !path.empty() && dict.Write(path);
}

std::string DictionaryDir::Path(DictFile file) const { return path + "/" + DictFileName(file); }

LoadedLibrary::LoadedLibrary(int32_t mode) : mode(mode) {
  const JapaneseLibraryParams params = {0, mode};
  // The status is stored without a check, so a test can expect a failed load; the destructor calls
  // the release in that case too.
  status = LoadJapaneseLibrary(&params);
}

LoadedLibrary::~LoadedLibrary() {
  // The release follows the mode of the load, so any valid mode word frees all.
  const JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
  FreeJapaneseLibrary(&params);
}

std::vector<std::string> LiveBuffers() {
  const struct {
    const char* name;
    const void* buffer;
  } buffers[] = {{"ClassCodes", Library.ClassCodes},
                 {"ProjectedVector", Library.ProjectedVector},
                 {"EigenProjections", Library.EigenProjections},
                 {"ClassMeans", Library.ClassMeans},
                 {"ClassWeights", Library.ClassWeights},
                 {"ClassEigenvectors", Library.ClassEigenvectors},
                 {"CandidateBuffer", Library.CandidateBuffer},
                 {"ProjectionMatrix", Library.ProjectionMatrix},
                 {"SecondSetCodes", Library.SecondSetCodes},
                 {"SecondSetMeans", Library.SecondSetMeans},
                 {"UserMeans", Library.UserMeans}};
  std::vector<std::string> live;
  for (const auto& b : buffers) {
    if (b.buffer != nullptr) live.push_back(b.name);
  }
  return live;
}

}  // namespace mojird_test
