// The operation table: the steps the library runs through pointers, chosen at
// load, so that tests can put their own in.
#ifndef MOJIRD_BASE_OPERATIONS_H
#define MOJIRD_BASE_OPERATIONS_H

#include <cstdint>

namespace mojird {

struct Candidate;  // classify/candidates.h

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

// The library state's table (api/state.h).
extern OperationTable& Ops;

}  // namespace mojird

#endif
