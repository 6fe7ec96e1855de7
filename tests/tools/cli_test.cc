// The mojird command line as a user meets it: output, batches, user classes and
// every error path (one line on standard error, non-zero status, no crash).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fonts.h"
#include "glyph.h"
#include "image.h"
#include "support/dict_files.h"

namespace {

struct CliRun {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the command line with arguments (already shell-quoted where needed).
CliRun Mojird(const std::string& args, const std::string& input = "") {
  char dir[] = "/tmp/mojird-cli-run.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  std::ofstream(d + "/in") << input;
  const std::string cmd =
      std::string(MOJIRD_CLI_PATH) + " " + args + " <" + d + "/in >" + d + "/out 2>" + d + "/err";
  const int raw = std::system(cmd.c_str());
  CliRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = ReadFile(d + "/out");
  r.err = ReadFile(d + "/err");
  std::system(("rm -rf " + d).c_str());
  return r;
}

int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A small PBM of a cross, offset by k so different images give different features.
std::string WriteCross(const std::string& dir, const std::string& name, int k) {
  const int w = 24, h = 24;
  std::string pbm = "P1\n24 24\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool ink =
          (x >= 10 + k % 3 && x <= 13 + k % 3) || (y >= 4 + k && y <= 6 + k) || (x == y && k % 2);
      pbm += ink ? "1 " : "0 ";
    }
    pbm += "\n";
  }
  const std::string path = dir + "/" + name;
  std::ofstream(path) << pbm;
  return path;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    dict_.FillPseudoRandom(11);
    dir_ = std::make_unique<mojird_test::DictionaryDir>(dict_);
    ASSERT_TRUE(dir_->ok);
    char images[] = "/tmp/mojird-cli-images.XXXXXX";
    ASSERT_NE(mkdtemp(images), nullptr);
    images_ = images;
    a_ = WriteCross(images_, "a.pbm", 0);
    b_ = WriteCross(images_, "b.pbm", 3);
  }
  void TearDown() override { std::system(("rm -rf " + images_).c_str()); }

  std::string Data() const { return "--data " + dir_->path; }

  mojird_test::SyntheticDictionary dict_;
  std::unique_ptr<mojird_test::DictionaryDir> dir_;
  std::string images_, a_, b_;
};

TEST_F(CommandLine, RecognizesInEveryFormat) {
  CliRun text = Mojird("recognize " + Data() + " --top 3 " + a_);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(a_), std::string::npos);
  EXPECT_NE(text.out.find("U+"), std::string::npos);
  EXPECT_EQ(Lines(text.out), 1 + 3 + 1);  // name, three candidates, flags

  CliRun json = Mojird("recognize " + Data() + " --format json " + a_ + " " + b_);
  EXPECT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(Lines(json.out), 2);
  EXPECT_EQ(json.out.rfind("{\"image\":\"" + a_ + "\",\"candidates\":[{\"char\":", 0), 0u)
      << json.out;
  EXPECT_NE(json.out.find("\"secondApart\":"), std::string::npos);

  CliRun tsv = Mojird("recognize " + Data() + " --format tsv --top 2 " + a_);
  EXPECT_EQ(tsv.status, 0);
  EXPECT_EQ(Lines(tsv.out), 2);
  EXPECT_EQ(tsv.out.rfind(a_ + "\t1\t", 0), 0u);
}

TEST_F(CommandLine, BatchesKeepInputOrderWithAnyNumberOfWorkers) {
  std::string list;
  for (int i = 0; i < 12; ++i)
    list += WriteCross(images_, "c" + std::to_string(i) + ".pbm", i % 6) + "\n";
  CliRun one = Mojird("recognize " + Data() + " --format json --list -", list);
  CliRun three = Mojird("recognize " + Data() + " --format json -j 3 --list -", list);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(Lines(one.out), 12);
  EXPECT_EQ(one.out, three.out);
  EXPECT_NE(one.err.find("12 images"), std::string::npos);  // the summary line
}

