// Stub: to be implemented.
#include "classify/merge.h"

namespace mojird {

int MergeUserDictionary() { return 0; }

}  // namespace mojird
