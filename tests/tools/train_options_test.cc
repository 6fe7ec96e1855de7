// mojird-train's command line: the conventions of every mojird command (help and
// version on each command, one line and status 2 for a wrong option), and each
// form of an option reaching the setting it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tools/run_program.h"

namespace {

using mojird_test::FileText;
using mojird_test::ProgramRun;

ProgramRun Train(const std::string& args) {
  return mojird_test::RunProgram(MOJIRD_TRAIN_PATH, args);
}

class TrainerCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/mojird-train-options.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

TEST_F(TrainerCommandLine, HelpAndVersionOnEveryCommand) {
  for (const std::string command : {"", "build", "evaluate", "fonts"}) {
    const ProgramRun help = Train(command + " --help");
    EXPECT_EQ(help.status, 0) << command << "\n" << help.err;
    EXPECT_NE(help.out.find("sage: mojird-train " + command), std::string::npos) << help.out;
    EXPECT_TRUE(help.err.empty()) << command << "\n" << help.err;
    const ProgramRun version = Train(command + " --version");
    EXPECT_EQ(version.status, 0) << command;
    EXPECT_EQ(version.out.rfind("mojird-train ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
  }
  // build's help lists the tuning knobs with the default preset's values.
  const std::string help = Train("build --help").out;
  for (const char* knob : {"--ridge X=0.1", "--pair-weight X=0.1", "--variants N=3", "--seed N"})
    EXPECT_NE(help.find(knob), std::string::npos) << knob << "\n" << help;
  EXPECT_EQ(Train("help").out, Train("--help").out);
}

TEST_F(TrainerCommandLine, WrongOptionsAreOneLineAndStatus2) {
  const std::string out = "build --out " + dir_ + "/dict ";
  const std::string eval = "evaluate --data " + dir_ + " --font vlgothic ";
  std::ofstream(dir_ + "/bad.tsv") << "# code misses renders\nU+65E5\t1\t4\nU+672C\t5\t4\n";
  const struct {
    std::string args, message;
  } cases[] = {
      {"", "A subcommand is required"},
      {"compile", "unknown command 'compile'"},
      {"build", "--out is required"},
      {out + "--bogus", "--bogus"},
      {out + "stray", "stray"},
      {out + "--out " + dir_, "--out"},
      {out + "--data " + dir_, "--data"},  // evaluate's option, not build's
      {out + "--config huge", "--config: takes default, quick or tiny"},
      {out + "-j0", "--jobs: takes a number from 1 to 64"},
      {out + "--jobs=65", "--jobs: takes a number from 1 to 64"},
      {out + "--seed -2", "--seed: takes a number from -1"},
      {out + "--seed x", "--seed"},
      {out + "--variants 1001", "--variants: takes a number from 0 to 1000"},
      {out + "--small-variants=-1", "--small-variants: takes a number from 0 to 1000"},
      {out + "--ridge abc", "--ridge"},
      {out + "--ridge", "--ridge"},
      {out + "--ring-weight 0.1x", "--ring-weight"},
      {out + "--projection xyz", "--projection: takes lda, wlda or pca"},
      {out + "--projection-classes some", "--projection-classes: takes base or all"},
      {out + "--exclude-font vlgothic ipagothic", "ipagothic"},
      {out + "--train-sizes 24,x", "--train-sizes: takes a number from 8 to 512"},
      {out + "--second-sizes 4", "--second-sizes: takes a number from 8 to 512"},
      {out + "--extra-sizes ,", "--extra-sizes"},
      {out + "--extra-sizes , 24", "--extra-sizes: At Most 1"},     // not a list of 24
      {out + "--train-sizes ''", "--train-sizes: takes a number"},  // was the preset's
      {out + "--train-sizes 24 32", "32"},                          // one argument a list
      {out + "--train-sizes 24 --train-sizes 32", "--train-sizes: At Most 1"},
      {out + "--train-sizes [24,32]", "--train-sizes: takes a number"},
      {out + "--size-extras 20:4,24", "--size-extras: takes SIZE:COUNT"},
      {out + "--size-extras 20:1001", "--size-extras: takes SIZE:COUNT"},
      {out + "--need " + dir_ + "/none.tsv", "cannot read " + dir_ + "/none.tsv"},
      {out + "--need " + dir_ + "/bad.tsv", "bad.tsv:3: takes U+XXXX, misses, renders"},
      {out + "--need-variants -1", "--need-variants: takes a number from 0 to 1000"},
      {eval + "--protocols clean --misses-out " + dir_ + "/m.tsv",
       "--misses-out counts the scan protocol's misses"},
      {"evaluate --font vlgothic", "--data is required"},
      {"evaluate --data " + dir_, "--font is required"},
      {eval + "--mode 4", "--mode: takes 3 or 9"},
      {eval + "--quiet", "--quiet"},  // build's flag, not evaluate's
      {eval + "--sizes 24,1000", "--sizes: takes a number from 8 to 512"},
      {eval + "--errors -1", "--errors: takes a number from 0 to 1000000"},
      {eval + "--errors 4294967297", "--errors: takes a number from 0 to 1000000"},
      {eval + "--protocols clean,smudged", "--protocols: takes clean, degraded or scan"},
      {"evaluate --data " + dir_ + " --font ''", "--font: takes font names"},
      {"evaluate --data " + dir_ + " --font ,", "--font"},  // was status 1, no font named
      {"fonts --out " + dir_, "--out"},
      {"fonts --fonts-dir", "--fonts-dir"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = Train(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args << "\n" << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/dict")) << "a usage error writes nothing";
}

TEST_F(TrainerCommandLine, EveryFormOfAKnobSetsIt) {
  // The tiny preset in a fraction of a second: an option given its preset's
  // value, in any spelling and with any -j, gives the same bytes as no option;
  // another value changes them.
  auto build = [&](const std::string& name, const std::string& options) {
    const ProgramRun r =
        Train("build --config tiny --quiet --out " + dir_ + "/" + name + " " + options);
    EXPECT_EQ(r.status, 0) << options << "\n" << r.err;
    return FileText(dir_ + "/" + name + "/jpprint.dat") +
           FileText(dir_ + "/" + name + "/jpprint2.dat");
  };
  const std::string plain = build("plain", "");
  ASSERT_FALSE(plain.empty());
  EXPECT_TRUE(build("spelled", "--ridge=0.1 --variants 4 --seed=1 -j3 --projection lda") == plain);
  // Numbers are decimal with leading zeros too (not octal), and a list skips
  // empty pieces.
  EXPECT_TRUE(build("lists", "--train-sizes 024,32,,40, --second-sizes=32") == plain);
  // The small sizes' scan share: off, or the same as everywhere.
  EXPECT_TRUE(build("shared", "--small-scan-share -1") == plain);
  EXPECT_TRUE(build("shared-same", "--small-scan-share 0.3") == plain);
  const struct {
    const char* options;
  } changes[] = {{"--ridge 0.2"},
                 {"--variants=3"},
                 {"--seed 2"},
                 {"--projection pca"},
                 {"--train-sizes 24,32"},
                 {"--second-sizes 24"},
                 {"--extra-sizes 16,20"},
                 {"--size-extras 24:1,40:2"},
                 {"--small-scan-share 0.6"}};
  for (const auto& c : changes) EXPECT_FALSE(build("changed", c.options) == plain) << c.options;
  // Mined misses add samples only to the classes missed, and only with a count.
  std::ofstream(dir_ + "/need.tsv") << "# code misses renders\nU+65E5\t3\t4\nU+30A2\t0\t4\n";
  const std::string need = "--need " + dir_ + "/need.tsv";
  EXPECT_TRUE(build("uncounted", need) == plain);
  EXPECT_TRUE(build("unmissed", "--need-variants 8 --need /dev/null") == plain);
  const std::string mined = build("mined", need + " --need-variants 4");
  EXPECT_FALSE(mined == plain);
  EXPECT_TRUE(build("mined-j1", need + " --need-variants 4 -j 1") == mined);
  EXPECT_FALSE(build("mined-small", need + " --need-variants 4 --need-size 24") == mined);
}

TEST_F(TrainerCommandLine, EvaluateWritesTheMissesThatBuildReads) {
  ASSERT_EQ(Train("build --config tiny --quiet --out " + dir_ + "/tiny").status, 0);
  const std::string misses = dir_ + "/misses.tsv";
  const ProgramRun r = Train("evaluate --data " + dir_ + "/tiny --font ipagothic " +
                             "--protocols scan --sizes 24,32 --seed 11 --misses-out " + misses);
  ASSERT_EQ(r.status, 0) << r.err;
  // A line per base class of the table, a render at each of 2 sizes; the
  // classes tiny leaves untrained are read only as a look-alike, the trained ones mostly.
  const std::set<std::string>
      trained = {"U+3042", "U+3044", "U+3046", "U+30A2", "U+30AB", "U+30B5",
                 "U+65E5", "U+672C", "U+8A9E", "U+5B57", "U+5C71", "U+5DDD",
                 "U+7530", "U+4EBA", "U+5927", "U+FF21"};  // and two of the second set
  std::ifstream in(misses);
  std::string line;
  int classes = 0, trainedSeen = 0, trainedMissed = 0, untrainedRenders = 0, untrainedMissed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    char code[16];
    int m = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%15s %d %d", code, &m, &n), 3) << line;
    ++classes;
    EXPECT_EQ(n, 2) << line;
    EXPECT_GE(m, 0) << line;
    if (trained.count(code) == 0) {
      untrainedRenders += n;
      untrainedMissed += m;
      continue;
    }
    ++trainedSeen;
    trainedMissed += m;
  }
  EXPECT_GT(classes, 3000);
  EXPECT_EQ(trainedSeen, int(trained.size()));
  EXPECT_LT(trainedMissed, trainedSeen);  // of 2 * trainedSeen
  EXPECT_GT(untrainedMissed, untrainedRenders * 99 / 100);
  const ProgramRun b = Train("build --config tiny --quiet --out " + dir_ + "/need --need " +
                             misses + " --need-variants 2");
  EXPECT_EQ(b.status, 0) << b.err;
}

}  // namespace