TEST_F(CommandLine, ReportsEachErrorOnOneLineAndGoesOn) {
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  std::ofstream(images_ + "/bad.gif") << "GIF89a";
  const std::vector<Case> cases = {
      {"recognize --frobnicate " + a_, 2, "not expected: --frobnicate"},
      {"recognize " + Data() + " --mode 4 " + a_, 2, "--mode: takes 3 or 9"},
      {"recognize " + Data() + " --top=x " + a_, 2, "--top: takes a number from 1 to 9"},
      {"recognize " + Data() + " -j0 " + a_, 2, "--jobs: takes a number from 1 to 256"},
      {"user add " + Data(), 2, "user add needs --char C or --code U+XXXX"},
      {"user add --code U+3042 --image " + a_, 2, "--data is required"},
      {"user", 2, "A subcommand is required"},
      {"info --frobnicate", 2, "not expected: --frobnicate"},
      {"recognize " + Data() + " --top 0 " + a_, 2, "--top"},
      {"recognize " + Data() + " --box 1,2,3 " + a_, 2, "--box"},
      {"recognize " + Data(), 2, "no images"},
      {"frobnicate", 2, "unknown command"},
      {"recognize --data " + images_ + " " + a_, 3, "jpcode.uni not found in " + images_},
      {"recognize " + Data() + " " + images_ + "/missing.png " + a_, 1,
       "cannot open " + images_ + "/missing.png"},
      {"recognize " + Data() + " " + images_ + "/bad.gif " + a_, 1, "unsupported image format"},
      {"recognize " + Data() + " --box 0,0,99,99 " + a_, 1, "box lies outside"},
  };
  for (const Case& c : cases) {
    CliRun r = Mojird(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << "one line: " << c.args << "\n" << r.err;
  }
  // The good image of a failing batch is still recognised.
  CliRun r = Mojird("recognize " + Data() + " --format json " + images_ + "/missing.png " + a_);
  EXPECT_EQ(Lines(r.out), 2);
  EXPECT_NE(r.out.find("\"error\":"), std::string::npos);
  EXPECT_NE(r.out.find("\"candidates\":"), std::string::npos);
}

TEST_F(CommandLine, EveryCommandTakesTheSameConventions) {
  // --help and --version on every command and sub-command: standard output, status 0.
  for (const std::string command :
       {"", "recognize", "info", "user", "user add", "user list", "user remove"}) {
    CliRun help = Mojird(command + " --help");
    EXPECT_EQ(help.status, 0) << command << "\n" << help.err;
    EXPECT_NE(help.out.find("sage: mojird " + command), std::string::npos) << command << "\n"
                                                                           << help.out;
    EXPECT_TRUE(help.err.empty()) << command << "\n" << help.err;
  }
  for (const std::string command : {"", "recognize", "info", "user"}) {
    CliRun version = Mojird(command + " --version");
    EXPECT_EQ(version.status, 0) << command;
    EXPECT_NE(version.out.find("mojird"), std::string::npos) << command;
    EXPECT_EQ(Lines(version.out), 1) << version.out;
  }
  // --opt=value, -j4 and the short option glued to its value read as the spaced forms;
  // after --, an operand that starts with a dash is an image.
  const std::string spaced =
      Mojird("recognize --data " + dir_->path + " --format tsv --top 2 " + a_ + " " + b_).out;
  ASSERT_EQ(Lines(spaced), 4) << spaced;
  EXPECT_EQ(
      Mojird("recognize --data=" + dir_->path + " --format=tsv --top=2 -j2 " + a_ + " " + b_).out,
      spaced);
  EXPECT_EQ(
      Mojird("recognize --data=" + dir_->path + " --format=tsv --top=2 --jobs=2 " + a_ + " " + b_)
          .out,
      spaced);
  ASSERT_EQ(std::system(("cp " + a_ + " " + images_ + "/-dash.pbm").c_str()), 0);
  CliRun dashed = Mojird("recognize " + Data() + " --format tsv --top 1 -- -dash.pbm", "");
  EXPECT_NE(dashed.err.find("-dash.pbm"), std::string::npos)
      << "an operand, not an option: " << dashed.err;
  EXPECT_EQ(dashed.err.find("not expected"), std::string::npos) << dashed.err;
}

TEST_F(CommandLine, MissingSecondSetIsNamedInMode9) {
  dict_.knobs[mojird_test::kSecondFile].omit = true;
  ASSERT_TRUE(dir_->Rewrite(dict_));
  CliRun r = Mojird("recognize " + Data() + " --mode 9 " + a_);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("jpprint2.dat not found"), std::string::npos) << r.err;
  EXPECT_EQ(Mojird("recognize " + Data() + " --mode 3 " + a_).status, 0);
}

