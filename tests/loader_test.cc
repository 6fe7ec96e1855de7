// Dictionary loading: every array read into its place, the status of missing,
// short and long files, the optional user dictionary, the order in which the
// path service is asked, and the directory rule of the path layer.
#include "dict/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dict/data_path.h"
#include "dict/format.h"
#include "mojird.h"
#include "support/dict_files.h"

namespace {

using namespace mojird;
using mojird_test::DictFile;
using mojird_test::DictionaryDir;
using mojird_test::kAuxFile;
using mojird_test::kCodeFile;
using mojird_test::kDictFileCount;
using mojird_test::kPrintFile;
using mojird_test::kSecondFile;
using mojird_test::kTreeFile;
using mojird_test::kUserFile;
using mojird_test::LiveBuffers;
using mojird_test::SyntheticDictionary;

// Returns the loader's own status instead of asserting on it, because many tests expect a failure.
int Load(int32_t mode) {
  const JapaneseLibraryParams params = {0, mode};
  return LoadJapaneseLibrary(&params);
}

// Passes the base mode whatever mode was loaded. Tests that free for themselves meet a second call
// in TearDown, and some call it after a failed load, so freeing with nothing loaded has to work.
void Free() {
  const JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
  FreeJapaneseLibrary(&params);
}

// Compares raw bytes over the length of expected, so floats must match bit for bit. Elements of
// actual beyond that length are not looked at.
template <typename T>
void ExpectBytes(const T* actual, const std::vector<T>& expected, const char* what) {
  // A fatal failure returns from this helper alone, which keeps memcmp off a null pointer; the
  // calling test runs on to its next array.
  ASSERT_NE(actual, nullptr) << what;
  EXPECT_EQ(0, std::memcmp(actual, expected.data(), expected.size() * sizeof(T))) << what;
}

class LoaderTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too. Library and PathServiceForTesting are global, so a buffer or a
  // service left behind would leak into the next test.
  void TearDown() override {
    Free();
    PathServiceForTesting = nullptr;
  }
};

TEST_F(LoaderTest, EveryArrayLandsInItsPlace) {
  // Pseudo-random contents differ in every region, so an array read from the
  // wrong offset or into the wrong place cannot match.
  SyntheticDictionary dict;
  dict.FillPseudoRandom(11);
  // 321.5 has an exact float representation, so the test can compare it with plain equality after
  // the round trip through the file.
  dict.discriminantScale = 321.5f;
  dict.SetUserClasses(5, 3);
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  // Has to be an ASSERT: the lines below index into arrays that exist after a successful load.
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);

  ExpectBytes(Library.ClassCodes, dict.classCodes, "ClassCodes");
  ExpectBytes(Library.SecondSetCodes, dict.secondSetCodes, "SecondSetCodes");
  ExpectBytes(&Library.ClusterCentres[0][0], dict.clusterCentres, "ClusterCentres");
  ExpectBytes(Library.ClusterMembers, dict.clusterMembers, "ClusterMembers");
  ExpectBytes(Library.ClusterListStarts, dict.clusterListStarts, "ClusterListStarts");
  ExpectBytes(Library.ProjectionMatrix, dict.projectionMatrix, "ProjectionMatrix");
  ExpectBytes(Library.ClassMeans, dict.classMeans, "ClassMeans");
  ExpectBytes(Library.ClassEigenvectors, dict.classEigenvectors, "ClassEigenvectors");
  ExpectBytes(Library.ClassWeights, dict.classWeights, "ClassWeights");
  EXPECT_EQ(Library.DiscriminantScale, 321.5f);
  ExpectBytes(&Library.ClassAuxTables[0][0], dict.auxTables, "ClassAuxTables");
  ExpectBytes(Library.SecondSetMeans, dict.secondSetMeans, "SecondSetMeans");
  // The whole code table is compared, not just the five entries in use.
  ExpectBytes(Library.UserCodes, dict.userCodes, "UserCodes");
  ExpectBytes(Library.UserMeans, dict.userMeans, "UserMeans");
  EXPECT_EQ(Library.UserClassCount, 5);
}

TEST_F(LoaderTest, ModeThreeReadsOnlyTheBaseCodes) {
  SyntheticDictionary dict;
  dict.FillPseudoRandom(12);
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  ExpectBytes(Library.ClassCodes, dict.classCodes, "ClassCodes");
  ExpectBytes(Library.ClassMeans, dict.classMeans, "ClassMeans");
  // The second-set file is present in this folder, so the null pointers come from the mode and not
  // from a missing file.
  EXPECT_EQ(Library.SecondSetCodes, nullptr);
  EXPECT_EQ(Library.SecondSetMeans, nullptr);
}

