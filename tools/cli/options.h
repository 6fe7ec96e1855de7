// Option parsing shared by every command of the command line: CLI11, with the
// same rules everywhere (--help and --version on each command, --opt=value,
// -j4, -- before operands that start with a dash, - for standard input).
#ifndef MOJIRD_TOOLS_CLI_OPTIONS_H
#define MOJIRD_TOOLS_CLI_OPTIONS_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace mojird::cli {

// Exit statuses of every command.
enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,  // an input could not be read or recognised, or the work failed
  kExitUsage = 2,   // bad options or operands
  kExitNoDictionary = 3,
};

// A parser for "mojird NAME" with --help and --version.
void SetUpCommand(CLI::App& app);

// A sub-command of one, "mojird NAME SUB", with the same two flags.
CLI::App* AddSubcommand(CLI::App& app, const std::string& name, const std::string& description);

// Parses args (without the command's name). Returns -1 when the command should
// go on, else its exit status: 0 after --help or --version (printed on standard
// output), kExitUsage after a usage error (one line on standard error).
int ParseCommand(CLI::App& app, const std::vector<std::string>& args);

// The dictionary folder option, the same on every command.
CLI::Option* AddDataOption(CLI::App& app, std::string* dir);

// A check for a number option that states its range.
CLI::Validator IntRange(int lo, int hi);

}  // namespace mojird::cli

#endif
