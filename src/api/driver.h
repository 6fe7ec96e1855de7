// The recognition driver: one character from the host's image to the result record.
#ifndef MOJIRD_API_DRIVER_H
#define MOJIRD_API_DRIVER_H

#include <cstdint>

#include "api/state.h"
#include "mojird.h"

namespace mojird {

constexpr int kTwinCount = 25;
extern const uint16_t TwinSourceCodes[kTwinCount];
extern const uint16_t TwinTargetCodes[kTwinCount];

// ExtractCharFeatures result when the private bitmap cannot be allocated.
constexpr int32_t kNoBitmap = -2;

// Copies the request's box into a private bitmap, normalises it and extracts the
// compressed feature vector. Sets BitmapSide and RequestShapeClass. Returns the
// ShapeClass (-1: nothing to recognise) or -2 when the bitmap cannot be allocated.
// Shared by recognition and the trainer so both see the same features. The box
// must lie inside the image (RecogniseChar checks the host's requests).
int32_t ExtractCharFeatures(const JapaneseCharImage* image, float features[kFeatureCount]);

// Writes the candidate list into the code and distance slots of the result, at
// most nine, inserting each twin kana behind its look-alike in the list as well,
// and sets the two confidence flags from the list as it then stands.
void ReportCandidates(Candidate* list, JapaneseCharResult* result);

// RecogJapaneseChar behind the export.
int32_t RecogniseChar(const JapaneseCharImage* image, JapaneseCharResult* result);

}  // namespace mojird

#endif
