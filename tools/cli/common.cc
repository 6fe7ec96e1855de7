// Shared pieces of the commands: the dictionary folder, library loading, output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "dictionary_files.h"
#include "install_paths.h"
#include "mojird.h"

#ifndef MOJIRD_DEFAULT_DATA_DIR
// Gets from a folder choice to a loaded library, and from buffered output to an exit status. One
// part picks the dictionary folder; another checks its files one by one, so that a failure names
// the exact file, and only then calls the library. The state shared between them is the
// MOJIRD_DATA_DIR variable. Output goes through stdio's buffer, so a write error may surface only
// in the final flush.
#define MOJIRD_DEFAULT_DATA_DIR "."
#endif

namespace mojird::cli {

std::string ResolveDataDir(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("MOJIRD_DATA_DIR");
  // An empty variable counts as unset. A folder named by the option or the variable is returned
  // unchecked; LoadLibraryFrom reports its faults.
  if (env != nullptr && *env != '\0') return env;
  // Installed: the dictionary under share/mojird beside bin/, wherever the prefix went.
  const std::string installed = tools::InstalledDataDir();
  if (!installed.empty() &&
      access((installed + "/" + tools::DictFileName(tools::kCodeFile)).c_str(), F_OK) == 0)
    return installed;
  return MOJIRD_DEFAULT_DATA_DIR;
}

bool LoadLibraryFrom(const std::string& dir, int mode) {
  // Relies on the order of DictFile: values 0 to 3 are needed in either mode, value 4 only with
  // the second set.
  const int count = mode == MOJIRD_MODE_SECOND_SET ? 5 : 4;
  for (int i = 0; i < count; ++i) {
    const std::string name = tools::DictFileName(tools::DictFile(i));
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      std::fprintf(stderr, "mojird: dictionary file %s not found in %s: %s\n", name.c_str(),
                   dir.c_str(), std::strerror(errno));
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "mojird: dictionary file %s not found in %s: %s\n", name.c_str(),
                   dir.c_str(), S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
      return false;
    }
  }
  // The library refuses the whole folder over a bad jpuser.dat: say why, in
  // the same words whether it is unreadable or damaged.
  tools::UserClasses user;
  std::string error;
  if (!tools::ReadUserClasses(dir, &user, &error)) {
    std::fprintf(stderr, "mojird: %s\n", error.c_str());
    return false;
  }
  // The parameters carry no folder, so dir travels in the environment, replacing any earlier
  // value. A later ResolveDataDir without an option returns this dir too.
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

bool WriteOut(const std::string& text) {
  // Nothing to write still reports an earlier failure, because the stream's error flag is sticky.
  if (text.empty()) return !std::ferror(stdout);
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int FinishOutput(int status) {
  // Cleared so that a stale errno is not reported. If the flush succeeds but an earlier write had
  // failed, errno stays 0 and EIO stands in.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int why = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "mojird: cannot write the output: %s\n", std::strerror(why));
    return kExitFailed;
  }
  return status;
}

}  // namespace mojird::cli
