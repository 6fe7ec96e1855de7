// Synthetic dictionary files of the exact real sizes, written to a private
// temporary directory that MOJIRD_DATA_DIR then names.
//
// Typical use:
//   mojird_test::SyntheticDictionary dict;          // valid defaults
//   dict.FillPseudoRandom(7);                       // optional: non-zero contents
//   dict.knobs[mojird_test::kPrintFile].truncateTo = mojird::kPrintFileBytes - 1;
//   mojird_test::DictionaryDir dir(dict);           // writes, sets MOJIRD_DATA_DIR
//   mojird_test::LoadedLibrary lib(MOJIRD_MODE_BASE);
//   EXPECT_EQ(lib.status, MOJIRD_STATUS_SHORT_FILE);
//
// Every array is a std::vector in file order; Bytes() lays them out exactly as
// the loader reads them (little-endian), so a test can change any element
// before writing.
#ifndef MOJIRD_TESTS_SUPPORT_DICT_FILES_H
#define MOJIRD_TESTS_SUPPORT_DICT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "dict/format.h"
#include "dictionary_layout.h"

namespace mojird_test {

// The six files, in the order the loader opens them: the tools' one table.
using mojird::tools::DictFile;
using mojird::tools::DictFileName;
constexpr DictFile kCodeFile = mojird::tools::kCodeFile;
constexpr DictFile kTreeFile = mojird::tools::kTreeFile;
constexpr DictFile kPrintFile = mojird::tools::kPrintFile;
constexpr DictFile kAuxFile = mojird::tools::kAuxFile;
constexpr DictFile kSecondFile = mojird::tools::kSecondFile;
constexpr DictFile kUserFile = mojird::tools::kUserFile;
constexpr DictFile kDictFileCount = mojird::tools::kDictFileCount;
// Index of a bare UTF-16 file name, or kDictFileCount when it is none of the six.
DictFile DictFileOf(const char16_t* name);

// How one file is written, beyond its contents.
struct FileKnobs {
  bool omit = false;           // write no file at all
  long truncateTo = -1;        // keep only the first N bytes; -1 keeps everything
  std::vector<uint8_t> extra;  // appended behind the contents (after truncation)
};

struct SyntheticDictionary {
  // jpcode.uni
  std::vector<uint16_t> classCodes;      // 3268, default 0x4E00 + c
  std::vector<uint16_t> secondSetCodes;  // 3394, default 0x6000 + c
  // jptree.dat
  std::vector<int16_t> clusterCentres;     // 200 x 20, default 0
  std::vector<uint16_t> clusterMembers;    // 3468: cluster c lists c, c + 200, ... then 0xFFFF
  std::vector<int16_t> clusterListStarts;  // 200, where each of those lists starts
  // jpprint.dat
  std::vector<float> projectionMatrix;    // 96 x 392, default 0
  std::vector<int16_t> classMeans;        // 3268 x 96, default 0
  std::vector<int8_t> classEigenvectors;  // 3268 x 20 x 96, default 0
  std::vector<float> classWeights;        // 3268 x 21, default 0
  float discriminantScale = 1.0f;
  // jpserht.dat
  std::vector<uint32_t> auxTables;  // 3 x 3268, default 0
  // jpprint2.dat
  std::vector<int16_t> secondSetMeans;  // 3394 x 96, default 0
  // jpuser.dat: written only when userCodes is not empty (default: no file).
  std::vector<uint16_t> userCodes;  // normally 1024 entries, 0xFFFF ends the classes
  std::vector<int16_t> userMeans;   // 96 per user class, behind the codes

  FileKnobs knobs[kDictFileCount];

  SyntheticDictionary();

  // Deterministic non-zero contents for every numeric array (means, centres,
  // matrix, eigenvectors, weights, aux tables, user means); codes and cluster
  // lists keep their valid defaults. Values stay small enough for real use:
  // means and centres in [-400, 400], matrix in [-0.1, 0.1), weights in [0, 2).
  void FillPseudoRandom(uint32_t seed);

  // n user classes with codes 0x3042 + u and pseudo-random means; the other
  // entries of the 1024 codes are 0xFFFF. n = 0 writes a file of codes only.
  void SetUserClasses(int n, uint32_t seed = 1);

  // The file's bytes before the knobs are applied.
  std::vector<uint8_t> Bytes(DictFile file) const;

  // Writes every file (knobs applied) into dir, which must exist; removes a
  // file that is omitted. False on an I/O error.
  bool Write(const std::string& dir) const;
};

// A fresh directory under /tmp (mkdtemp: unique per process and per test), its
// files written from a dictionary, and MOJIRD_DATA_DIR pointed at it for the
// object's lifetime. The directory and its files are removed on destruction and
// the previous MOJIRD_DATA_DIR is put back.
struct DictionaryDir {
  explicit DictionaryDir(const SyntheticDictionary& dict);
  ~DictionaryDir();
  DictionaryDir(const DictionaryDir&) = delete;
  DictionaryDir& operator=(const DictionaryDir&) = delete;

  // Rewrites the files (e.g. after changing knobs).
  bool Rewrite(const SyntheticDictionary& dict) const;
  std::string Path(DictFile file) const;

  std::string path;  // the directory
  bool ok = false;   // created and written
 private:
  bool hadPrevious_ = false;
  std::string previous_;
};

// Loads the library in a mode on construction and frees it on destruction (with
// mode word 3: the release follows the mode of the load).
struct LoadedLibrary {
  explicit LoadedLibrary(int32_t mode);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  int32_t mode;
  int32_t status;  // what LoadJapaneseLibrary returned
};

// Names of the library's heap buffer references that are not null, in release
// order; empty exactly when the library is Unloaded.
std::vector<std::string> LiveBuffers();

}  // namespace mojird_test

#endif
