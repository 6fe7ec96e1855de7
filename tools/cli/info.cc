// mojird info: what a dictionary folder holds, and whether the library can use it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "dict/format.h"
#include "dict/validate.h"
#include "options.h"

namespace mojird::cli {
namespace {

// Returns false when the file cannot be opened, leaving data as it was, or when the stream fails
// while reading. An empty file is a success with no bytes, so the size checks of the caller report
// it as too short, not as missing.
bool ReadAll(const std::string& path, std::vector<uint8_t>* data) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  data->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// Copies the bytes out with memcpy because offset need not be aligned for T; the value is taken in
// the byte order of the host. Nothing is checked here: offset plus sizeof(T) must lie within data.
template <typename T>
T At(const std::vector<uint8_t>& data, size_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  std::string dataOption;
  CLI::App app(
      "Checks a dictionary folder: which files it holds, whether they are sound, which modes can "
      "use it.",
      "mojird info");
  SetUpCommand(app);
  AddDataOption(app, &dataOption);
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  const std::string dir = ResolveDataDir(dataOption);
  std::printf("Dictionary folder: %s\n", dir.c_str());
  bool base = true, second = true;

  struct FileSpec {
    const char* name;
    size_t size;
    const char* what;
  };
  const FileSpec files[] = {
      {"jpcode.uni", kCodeFileBytesMode9, "class codes"},
      {"jptree.dat", kTreeFileBytes, "coarse clusters"},
      {"jpprint.dat", kPrintFileBytes, "projection and class statistics"},
      {"jpserht.dat", kAuxFileBytes, "auxiliary tables"},
      {"jpprint2.dat", kSecondFileBytes, "second class set (mode 9)"},
  };
  // Indexed in the order of files; the content checks further down rely on 0 being the codes, 1
  // the clusters and 2 the statistics.
  std::vector<uint8_t> data[5];
  for (int f = 0; f < 5; ++f) {
    const std::string path = dir + "/" + files[f].name;
    const bool needed9only = f == 4;
    if (!ReadAll(path, &data[f])) {
      std::printf("  %-13s missing or unreadable (%s)\n", files[f].name, files[f].what);
      (needed9only ? second : base) = false;
      continue;
    }
    size_t need = files[f].size;
    // The code file has two valid lengths. One that reaches only the mode 3 length rules out mode
    // 9 but keeps its bytes for the count of codes below; a still shorter one is reported against
    // the mode 3 length, the least that would do.
    if (f == 0 && data[f].size() < need) {
      // The codes of the second set are only needed in mode 9.
      if (data[f].size() >= kCodeFileBytesMode3) {
        std::printf("  %-13s %zu bytes: base codes only, no second-set codes (mode 3 only)\n",
                    files[f].name, data[f].size());
        second = false;
        continue;
      }
      need = kCodeFileBytesMode3;
    }
    // The sizes are minimums, so a longer file passes.
    if (data[f].size() < need) {
      std::printf("  %-13s too short: %zu bytes, needs %zu (%s)\n", files[f].name, data[f].size(),
                  need, files[f].what);
      (needed9only ? second : base) = false;
      // An empty vector tells the content checks below to skip this file, which keeps their fixed
      // offsets within the data.
      data[f].clear();
      continue;
    }
    std::printf("  %-13s %zu bytes, ok (%s)\n", files[f].name, data[f].size(), files[f].what);
  }

  if (!data[1].empty()) {
    uint16_t members[kClusterMemberEntries];
    int16_t starts[kClusterCount];
    // The file starts with the cluster centres, then the members, then the start of each list. The
    // size check above guarantees that both copies stay inside it.
    std::memcpy(members, data[1].data() + kClusterCentresBytes, sizeof members);
    std::memcpy(starts, data[1].data() + kClusterCentresBytes + kClusterMembersBytes,
                sizeof starts);
    if (const char* why = CheckClusterArrays(members, starts)) {
      std::printf("  jptree.dat is inconsistent: %s\n", why);
      base = false;
    } else {
      // A set, so that a class listed in several clusters counts once; kListEnd entries are not
      // classes.
      std::set<uint16_t> seen;
      for (int i = 0; i < kClusterMemberEntries; ++i)
        if (members[i] != kListEnd) seen.insert(members[i]);
      std::printf("  clusters: %d, covering %zu of %d base classes\n", kClusterCount, seen.size(),
                  kClassCount);
    }
  }
  if (!data[2].empty()) {
    // The scale is the last float of the expected length, not of the file, which may be longer.
    const float scale = At<float>(data[2], kPrintFileBytes - 4);
    if (const char* why = CheckDiscriminantScale(scale)) {
      std::printf("  jpprint.dat is inconsistent: %s\n", why);
      base = false;
    }
  }
  if (!data[0].empty()) {
    std::set<uint16_t> codes;
    for (int c = 0; c < kClassCount; ++c) codes.insert(At<uint16_t>(data[0], size_t(c) * 2));
    std::printf("  base classes: %d, distinct codes: %zu\n", kClassCount, codes.size());
  }

  std::vector<uint8_t> user;
  const std::string userPath = dir + "/jpuser.dat";
  // A folder without this file keeps both modes. One that is there but too short rules out both,
  // even if all the other files passed.
  if (!ReadAll(userPath, &user)) {
    std::printf("  %-13s none (optional user dictionary)\n", "jpuser.dat");
  } else if (user.size() < kUserCodesBytes) {
    std::printf(
        "  %-13s too short: %zu bytes, needs at least %zu: the library will refuse to load\n",
        "jpuser.dat", user.size(), kUserCodesBytes);
    base = second = false;
  } else {
    // The codes end at the first kListEnd or with the full table. Each class counted needs its own
    // mean after the table: 3 classes need kUserCodesBytes + 3 * kUserMeanBytes.
    int n = 0;
    while (n < kUserCodeCount && At<uint16_t>(user, size_t(n) * 2) != kListEnd) ++n;
    const size_t need = kUserCodesBytes + size_t(n) * kUserMeanBytes;
    if (user.size() < need) {
      std::printf(
          "  %-13s %d user classes but only %zu of %zu bytes: the library will refuse to load\n",
          "jpuser.dat", n, user.size(), need);
      base = second = false;
    } else {
      std::printf("  %-13s %d user classes, ok\n", "jpuser.dat", n);
    }
  }
  // Mode 9 works on top of the base files, so a fault in those rules it out too.
  second = second && base;
  std::printf("Mode 3 (base dictionary): %s\n", base ? "usable" : "NOT usable");
  std::printf("Mode 9 (with second class set): %s\n", second ? "usable" : "NOT usable");
  // The exit status follows mode 3 alone: a folder that lacks only the second set still succeeds.
  return base ? kExitOk : kExitFailed;
}

}  // namespace mojird::cli
