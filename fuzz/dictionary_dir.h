// A temporary folder holding a pseudo-random dictionary set of the real sizes,
// on a memory file system where there is one.
#ifndef MOJIRD_FUZZ_DICTIONARY_DIR_H
#define MOJIRD_FUZZ_DICTIONARY_DIR_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows/portable_dictionary.h"

namespace fuzzing {

const char* const kDictionaryFiles[6] = {"jpcode.uni",  "jptree.dat",   "jpprint.dat",
                                         "jpserht.dat", "jpprint2.dat", "jpuser.dat"};

// Writes the set and points MOJIRD_DATA_DIR at it; aborts when that fails.
inline std::string MakeDictionaryDir(const char* name, uint32_t seed, int userClasses) {
  struct stat st;
  std::string pattern = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm/" : "/tmp/";
  pattern += name;
  pattern += ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr || !portable::WriteDictionary(buf.data(), seed, userClasses))
    std::abort();
  setenv("MOJIRD_DATA_DIR", buf.data(), 1);
  return buf.data();
}

inline void RemoveDictionaryDir(const std::string& dir) {
  for (const char* file : kDictionaryFiles) unlink((dir + "/" + file).c_str());
  rmdir(dir.c_str());
}

}  // namespace fuzzing

#endif
