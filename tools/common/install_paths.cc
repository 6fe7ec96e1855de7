// The installed data folder, found from /proc/self/exe.
#include "install_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#ifndef MOJIRD_INSTALLED_DATA_DIR
// Finds data files relative to the running program's own path. InstalledDataFile looks in the
// folder that InstalledDataDir returns, and gives the fallback when that folder or a regular file
// of that name is not there.
#define MOJIRD_INSTALLED_DATA_DIR "../share/mojird"
#endif

namespace mojird::tools {

std::string InstalledDataDir() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  const std::string program(buffer, size_t(n));
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return "";
  // /opt/m/bin/tool with the default setting gives /opt/m/bin/../share/mojird; the ".." is left
  // for the system to resolve.
  const std::string dir = program.substr(0, slash) + "/" + MOJIRD_INSTALLED_DATA_DIR;
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? dir : "";
}

std::string InstalledDataFile(const std::string& name, const std::string& fallback) {
  const std::string dir = InstalledDataDir();
  struct stat st;
  if (!dir.empty() && stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return dir + "/" + name;
  return fallback;
}

}  // namespace mojird::tools
