// The loaded dictionary: its counts and arrays, part of the library state
// (api/state.h), which the loader fills and the classification reads.
#ifndef MOJIRD_DICT_DICTIONARY_H
#define MOJIRD_DICT_DICTIONARY_H

#include <cstdint>

#include "dict/format.h"

namespace mojird {

struct DictionaryArrays {
  // Counts, set by every load before the mode is examined.
  int32_t ClassCount;
  int32_t ProjectedDimCount;
  int32_t EigenvectorCount;
  int32_t SecondClassCount;
  uint8_t SecondSetEnabled;  // 1 after a load in mode 9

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
};

// The library state's dictionary.
extern DictionaryArrays& Dict;

}  // namespace mojird

#endif
