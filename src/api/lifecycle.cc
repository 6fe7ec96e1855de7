// Stub: to be implemented.
#include "api/lifecycle.h"

#include "api/state.h"

namespace mojird {

int ForcedSseForTesting = -1;

void BuildBitMaskTable() {}
int InitialiseLibrary() { return MOJIRD_STATUS_NO_MEMORY; }
bool DetectSse() { return false; }
bool AllocateBuffersPlain() { return false; }
bool AllocateBuffersAligned() { return false; }
void ReleaseBuffersPlain() {}
void ReleaseBuffersAligned() {}

}  // namespace mojird
