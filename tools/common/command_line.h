// Option parsing shared by every program of the tools (mojird, mojird-train):
// CLI11, with the same rules everywhere (--help and --version on each command,
// --opt=value, -j4, -- before operands that start with a dash, - for standard
// input) and the same exit statuses.
#ifndef MOJIRD_TOOLS_COMMON_COMMAND_LINE_H
#define MOJIRD_TOOLS_COMMON_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace mojird::tools {

// Exit statuses of every command.
enum ExitStatus {
  kExitOk = 0,
  kExitFailed = 1,  // an input could not be read or recognised, or the work failed
  kExitUsage = 2,   // bad options or operands
  kExitNoDictionary = 3,
};

// A parser for "PROGRAM" or "mojird NAME" with --help and --version.
void SetUpCommand(CLI::App& app);

// A sub-command of one, "PROGRAM SUB", with the same two flags.
CLI::App* AddSubcommand(CLI::App& app, const std::string& name, const std::string& description);

// Parses args (without the program's name). Returns -1 when the command should
// go on, else its exit status: 0 after --help or --version (printed on standard
// output), kExitUsage after a usage error (one line on standard error).
int ParseCommand(CLI::App& app, const std::vector<std::string>& args);

// A check for a whole-number option that states its range. It reads the number
// as decimal, leading zeros too; given with transform() rather than check(), it
// hands it on as decimal as well, where CLI11 would read a leading 0 as octal.
CLI::Validator IntRange(long long lo, long long hi);

// A comma-separated list in one argument: CLI11 splits it, skipping empty
// pieces, and runs the option's checks on each piece. The option is given once,
// like any other (ParseCommand refuses a second one).
template <typename T>
CLI::Option* AddListOption(CLI::App* app, const std::string& name, std::vector<T>& values,
                           const std::string& help) {
  // One argument (its pieces all kept), so that the help shows no "...".
  return app->add_option(name, values, help)
      ->delimiter(',')
      ->allow_extra_args(false)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("LIST");
}

// A check for an option that takes one of a few words.
CLI::Validator OneOf(std::vector<std::string> words);

}  // namespace mojird::tools

#endif
