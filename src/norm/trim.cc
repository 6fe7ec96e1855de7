// Stub: to be implemented.
#include "norm/trim.h"

namespace mojird {

int32_t TrimCharRegion(const uint8_t*, const CharRegion* in, CharRegion* out) { *out = *in; return kShapeEmpty; }
void SmoothCharStrokes(uint8_t*, const CharRegion*) {}

}  // namespace mojird
