// Reads the six dictionary files into the dictionary record (dict/dictionary.h).
#ifndef MOJIRD_DICT_LOADER_H
#define MOJIRD_DICT_LOADER_H

#include <cstdio>

namespace mojird {

// Returns MOJIRD_STATUS_OK, _NO_MEMORY, _SHORT_FILE or _CANNOT_OPEN. Runs after AllocateBuffers;
// counts and SecondSetEnabled are set.
int LoadDictionaries();

}  // namespace mojird

#endif