// What is done to one file before the load: leave it out, cut it to a length, or append bytes.
enum Change { kOmit, kTruncate, kExtra };

struct FileCase {
  const char* name;
  int32_t mode;
  DictFile file;
  Change change;
  long bytes;  // length to truncate to, or number of bytes to append
  // 0 when the load succeeds, 16 when a file ends before the data the mode needs, 17 when a needed
  // file is missing.
  int expected;
};

// The cut lengths sit one byte before the end of a region. In the tree file the centres take 8000
// bytes and the members 6936, so 7999 and 8000 + 6935 each leave one region a byte short. Mode 3
// needs just the first 6536 bytes of the code file: 6536 passes there and fails in mode 9, which
// needs 13324. A missing user file is accepted, but one that is present and short is an error.
const FileCase kFileCases[] = {
    {"code missing", 9, kCodeFile, kOmit, 0, 17},
    {"tree missing", 9, kTreeFile, kOmit, 0, 17},
    {"print missing", 9, kPrintFile, kOmit, 0, 17},
    {"aux missing", 9, kAuxFile, kOmit, 0, 17},
    {"second missing, mode 9", 9, kSecondFile, kOmit, 0, 17},
    {"second missing, mode 3", 3, kSecondFile, kOmit, 0, 0},
    {"second empty, mode 3", 3, kSecondFile, kTruncate, 0, 0},
    {"user missing", 9, kUserFile, kOmit, 0, 0},
    {"code one byte short, mode 9", 9, kCodeFile, kTruncate, 13323, 16},
    {"code of exactly 6536 bytes, mode 3", 3, kCodeFile, kTruncate, 6536, 0},
    {"code of exactly 6536 bytes, mode 9", 9, kCodeFile, kTruncate, 6536, 16},
    {"code of 6535 bytes, mode 3", 3, kCodeFile, kTruncate, 6535, 16},
    {"code empty", 3, kCodeFile, kTruncate, 0, 16},
    {"tree one byte short", 9, kTreeFile, kTruncate, 15335, 16},
    {"tree short in the centres", 9, kTreeFile, kTruncate, 7999, 16},
    {"tree short in the members", 9, kTreeFile, kTruncate, 8000 + 6935, 16},
    {"print one byte short", 9, kPrintFile, kTruncate, 7327059, 16},
    {"print short in the matrix", 9, kPrintFile, kTruncate, 150527, 16},
    {"print short in the means", 9, kPrintFile, kTruncate, 777983, 16},
    {"print short in the eigenvectors", 9, kPrintFile, kTruncate, 7052543, 16},
    {"print short in the weights", 9, kPrintFile, kTruncate, 7327055, 16},
    {"aux one byte short", 9, kAuxFile, kTruncate, 39215, 16},
    {"aux short in the first table", 9, kAuxFile, kTruncate, 13071, 16},
    {"second one byte short", 9, kSecondFile, kTruncate, 651647, 16},
    {"user of 2047 bytes", 9, kUserFile, kTruncate, 2047, 16},
    {"user without its means", 9, kUserFile, kTruncate, 2048, 16},
    {"user means one byte short", 9, kUserFile, kTruncate, 2048 + 3 * 192 - 1, 16},
    {"code longer", 9, kCodeFile, kExtra, 1, 0},
    {"tree longer", 9, kTreeFile, kExtra, 1, 0},
    {"print longer", 9, kPrintFile, kExtra, 4096, 0},
    {"aux longer", 9, kAuxFile, kExtra, 1, 0},
    {"second longer", 9, kSecondFile, kExtra, 1, 0},
    {"user longer", 9, kUserFile, kExtra, 1, 0},
};

TEST_F(LoaderTest, StatusOfMissingShortAndLongFiles) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    SyntheticDictionary dict;
    // The user-file cases count on three classes: 2048 bytes of codes, then 3 x 192 = 576 bytes of
    // means, so a file of 2623 bytes is one short.
    dict.SetUserClasses(3);
    // A reference into dict, so the change must be made before DictionaryDir writes the files.
    mojird_test::FileKnobs& knob = dict.knobs[c.file];
    if (c.change == kOmit) knob.omit = true;
    if (c.change == kTruncate) knob.truncateTo = c.bytes;
    if (c.change == kExtra) knob.extra.assign(size_t(c.bytes), 0x5A);
    DictionaryDir dir(dict);
    ASSERT_TRUE(dir.ok);
    EXPECT_EQ(Load(c.mode), c.expected);
    if (c.expected == MOJIRD_STATUS_OK) {
      EXPECT_TRUE(IsLibraryLoaded());
    } else {
      // Holds wherever the failure comes: the user file is read last, so its short cases must
      // release all the arrays read before it.
      EXPECT_EQ(LiveBuffers(), std::vector<std::string>{});  // Unloaded
    }
    Free();
  }
}

