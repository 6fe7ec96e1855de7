// Reads the six dictionary files into the library state.
#ifndef MOJIRD_DICT_LOADER_H
#define MOJIRD_DICT_LOADER_H

#include <cstdio>

namespace mojird {

// Returns 0, 4, 16 or 17. Runs after AllocateBuffers; counts and SecondSetEnabled are set.
int LoadDictionaries();

}  // namespace mojird

#endif
