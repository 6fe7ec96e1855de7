// Stub: to be implemented.
#include "feature/gradient.h"

namespace mojird {

void DecomposeGradient(const uint8_t*, const NormRegion*) {}

}  // namespace mojird
