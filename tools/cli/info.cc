// mojird info: what a dictionary folder holds, and whether the library can use it.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "dictionary_files.h"
#include "module.h"

namespace mojird::cli {

int RunInfo(const std::vector<std::string>& args) {
  std::string dataOption;
  CLI::App app(
      "Checks a dictionary folder: which files it holds, whether they are sound and unchanged "
      "since "
      "training, which modes can use it.",
      "mojird info");
  SetUpCommand(app);
  AddDataOption(app, &dataOption);
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  const std::string dir = ResolveDataDir(dataOption);
  std::printf("Dictionary folder: %s\n", dir.c_str());
  bool base = true, second = true;

  std::vector<uint8_t> data[tools::kUserFile];
  for (int f = 0; f < tools::kUserFile; ++f) {
    const tools::DictFileSpec spec = tools::DictFileSpecOf(tools::DictFile(f));
    const std::string name = tools::DictFileName(tools::DictFile(f));
    const bool needed9only = f == tools::kSecondFile;
    std::string why;
    if (!tools::ReadFileBytes(dir + "/" + name, spec.bytes + 1, &data[f], &why)) {
      std::printf("  %-13s missing or unreadable: %s (%s)\n", name.c_str(), why.c_str(), spec.what);
      (needed9only ? second : base) = false;
      data[f].clear();
      continue;
    }
    size_t need = spec.bytes;
    if (f == tools::kCodeFile && data[f].size() < need) {
      // The codes of the second set are only needed in mode 9.
      if (data[f].size() >= kCodeFileBytesMode3) {
        std::printf("  %-13s %zu bytes: base codes only, no second-set codes (mode 3 only)\n",
                    name.c_str(), data[f].size());
        second = false;
        continue;
      }
      need = kCodeFileBytesMode3;
    }
    if (data[f].size() < need) {
      std::printf("  %-13s too short: %zu bytes, needs %zu (%s)\n", name.c_str(), data[f].size(),
                  need, spec.what);
      (needed9only ? second : base) = false;
      data[f].clear();
      continue;
    }
    std::printf("  %-13s %zu bytes, ok (%s)\n", name.c_str(), data[f].size(), spec.what);
  }

  if (!data[tools::kTreeFile].empty()) {
    uint16_t members[kClusterMemberEntries];
    int16_t starts[kClusterCount];
    const uint8_t* tree = data[tools::kTreeFile].data();
    for (int i = 0; i < kClusterMemberEntries; ++i)
      members[i] = tools::ReadLittleEndian<uint16_t>(tree + kClusterCentresBytes + 2 * size_t(i));
    for (int i = 0; i < kClusterCount; ++i)
      starts[i] = tools::ReadLittleEndian<int16_t>(tree + kClusterCentresBytes +
                                                   kClusterMembersBytes + 2 * size_t(i));
    if (const char* why = CheckClusterArrays(members, starts)) {
      std::printf("  jptree.dat is inconsistent: %s\n", why);
      base = false;
    } else {
      std::set<uint16_t> seen;
      for (int i = 0; i < kClusterMemberEntries; ++i)
        if (members[i] != kListEnd) seen.insert(members[i]);
      std::printf("  clusters: %d, covering %zu of %d base classes\n", kClusterCount, seen.size(),
                  kClassCount);
    }
  }
  if (!data[tools::kPrintFile].empty()) {
    const float scale =
        tools::ReadLittleEndian<float>(data[tools::kPrintFile].data() + kPrintFileBytes - 4);
    if (const char* why = CheckDiscriminantScale(scale)) {
      std::printf("  jpprint.dat is inconsistent: %s\n", why);
      base = false;
    }
  }
  if (!data[tools::kCodeFile].empty()) {
    std::set<uint16_t> codes;
    for (int c = 0; c < kClassCount; ++c)
      codes.insert(
          tools::ReadLittleEndian<uint16_t>(data[tools::kCodeFile].data() + size_t(c) * 2));
    std::printf("  base classes: %d, distinct codes: %zu\n", kClassCount, codes.size());
  }

  tools::UserClasses user;
  std::string error;
  const std::string userName = tools::DictFileName(tools::kUserFile);
  if (!tools::ReadUserClasses(dir, &user, &error)) {
    std::printf("  %-13s %s\n", userName.c_str(), error.c_str());
    base = second = false;
  } else if (user.codes.empty()) {
    std::printf("  %-13s no user classes (optional user dictionary)\n", userName.c_str());
  } else {
    std::printf("  %-13s %zu user classes, ok\n", userName.c_str(), user.codes.size());
  }

  // The manifest tells a file changed since training even when its size and
  // checks still pass: random bytes over a table load but answer nonsense.
  std::vector<tools::ManifestCheck> checks;
  std::string summary;
  if (!tools::VerifyManifest(dir, &checks, &summary, &error)) {
    std::printf("  %-13s none (%s): changed files cannot be told\n", tools::kManifestName,
                error.c_str());
  } else {
    bool same = true;
    for (const tools::ManifestCheck& c : checks) {
      if (c.state == tools::ManifestCheck::kMatches) continue;
      same = false;
      const char* what =
          c.state == tools::ManifestCheck::kChanged   ? "CHANGED since the manifest was written"
          : c.state == tools::ManifestCheck::kMissing ? "missing, though the manifest lists it"
                                                      : "not in the manifest";
      std::printf("  %-13s %s\n", c.file.c_str(), what);
      if (c.state != tools::ManifestCheck::kUnlisted) {
        if (c.file == tools::DictFileName(tools::kSecondFile))
          second = false;
        else
          base = second = false;
      }
    }
    std::printf("  %-13s %s; %s\n", tools::kManifestName,
                same ? "every file matches" : "files differ", summary.c_str());
  }
  second = second && base;
  std::printf("Mode 3 (base dictionary): %s\n", base ? "usable" : "NOT usable");
  std::printf("Mode 9 (with second class set): %s\n", second ? "usable" : "NOT usable");
  return FinishOutput(base ? kExitOk : kExitFailed);
}

}  // namespace mojird::cli
