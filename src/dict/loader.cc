// Reads the six dictionary files, each array in one read straight into its
// final storage; one file open at a time.
#include "dict/loader.h"

#include <cstdint>
#include <cstdlib>

#include "base/operations.h"
#include "dict/data_path.h"
#include "dict/dictionary.h"
#include "dict/format.h"
#include "dict/validate.h"
#include "mojird.h"

namespace mojird {

namespace {

// True only when all count elements were read.
bool ReadAll(std::FILE* file, void* to, size_t elementSize, size_t count) {
  // A short count covers both end of file and a read error, so callers cannot tell them apart. The
  // bytes land unconverted, which fits the little-endian files only on a little-endian host.
  return std::fread(to, elementSize, count, file) == count;
}

// Closes the file and hands the status on.
int Close(std::FILE* file, int status) {
  std::fclose(file);
  return status;
}

int LoadCodes() {
  std::FILE* f = OpenDataFile(kCodeFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  bool ok = ReadAll(f, Dict.ClassCodes, 2, size_t(Dict.ClassCount));
  // The second set's codes follow the class codes directly, so this read continues at byte 6,536.
  // With the flag off, whatever follows stays unread and is no error.
  if (ok && Dict.SecondSetEnabled == 1)
    ok = ReadAll(f, Dict.SecondSetCodes, 2, size_t(Dict.SecondClassCount));
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

int LoadTree() {
  std::FILE* f = OpenDataFile(kTreeFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  // One element here is a whole centre of 20 values, 40 bytes, so 200 of them make the 8,000
  // bytes. The && chain keeps the file's order and runs the check only on completely read arrays;
  // a failed check also reports a short file.
  const bool ok = ReadAll(f, Dict.ClusterCentres, sizeof Dict.ClusterCentres[0], kClusterCount) &&
                  ReadAll(f, Dict.ClusterMembers, 2, kClusterMemberEntries) &&
                  ReadAll(f, Dict.ClusterListStarts, 2, kClusterCount) &&
                  // The coarse search indexes with the starts and the members.
                  CheckClusterArrays(Dict.ClusterMembers, Dict.ClusterListStarts) == nullptr;
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

// The one file whose failures release everything here already.
int LoadPrint() {
  std::FILE* f = OpenDataFile(kPrintFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  const size_t classes = size_t(Dict.ClassCount);
  const size_t dims = size_t(Dict.ProjectedDimCount);
  const size_t eigen = size_t(Dict.EigenvectorCount);
  Dict.ClassWeights = static_cast<float*>(std::malloc(classes * (eigen + 1) * sizeof(float)));
  Dict.ClassEigenvectors = static_cast<int8_t*>(std::malloc(classes * eigen * dims));
  if (Dict.ClassWeights == nullptr || Dict.ClassEigenvectors == nullptr) {
    std::fclose(f);
    Ops.ReleaseBuffers();
    return MOJIRD_STATUS_NO_MEMORY;
  }
  // The reads follow the file's order, not that of the allocations above: eigenvectors come before
  // weights, and the scale is the last four bytes.
  const bool ok = ReadAll(f, Dict.ProjectionMatrix, 4, dims * kFeatureCount) &&
                  ReadAll(f, Dict.ClassMeans, 2, classes * dims) &&
                  ReadAll(f, Dict.ClassEigenvectors, 1, classes * eigen * dims) &&
                  ReadAll(f, Dict.ClassWeights, 4, classes * (eigen + 1)) &&
                  ReadAll(f, &Dict.DiscriminantScale, 4, 1) &&
                  // The fine distance divides by it.
                  CheckDiscriminantScale(Dict.DiscriminantScale) == nullptr;
  std::fclose(f);
  if (ok) return MOJIRD_STATUS_OK;
  Ops.ReleaseBuffers();
  return MOJIRD_STATUS_SHORT_FILE;
}

int LoadAux() {
  std::FILE* f = OpenDataFile(kAuxFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  bool ok = true;
  // Testing ok in the condition stops at the first short table, so a later read cannot overwrite
  // the failure.
  for (int t = 0; t < kAuxTableCount && ok; ++t)
    ok = ReadAll(f, Dict.ClassAuxTables[t], 4, size_t(Dict.ClassCount));
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

int LoadSecondSet() {
  std::FILE* f = OpenDataFile(kSecondFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  const bool ok = ReadAll(f, Dict.SecondSetMeans, 2,
                          size_t(Dict.SecondClassCount) * size_t(Dict.ProjectedDimCount));
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

// The user dictionary is optional: no file means no user classes.
int LoadUser() {
  std::FILE* f = OpenDataFile(kUserFileName);
  if (f == nullptr) {
    // With a count of zero, MergeUserDictionary returns before it touches the user arrays.
    Dict.UserClassCount = 0;
    return MOJIRD_STATUS_OK;
  }
  if (!ReadAll(f, Dict.UserCodes, 2, kUserCodeCount)) return Close(f, MOJIRD_STATUS_SHORT_FILE);
  // The classes in use end at the first kListEnd; a table without one counts all 1024 entries.
  int count = 0;
  while (count < kUserCodeCount && Dict.UserCodes[count] != kListEnd) ++count;
  Dict.UserClassCount = count;
  // Leaving here avoids a malloc of zero bytes, whose permitted null result would look like
  // exhausted memory.
  if (count == 0) return Close(f, MOJIRD_STATUS_OK);
  const size_t values = size_t(count) * size_t(Dict.ProjectedDimCount);
  Dict.UserMeans = static_cast<int16_t*>(std::malloc(values * sizeof(int16_t)));
  if (Dict.UserMeans == nullptr) return Close(f, MOJIRD_STATUS_NO_MEMORY);
  // The means start after the full 2,048-byte code table, however few codes are used: three
  // classes read 288 values, 576 bytes.
  const bool ok = ReadAll(f, Dict.UserMeans, 2, values);
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

}  // namespace

int LoadDictionaries() {
  // The first failure skips all later files, and its status is the one returned. The counts and
  // SecondSetEnabled must be set before this, since they size the reads and decide whether the
  // second set is loaded.
  int status = LoadCodes();
  if (status == MOJIRD_STATUS_OK) status = LoadTree();
  if (status == MOJIRD_STATUS_OK) status = LoadPrint();
  if (status == MOJIRD_STATUS_OK) status = LoadAux();
  if (status == MOJIRD_STATUS_OK && Dict.SecondSetEnabled == 1) status = LoadSecondSet();
  if (status == MOJIRD_STATUS_OK) status = LoadUser();
  return status;
}

}  // namespace mojird
