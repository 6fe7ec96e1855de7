// mojird: the command line. Recognizes character images with the library and
// manages the user dictionary.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: mojird recognize [options] IMAGE...\n"
      "       mojird user add|list|remove --data DIR ...\n"
      "       mojird info [--data DIR]\n"
      "\n"
      "recognize options:\n"
      "  --data DIR        dictionary folder (else MOJIRD_DATA_DIR, else the built default)\n"
      "  --mode 3|9        3: base dictionary, 9: also the second class set (default 3)\n"
      "  --vertical        the characters come from vertical text\n"
      "  --top N           report at most N candidates (1 to 9, default 5)\n"
      "  --format F        text (default), tsv or json (JSON Lines)\n"
      "  --box L,T,R,B     character box; right and bottom exclusive (default: whole image)\n"
      "  --threshold N     grey values below N are ink (default: Otsu's threshold)\n"
      "  --list FILE       read image paths from FILE, one per line ('-': standard input)\n"
      "  -j N              recognize with N worker processes (default 1)\n"
      "Run 'mojird user --help' for the user dictionary.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  const std::string command = argv[1];
  if (command == "recognize") return mojird::cli::RunRecognize(args);
  if (command == "user") return mojird::cli::RunUser(args);
  if (command == "info") return mojird::cli::RunInfo(args);
  std::fprintf(stderr, "mojird: unknown command '%s' (try 'mojird --help')\n", command.c_str());
  return 2;
}
