// The fine distance of a coarse candidate: the quadratic discriminant over its
// class's 20 principal directions.
#ifndef MOJIRD_CLASSIFY_FINE_H
#define MOJIRD_CLASSIFY_FINE_H

#include <cstdint>

#include "classify/candidates.h"
#include "dict/format.h"

namespace mojird {

// The fast paths of one request's fine distances on the ProjectedVector, which
// depend on the projection alone: chosen once before them, and left after.
void BeginFineDistances();
void EndFineDistances();
double FineDistance(const float* projected, const Candidate* candidate, int classIndex);
// The fast path of the active instruction set, bit for bit the plain one.
void ProjectOnEigenvectors(const float* projected, const int16_t* mean, const int8_t* directions,
                           float* out);
// The weighted sum of squared projections of FineDistance, plain.
double WeightedSquareSumPlain(const float* p, const float* w);
void ProjectOnEigenvectorsPlain(const float* projected, const int16_t* mean,
                                const int8_t* directions, float* out);

}  // namespace mojird

#endif
