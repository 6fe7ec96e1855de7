// Runs one of the tools as a user would, through the shell: its status and
// what it wrote on standard output and standard error.
#ifndef MOJIRD_TESTS_TOOLS_RUN_PROGRAM_H
#define MOJIRD_TESTS_TOOLS_RUN_PROGRAM_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace mojird_test {

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// args are already shell-quoted where needed; input is standard input; prefix:
// shell words before the program, such as a ulimit.
inline ProgramRun RunProgram(const std::string& program, const std::string& args,
                             const std::string& input = "", const std::string& prefix = "") {
  char dir[] = "/tmp/mojird-tool-run.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  std::ofstream(d + "/in") << input;
  const std::string cmd =
      prefix + program + " " + args + " <" + d + "/in >" + d + "/out 2>" + d + "/err";
  const int raw = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = FileText(d + "/out");
  r.err = FileText(d + "/err");
  std::system(("rm -rf " + d).c_str());
  return r;
}

}  // namespace mojird_test

#endif
