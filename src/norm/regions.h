// The two boxes of normalisation.
#ifndef MOJIRD_NORM_REGIONS_H
#define MOJIRD_NORM_REGIONS_H

#include <cstdint>

namespace mojird {

// Inclusive box in CharBitmap coordinates.
struct CharRegion {
  int32_t left, top, right, bottom;
};

// Region of the NormImage that holds the character; right and bottom exclusive.
struct NormRegion {
  int32_t left, top, right, bottom;
};

}  // namespace mojird

#endif
