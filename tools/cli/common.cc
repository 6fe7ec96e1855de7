// Shared pieces of the subcommands: data folder, library loading, text output.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "mojird.h"

#ifndef MOJIRD_DEFAULT_DATA_DIR
#define MOJIRD_DEFAULT_DATA_DIR "."
#endif

namespace mojird::cli {

std::string ResolveDataDir(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("MOJIRD_DATA_DIR");
  if (env != nullptr && *env != '\0') return env;
  return MOJIRD_DEFAULT_DATA_DIR;
}

bool LoadLibraryFrom(const std::string& dir, int mode) {
  const char* required[] = {"jpcode.uni", "jptree.dat", "jpprint.dat", "jpserht.dat",
                            "jpprint2.dat"};
  const int count = mode == MOJIRD_MODE_SECOND_SET ? 5 : 4;
  for (int i = 0; i < count; ++i) {
    const std::string path = dir + "/" + required[i];
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "mojird: dictionary file %s not found in %s\n", required[i],
                   dir.c_str());
      return false;
    }
  }
  setenv("MOJIRD_DATA_DIR", dir.c_str(), 1);
  JapaneseLibraryParams params = {0, mode};
  const int status = LoadJapaneseLibrary(&params);
  if (status == MOJIRD_STATUS_OK) return true;
  const char* why = status == MOJIRD_STATUS_CANNOT_OPEN ? "a dictionary file cannot be opened"
                    : status == MOJIRD_STATUS_SHORT_FILE
                        ? "a dictionary file is too short or inconsistent (run 'mojird info')"
                    : status == MOJIRD_STATUS_NO_MEMORY ? "out of memory"
                                                        : "invalid mode";
  std::fprintf(stderr, "mojird: cannot load the dictionary in %s: %s (status %d)\n", dir.c_str(),
               why, status);
  return false;
}

std::string CodeToUtf8(unsigned code) {
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
  std::string out;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
  return out;
}

}  // namespace mojird::cli