TEST_F(LoaderTest, FileSizesOfTheFormats) {
  // The fixture and the loader agree with the published sizes.
  const size_t expected[kDictFileCount] = {13324, 15336, 7327060, 39216, 651648, 2048};
  SyntheticDictionary dict;
  // With no classes the user file is its code table alone: 1024 codes of two bytes, 2048 in all.
  dict.SetUserClasses(0);
  for (int f = 0; f < kDictFileCount; ++f)
    EXPECT_EQ(dict.Bytes(DictFile(f)).size(), expected[f])
        << mojird_test::DictFileName(DictFile(f));
}

// A jpuser.dat of 1024 codes and the given number of mean values behind them.
struct UserCase {
  const char* name;
  std::vector<uint16_t> codes;  // the first entries; the rest of the 1024 are filled with fill
  uint16_t fill;
  // May be odd. The test writes whole int16 values and appends the last byte separately.
  size_t meanBytes;
  int expectedStatus;
  // -1 marks a load that fails; the test leaves the case before comparing it.
  int expectedCount;
};

// A class needs 192 bytes of means, so a table without 0xFFFF needs 1024 x 192 = 196608. A 0xFFFF
// at index 2 gives two classes, and the code behind it does not count.
std::vector<UserCase> UserCases() {
  return {
      {"first code ends the list, garbage behind", {0xFFFF, 0x3042, 0x3044}, 0x3046, 5000, 0, 0},
      {"first code ends the list, no means", {0xFFFF}, 0x3046, 0, 0, 0},
      {"list ends at the first 0xFFFF", {0x3042, 0x3044, 0xFFFF, 0x3046}, 0x3048, 2 * 192, 0, 2},
      {"no 0xFFFF: 1024 classes", {}, 0x3042, 196608, 0, 1024},
      {"no 0xFFFF: means one byte short", {}, 0x3042, 196607, 16, -1},
      {"means longer than needed", {0x3042, 0xFFFF}, 0xFFFF, 192 + 7, 0, 1},
  };
}

TEST_F(LoaderTest, UserDictionary) {
  for (const UserCase& c : UserCases()) {
    SCOPED_TRACE(c.name);
    SyntheticDictionary dict;
    dict.userCodes.assign(kUserCodeCount, c.fill);
    std::copy(c.codes.begin(), c.codes.end(), dict.userCodes.begin());
    // Whole int16 values, then an odd byte where the length calls for it.
    dict.userMeans.resize(c.meanBytes / 2);
    // Runs -300, -293 and so on, and wraps round the int16 range from i = 4724, so means taken
    // from the wrong offset do not match.
    for (size_t i = 0; i < dict.userMeans.size(); ++i) dict.userMeans[i] = int16_t(i * 7 - 300);
    // For 196607 bytes the division gives 98303 values, or 196606 bytes, and this adds the last
    // one.
    if (c.meanBytes % 2 != 0) dict.knobs[kUserFile].extra = {0x11};
    DictionaryDir dir(dict);
    ASSERT_TRUE(dir.ok);
    // A stale count that no case expects: a load that finds no classes must store 0, not leave the
    // field alone.
    Library.UserClassCount = 77;
    ASSERT_EQ(Load(MOJIRD_MODE_BASE), c.expectedStatus);
    if (c.expectedStatus != MOJIRD_STATUS_OK) {
      EXPECT_EQ(LiveBuffers(), std::vector<std::string>{});
      // No Free is needed here, as the check above has shown that the failed load kept no buffer.
      continue;
    }
    EXPECT_EQ(Library.UserClassCount, c.expectedCount);
    if (c.expectedCount == 0) {
      // Holds even with 5000 bytes behind the codes: without classes no means are kept.
      EXPECT_EQ(Library.UserMeans, nullptr);
    } else {
      ASSERT_NE(Library.UserMeans, nullptr);
      // Compares the means of the counted classes alone. In the case of 192 + 7 bytes the last
      // seven are ignored.
      EXPECT_EQ(0, std::memcmp(Library.UserMeans, dict.userMeans.data(),
                               size_t(c.expectedCount) * kUserMeanBytes));
    }
    Free();
  }
}

