// Reading, writing and checking the dictionary files.
#include "dictionary_files.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "module.h"

namespace mojird::tools {
namespace {

// The current umask, without changing it for good.
mode_t CurrentUmask() {
  // POSIX umask() hands back the old mask only while installing a new one, so the mask is read by
  // setting 0 and put back at once. Without the second call, files created later in the process
  // would have no permission bits masked off.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// A temporary file beside path, flushed to disk, then renamed over path: a
// failure at any point leaves the previous file intact. The file gets the mode
// a newly created file has (0644 under the usual umask), not mkstemp's 0600.
bool WriteAtomically(const std::string& path, const std::vector<uint8_t>& data,
                     std::string* error) {
  std::vector<char> name(path.begin(), path.end());
  const char suffix[] = ".XXXXXX";
  // sizeof suffix counts the terminating NUL, so 8 bytes are appended and name is a proper C
  // string. mkstemp overwrites the six X's in place, which makes name.data() the real temporary
  // name for the rename and unlink below.
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  size_t written = 0;
  int why = 0;
  // write may take fewer bytes than offered, so the loop goes on from the offset reached. A return
  // of 0 sets no errno and is reported as EIO. Empty data skips the loop and gives an empty file.
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = n < 0 ? errno : EIO;
      break;
    }
    written += size_t(n);
  }
  // From here why keeps the first failure, and the later steps are skipped once it is set.
  if (why == 0 && fchmod(fd, 0666 & ~CurrentUmask()) != 0) why = errno;
  // The data must be on disk before the rename; otherwise a crash could leave the final name
  // pointing at a file whose contents never arrived.
  if (why == 0 && fsync(fd) != 0) why = errno;
  // close runs even after a failure so that the descriptor is not leaked, but its own error counts
  // only when nothing failed before it.
  if (close(fd) != 0 && why == 0) why = errno;
  if (why == 0 && std::rename(name.data(), path.c_str()) != 0) why = errno;
  if (why != 0) {
    unlink(name.data());
    *error = "cannot write " + path + ": " + std::strerror(why);
    return false;
  }
  return true;
}

// The layout is a fixed table of kUserCodeCount codes, then the means. Unused slots hold kListEnd,
// where ReadUserClasses stops counting: with two classes, slots 0 and 1 hold codes and slot 2 ends
// the list. A full table has no terminator. The caller keeps the number of codes within
// kUserCodeCount, as a code beyond it would be dropped while its mean was still written.
std::vector<uint8_t> EncodeUser(const UserClasses& user) {
  std::vector<uint8_t> out;
  out.reserve(kUserCodesBytes + user.means.size() * 2);
  for (size_t i = 0; i < size_t(kUserCodeCount); ++i)
    AppendLittleEndian<uint16_t>(&out, i < user.codes.size() ? user.codes[i] : kListEnd);
  AppendLittleEndian(&out, user.means);
  return out;
}

nlohmann::json FileEntry(const std::vector<uint8_t>& bytes) {
  return {{"bytes", bytes.size()}, {"sha256", Sha256Hex(bytes)}};
}

std::string ManifestPath(const std::string& dir) { return dir + "/" + kManifestName; }

bool ReadManifest(const std::string& dir, nlohmann::json* manifest, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(ManifestPath(dir), 1 << 20, &bytes, error)) return false;
  *manifest = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  // The order of the tests matters: operator[] with a key throws on an array or a number, so
  // is_object comes first. A missing "files" is inserted as null and then fails the last test, so
  // callers can rely on "files" being an object after true.
  if (manifest->is_discarded() || !manifest->is_object() || !(*manifest)["files"].is_object()) {
    *error = "not a manifest";
    return false;
  }
  return true;
}

bool SaveManifest(const std::string& dir, const nlohmann::json& manifest, std::string* error) {
  const std::string text = manifest.dump(2) + "\n";
  return WriteAtomically(ManifestPath(dir), std::vector<uint8_t>(text.begin(), text.end()), error);
}

}  // namespace

