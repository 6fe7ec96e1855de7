// The commands of the mojird command line. Each takes the arguments after its
// name and returns the exit status; main.cc lists them.
#ifndef MOJIRD_TOOLS_CLI_COMMANDS_H
#define MOJIRD_TOOLS_CLI_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "image_file.h"
#include "options.h"

namespace mojird::cli {

int RunRecognize(const std::vector<std::string>& args);
int RunUser(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunRead(const std::vector<std::string>& args);

// --data, else MOJIRD_DATA_DIR, else share/mojird beside the installed program,
// else the dictionary the build made.
std::string ResolveDataDir(const std::string& option);

// Loads the library from dir in mode 3 or 9. On failure prints one line naming
// the file, the folder and the reason, and returns false.
bool LoadLibraryFrom(const std::string& dir, int mode);

// Writes to standard output; false when the write failed.
bool WriteOut(const std::string& text);

// Flushes standard output; a failed write or flush becomes one message and
// kExitFailed, else status stands.
int FinishOutput(int status);

}  // namespace mojird::cli

#endif