TEST_F(CommandLine, UserClassWinsForItsOwnGlyph) {
  // The base dictionary has no class for U+2603; after adding it from the image,
  // the image comes back as that class.
  CliRun before = Mojird("recognize " + Data() + " --format tsv --top 1 " + b_);
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.out.find("U+2603"), std::string::npos);

  CliRun add = Mojird("user add " + Data() + " --code U+2603 --image " + b_);
  ASSERT_EQ(add.status, 0) << add.err;
  CliRun list = Mojird("user list " + Data());
  EXPECT_NE(list.out.find("1 user classes"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("U+2603"), std::string::npos);

  CliRun after = Mojird("recognize " + Data() + " --format tsv --top 1 " + b_);
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("\tU+2603\t"), std::string::npos) << after.out;

  CliRun info = Mojird("info " + Data());
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("1 user classes, ok"), std::string::npos) << info.out;

  CliRun remove = Mojird("user remove " + Data() + " --code U+2603");
  EXPECT_EQ(remove.status, 0) << remove.err;
  EXPECT_NE(Mojird("user list " + Data()).out.find("0 user classes"), std::string::npos);
  EXPECT_EQ(Mojird("user remove " + Data() + " --code U+2603").status, 1);
}

// A PBM of a font's glyph, rendered at one size.
std::string WriteGlyph(const std::string& dir, uint32_t code, int size) {
  using namespace mojird::tools;
  for (const FontFace& face : FindAllowedFonts()) {
    if (!FontMatches(face, "ipaexgothic")) continue;
    GlyphRenderer renderer;
    std::string error;
    GreyImage coverage;
    RenderParams params;
    params.pixelSize = size;
    if (!renderer.Open(face, &error) ||
        !renderer.Render(renderer.Choose(code, false, false), params, &coverage))
      return "";
    const BitImage ink = Binarise(coverage, 128);
    std::string pbm = "P1\n" + std::to_string(ink.width) + " " + std::to_string(ink.height) + "\n";
    for (uint8_t v : ink.pixels) pbm += v ? "1 " : "0 ";
    const std::string path = dir + "/glyph.pbm";
    std::ofstream(path) << pbm;
    return path;
  }
  return "";
}

TEST_F(CommandLine, UserClassFromAFontGlyph) {
  // The snowman is no class of the dictionary; added from the font's glyph at the
  // default sizes, a render at another size comes back as it.
  const std::string image = WriteGlyph(images_, 0x2603, 40);
  ASSERT_FALSE(image.empty()) << "IPAex Gothic is not installed";
  CliRun add = Mojird("user add " + Data() + " --code U+2603 --font ipaexgothic");
  ASSERT_EQ(add.status, 0) << add.err;
  CliRun after = Mojird("recognize " + Data() + " --format tsv --top 1 " + image);
  EXPECT_NE(after.out.find("\tU+2603\t"), std::string::npos) << after.out;

  CliRun noFont = Mojird("user add " + Data() + " --code U+2603 --font no-such-font");
  EXPECT_EQ(noFont.status, 1);
  EXPECT_NE(noFont.err.find("no font file or allowed font matches no-such-font"),
            std::string::npos);
  CliRun noGlyph = Mojird("user add " + Data() + " --code U+E000 --font ipaexgothic");
  EXPECT_EQ(noGlyph.status, 1);
  EXPECT_NE(noGlyph.err.find("has no glyph for U+E000"), std::string::npos) << noGlyph.err;
}

TEST_F(CommandLine, UserDictionaryErrorsLeaveTheFileIntact) {
  ASSERT_EQ(Mojird("user add " + Data() + " --char あ --image " + a_).status, 0);
  const std::string before = ReadFile(dir_->path + "/jpuser.dat");
  EXPECT_EQ(before.size(), 2048u + 192u);
  CliRun bad = Mojird("user add " + Data() + " --char い --image " + images_ + "/missing.pbm");
  EXPECT_EQ(bad.status, 1);
  CliRun noCode = Mojird("user add " + Data() + " --image " + a_);
  EXPECT_EQ(noCode.status, 2);
  EXPECT_EQ(ReadFile(dir_->path + "/jpuser.dat"), before);
}

TEST_F(CommandLine, InfoNamesWhatIsWrong) {
  CliRun ok = Mojird("info " + Data());
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("Mode 9 (with second class set): usable"), std::string::npos) << ok.out;

  dict_.knobs[mojird_test::kPrintFile].truncateTo = 1000;
  dict_.clusterListStarts[5] = 9999;
  ASSERT_TRUE(dir_->Rewrite(dict_));
  CliRun bad = Mojird("info " + Data());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("jpprint.dat   too short: 1000 bytes"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("starts outside the member array"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("Mode 3 (base dictionary): NOT usable"), std::string::npos);
}

}  // namespace
