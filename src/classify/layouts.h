// Copies of dictionary arrays rearranged for the fast paths of the projection
// and the coarse search, derived once after a successful load and released with
// the other buffers. The fast paths run only while Work.Layouts is set; the
// dictionary arrays themselves stay as the files have them.
#ifndef MOJIRD_CLASSIFY_LAYOUTS_H
#define MOJIRD_CLASSIFY_LAYOUTS_H

#include <cstddef>
#include <cstdint>

#include "classify/coarse.h"
#include "classify/kernels.h"
#include "classify/work.h"
#include "dict/format.h"
#include "dict/validate.h"

namespace mojird {

constexpr int kMemberBlock = 4;      // cluster members per block of the member layout
constexpr int kCentreColumns = 208;  // clusters padded to a multiple of 16
// The longest member walk that cannot reach the buffer's cluster list: a walk
// starts with at most kGatherLimit - 1 members gathered (2268).
constexpr int kWalkLimit = kGatherCapacity - (kGatherLimit - 1);
static_assert(kWalkLimit == kMaxClusterListLength,
              "the layouts take every list the loader accepts");
constexpr int kMemberBlockLimit =
    2 * kClusterMemberEntries / kMemberBlock;  // bounds the copy of odd dictionaries

constexpr int kGatherMost = kGatherLimit - 1 + kWalkLimit;    // members one request can gather
constexpr int kRestDims = kProjectedDimCount - kClusterDims;  // dimensions of the second stage
constexpr int kRestStride = 80;  // int16 per member of the second-stage layout: 76 and padding
constexpr int kSecondBlocks = (kSecondClassCount + kMemberBlock - 1) / kMemberBlock;
constexpr int kSecondOctets = (kSecondClassCount + 7) / 8;  // the set in groups of eight classes
static_assert(kPrunedBlockMost >= kSecondBlocks, "pruned search sizes");

// Working arrays of one fast coarse search, kept with the layouts so that a
// request neither allocates nor needs a large stack.
struct CoarseScratch {
  int32_t blocks[kMemberBlockLimit + 8];  // member blocks of the chosen clusters, eight spare
  float blockDistances[(kMemberBlockLimit + 1) * kMemberBlock];  // their first-stage distances
  uint16_t ids[kGatherMost + 8];       // numbers of the gathered members, padded for the kernels
  float distances[kGatherMost + 8];    // their first-stage distances
  int32_t positions[kGatherMost + 8];  // working set of the selection
  int32_t selected[kGatherMost + 8];   // positions of the best 300
  uint16_t classes[kGatherMost + 8];   // classes of the members kept
  alignas(32) float totals[kGatherMost + 8];  // their distances over 96 dimensions
  // The approximate stages (classify/prefilter.h): the first stage's 300 with
  // their first-stage values, their approximate totals, and the members left to
  // compute exactly with their exact first-stage distances. The kernels read
  // and write the values two at a time: they are aligned.
  uint16_t stageIds[kFirstStageKeep + 8];
  alignas(32) float stageBase[kFirstStageKeep + 8];
  alignas(32) float approx[kFirstStageKeep + 8];
  uint16_t nearIds[kGatherMost + 8];
  alignas(32) float nearBase[kGatherMost + 8];
  alignas(32) float zeros[kSecondOctets * 8 + 8];  // never written; the longer of both lists
  // The second set's approximate distances and the classes they leave.
  alignas(32) float secondApprox[kSecondOctets * 8];
  int32_t secondNear[kSecondOctets * 8 + 8];
  uint16_t secondIds[kSecondOctets * 8 + 8];
  PrunedWork pruned;
  // The second class set (mode 9): its completed lanes and their distances.
  int32_t secondCompleted[kSecondBlocks * kMemberBlock];
  alignas(32) float secondTotals[kSecondBlocks * kMemberBlock];
  int32_t secondSelected[kSecondBlocks * kMemberBlock + 8];  // the nearest six of many
  int32_t secondScratch[kSecondBlocks * kMemberBlock + 8];
  // The plain first stage's list of the whole set, so that no path allocates
  // per request and every path reports the same status.
  Candidate secondList[kSecondClassCount + 1];
};

struct FastLayouts {
  // Column j of the ProjectionMatrix as 96 doubles, at 96 j: [392][96] (301,056 bytes).
  const double* projectionColumns;
  // The same as floats (150,528 bytes).
  const float* projectionFloatColumns;
  // No entry is infinite or NaN, so a zero feature adds only +-0 and may be skipped.
  bool projectionFinite;

  // Dimension j of every cluster centre as doubles, at kCentreColumns j; the
  // padding clusters are 0 (33,280 bytes).
  const double* centreColumns;

  // Each cluster's member list as the gathering walks it (stopping at its mark or
  // at the end of the member array, skipping entries that are no class index),
  // in blocks of four: block b holds members memberIds[4 b .. 4 b + 3] and their
  // leading 20 mean dimensions at memberMeans[80 b + 4 j + lane] (floats hold an
  // int16 exactly). Unused lanes repeat a member and are never admitted.
  bool clustersUsable;  // false: a walk is too long or the copy too big
  int32_t clusterFirstBlock[kClusterCount + 1];
  int32_t clusterAdmitted[2][kClusterCount];  // admitted members by bit 0 of the flags
  const uint16_t* memberIds;
  const uint8_t* memberAdmitted[2];  // per block, bit lane set when that member is admitted
  const float* memberMeans;
  // The remaining 76 dimensions of member 4 b + lane, as the dictionary stores
  // them, at memberRest[80 (4 b + lane) + j - 20], four zeros behind; and the
  // numbers 0, 1, ... of the members, to compact them as ids.
  const int16_t* memberRest;
  // The same records as floats, so that the approximations need no conversion
  // (160 bytes a member more).
  const float* memberRestFloats;
  const uint16_t* memberNumbers;

  // Mode 9: the second class set's leading 20 mean dimensions in blocks of four
  // classes (class 4 b + lane of block b at secondMeans[80 b + 4 j + lane]), the
  // list 0, 1, ... of its blocks and their lanes that hold a class; null in mode 3.
  const int16_t* secondMeans;
  // The same dimensions as floats in groups of eight classes (class 8 q + lane
  // at secondFloatMeans[160 q + 8 j + lane]), for the approximations; lanes past
  // the set repeat its last class.
  const float* secondFloatMeans;
  const int32_t* secondBlocks;
  const uint8_t* secondLanes;
  int32_t secondBlockCount;

  // The largest magnitude of any class mean in each dimension, and their sum:
  // the bounds of the exact eigen projections (classify/fine.cc).
  MeanMagnitudes meanMagnitudes;

  CoarseScratch scratch;
  ExactProjection exact;  // the request's projection as the fine stage splits it

  void* storage;  // the one allocation behind every array above but the scratch
  size_t bytes;   // its size, plus this record
};

// Builds Work.Layouts from the loaded dictionary (replacing any earlier
// layouts). On an allocation failure it leaves them null and the plain code runs.
void BuildFastLayouts();

// Frees Work.Layouts and nulls the reference; harmless when already null.
void ReleaseFastLayouts();

}  // namespace mojird

#endif
