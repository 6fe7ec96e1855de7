// mojird: the command line. Recognizes character images with the library and
// manages the user dictionary.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

#ifndef MOJIRD_VERSION
#define MOJIRD_VERSION "unknown"
#endif

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* summary;
};

// Every command: its name, its entry point and one line for the overview.
const Command kCommands[] = {
    {"recognize", mojird::cli::RunRecognize, "recognize character images, one character per image"},
    {"info", mojird::cli::RunInfo, "check a dictionary folder and say what it holds"},
    {"user", mojird::cli::RunUser, "add, list and remove classes of the user dictionary"},
    {"read", mojird::cli::RunRead,
     "read whole pages, horizontal or vertical, into text with boxes"},
};

void PrintUsage(std::FILE* out) {
  std::fputs("usage: mojird COMMAND [options] ...\n\ncommands:\n", out);
  for (const Command& c : kCommands) std::fprintf(out, "  %-11s %s\n", c.name, c.summary);
  std::fputs("\nRun 'mojird COMMAND --help' for the options of a command.\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mojird::cli;
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (name == "--version") {
    std::printf("mojird %s\n", MOJIRD_VERSION);
    return kExitOk;
  }
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    try {
      return c.run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      // A command handles its own failures; this is the last line of defence.
      std::fflush(stdout);
      std::fprintf(stderr, "mojird %s: %s\n", c.name, e.what());
      return kExitFailed;
    }
  }
  std::fprintf(stderr, "mojird: unknown command '%s' (try 'mojird --help')\n", name.c_str());
  return kExitUsage;
}
