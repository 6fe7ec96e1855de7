// Stub: to be implemented.
#include "classify/fine.h"

#include "classify/candidates.h"
#include "classify/coarse.h"

namespace mojird {

void ClassifyFeatures(const float*) {}
double FineDistance(const float*, const Candidate*, int) { return 0.0; }
void ProjectOnEigenvectors(const float*, const int16_t*, const int8_t*, float*) {}

}  // namespace mojird
