// Stub: to be implemented.
#include "dict/loader.h"

#include "dict/data_path.h"
#include "dict/format.h"

namespace mojird {

int LoadDictionaries() { return MOJIRD_STATUS_CANNOT_OPEN; }

}  // namespace mojird