TEST_F(LoaderTest, MissingUserDictionaryMeansNoUserClasses) {
  SyntheticDictionary dict;
  dict.SetUserClasses(4);
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  // This load sets the count to 4, so the 0 expected later cannot be just the value the program
  // started with.
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  ASSERT_EQ(Library.UserClassCount, 4);
  Free();
  dict.userCodes.clear();  // no jpuser.dat
  ASSERT_TRUE(dir.Rewrite(dict));
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  EXPECT_EQ(Library.UserClassCount, 0);
  EXPECT_EQ(Library.UserMeans, nullptr);
}

// A path service that records what it was asked and maps names into one folder,
// handing out the same buffer every time as the host's may.
struct ServiceLog {
  // Without a trailing slash; the code that uses it adds one.
  std::string folder;
  DictFile refused = kDictFileCount;  // the file it gives no path for
  // In call order with repeats kept, so a file asked for twice shows.
  std::vector<DictFile> asked;
  std::vector<int> openAtCall;  // dictionary files open when each call came
  // Backs the pointer handed out and is overwritten by the next call, so the loader must be done
  // with one path before it asks for another.
  std::u16string path;
};
// Global because the path service is a plain function pointer and has no argument to carry state.
ServiceLog serviceLog;

// Dictionary files of the log's folder that this process holds open (Linux only).
int OpenDictionaryFiles() {
#if defined(__linux__)
  // Counts the links in /proc/self/fd that point into the folder. The descriptor opendir itself
  // holds points into /proc and so is not counted.
  int open = 0;
  DIR* fds = opendir("/proc/self/fd");
  // -1 and not 0, so that a failed look at the descriptors fails the test's comparison with 0.
  if (fds == nullptr) return -1;
  // The slash keeps a folder whose name merely begins with this one from matching.
  const std::string prefix = serviceLog.folder + "/";
  while (const dirent* e = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // Entries that are no links give -1 and are skipped.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)).compare(0, prefix.size(), prefix) == 0) ++open;
  }
  closedir(fds);
  return open;
#else
  // On other systems the checks for open files pass without testing anything.
  return 0;
#endif
}

// Logs the request before it may refuse it, so a refused file still appears in asked.
const char16_t* RecordingService(const char16_t* name) {
  const DictFile file = mojird_test::DictFileOf(name);
  serviceLog.asked.push_back(file);
  serviceLog.openAtCall.push_back(OpenDictionaryFiles());
  if (file == serviceLog.refused) return nullptr;
  serviceLog.path.clear();
  // Widens byte by byte, which is right for an ASCII folder name.
  for (char ch : serviceLog.folder + "/") serviceLog.path += char16_t(ch);
  serviceLog.path += name;
  return serviceLog.path.c_str();
}

struct OrderCase {
  const char* name;
  int32_t mode;
  DictFile omitted;  // kDictFileCount: none
  DictFile short_;   // truncated by one byte; kDictFileCount: none
  DictFile refused;  // the service gives no path; kDictFileCount: none
  int expected;
  // Ends with the file that makes the load fail, since nothing after it may be asked for.
  std::vector<DictFile> asked;
};

// The user file comes last, and a null path for it is no error. For print a null path gives 17,
// the same status as a missing file.
std::vector<OrderCase> OrderCases() {
  const DictFile none = kDictFileCount;
  return {
      {"mode 3", 3, none, none, none, 0, {kCodeFile, kTreeFile, kPrintFile, kAuxFile, kUserFile}},
      {"mode 3 without second",
       3,
       kSecondFile,
       none,
       none,
       0,
       {kCodeFile, kTreeFile, kPrintFile, kAuxFile, kUserFile}},
      {"mode 9",
       9,
       none,
       none,
       none,
       0,
       {kCodeFile, kTreeFile, kPrintFile, kAuxFile, kSecondFile, kUserFile}},
      {"code short", 9, none, kCodeFile, none, 16, {kCodeFile}},
      {"tree missing", 9, kTreeFile, none, none, 17, {kCodeFile, kTreeFile}},
      {"no path for print", 9, none, none, kPrintFile, 17, {kCodeFile, kTreeFile, kPrintFile}},
      {"print short", 9, none, kPrintFile, none, 16, {kCodeFile, kTreeFile, kPrintFile}},
      {"aux missing", 9, kAuxFile, none, none, 17, {kCodeFile, kTreeFile, kPrintFile, kAuxFile}},
      {"second short",
       9,
       none,
       kSecondFile,
       none,
       16,
       {kCodeFile, kTreeFile, kPrintFile, kAuxFile, kSecondFile}},
      {"no path for user",
       9,
       none,
       none,
       kUserFile,
       0,
       {kCodeFile, kTreeFile, kPrintFile, kAuxFile, kSecondFile, kUserFile}},
  };
}

