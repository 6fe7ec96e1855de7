// Stub: to be implemented.
#include "api/driver.h"

namespace mojird {

const uint16_t TwinSourceCodes[kTwinCount] = {};
const uint16_t TwinTargetCodes[kTwinCount] = {};

int32_t ExtractCharFeatures(const JapaneseCharImage*, float*) { return -1; }
int32_t RecogniseChar(const JapaneseCharImage*, JapaneseCharResult*) { return MOJIRD_STATUS_INVALID; }

}  // namespace mojird
