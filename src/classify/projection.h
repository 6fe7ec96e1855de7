// In: the 392 compressed features. Out: their projection to 96 dimensions.
#ifndef MOJIRD_CLASSIFY_PROJECTION_H
#define MOJIRD_CLASSIFY_PROJECTION_H

namespace mojird {

// The fast path of the active instruction set (base/simd.h) when the library has
// its derived layouts; the plain results bit for bit.
void ProjectFeatures(const float* features, float* projected);

// The plain reference: a row of the matrix per output, summed in double.
void ProjectFeaturesPlain(const float* features, float* projected);

}  // namespace mojird

#endif
