// Stub: to be implemented.
#include "classify/merge.h"

namespace mojird {

int MergeSecondClassSet(JapaneseCharResult*) { return 0; }

}  // namespace mojird
