// The tools beside mojird and mojird-train follow the same conventions: --help
// and --version on standard output with status 0, a wrong option one line on
// standard error with status 2.
#include <gtest/gtest.h>

#include <string>

#include "tools/run_program.h"

namespace {

TEST(Programs, EveryToolTakesHelpAndVersionAndRefusesAWrongOption) {
  const struct {
    const char* path;
    const char* name;
  } programs[] = {
      {MOJIRD_PAGEGEN_PATH, "mojird-pagegen"},
      {MOJIRD_CLASSTABLE_PATH, "mojird_classtable"},
      {MOJIRD_MAKE_EXAMPLES_PATH, "mojird_make_examples"},
      {MOJIRD_TRAIN_PATH, "mojird-train"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const mojird_test::ProgramRun help = mojird_test::RunProgram(p.path, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("sage: ") + p.name), std::string::npos) << help.out;
    const mojird_test::ProgramRun version = mojird_test::RunProgram(p.path, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(std::string(p.name) + " ", 0), 0u) << version.out;
    const mojird_test::ProgramRun wrong = mojird_test::RunProgram(p.path, "--no-such-option");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find(std::string("try '") + p.name + " --help'"), std::string::npos)
        << wrong.err;
    EXPECT_EQ(wrong.err.find('\n'), wrong.err.size() - 1) << wrong.err;
    EXPECT_TRUE(wrong.out.empty()) << wrong.out;
  }
}

}  // namespace
