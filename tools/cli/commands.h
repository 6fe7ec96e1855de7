// The subcommands of the mojird command line.
#ifndef MOJIRD_TOOLS_CLI_COMMANDS_H
#define MOJIRD_TOOLS_CLI_COMMANDS_H

#include <string>
#include <vector>

namespace mojird::cli {

int RunRecognize(const std::vector<std::string>& args);
int RunUser(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunRead(const std::vector<std::string>& args);

// --data, else MOJIRD_DATA_DIR, else the dictionary the build made.
std::string ResolveDataDir(const std::string& option);

// Loads the library from dir in mode 3 or 9. On failure prints one line naming
// the file and the folder, and returns false.
bool LoadLibraryFrom(const std::string& dir, int mode);

// UTF-16 code unit to UTF-8 (lone surrogates become U+FFFD).
std::string CodeToUtf8(unsigned code);

}  // namespace mojird::cli

#endif
