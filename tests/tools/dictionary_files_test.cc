// The tools' dictionary files: the manifest that names a changed file, the user
// file's mode and its one message for every way it cannot be used.
#include "dictionary_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace mojird::tools;

// Builds dictionary folders under /tmp and checks what the manifest check, the info command and
// the user-file reader report about them. Folder gives a test a fresh directory and deletes it
// with its contents at scope end. ValidDictionary supplies content for WriteDictionary, RunInfo
// runs the command line tool on the folder, and StateOf picks one file's state out of
// VerifyManifest's list. The manifest test changes a single folder step by step, so its later
// checks depend on the files earlier steps wrote.
struct Folder {
  Folder() {
    char name[] = "/tmp/mojird-dictfiles.XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~Folder() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

// A dictionary the writer's checks accept: every class alone in its cluster list.
Dictionary ValidDictionary() {
  Dictionary d = EmptyDictionary();
  size_t at = 0;
  // Class m goes to cluster m % kClusterCount, so each class is listed once. With n members in
  // cluster 0, its end mark sits at index n and cluster 1 starts at n + 1.
  for (int c = 0; c < mojird::kClusterCount; ++c) {
    d.clusterStarts[c] = int16_t(at);
    for (int member = c; member < mojird::kClassCount; member += mojird::kClusterCount)
      d.clusterMembers[at++] = uint16_t(member);
    d.clusterMembers[at++] = mojird::kListEnd;
  }
  return d;
}

std::string RunInfo(const std::string& dir, int* status) {
  // The output goes beside the folder, not into it, so the run adds no file to the data being
  // checked.
  const std::string out = dir + ".out";
  const int raw = std::system(
      (std::string(MOJIRD_CLI_PATH) + " info --data " + dir + " >" + out + " 2>&1").c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(out.c_str());
  return s.str();
}

ManifestCheck::State StateOf(const std::vector<ManifestCheck>& checks, const std::string& file) {
  for (const ManifestCheck& c : checks)
    if (c.file == file) return c.state;
  // A file without an entry yields kUnlisted, a state none of the expectations below accept.
  return ManifestCheck::kUnlisted;
}

TEST(DictionaryFiles, ManifestNamesTheFileThatChanged) {
  Folder dir;
  std::string error;
  ManifestSource source;
  source.options = R"({"config":"test","seed":3})";
  source.classTableSha = std::string(64, 'a');
  ASSERT_TRUE(WriteDictionary(ValidDictionary(), dir.path, &error, source)) << error;
  std::vector<ManifestCheck> checks;
  std::string summary;
  ASSERT_TRUE(VerifyManifest(dir.path, &checks, &summary, &error)) << error;
  EXPECT_EQ(checks.size(), 5u);
  for (const ManifestCheck& c : checks) EXPECT_EQ(c.state, ManifestCheck::kMatches) << c.file;
  EXPECT_NE(summary.find("\"seed\":3"), std::string::npos) << summary;
  int status = -1;
  std::string info = RunInfo(dir.path, &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("every file matches"), std::string::npos) << info;

  // Random bytes over the start of jpprint.dat: its size and checks still pass.
  {
    // Opening for both in and out keeps the existing contents, so just the first 64 bytes are
    // replaced. The enclosing block closes the stream, which puts the bytes on disk before the
    // next check reads them.
    std::fstream f(dir.path + "/jpprint.dat", std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < 64; ++i) f.put(char(i * 37 + 11));
  }
  // The return value tells whether the check could be made, not whether the files match: it is
  // true here with a changed file and below with a missing one.
  ASSERT_TRUE(VerifyManifest(dir.path, &checks, &summary, &error));
  EXPECT_EQ(StateOf(checks, "jpprint.dat"), ManifestCheck::kChanged);
  EXPECT_EQ(StateOf(checks, "jptree.dat"), ManifestCheck::kMatches);
  info = RunInfo(dir.path, &status);
  EXPECT_EQ(status, 1) << info;
  EXPECT_NE(info.find("jpprint.dat   CHANGED"), std::string::npos) << info;
  // Both searches rely on names padded to 14 columns. If that width changed, the search above
  // would fail, but this one would pass without testing anything.
  EXPECT_EQ(info.find("jptree.dat    CHANGED"), std::string::npos) << info;

  // The user dictionary's writer keeps the manifest's entry for it up to date.
  UserClasses user;
  user.codes = {0x3042};
  user.means.assign(mojird::kProjectedDimCount, 5);
  ASSERT_TRUE(WriteUserClasses(dir.path, user, &error)) << error;
  ASSERT_TRUE(VerifyManifest(dir.path, &checks, &summary, &error));
  EXPECT_EQ(StateOf(checks, "jpuser.dat"), ManifestCheck::kMatches);
  std::remove((dir.path + "/jptree.dat").c_str());
  ASSERT_TRUE(VerifyManifest(dir.path, &checks, &summary, &error));
  EXPECT_EQ(StateOf(checks, "jptree.dat"), ManifestCheck::kMissing);
}

TEST(DictionaryFiles, UserFileHasTheModeANewFileGets) {
  Folder dir;
  // The umask belongs to the whole process, so it is fixed for the write and then put back. A new
  // file's usual 0666 without the 022 bits gives the 0644 expected below; the 0600 of a mkstemp
  // file would fail.
  const mode_t old = umask(022);
  UserClasses user;
  user.codes = {0x3042, 0x3044};
  user.means.assign(2 * mojird::kProjectedDimCount, -1);
  std::string error;
  ASSERT_TRUE(WriteUserClasses(dir.path, user, &error)) << error;
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((dir.path + "/jpuser.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  UserClasses back;
  ASSERT_TRUE(ReadUserClasses(dir.path, &back, &error)) << error;
  EXPECT_EQ(back.codes, user.codes);
  EXPECT_EQ(back.means, user.means);
}

TEST(DictionaryFiles, UnusableUserFileGivesOneClearMessage) {
  const struct {
    const char* name;
    // In the last case B0 is the bytes 0x42 0x30, or 0x3042 as a little-endian 16-bit value, and
    // the zeros bring the file to 3002 bytes: enough for the codes, too few for the means.
    const char* make;  // shell commands run in the folder
    const char* reason;
  } cases[] = {
      {"a directory", "mkdir jpuser.dat", "Is a directory"},
      {"codes cut short", "head -c 100 /dev/zero > jpuser.dat", "shorter than its 1024 codes"},
      {"means cut short", "printf 'B0' > jpuser.dat; head -c 3000 /dev/zero >> jpuser.dat",
       "means are cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder dir;
    ASSERT_EQ(std::system(("cd " + dir.path + " && " + c.make).c_str()), 0);
    UserClasses user;
    std::string error;
    EXPECT_FALSE(ReadUserClasses(dir.path, &user, &error));
    EXPECT_NE(error.find(dir.path + "/jpuser.dat cannot be used ("), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find("the library will not load this folder"), std::string::npos) << error;
  }
}

}  // namespace