bool ReadFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out,
                   std::string* error) {
  out->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  // Opening a directory read-only succeeds, so a directory has to be caught here, before the first
  // read.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
    close(fd);
    return false;
  }
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    // Tested before the append, so out never grows past maxBytes; a file of exactly maxBytes still
    // passes. After a failure out may hold the part read so far.
    if (out->size() + size_t(n) > maxBytes) {
      *error = "larger than " + std::to_string(maxBytes) + " bytes";
      close(fd);
      return false;
    }
    out->insert(out->end(), chunk, chunk + n);
  }
  close(fd);
  return true;
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first: the byte 0x3f becomes "3f", and the whole digest 64 characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Dictionary EmptyDictionary() {
  Dictionary d;
  d.classCodes.assign(kClassCount, 0);
  d.secondCodes.assign(kSecondClassCount, 0);
  d.clusterCentres.assign(kClusterCount * kClusterDims, 0);
  d.clusterMembers.assign(kClusterMemberEntries, 0);
  d.clusterStarts.assign(kClusterCount, 0);
  // The cast on the first factor makes the whole product a size_t computation, whatever the type
  // of the constants.
  d.projection.assign(size_t(kProjectedDimCount) * kFeatureCount, 0.0f);
  d.classMeans.assign(size_t(kClassCount) * kProjectedDimCount, 0);
  d.eigenvectors.assign(size_t(kClassCount) * kEigenvectorCount * kProjectedDimCount, 0);
  d.weights.assign(size_t(kClassCount) * (kEigenvectorCount + 1), 0.0f);
  d.secondMeans.assign(size_t(kSecondClassCount) * kProjectedDimCount, 0);
  return d;
}

const char* CheckDictionary(const Dictionary& d) {
  if (d.classCodes.size() != size_t(kClassCount) ||
      d.secondCodes.size() != size_t(kSecondClassCount))
    return "the code tables have the wrong length";
  if (d.clusterCentres.size() != size_t(kClusterCount) * kClusterDims ||
      d.clusterMembers.size() != size_t(kClusterMemberEntries) ||
      d.clusterStarts.size() != size_t(kClusterCount))
    return "the cluster arrays have the wrong length";
  if (d.projection.size() != size_t(kProjectedDimCount) * kFeatureCount ||
      d.classMeans.size() != size_t(kClassCount) * kProjectedDimCount ||
      d.eigenvectors.size() != size_t(kClassCount) * kEigenvectorCount * kProjectedDimCount ||
      d.weights.size() != size_t(kClassCount) * (kEigenvectorCount + 1))
    return "the base statistics have the wrong length";
  if (d.secondMeans.size() != size_t(kSecondClassCount) * kProjectedDimCount)
    return "the second-set means have the wrong length";
  // No user classes is a valid state: both arrays are empty and 0 equals 0.
  if (d.userCodes.size() > size_t(kUserCodeCount) ||
      d.userMeans.size() != d.userCodes.size() * kProjectedDimCount)
    return "the user classes are inconsistent";
  // ReadUserClasses stops at the first kListEnd, so such a code would hide itself and every class
  // after it.
  for (uint16_t code : d.userCodes)
    if (code == kListEnd) return "a user code is the list terminator";
  // CheckClusterArrays gets bare pointers without lengths, so the size tests above must come
  // first.
  if (const char* why = CheckClusterArrays(d.clusterMembers.data(), d.clusterStarts.data()))
    return why;
  if (const char* why = CheckDiscriminantScale(d.discriminantScale)) return why;
  return nullptr;
}

