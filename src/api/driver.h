// The recognition driver: one character from the host's image to the result record.
#ifndef MOJIRD_API_DRIVER_H
#define MOJIRD_API_DRIVER_H

#include <cstdint>

#include "api/state.h"
#include "classify/merge.h"  // the twin tables and the report, which the tools reach here
#include "mojird.h"

namespace mojird {

// ExtractCharFeatures result when the private bitmap cannot be allocated.
constexpr int32_t kNoBitmap = -2;

// Copies the request's box into a private bitmap, normalises it and extracts the
// compressed feature vector. Sets BitmapSide and RequestShapeClass. Returns the
// ShapeClass (-1: nothing to recognise) or -2 when the bitmap cannot be allocated.
// Shared by recognition and the trainer so both see the same features. The box
// must lie inside the image (RecogniseChar checks the host's requests).
int32_t ExtractCharFeatures(const JapaneseCharImage* image, float features[kFeatureCount]);

// RecogJapaneseChar behind the export.
int32_t RecogniseChar(const JapaneseCharImage* image, JapaneseCharResult* result);

}  // namespace mojird

#endif
