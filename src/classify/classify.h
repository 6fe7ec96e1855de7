// In: the 392 compressed features. Out: the best ten base classes in the
// CandidateBuffer, by the projection, the coarse search and the fine distance,
// distances shifted so the best is at least 5.
#ifndef MOJIRD_CLASSIFY_CLASSIFY_H
#define MOJIRD_CLASSIFY_CLASSIFY_H

namespace mojird {

void ClassifyFeatures(const float* features);

}  // namespace mojird

#endif