// Everything is checked and encoded in memory before the first file is touched. The manifest is
// saved last, so an interrupted run leaves the old sums in place and VerifyManifest can report the
// files that differ from them.
bool WriteDictionary(const Dictionary& d, const std::string& dirName, std::string* error,
                     const ManifestSource& source) {
  if (const char* why = CheckDictionary(d)) {
    *error = std::string("dictionary not written: ") + why;
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dirName, ec);
  // create_directories also returns false when the folder already exists, so the error code is
  // tested and not the result.
  if (ec) {
    *error = "cannot create " + dirName + ": " + ec.message();
    return false;
  }
  std::vector<uint8_t> files[kDictFileCount];
  // The order of the appends is the byte layout of each file; swapping two of them keeps the size,
  // and the size check below would not notice.
  AppendLittleEndian(&files[kCodeFile], d.classCodes);
  AppendLittleEndian(&files[kCodeFile], d.secondCodes);
  AppendLittleEndian(&files[kTreeFile], d.clusterCentres);
  AppendLittleEndian(&files[kTreeFile], d.clusterMembers);
  AppendLittleEndian(&files[kTreeFile], d.clusterStarts);
  AppendLittleEndian(&files[kPrintFile], d.projection);
  AppendLittleEndian(&files[kPrintFile], d.classMeans);
  AppendLittleEndian(&files[kPrintFile], d.eigenvectors);
  AppendLittleEndian(&files[kPrintFile], d.weights);
  AppendLittleEndian(&files[kPrintFile], d.discriminantScale);
  files[kAuxFile].assign(kAuxFileBytes, 0);  // read and kept by the library, used by nothing
  AppendLittleEndian(&files[kSecondFile], d.secondMeans);
  // kUserFile is the last entry of the enum, so this covers the files of fixed size. The user file
  // is left out because its length depends on the number of classes.
  for (int f = 0; f < kUserFile; ++f)
    if (files[f].size() != DictFileSpecOf(DictFile(f)).bytes) {
      *error = "internal error: " + DictFileName(DictFile(f)) + " does not have its format size";
      return false;
    }

  nlohmann::json manifest = {{"format", 1}, {"files", nlohmann::json::object()}};
  manifest["training"] = source.options.empty()
                             ? nlohmann::json::object()
                             : nlohmann::json::parse(source.options, nullptr, false);
  manifest["classTable"] = {{"sha256", source.classTableSha}};
  // Each file is replaced atomically, but not the set: if the third write fails, the first two are
  // already new and the manifest is not saved.
  for (int f = 0; f < kUserFile; ++f) {
    const std::string name = DictFileName(DictFile(f));
    if (!WriteAtomically(dirName + "/" + name, files[f], error)) return false;
    manifest["files"][name] = FileEntry(files[f]);
  }

  const std::string userPath = dirName + "/" + DictFileName(kUserFile);
  // The manifest is built afresh, so without user classes it has no entry for this file. The
  // rename replaces a .stale file left by an earlier run.
  if (d.userCodes.empty()) {
    // User means live in the projected space of the dictionary they were made
    // for; kept aside rather than matched against a new projection.
    if (std::filesystem::exists(userPath, ec))
      std::filesystem::rename(userPath, userPath + ".stale", ec);
  } else {
    const std::vector<uint8_t> user = EncodeUser({d.userCodes, d.userMeans});
    if (!WriteAtomically(userPath, user, error)) return false;
    manifest["files"][DictFileName(kUserFile)] = FileEntry(user);
  }
  return SaveManifest(dirName, manifest, error);
}

bool ReadUserClasses(const std::string& dir, UserClasses* user, std::string* error) {
  const std::string path = dir + "/" + DictFileName(kUserFile);
  *user = UserClasses{};
  std::vector<uint8_t> data;
  std::string why;
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;  // no file yet: no classes
  // The size of a file with every slot used. The extra 1 << 20 bytes allowed below let a file with
  // trailing bytes still be read.
  const size_t most = kUserCodesBytes + size_t(kUserCodeCount) * kUserMeanBytes;
  bool ok = ReadFileBytes(path, most + (1 << 20), &data, &why);
  size_t n = 0;
  if (ok) {
    // The size test guards each read in a short file: looking at slot 3 needs 8 bytes. The count
    // also stops at the end of the table, since a full one has no terminator.
    while (n < size_t(kUserCodeCount) && data.size() >= (n + 1) * 2 &&
           ReadLittleEndian<uint16_t>(&data[n * 2]) != kListEnd)
      ++n;
    // Both lengths are judged only after counting, because the second depends on n. Bytes beyond
    // the last mean are accepted and ignored.
    if (data.size() < kUserCodesBytes) {
      ok = false;
      why = "shorter than its 1024 codes";
    } else if (data.size() < kUserCodesBytes + n * kUserMeanBytes) {
      ok = false;
      why = "its " + std::to_string(n) + " classes' means are cut short";
    }
  }
  if (!ok) {
    // The library would refuse the whole folder: the same words for both causes.
    *error = path + " cannot be used (" + why +
             "): the library will not load this folder until it is "
             "readable and whole again (remove it to drop the user classes)";
    return false;
  }
  // user is filled only once the file has passed, so a failure leaves it empty. Means start after
  // the whole code table, not after the n codes in use.
  for (size_t i = 0; i < n; ++i) user->codes.push_back(ReadLittleEndian<uint16_t>(&data[i * 2]));
  user->means.resize(n * kProjectedDimCount);
  for (size_t i = 0; i < user->means.size(); ++i)
    user->means[i] = ReadLittleEndian<int16_t>(&data[kUserCodesBytes + i * 2]);
  return true;
}

