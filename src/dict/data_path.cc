// Stub: to be implemented.
#include "dict/data_path.h"

namespace mojird {

PathServiceFn PathServiceForTesting = nullptr;
std::FILE* OpenDataFile(const char16_t*) { return nullptr; }

}  // namespace mojird
