// Stub: to be implemented.
#include "classify/coarse.h"

#include "classify/candidates.h"

namespace mojird {

static const uint16_t kEmpty[1] = {0};
const uint16_t* const WideClassSet[2] = {kEmpty, kEmpty};
const int WideClassSetSize[2] = {0, 0};
const uint16_t* const TallClassSet[2] = {kEmpty, kEmpty};
const int TallClassSetSize[2] = {0, 0};

bool ClassAdmitted(int, bool) { return true; }
void ProjectFeatures(const float*, float*) {}
void ClassifyCoarse() {}

}  // namespace mojird
