// Stub: to be implemented.
#include "norm/normalise.h"

#include "norm/trim.h"

namespace mojird {

const uint8_t AspectTable[100] = {};
int32_t NormaliseCharImage(uint8_t*, const CharRegion*, NormRegion*, uint8_t*) { return kShapeEmpty; }

}  // namespace mojird
