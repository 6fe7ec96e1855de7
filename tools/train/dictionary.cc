// Writing the dictionary files.
#include "dictionary.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dict/format.h"
#include "dict/validate.h"

namespace mojird::train {
namespace {

// Creates an empty dictionary of the right dimensions, checks a filled one and writes it out as a
// set of binary files. WriteDictionary runs CheckDictionary first, then serialises each file into
// a LittleEndianFile, a growing byte buffer, and saves the buffers once their sizes match the
// format. The files carry no headers or lengths here, so the order of the append calls is the
// format itself and must stay in step with whatever reads them.
class LittleEndianFile {
 public:
  void U16(uint16_t v) {
    // Low byte first on any host: 0x1234 is stored as 34, 12.
    bytes_.push_back(uint8_t(v));
    bytes_.push_back(uint8_t(v >> 8));
  }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void F32(float v) {
    uint32_t bits;
    // Copies the bit pattern; reading the float through an integer pointer would be undefined
    // behaviour.
    std::memcpy(&bits, &v, 4);
    U32(bits);
  }
  void I8(int8_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  size_t size() const { return bytes_.size(); }

  bool Save(const std::filesystem::path& path, std::string* error) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
    out.close();
    // Tested after close, which flushes, so one check covers failures to open, write and flush.
    if (!out) {
      *error = "cannot write " + path.string();
      return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

std::string Utf8Name(const char16_t* name) {
  std::string out;
  for (; *name; ++name) out.push_back(static_cast<char>(*name));  // the names are ASCII
  return out;
}

}  // namespace

// Zero-filled arrays of their final length, so that the training steps can write by index. The
// user codes and means stay empty, which WriteDictionary takes as having no user classes.
Dictionary EmptyDictionary() {
  Dictionary d;
  d.classCodes.assign(kClassCount, 0);
  d.secondCodes.assign(kSecondClassCount, 0);
  d.clusterCentres.assign(kClusterCount * kClusterDims, 0);
  d.clusterMembers.assign(kClusterMemberEntries, 0);
  d.clusterStarts.assign(kClusterCount, 0);
  // The cast makes the product a size_t before it can overflow an int.
  d.projection.assign(size_t(kProjectedDimCount) * kFeatureCount, 0.0f);
  d.classMeans.assign(size_t(kClassCount) * kProjectedDimCount, 0);
  d.eigenvectors.assign(size_t(kClassCount) * kEigenvectorCount * kProjectedDimCount, 0);
  d.weights.assign(size_t(kClassCount) * (kEigenvectorCount + 1), 0.0f);
  d.secondMeans.assign(size_t(kSecondClassCount) * kProjectedDimCount, 0);
  return d;
}

// Returns null when all is well, else the first reason found. Lengths are tested before
// CheckClusterArrays, which receives bare pointers and so cannot know how long the arrays are.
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
  // There may be fewer user classes than the limit, but each needs exactly one row of means.
  if (d.userCodes.size() > size_t(kUserCodeCount) ||
      d.userMeans.size() != d.userCodes.size() * kProjectedDimCount)
    return "the user classes are inconsistent";
  // WriteDictionary fills unused user slots with this value, so as a real code it would look like
  // padding.
  for (uint16_t code : d.userCodes)
    if (code == kListEnd) return "a user code is the list terminator";
  if (const char* why = CheckClusterArrays(d.clusterMembers.data(), d.clusterStarts.data()))
    return why;
  if (const char* why = CheckDiscriminantScale(d.discriminantScale)) return why;
  return nullptr;
}

bool WriteDictionary(const Dictionary& d, const std::string& dirName, std::string* error) {
  if (const char* why = CheckDictionary(d)) {
    *error = std::string("dictionary not written: ") + why;
    return false;
  }
  const std::filesystem::path dir(dirName);
  std::error_code ec;
  // An existing directory is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create " + dirName + ": " + ec.message();
    return false;
  }

  // Base codes come first, then the second set's, with nothing marking the boundary.
  LittleEndianFile code;
  for (uint16_t v : d.classCodes) code.U16(v);
  for (uint16_t v : d.secondCodes) code.U16(v);

  LittleEndianFile tree;
  for (int16_t v : d.clusterCentres) tree.I16(v);
  for (uint16_t v : d.clusterMembers) tree.U16(v);
  for (int16_t v : d.clusterStarts) tree.I16(v);

  LittleEndianFile print;
  for (float v : d.projection) print.F32(v);
  for (int16_t v : d.classMeans) print.I16(v);
  for (int8_t v : d.eigenvectors) print.I8(v);
  for (float v : d.weights) print.F32(v);
  print.F32(d.discriminantScale);

  LittleEndianFile aux;
  aux.Zeros(kAuxFileBytes);  // read and kept by the library, used by nothing

  LittleEndianFile second;
  for (int16_t v : d.secondMeans) second.I16(v);

  // All sizes are checked before the first save, so a mismatch leaves the files on disk untouched.
  // The auxiliary file is absent because it is built from its size constant.
  if (code.size() != kCodeFileBytesMode9 || tree.size() != kTreeFileBytes ||
      print.size() != kPrintFileBytes || second.size() != kSecondFileBytes) {
    *error = "internal error: a file does not have its format size";
    return false;
  }
  // The chain stops at the first failure; files saved before it have already been replaced.
  if (!code.Save(dir / Utf8Name(kCodeFileName), error) ||
      !tree.Save(dir / Utf8Name(kTreeFileName), error) ||
      !print.Save(dir / Utf8Name(kPrintFileName), error) ||
      !aux.Save(dir / Utf8Name(kAuxFileName), error) ||
      !second.Save(dir / Utf8Name(kSecondFileName), error))
    return false;

  const std::filesystem::path userPath = dir / Utf8Name(kUserFileName);
  if (d.userCodes.empty()) {
    // User means live in the projected space of the dictionary they were made
    // for; kept aside rather than matched against a new projection.
    if (std::filesystem::exists(userPath, ec))
      std::filesystem::rename(userPath, dir / (Utf8Name(kUserFileName) + ".stale"), ec);
    return true;
  }
  LittleEndianFile user;
  // The code table has a fixed length while the means do not: three user codes give three codes,
  // then terminators up to kUserCodeCount, then three rows of means.
  for (size_t i = 0; i < size_t(kUserCodeCount); ++i)
    user.U16(i < d.userCodes.size() ? d.userCodes[i] : kListEnd);
  for (int16_t v : d.userMeans) user.I16(v);
  return user.Save(userPath, error);
}

}  // namespace mojird::train
