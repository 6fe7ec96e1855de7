// Dictionary file names and layouts, shared by the loader and the trainer.
// All files are raw little-endian arrays without headers.
#ifndef MOJIRD_DICT_FORMAT_H
#define MOJIRD_DICT_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "base/sizes.h"

namespace mojird {

// Fixed sizes of the dictionary arrays.
constexpr int kClassCount = 3268;
constexpr int kSecondClassCount = 3394;
constexpr int kProjectedDimCount = 96;
constexpr int kEigenvectorCount = 20;
constexpr int kClusterCount = 200;
constexpr int kClusterDims = 20;
constexpr int kClusterMemberEntries = 3468;
constexpr int kUserCodeCount = 1024;
constexpr int kAuxTableCount = 3;
// Members the coarse search gathers before its cluster walk stops; the longest
// cluster list a dictionary may hold follows from it (dict/validate.h).
constexpr int kGatherLimit = 800;

constexpr char16_t kCodeFileName[] = u"jpcode.uni";
constexpr char16_t kTreeFileName[] = u"jptree.dat";
constexpr char16_t kPrintFileName[] = u"jpprint.dat";
constexpr char16_t kAuxFileName[] = u"jpserht.dat";
constexpr char16_t kSecondFileName[] = u"jpprint2.dat";
constexpr char16_t kUserFileName[] = u"jpuser.dat";

// jpcode.uni
constexpr size_t kClassCodesBytes = kClassCount * 2;            // 6,536
constexpr size_t kSecondSetCodesBytes = kSecondClassCount * 2;  // 6,788
constexpr size_t kCodeFileBytesMode3 = kClassCodesBytes;
constexpr size_t kCodeFileBytesMode9 = kClassCodesBytes + kSecondSetCodesBytes;  // 13,324

// jptree.dat
constexpr size_t kClusterCentresBytes = kClusterCount * kClusterDims * 2;  // 8,000
constexpr size_t kClusterMembersBytes = kClusterMemberEntries * 2;         // 6,936
constexpr size_t kClusterListStartsBytes = kClusterCount * 2;              // 400
constexpr size_t kTreeFileBytes =
    kClusterCentresBytes + kClusterMembersBytes + kClusterListStartsBytes;  // 15,336

// jpprint.dat
constexpr size_t kProjectionMatrixBytes = kProjectedDimCount * kFeatureCount * 4;  // 150,528
constexpr size_t kClassMeansBytes = size_t(kClassCount) * kProjectedDimCount * 2;  // 627,456
constexpr size_t kClassEigenvectorsBytes =
    size_t(kClassCount) * kEigenvectorCount * kProjectedDimCount;  // 6,274,560
constexpr size_t kClassWeightsBytes = size_t(kClassCount) * (kEigenvectorCount + 1) * 4;  // 274,512
constexpr size_t kPrintFileBytes = kProjectionMatrixBytes + kClassMeansBytes +
                                   kClassEigenvectorsBytes + kClassWeightsBytes + 4;  // 7,327,060

// jpserht.dat
constexpr size_t kAuxTableBytes = kClassCount * 4;                 // 13,072
constexpr size_t kAuxFileBytes = kAuxTableCount * kAuxTableBytes;  // 39,216

// jpprint2.dat
constexpr size_t kSecondFileBytes = size_t(kSecondClassCount) * kProjectedDimCount * 2;  // 651,648

// jpuser.dat
constexpr size_t kUserCodesBytes = kUserCodeCount * 2;     // 2,048
constexpr size_t kUserMeanBytes = kProjectedDimCount * 2;  // 192 per user class

static_assert(kCodeFileBytesMode9 == 13324, "jpcode.uni layout");
static_assert(kTreeFileBytes == 15336, "jptree.dat layout");
static_assert(kPrintFileBytes == 7327060, "jpprint.dat layout");
static_assert(kAuxFileBytes == 39216, "jpserht.dat layout");
static_assert(kSecondFileBytes == 651648, "jpprint2.dat layout");

}  // namespace mojird

#endif
