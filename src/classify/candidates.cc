// Stub: to be implemented.
#include "classify/candidates.h"

namespace mojird {

int FilterCandidates(Candidate*, float) { return 0; }
void SortBestCandidates(Candidate*, int, int) {}
void PartialSortCandidates(Candidate*, int, int, int) {}

}  // namespace mojird
