// What the classification stages share for one request: the work buffers
// (allocated at load), the request's shape and flags, and the fast layouts;
// part of the library state (api/state.h).
#ifndef MOJIRD_CLASSIFY_WORK_H
#define MOJIRD_CLASSIFY_WORK_H

#include <cstdint>

#include "classify/candidates.h"

namespace mojird {

// Dictionary arrays rearranged for the fast paths (classify/layouts.h).
struct FastLayouts;
// A request's projection split into integers (classify/kernels.h).
struct ExactProjection;

// The request's flags byte: the low two bits name the text direction, and only
// 0 (horizontal) and 1 (vertical) are valid.
constexpr uint8_t kDirectionFlagBits = 0x03;
constexpr uint8_t kVerticalTextFlag = 0x01;

struct ClassifyWork {
  float* ProjectedVector;      // 96
  float* EigenProjections;     // 20
  Candidate* CandidateBuffer;  // 3268 records
  FastLayouts* Layouts;  // derived after a successful load, released with the buffers; may be null

  uint8_t RequestFlags;
  int32_t RequestShapeClass;
  int32_t CoarseCandidateCount;
  // Set while the fine distances of one request run, when the fast eigen
  // projection may fuse for the ProjectedVector; false at any other time.
  bool ProjectionFusible;
  // Set while the fine distances of one request run, when the eigen projections
  // of the ProjectedVector on the dictionary's classes are exact in integers
  // (classify/fine.cc); null at any other time.
  const ExactProjection* ExactFine;
};

// The library state's classification record.
extern ClassifyWork& Work;

}  // namespace mojird

#endif
