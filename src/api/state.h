// The one process-wide library state and the operation table.
#ifndef MOJIRD_API_STATE_H
#define MOJIRD_API_STATE_H

#include <cstddef>
#include <cstdint>

#include "base/sizes.h"
#include "classify/candidates.h"
#include "dict/format.h"
#include "mojird.h"
#include "norm/regions.h"

namespace mojird {

struct OperationTable {
  bool (*AllocateBuffers)();
  int (*LoadDictionaries)();
  void (*ReleaseBuffers)();
  void (*ProjectFeatures)(const float* features, float* projected);
  void (*ClassifyCoarse)();
  double (*FineDistance)(const float* projected, const Candidate* candidate, int classIndex);
  void (*ProjectOnEigenvectors)(const float* projected, const int16_t* mean,
                                const int8_t* directions, float* out);
};

// Dictionary arrays rearranged for the fast paths (classify/layouts.h).
struct FastLayouts;

struct LibraryState {
  // Counts, set by every load before the mode is examined.
  int32_t ClassCount;
  int32_t ProjectedDimCount;
  int32_t EigenvectorCount;
  int32_t SecondClassCount;
  uint8_t SecondSetEnabled;  // 1 after a load in mode 9
  OperationTable Ops;

  // Work buffers (allocated at load).
  float* ProjectedVector;      // 96
  float* EigenProjections;     // 20
  Candidate* CandidateBuffer;  // 3268 records

  // Dictionary arrays.
  uint16_t* ClassCodes;                                  // 3268, jpcode.uni
  uint16_t* SecondSetCodes;                              // 3394, jpcode.uni (mode 9)
  int16_t ClusterCentres[kClusterCount][kClusterDims];   // jptree.dat
  uint16_t ClusterMembers[kClusterMemberEntries];        // jptree.dat
  int16_t ClusterListStarts[kClusterCount];              // jptree.dat
  float* ProjectionMatrix;                               // 96 x 392, jpprint.dat
  int16_t* ClassMeans;                                   // 3268 x 96, jpprint.dat
  int8_t* ClassEigenvectors;                             // 3268 x 20 x 96, jpprint.dat
  float* ClassWeights;                                   // 3268 x 21, jpprint.dat
  float DiscriminantScale;                               // jpprint.dat
  uint32_t ClassAuxTables[kAuxTableCount][kClassCount];  // jpserht.dat, unused
  int16_t* SecondSetMeans;                               // 3394 x 96, jpprint2.dat (mode 9)
  uint16_t UserCodes[kUserCodeCount];                    // jpuser.dat
  int16_t* UserMeans;                                    // UserClassCount x 96, jpuser.dat
  int32_t UserClassCount;
  FastLayouts* Layouts;  // derived after a successful load, released with the buffers; may be null

  // Per-request fields.
  uint8_t RequestFlags;
  int32_t RequestShapeClass;
  uint16_t BitmapSide;
  int32_t CoarseCandidateCount;
  uint8_t NormImage[kNormPixels];
  int32_t DirectionPlanes[kDirectionCount * kNormPixels];
  int32_t SpreadPlane[kNormPixels];
  int32_t PooledPlane[kPooledSide * kPooledSide];

  // BitMaskTable, built at process attach.
  uint8_t BitMask[8];    // 0x80 >> i
  uint8_t ClearMask[8];  // 0xFF - BitMask[i]
};

// Zero at process start (static storage).
extern LibraryState Library;

// True between a successful load and the release.
inline bool IsLibraryLoaded() { return Library.CandidateBuffer != nullptr; }

}  // namespace mojird

#endif  // MOJIRD_API_STATE_H
