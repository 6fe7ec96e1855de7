// Reads the six dictionary files, each array in one read straight into its
// final storage; one file open at a time.
#include "dict/loader.h"

#include <cstdint>
#include <cstdlib>

#include "api/state.h"
#include "dict/data_path.h"
#include "dict/format.h"
#include "dict/validate.h"

namespace mojird {

namespace {

// True only when all count elements were read.
bool ReadAll(std::FILE* file, void* to, size_t elementSize, size_t count) {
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
  bool ok = ReadAll(f, Library.ClassCodes, 2, size_t(Library.ClassCount));
  if (ok && Library.SecondSetEnabled == 1)
    ok = ReadAll(f, Library.SecondSetCodes, 2, size_t(Library.SecondClassCount));
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

int LoadTree() {
  std::FILE* f = OpenDataFile(kTreeFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  const bool ok =
      ReadAll(f, Library.ClusterCentres, sizeof Library.ClusterCentres[0], kClusterCount) &&
      ReadAll(f, Library.ClusterMembers, 2, kClusterMemberEntries) &&
      ReadAll(f, Library.ClusterListStarts, 2, kClusterCount) &&
      // The coarse search indexes with the starts and the members.
      CheckClusterArrays(Library.ClusterMembers, Library.ClusterListStarts) == nullptr;
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

// The one file whose failures release everything here already.
int LoadPrint() {
  std::FILE* f = OpenDataFile(kPrintFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  const size_t classes = size_t(Library.ClassCount);
  const size_t dims = size_t(Library.ProjectedDimCount);
  const size_t eigen = size_t(Library.EigenvectorCount);
  Library.ClassWeights = static_cast<float*>(std::malloc(classes * (eigen + 1) * sizeof(float)));
  Library.ClassEigenvectors = static_cast<int8_t*>(std::malloc(classes * eigen * dims));
  if (Library.ClassWeights == nullptr || Library.ClassEigenvectors == nullptr) {
    std::fclose(f);
    Library.Ops.ReleaseBuffers();
    return MOJIRD_STATUS_NO_MEMORY;
  }
  const bool ok = ReadAll(f, Library.ProjectionMatrix, 4, dims * kFeatureCount) &&
                  ReadAll(f, Library.ClassMeans, 2, classes * dims) &&
                  ReadAll(f, Library.ClassEigenvectors, 1, classes * eigen * dims) &&
                  ReadAll(f, Library.ClassWeights, 4, classes * (eigen + 1)) &&
                  ReadAll(f, &Library.DiscriminantScale, 4, 1) &&
                  // The fine distance divides by it.
                  CheckDiscriminantScale(Library.DiscriminantScale) == nullptr;
  std::fclose(f);
  if (ok) return MOJIRD_STATUS_OK;
  Library.Ops.ReleaseBuffers();
  return MOJIRD_STATUS_SHORT_FILE;
}

int LoadAux() {
  std::FILE* f = OpenDataFile(kAuxFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  bool ok = true;
  for (int t = 0; t < kAuxTableCount && ok; ++t)
    ok = ReadAll(f, Library.ClassAuxTables[t], 4, size_t(Library.ClassCount));
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

int LoadSecondSet() {
  std::FILE* f = OpenDataFile(kSecondFileName);
  if (f == nullptr) return MOJIRD_STATUS_CANNOT_OPEN;
  const bool ok = ReadAll(f, Library.SecondSetMeans, 2,
                          size_t(Library.SecondClassCount) * size_t(Library.ProjectedDimCount));
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

// The user dictionary is optional: no file means no user classes.
int LoadUser() {
  std::FILE* f = OpenDataFile(kUserFileName);
  if (f == nullptr) {
    Library.UserClassCount = 0;
    return MOJIRD_STATUS_OK;
  }
  if (!ReadAll(f, Library.UserCodes, 2, kUserCodeCount)) return Close(f, MOJIRD_STATUS_SHORT_FILE);
  int count = 0;
  while (count < kUserCodeCount && Library.UserCodes[count] != kListEnd) ++count;
  Library.UserClassCount = count;
  if (count == 0) return Close(f, MOJIRD_STATUS_OK);
  const size_t values = size_t(count) * size_t(Library.ProjectedDimCount);
  Library.UserMeans = static_cast<int16_t*>(std::malloc(values * sizeof(int16_t)));
  if (Library.UserMeans == nullptr) return Close(f, MOJIRD_STATUS_NO_MEMORY);
  const bool ok = ReadAll(f, Library.UserMeans, 2, values);
  return Close(f, ok ? MOJIRD_STATUS_OK : MOJIRD_STATUS_SHORT_FILE);
}

}  // namespace

int LoadDictionaries() {
  int status = LoadCodes();
  if (status == MOJIRD_STATUS_OK) status = LoadTree();
  if (status == MOJIRD_STATUS_OK) status = LoadPrint();
  if (status == MOJIRD_STATUS_OK) status = LoadAux();
  if (status == MOJIRD_STATUS_OK && Library.SecondSetEnabled == 1) status = LoadSecondSet();
  if (status == MOJIRD_STATUS_OK) status = LoadUser();
  return status;
}

}  // namespace mojird
