// The dictionary files for the tools: the contents of the six files in memory
// and their writer (the trainer), the user dictionary read and rewritten under
// a lock (mojird user), and the manifest of SHA-256 sums that says which file
// changed since it was written (mojird info). Numbers are little-endian
// whatever the host; names and sizes come from dictionary_layout.h.
#ifndef MOJIRD_TOOLS_COMMON_DICTIONARY_FILES_H
#define MOJIRD_TOOLS_COMMON_DICTIONARY_FILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary_layout.h"

namespace mojird::tools {

struct Dictionary {
  std::vector<uint16_t> classCodes;      // kClassCount, jpcode.uni
  std::vector<uint16_t> secondCodes;     // kSecondClassCount, jpcode.uni
  std::vector<int16_t> clusterCentres;   // kClusterCount x kClusterDims, jptree.dat
  std::vector<uint16_t> clusterMembers;  // kClusterMemberEntries, jptree.dat
  std::vector<int16_t> clusterStarts;    // kClusterCount, jptree.dat
  std::vector<float> projection;         // kProjectedDimCount x kFeatureCount, jpprint.dat
  std::vector<int16_t> classMeans;       // kClassCount x kProjectedDimCount
  std::vector<int8_t> eigenvectors;      // kClassCount x kEigenvectorCount x kProjectedDimCount
  std::vector<float> weights;            // kClassCount x (kEigenvectorCount + 1)
  float discriminantScale = 1.0f;
  std::vector<int16_t> secondMeans;  // kSecondClassCount x kProjectedDimCount, jpprint2.dat
  std::vector<uint16_t> userCodes;   // user classes (at most kUserCodeCount); empty: no jpuser.dat
  std::vector<int16_t> userMeans;    // userCodes.size() x kProjectedDimCount
};

// Every array at its format size, zero-filled.
Dictionary EmptyDictionary();

// Null when every array has its format size and the cluster lists are sound;
// otherwise a short reason.
const char* CheckDictionary(const Dictionary& dictionary);

// What the manifest records of how the files were made.
struct ManifestSource {
  std::string options;        // the training options, as JSON text (an object)
  std::string classTableSha;  // SHA-256 of the class table the trainer read
};

// Writes jpcode.uni, jptree.dat, jpprint.dat, jpserht.dat (zeros), jpprint2.dat
// and, when there are user classes, jpuser.dat into dir (created if missing),
// then the manifest. Without user classes, a jpuser.dat left from before is
// renamed jpuser.dat.stale: it belongs to another projection.
bool WriteDictionary(const Dictionary& dictionary, const std::string& dir, std::string* error,
                     const ManifestSource& source = {});

// The user classes of jpuser.dat.
struct UserClasses {
  std::vector<uint16_t> codes;  // one per class
  std::vector<int16_t> means;   // kProjectedDimCount per class
};

// Reads dir's jpuser.dat; no file is no classes. An unreadable or damaged file
// gives false and one message naming the file and the reason.
bool ReadUserClasses(const std::string& dir, UserClasses* user, std::string* error);

// Holds the advisory lock on dir's jpuser.dat.lock while it lives: writers of
// jpuser.dat read, change and rename under it.
class UserFileLock {
 public:
  UserFileLock() = default;
  ~UserFileLock();
  UserFileLock(const UserFileLock&) = delete;
  UserFileLock& operator=(const UserFileLock&) = delete;
  // Waits for the lock. False, with a reason, when the lock file cannot be made.
  bool Acquire(const std::string& dir, std::string* error);

 private:
  int fd_ = -1;
};

// Rewrites dir's jpuser.dat (a temporary file beside it, flushed, renamed over
// it, with the mode the umask gives a new file) and its entry in the manifest.
// The caller holds the UserFileLock.
bool WriteUserClasses(const std::string& dir, const UserClasses& user, std::string* error);

// Reads a whole file of at most maxBytes. On failure the reason alone
// ("No such file or directory", "Is a directory", ...).
bool ReadFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out,
                   std::string* error);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::vector<uint8_t>& bytes);

constexpr char kManifestName[] = "manifest.json";

// The manifest's verdict on one file.
struct ManifestCheck {
  std::string file;
  enum State { kMatches, kChanged, kMissing, kUnlisted } state = kMatches;
};

// Compares each file of dir with the manifest. False when there is no readable
// manifest (the reason in *error); otherwise one entry per file it or the
// folder names, and *classTable / *options from it.
bool VerifyManifest(const std::string& dir, std::vector<ManifestCheck>* checks,
                    std::string* summary, std::string* error);

}  // namespace mojird::tools

#endif