TEST_F(LoaderTest, PathServiceAskedOncePerFileInOrder) {
  for (const OrderCase& c : OrderCases()) {
    SCOPED_TRACE(c.name);
    SyntheticDictionary dict;
    dict.SetUserClasses(2);
    if (c.omitted != kDictFileCount) dict.knobs[c.omitted].omit = true;
    if (c.short_ != kDictFileCount)
      dict.knobs[c.short_].truncateTo = long(dict.Bytes(c.short_).size()) - 1;
    DictionaryDir dir(dict);
    ASSERT_TRUE(dir.ok);
    // A fresh log for each case, or the requests of the case before would still be in asked.
    serviceLog = ServiceLog();
    serviceLog.folder = dir.path;
    serviceLog.refused = c.refused;
    PathServiceForTesting = RecordingService;
    EXPECT_EQ(Load(c.mode), c.expected);
    EXPECT_EQ(serviceLog.asked, c.asked);
    // Each file is closed before the next is asked for, and none stays open.
    EXPECT_EQ(serviceLog.openAtCall, std::vector<int>(c.asked.size(), 0));
    EXPECT_EQ(OpenDictionaryFiles(), 0);
    if (c.refused == kUserFile) {
      EXPECT_EQ(Library.UserClassCount, 0);
    }
    Free();
  }
}

#if !defined(_WIN32)
// The default path layer: MOJIRD_DATA_DIR, with or without a trailing slash,
// else the current directory.
TEST_F(LoaderTest, DataDirectoryRule) {
  SyntheticDictionary dict;
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  // Nothing in this test has named a folder yet: DictionaryDir alone makes its files findable.
  EXPECT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  Free();
  setenv("MOJIRD_DATA_DIR", (dir.path + "/").c_str(), 1);
  EXPECT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  Free();

  char cwd[4096];
  // The working directory belongs to the whole process, so it is kept here and restored at the
  // end.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string empty = dir.path + "/empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  unsetenv("MOJIRD_DATA_DIR");
  ASSERT_EQ(chdir(empty.c_str()), 0);
  // The files lie one level up, so this failure shows that the current directory is searched and
  // that no earlier setting lingers.
  EXPECT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_CANNOT_OPEN);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  Free();
  setenv("MOJIRD_DATA_DIR", "", 1);
  EXPECT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  // Restores the directory for the tests that follow.
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(empty.c_str());
}

// A path from the service outside ASCII, with a character beyond the BMP,
// reaches the file system as UTF-8.
TEST_F(LoaderTest, PathServiceResultOutsideAscii) {
  SyntheticDictionary dict;
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  // The last four bytes encode U+2000B, which is the pair D840 DC0B in UTF-16. Converting the
  // halves one by one would give two three-byte sequences and miss this folder.
  const std::string sub = dir.path + "/\xE8\xBE\x9E\xE6\x9B\xB8\xF0\xA0\x80\x8B";  // 辞書𠀋
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_TRUE(dict.Write(sub));

  serviceLog = ServiceLog();
  // Static because a lambda used as a function pointer can capture nothing, and the returned
  // pointer must outlive the call.
  static std::u16string path;
  PathServiceForTesting = [](const char16_t* name) -> const char16_t* {
    path.clear();
    for (char ch : serviceLog.folder) path += char16_t(ch);
    path += u"/\u8F9E\u66F8\U0002000B/";
    path += name;
    return path.c_str();
  };
  // May follow the installation of the service, which reads the folder when it is called.
  serviceLog.folder = dir.path;
  // This mode reads all six files, so each of their names passes through the conversion.
  EXPECT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);

  // rmdir removes empty folders only, so the files have to go first.
  for (int f = 0; f < kDictFileCount; ++f)
    std::remove((sub + "/" + mojird_test::DictFileName(DictFile(f))).c_str());
  rmdir(sub.c_str());
}
#endif

}  // namespace
