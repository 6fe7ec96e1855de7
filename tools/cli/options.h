// What the commands of the command line add to the tools' shared option
// parsing (command_line.h): the dictionary folder option.
#ifndef MOJIRD_TOOLS_CLI_OPTIONS_H
#define MOJIRD_TOOLS_CLI_OPTIONS_H

#include <string>

#include "command_line.h"

namespace mojird::cli {

using tools::AddSubcommand;
using tools::IntRange;
using tools::kExitFailed;
using tools::kExitNoDictionary;
using tools::kExitOk;
using tools::kExitUsage;
using tools::OneOf;
using tools::ParseCommand;
using tools::SetUpCommand;

// The dictionary folder option, the same on every command.
CLI::Option* AddDataOption(CLI::App& app, std::string* dir);

}  // namespace mojird::cli

#endif
