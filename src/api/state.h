// The one process-wide library state, made of the records of the stages below.
#ifndef MOJIRD_API_STATE_H
#define MOJIRD_API_STATE_H

#include <cstddef>
#include <cstdint>

#include "base/operations.h"
#include "base/sizes.h"
#include "classify/candidates.h"
#include "classify/work.h"
#include "dict/dictionary.h"
#include "dict/format.h"
#include "feature/planes.h"
#include "mojird.h"
#include "norm/char_bitmap.h"
#include "norm/regions.h"

namespace mojird {

// The records of the stages below, and what only the driver uses.
struct LibraryState : DictionaryArrays, ClassifyWork, FeaturePlanes, CharBitmapState {
  OperationTable Ops;
  uint8_t NormImage[kNormPixels];
};

// Zero at process start (static storage).
extern LibraryState Library;

// True between a successful load and the release.
inline bool IsLibraryLoaded() { return Library.CandidateBuffer != nullptr; }

}  // namespace mojird

#endif  // MOJIRD_API_STATE_H