// The lock file itself stays in the folder. Deleting it would let a later process create and lock
// a new file while another still held the old one.
UserFileLock::~UserFileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

// The lock sits on a separate file because WriteAtomically replaces jpuser.dat by renaming: a lock
// on the data file would stay with the replaced one and not hold off the next writer. Call it once
// per object, since a second call would overwrite fd_. After a failed flock the destructor still
// closes the descriptor.
bool UserFileLock::Acquire(const std::string& dir, std::string* error) {
  const std::string path = dir + "/" + DictFileName(kUserFile) + ".lock";
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return false;
  }
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    *error = "cannot lock " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The classes are written before the manifest, so false from the last step means they are in place
// but their recorded sum is old. A manifest that cannot be read or parsed is left alone and the
// call still succeeds.
bool WriteUserClasses(const std::string& dir, const UserClasses& user, std::string* error) {
  const std::vector<uint8_t> bytes = EncodeUser(user);
  if (!WriteAtomically(dir + "/" + DictFileName(kUserFile), bytes, error)) return false;
  nlohmann::json manifest;
  std::string why;
  if (!ReadManifest(dir, &manifest, &why)) return true;  // a folder without a manifest keeps none
  manifest["files"][DictFileName(kUserFile)] = FileEntry(bytes);
  return SaveManifest(dir, manifest, error);
}

// True means the comparison could be made, not that the files match; the verdicts are in checks.
bool VerifyManifest(const std::string& dir, std::vector<ManifestCheck>* checks,
                    std::string* summary, std::string* error) {
  checks->clear();
  nlohmann::json manifest;
  if (!ReadManifest(dir, &manifest, error)) return false;
  const nlohmann::json& files = manifest["files"];
  for (int f = 0; f < kDictFileCount; ++f) {
    const std::string name = DictFileName(DictFile(f));
    ManifestCheck check;
    check.file = name;
    std::vector<uint8_t> bytes;
    std::string why;
    // Any failure to read, including a file over 64 MiB, counts as not present; the reason in why
    // is not passed on.
    const bool present = ReadFileBytes(dir + "/" + name, size_t(1) << 26, &bytes, &why);
    if (!files.contains(name)) {
      // Neither listed nor there, as jpuser.dat is in a folder without user classes: no entry at
      // all.
      if (!present) continue;
      check.state = ManifestCheck::kUnlisted;
    } else if (!present) {
      check.state = ManifestCheck::kMissing;
    } else {
      const nlohmann::json& entry = files[name];
      // The defaults make an entry without a sum or a size compare unequal: an empty string never
      // equals 64 hex digits, so the file is reported as changed.
      const bool same = entry.value("sha256", std::string()) == Sha256Hex(bytes) &&
                        entry.value("bytes", size_t(0)) == bytes.size();
      check.state = same ? ManifestCheck::kMatches : ManifestCheck::kChanged;
    }
    checks->push_back(check);
  }
  *summary =
      "class table " + manifest["classTable"].value("sha256", std::string("unknown")).substr(0, 12);
  // WriteDictionary stores an empty object when it got no options, and that adds nothing to the
  // summary.
  if (manifest["training"].is_object() && !manifest["training"].empty())
    *summary += ", trained with " + manifest["training"].dump();
  return true;
}

}  // namespace mojird::tools
