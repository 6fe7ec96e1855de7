// Where an installed tool finds its data: share/mojird relative to the folder
// of the running program, so an installed tree works wherever it is moved.
#ifndef MOJIRD_TOOLS_COMMON_INSTALL_PATHS_H
#define MOJIRD_TOOLS_COMMON_INSTALL_PATHS_H

#include <string>

namespace mojird::tools {

// The installed data folder (PREFIX/share/mojird for PREFIX/bin/PROGRAM) when
// it exists, else empty.
std::string InstalledDataDir();

// name inside the installed data folder when it is there, else fallback (the
// source tree's copy, for programs run from the build tree).
std::string InstalledDataFile(const std::string& name, const std::string& fallback);

}  // namespace mojird::tools

#endif
