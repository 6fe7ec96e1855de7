// Where dictionary files come from: the host's path service, or our own directory rule.
#ifndef MOJIRD_DICT_DATA_PATH_H
#define MOJIRD_DICT_DATA_PATH_H

#include <cstdio>

namespace mojird {

// Asks the path service for the full path of a bare file name (one call per
// file) and opens it for binary reading. Returns null when there is no path or
// the file cannot be opened.
std::FILE* OpenDataFile(const char16_t* name);

// Test seam: when set, replaces the path service. The returned string belongs
// to the seam; null means "no path".
using PathServiceFn = const char16_t* (*)(const char16_t* name);
extern PathServiceFn PathServiceForTesting;

// Test seam: when set, opens the files in place of the path layer, so a
// fuzzer can serve them from memory. Null means "cannot be opened".
using OpenFileFn = std::FILE* (*)(const char16_t* name);
extern OpenFileFn OpenFileForTesting;

}  // namespace mojird

#endif
