// The mojird command line as a user meets it: output, batches, user classes and
// every error path (one line on standard error, non-zero status, no crash).
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "tools/run_program.h"

namespace {

using CliRun = mojird_test::ProgramRun;
using mojird_test::FileText;

// args is one string holding every word of the command line, input becomes the program's standard
// input, and prefix is shell text such as kAddressLimit. The result carries the exit status and
// the two output streams apart, so a test can tell an error message from a result.
CliRun Mojird(const std::string& args, const std::string& input = "",
              const std::string& prefix = "") {
  return mojird_test::RunProgram(MOJIRD_CLI_PATH, args, input, prefix);
}

// Counts newline characters, so empty text gives 0 and a last line with no newline is not counted.
// A count of 1 therefore also says that the line was properly ended.
int Lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A 512 MB address space for runs that must not allocate what a header claims;
// AddressSanitizer's shadow memory needs far more, so its builds go without.
#if defined(__SANITIZE_ADDRESS__)
const char* const kAddressLimit = "";
#else
// ulimit -v counts in units of 1024 bytes: 524288 x 1024 is 512 MB. The closing "; " lets the text
// stand directly before a command in the same shell, which the limit then covers.
const char* const kAddressLimit = "ulimit -v 524288; ";
#endif

// Runs a shell command line; the status as the shell gives it.
int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  // std::system gives a wait status, not an exit code. A normal exit yields its own code; a death
  // by signal yields 128 plus the signal, so signal 9 gives 137.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// A plain PBM from rows of '#' (ink) and '.'.
std::string WritePbm(const std::string& dir, const std::string& name,
                     const std::vector<std::string>& rows) {
  // The width is taken from the first row alone, so rows must not be empty and every row must have
  // the same length.
  std::string pbm =
      "P1\n" + std::to_string(rows[0].size()) + " " + std::to_string(rows.size()) + "\n";
  for (const std::string& row : rows) {
    // In a PBM 1 is black, so ink becomes 1.
    for (char c : row) pbm += c == '#' ? "1 " : "0 ";
    pbm += "\n";
  }
  const std::string path = dir + "/" + name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete on
  // disk before a program is started on the returned path.
  std::ofstream(path) << pbm;
  return path;
}

// A small PBM of a cross, offset by k so different images give different features.
std::string WriteCross(const std::string& dir, const std::string& name, int k) {
  const int w = 24, h = 24;
  std::string pbm = "P1\n24 24\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // k moves the upright bar by k % 3 columns and the level bar by k rows, and an odd k adds
      // the diagonal. k = 0 inks columns 10 to 13 and rows 4 to 6; k = 3 keeps the columns, inks
      // rows 7 to 9 and adds the diagonal. From k = 18 on, the level bar would run past the last
      // row, 23.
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

// Every test gets its own dictionary folder and image folder, so one that adds user classes or
// spoils a dictionary file cannot affect the next. The commands run as separate processes, and
// what one leaves for another passes through the files in dir_.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dictionary is synthetic, so no test expects a cross to come back as a particular base
    // character. They check the form of the output, compare runs with each other, or look for a
    // class they added themselves.
    dict_.FillPseudoRandom(11);
    dir_ = std::make_unique<mojird_test::DictionaryDir>(dict_);
    ASSERT_TRUE(dir_->ok);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char images[] = "/tmp/mojird-cli-images.XXXXXX";
    ASSERT_NE(mkdtemp(images), nullptr);
    images_ = images;
    a_ = WriteCross(images_, "a.pbm", 0);
    b_ = WriteCross(images_, "b.pbm", 3);
  }
  // This runs even when SetUp stopped at a failed assertion. images_ is then still empty, and rm
  // -rf without an operand removes nothing.
  void TearDown() override { std::system(("rm -rf " + images_).c_str()); }

  std::string Data() const { return "--data " + dir_->path; }

  // A test that wants a damaged dictionary changes this object and then calls
  // dir_->Rewrite(dict_). The change has no effect on the program until the files are written
  // again.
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
  // JSON output is one record on one line for each image.
  ASSERT_EQ(Lines(json.out), 2);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test. It
  // pins the order of the first fields as well as their names.
  EXPECT_EQ(json.out.rfind("{\"image\":\"" + a_ + "\",\"candidates\":[{\"char\":", 0), 0u)
      << json.out;
  EXPECT_NE(json.out.find("\"secondApart\":"), std::string::npos);

  CliRun tsv = Mojird("recognize " + Data() + " --format tsv --top 2 " + a_);
  EXPECT_EQ(tsv.status, 0);
  // TSV has one row per candidate, not per image, and no header unless asked: --top 2 on one image
  // gives two rows, ranked from 1.
  EXPECT_EQ(Lines(tsv.out), 2);
  EXPECT_EQ(tsv.out.rfind(a_ + "\t1\t", 0), 0u);
}

TEST_F(CommandLine, BatchesKeepInputOrderWithAnyNumberOfWorkers) {
  std::string list;
  // Twelve file names share six shapes, as i % 6 repeats. The records differ at least by name, so
  // two of them changing places would show.
  for (int i = 0; i < 12; ++i)
    list += WriteCross(images_, "c" + std::to_string(i) + ".pbm", i % 6) + "\n";
  CliRun one = Mojird("recognize " + Data() + " --format json --list -", list);
  CliRun three = Mojird("recognize " + Data() + " --format json -j 3 --list -", list);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(Lines(one.out), 12);
  // The outputs must agree byte for byte, so the order may not depend on which of the three
  // workers finishes first.
  EXPECT_EQ(one.out, three.out);
  EXPECT_NE(one.err.find("12 images"), std::string::npos);  // the summary line
}

TEST_F(CommandLine, ReportsEachErrorOnOneLineAndGoesOn) {
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // Only the six bytes of the signature, with no size or data after them, so the type is
  // recognised but the header cannot be read.
  std::ofstream(images_ + "/bad.gif") << "GIF89a";
  // The statuses fall into three groups: 2 for a command line that cannot be used, 3 for a
  // dictionary that cannot be loaded, and 1 for an image that fails. The status 1 cases with two
  // images pair the bad one with a good one, so a single failure is enough to set the status.
  const std::vector<Case> cases = {
      {"recognize --frobnicate " + a_, 2, "not expected: --frobnicate"},
      {"recognize " + Data() + " --mode 4 " + a_, 2, "--mode: takes 3 or 9"},
      {"recognize " + Data() + " --top=x " + a_, 2, "--top: takes a number from 1 to 9"},
      {"recognize " + Data() + " -j0 " + a_, 2, "--jobs: takes a number from 1 to 256"},
      {"user add " + Data(), 2, "needs --char C or --code U+XXXX"},
      {"user add --code U+3042 --image " + a_, 2, "--data is required"},
      {"user", 2, "A subcommand is required"},
      {"info --frobnicate", 2, "not expected: --frobnicate"},
      {"recognize " + Data() + " --top 0 " + a_, 2, "--top"},
      {"recognize " + Data() + " --box 1,2,3 " + a_, 2, "--box"},
      {"recognize " + Data(), 2, "no images"},
      {"frobnicate", 2, "unknown command"},
      {"recognize --data " + images_ + " " + a_, 3, "jpcode.uni not found in " + images_},
      {"recognize " + Data() + " " + images_ + "/missing.png " + a_, 1,
       images_ + "/missing.png: No such file or directory"},
      {"recognize " + Data() + " " + images_ + "/bad.gif " + a_, 1,
       "bad.gif: damaged image header"},
      {"recognize " + Data() + " --box 0,0,99,99 " + a_, 1, "box lies outside"},
  };
  for (const Case& c : cases) {
    CliRun r = Mojird(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // The first newline must also be the last character, which means exactly one line. Empty text
    // would pass here too, since both sides come to npos, so it is the message check above that
    // demands some output.
    EXPECT_EQ(r.err.find("\n"), r.err.size() - 1) << "one line: " << c.args << "\n" << r.err;
  }
  // The good image of a failing batch is still recognised.
  CliRun r = Mojird("recognize " + Data() + " --format json " + images_ + "/missing.png " + a_);
  // Both images get a record, the missing one with an error and the other with candidates, so a
  // failure does not shift or drop the records that follow.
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
    // The capital is left out so that "Usage" and "usage" both match. The full command path must
    // follow, so "user add --help" has to show its own help and not that of "user".
    EXPECT_NE(help.out.find("sage: mojird " + command), std::string::npos) << command << "\n"
                                                                           << help.out;
    EXPECT_TRUE(help.err.empty()) << command << "\n" << help.err;
  }
  for (const std::string command :
       {"", "recognize", "info", "user", "user add", "user list", "user remove"}) {
    CliRun version = Mojird(command + " --version");
    EXPECT_EQ(version.status, 0) << command;
    EXPECT_NE(version.out.find("mojird"), std::string::npos) << command;
    EXPECT_EQ(Lines(version.out), 1) << version.out;
  }
  // --opt=value, -j4 and the short option glued to its value read as the spaced forms;
  // after --, an operand that starts with a dash is an image.
  const std::string spaced =
      Mojird("recognize --data " + dir_->path + " --format tsv --top 2 " + a_ + " " + b_).out;
  // Two images with two candidates each give four rows. This is the reference for the other
  // spellings, and the check keeps them from agreeing merely because all the outputs are empty.
  ASSERT_EQ(Lines(spaced), 4) << spaced;
  EXPECT_EQ(
      Mojird("recognize --data=" + dir_->path + " --format=tsv --top=2 -j2 " + a_ + " " + b_).out,
      spaced);
  EXPECT_EQ(
      Mojird("recognize --data=" + dir_->path + " --format=tsv --top=2 --jobs=2 " + a_ + " " + b_)
          .out,
      spaced);
  // A leading zero is still decimal: not octal 2 or an error for 08.
  EXPECT_EQ(
      Mojird("recognize --data " + dir_->path + " --format tsv --top 02 -j 08 " + a_ + " " + b_)
          .out,
      spaced);
  ASSERT_EQ(std::system(("cp " + a_ + " " + images_ + "/-dash.pbm").c_str()), 0);
  CliRun dashed = Mojird("recognize " + Data() + " --format tsv --top 1 -- -dash.pbm", "");
  EXPECT_NE(dashed.err.find("-dash.pbm"), std::string::npos)
      << "an operand, not an option: " << dashed.err;
  // "not expected" is the wording for an unknown option, as in the --frobnicate cases, so its
  // absence shows that the name was not parsed as one.
  EXPECT_EQ(dashed.err.find("not expected"), std::string::npos) << dashed.err;
}

TEST_F(CommandLine, MissingSecondSetIsNamedInMode9) {
  // Leaves the second set's file out when the folder is written again. Mode 9 needs it and stops
  // with status 3, while mode 3 must go on working from the same folder.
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
  // Without this check, a base class that already had the code would make the later match prove
  // nothing about the added one.
  EXPECT_EQ(before.out.find("U+2603"), std::string::npos);

  // Add, list, recognize, info and remove follow in this order, each in a new process, so each
  // step sees the class only if the one before it saved it.
  CliRun add = Mojird("user add " + Data() + " --code U+2603 --image " + b_);
  ASSERT_EQ(add.status, 0) << add.err;
  CliRun list = Mojird("user list " + Data());
  EXPECT_NE(list.out.find("1 user classes"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("U+2603"), std::string::npos);

  CliRun after = Mojird("recognize " + Data() + " --format tsv --top 1 " + b_);
  ASSERT_EQ(after.status, 0) << after.err;
  // The tabs on both sides pin the whole code column, so a longer code or a mention in another
  // column does not count.
  EXPECT_NE(after.out.find("\tU+2603\t"), std::string::npos) << after.out;

  CliRun info = Mojird("info " + Data());
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("1 user classes, ok"), std::string::npos) << info.out;

  CliRun remove = Mojird("user remove " + Data() + " --code U+2603");
  EXPECT_EQ(remove.status, 0) << remove.err;
  EXPECT_NE(Mojird("user list " + Data()).out.find("0 user classes"), std::string::npos);
  // The class is already gone, so removing it again is a failure with status 1 and not a silent
  // success.
  EXPECT_EQ(Mojird("user remove " + Data() + " --code U+2603").status, 1);
}

// A PBM of a font's glyph, rendered at one size.
std::string WriteGlyph(const std::string& dir, uint32_t code, int size) {
  using namespace mojird::tools;
  // Uses the first allowed font that matches. If that face cannot be opened or lacks a usable
  // glyph, the result is "" at once and no later face is tried; the caller has to check for it.
  for (const FontFace& face : FindAllowedFonts()) {
    if (!FontMatches(face, "ipaexgothic")) continue;
    GlyphRenderer renderer;
    std::string error;
    GreyImage coverage;
    RenderParams params;
    params.pixelSize = size;
    // The order matters: || stops at a failed Open, so Choose and Render are not called on a
    // renderer without a font.
    if (!renderer.Open(face, &error) ||
        !renderer.Render(renderer.Choose(code, false, false), params, &coverage))
      return "";
    // The renderer gives grey coverage while a plain PBM holds only ink or no ink, so the glyph is
    // cut at 128 first.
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
  // The test needs the font on the machine. Without it the test fails here with the reason instead
  // of passing without having checked anything.
  ASSERT_FALSE(image.empty()) << "IPAex Gothic is not installed";
  CliRun add = Mojird("user add " + Data() + " --code U+2603 --font ipaexgothic");
  ASSERT_EQ(add.status, 0) << add.err;
  CliRun after = Mojird("recognize " + Data() + " --format tsv --top 1 " + image);
  EXPECT_NE(after.out.find("\tU+2603\t"), std::string::npos) << after.out;

  CliRun noFont = Mojird("user add " + Data() + " --code U+2603 --font no-such-font");
  EXPECT_EQ(noFont.status, 1);
  EXPECT_NE(noFont.err.find("no font file or allowed font matches no-such-font"),
            std::string::npos);
  // U+E000 is in the Private Use Area, so the test relies on this font having nothing there. The
  // font is found and only the glyph is missing, which is status 1 and a message of its own.
  CliRun noGlyph = Mojird("user add " + Data() + " --code U+E000 --font ipaexgothic");
  EXPECT_EQ(noGlyph.status, 1);
  EXPECT_NE(noGlyph.err.find("has no glyph for U+E000"), std::string::npos) << noGlyph.err;
}

TEST_F(CommandLine, UserDictionaryErrorsLeaveTheFileIntact) {
  // One class is added first so that there is a file to protect; the failures below must leave it
  // as it is.
  ASSERT_EQ(Mojird("user add " + Data() + " --char あ --image " + a_).status, 0);
  const std::string before = FileText(dir_->path + "/jpuser.dat");
  // With one class in it the file is 2048 + 192 = 2240 bytes.
  EXPECT_EQ(before.size(), 2048u + 192u);
  CliRun bad = Mojird("user add " + Data() + " --char い --image " + images_ + "/missing.pbm");
  EXPECT_EQ(bad.status, 1);
  CliRun noCode = Mojird("user add " + Data() + " --image " + a_);
  EXPECT_EQ(noCode.status, 2);
  // Compares the whole content, so a file rewritten in part or extended by either failed add would
  // show. The two adds fail at different points: one on its image (1), the other on its options
  // (2).
  EXPECT_EQ(FileText(dir_->path + "/jpuser.dat"), before);
}

TEST_F(CommandLine, InfoNamesWhatIsWrong) {
  CliRun ok = Mojird("info " + Data());
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("Mode 9 (with second class set): usable"), std::string::npos) << ok.out;

  // Two unrelated faults are planted at once, so info has to report both and may not stop at the
  // first. Its findings are looked for on standard output because they are the result of the
  // command.
  dict_.knobs[mojird_test::kPrintFile].truncateTo = 1000;
  dict_.clusterListStarts[5] = 9999;
  ASSERT_TRUE(dir_->Rewrite(dict_));
  CliRun bad = Mojird("info " + Data());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("jpprint.dat   too short: 1000 bytes"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("starts outside the member array"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("Mode 3 (base dictionary): NOT usable"), std::string::npos);
}

TEST_F(CommandLine, UnreadableInputsAreOneErrorEachAndTheBatchGoesOn) {
  // A folder among the images, on the command line and in a list, with one
  // worker and with several: every other image keeps its record.
  const std::string folder = images_ + "/folder";
  ASSERT_EQ(Shell("mkdir " + folder), 0);
  for (const std::string jobs : {"1", "3"}) {
    SCOPED_TRACE("jobs " + jobs);
    // a_ stands both before and after the folder, so its last record can be compared with its
    // first: the failure in between must not change what a worker produces.
    const std::string list = a_ + "\n" + folder + "\n" + b_ + "\n" + a_ + "\n";
    for (const std::string how : {"args", "list"}) {
      CliRun r =
          how == "args"
              ? Mojird("recognize " + Data() + " --format json -j " + jobs + " " + a_ + " " +
                       folder + " " + b_ + " " + a_)
              : Mojird("recognize " + Data() + " --format json -j " + jobs + " --list -", list);
      EXPECT_EQ(r.status, 1) << how << "\n" << r.err;
      ASSERT_EQ(Lines(r.out), 4) << how << "\n" << r.out;
      std::istringstream lines(r.out);
      // The four-line assertion above guarantees that each of these is filled.
      std::string line[4];
      for (std::string& l : line) std::getline(lines, l);
      EXPECT_EQ(line[0].rfind("{\"image\":\"" + a_ + "\",\"candidates\":", 0), 0u) << line[0];
      // The error record is compared whole: it has the name and the reason and no candidates
      // field.
      EXPECT_EQ(line[1], "{\"image\":\"" + folder + "\",\"error\":\"Is a directory\"}");
      EXPECT_EQ(line[2].rfind("{\"image\":\"" + b_ + "\",\"candidates\":", 0), 0u) << line[2];
      EXPECT_EQ(line[3], line[0]);
      EXPECT_NE(r.err.find("mojird: " + folder + ": Is a directory\n"), std::string::npos) << r.err;
    }
  }
  CliRun add = Mojird("user add " + Data() + " --char あ --image " + folder);
  EXPECT_EQ(add.status, 1) << add.err;
  EXPECT_NE(add.err.find(folder + ": Is a directory"), std::string::npos) << add.err;

  // A dictionary file that is a folder.
  ASSERT_EQ(Shell("rm " + dir_->Path(mojird_test::kPrintFile) + " && mkdir " +
                  dir_->Path(mojird_test::kPrintFile)),
            0);
  CliRun info = Mojird("info " + Data());
  EXPECT_EQ(info.status, 1) << info.err;
  EXPECT_NE(info.out.find("jpprint.dat   missing or unreadable: Is a directory"), std::string::npos)
      << info.out;
  // The same fault gives two statuses: info did its work and reports a bad dictionary with 1,
  // while recognize cannot start without it and ends with 3.
  CliRun load = Mojird("recognize " + Data() + " " + a_);
  EXPECT_EQ(load.status, 3);
  EXPECT_NE(load.err.find("jpprint.dat not found in " + dir_->path + ": Is a directory"),
            std::string::npos)
      << load.err;
}

TEST_F(CommandLine, AnImageWhoseWorkerDiesIsReportedAndTheRestStand) {
  // The worker that opens the FIFO waits there for ever; once it is the only
  // worker left, it is killed. Its image gets an error record, the others theirs.
  const std::string fifo = images_ + "/fifo";
  // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
  // That gives a worker that hangs at a known image.
  ASSERT_EQ(Shell("mkfifo " + fifo), 0);
  // The program runs in the background so that the script can watch its children with pgrep -P.
  // The loop makes at most 2000 rounds of 0.05 s, about 100 seconds, and the last kill then ends
  // whatever is left so that wait can return. wait passes on the program's own status, which goes
  // to a file.
  const std::string script =
      MOJIRD_CLI_PATH " recognize " + Data() + " --format json -j 2 " + a_ + " " + fifo + " " + b_ +
      " > " + images_ + "/out 2> " + images_ +
      "/err & pid=$!\n"
      "alone=0\n"
      "for i in $(seq 2000); do\n"  // one worker seen twice in a row: the waiting one
      "  children=$(pgrep -P $pid)\n"
      "  if [ $(echo $children | wc -w) -eq 1 ]; then alone=$((alone + 1)); else alone=0; fi\n"
      "  if [ $alone -ge 2 ]; then kill -9 $children; break; fi\n"
      "  sleep 0.05\n"
      "done\n"
      "[ $alone -ge 2 ] || kill -9 $(pgrep -P $pid) 2>/dev/null\n"  // never left waiting
      "wait $pid; echo $? > " +
      images_ + "/status\n";
  std::ofstream(images_ + "/run.sh") << script;
  ASSERT_EQ(Shell("bash " + images_ + "/run.sh"), 0);
  // The script ends with an echo, so the status that Shell returned says nothing about the
  // program. Its real status is in this file, with the newline that echo adds.
  EXPECT_EQ(FileText(images_ + "/status"), "1\n");
  const std::string out = FileText(images_ + "/out");
  // All three images must have a record, including the one whose worker could not write it itself.
  // The checks below do not ask for an order.
  ASSERT_EQ(Lines(out), 3) << out;
  EXPECT_NE(out.find("{\"image\":\"" + a_ + "\",\"candidates\":"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"image\":\"" + b_ + "\",\"candidates\":"), std::string::npos) << out;
  EXPECT_NE(
      out.find("{\"image\":\"" + fifo + "\",\"error\":\"the worker process was killed by signal 9"),
      std::string::npos)
      << out;
  EXPECT_NE(FileText(images_ + "/err").find(fifo + ": the worker process was killed by signal 9"),
            std::string::npos);
}

TEST_F(CommandLine, HostileImagesAreRefusedBeforeTheyCostMemory) {
  // Headers that claim 32768 x 32768 pixels in a few bytes, an endless device,
  // and a real image over a lower --max-pixels; run under a 512 MB address
  // space limit, so a reader that believed them would die rather than pass.
  const std::string png = images_ + "/huge.png";
  {
    // A 1 x 1 grey PNG with its header's width and height patched to 32768.
    PIX* pix = pixCreate(1, 1, 8);
    // pixWriteMem allocates this buffer and the caller owns it, so it is copied into a string and
    // released with Leptonica's own lept_free.
    l_uint8* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixWriteMem(&data, &size, pix, IFF_PNG), 0);
    std::string bytes(reinterpret_cast<char*>(data), size);
    lept_free(data);
    pixDestroy(&pix);
    // A PNG has 8 bytes of signature, then 4 of chunk length and 4 of chunk type, so width starts
    // at byte 16 and height at 20, both big-endian: 00 00 80 00 is 32768. The explicit length 4 is
    // needed because the literal starts with a zero byte and would otherwise give an empty string.
    for (int at : {16, 20}) bytes.replace(at, 4, std::string("\0\0\x80\0", 4));
    std::ofstream(png, std::ios::binary) << bytes;
  }
  const std::string pbm = images_ + "/huge.pbm";
  // At one bit per pixel this header promises 32768 / 8 = 4096 bytes for each of 32768 rows, 128
  // MB in all, and one byte follows.
  std::ofstream(pbm) << "P4\n32768 32768\n\x01";
  // 32768 x 32768 is 1073741824 pixels, far over the limit of 4194304. The third case raises the
  // limit to exactly that number, so the pixel count passes and the missing data must be the
  // reason. The last has 40 x 40 = 1600 pixels against 1000, while b_ with 24 x 24 = 576 still
  // fits.
  const struct {
    std::string image, options, reason;
  } cases[] = {
      {png, "", "larger than 4194304 pixels"},
      {pbm, "", "larger than 4194304 pixels"},
      {pbm, "--max-pixels 1073741824", "more than the file's data can hold"},
      {"/dev/zero", "", "larger than 16777216 bytes"},
      {WritePbm(images_, "big.pbm", std::vector<std::string>(40, std::string(40, '.'))),
       "--max-pixels 1000", "image of 40 x 40 pixels is larger than 1000 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image + " " + c.options);
    CliRun r = Mojird("recognize " + Data() + " " + c.options + " " + c.image + " " + b_, "",
                      kAddressLimit);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.image + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    // Name, five candidates and flags: without --top the text format lists five.
    EXPECT_EQ(Lines(r.out), 1 + 5 + 1) << "the good image is still read\n" << r.out;
  }
}

TEST_F(CommandLine, FailedWritesOfTheOutputAreErrors) {
  // Covers one worker, several workers and the commands that only report. Output this short can
  // sit in a buffer until the program ends, so the failure may not appear before the last flush,
  // and that result has to be checked too.
  for (const std::string& args :
       {"recognize " + Data() + " " + a_, "recognize " + Data() + " -j 2 " + a_ + " " + b_,
        "info " + Data(), "user list " + Data()}) {
    SCOPED_TRACE(args);
    // /dev/full accepts being opened but fails every write with "No space left on device". The run
    // goes through Shell because standard output must be that device.
    const int status =
        Shell(std::string(MOJIRD_CLI_PATH) + " " + args + " >/dev/full 2>" + images_ + "/err");
    EXPECT_EQ(status, 1);
    EXPECT_NE(FileText(images_ + "/err").find("No space left on device"), std::string::npos)
        << FileText(images_ + "/err");
  }
}

TEST_F(CommandLine, StandardInputIsAnImageAndTsvHasAHeader) {
  CliRun file = Mojird("recognize " + Data() + " --format tsv --top 1 " + a_);
  // The same bytes as a_, sent through standard input. "-" names the image here, whereas after
  // --list it names the list.
  CliRun piped = Mojird("recognize " + Data() + " --format tsv --top 1 --header -", FileText(a_));
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(Lines(piped.out), 2);
  EXPECT_EQ(piped.out.substr(0, piped.out.find('\n') + 1),
            "image\trank\tchar\tcode\tdistance\tsecond_apart\tfourth_apart\tuncertain\tnotes\n");
  // The same record as from the file, named "-".
  EXPECT_EQ(piped.out.substr(piped.out.find('\n') + 1), "-" + file.out.substr(a_.size()));
  // Nine columns on every row.
  const std::string row = file.out;
  // Eight tabs separate nine columns, the number that the header names.
  EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 8) << row;
}

TEST_F(CommandLine, EveryPageOfATiffIsARecord) {
  // The cross of a.pbm twice, as a two-page 1-bit G4 TIFF.
  const std::string tiff = images_ + "/pages.tif";
  PIX* page = pixRead(a_.c_str());
  ASSERT_NE(page, nullptr);
  // "w" starts a new file and "a" appends a page to it. G4 takes only 1-bit images, which a page
  // read from a PBM is.
  for (int n = 0; n < 2; ++n)
    ASSERT_EQ(pixWriteTiff(tiff.c_str(), page, IFF_TIFF_G4, n == 0 ? "w" : "a"), 0);
  pixDestroy(&page);
  CliRun one = Mojird("recognize " + Data() + " --format tsv --top 1 " + a_);
  CliRun r = Mojird("recognize " + Data() + " --format tsv --top 1 " + tiff);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string rest = one.out.substr(a_.size());
  // Both pages hold the same cross, so their rows must equal the single image's row except for the
  // name, which gets #1 and #2.
  EXPECT_EQ(r.out, tiff + "#1" + rest + tiff + "#2" + rest);
}

TEST_F(CommandLine, UserCodesMustBeCharactersThatTheOutputCanCarry) {
  const struct {
    std::string options;
    int status;
    std::string message;
  } cases[] = {
      {"--code U+000A", 2, "U+000A is a control character"},
      {"--code U+0000", 2, "U+0000 is a control character"},
      {"--code U+0009", 2, "U+0009 is a control character"},
      {"--code U+0085", 2, "U+0085 is a control character"},
      {"--code U+FFFE", 2, "U+FFFE is a control character, a surrogate or a noncharacter"},
      {"--code U+FDD0", 2, "noncharacter"},
      {"--code U+D800", 2, "surrogate"},
      {"--code U+1F600", 2, "outside the Basic Multilingual Plane"},
      {"--code zz", 2, "--code takes a code point"},
      {"--char ab", 2, "--char takes one character"},
      {"--char あ --code U+3044", 2, "--char is U+3042 but --code is U+3044"},
      {"--char あ --code U+3042", 0, "U+3042 added"},
  };
  // All cases work on the same dictionary and only the last is accepted. The list at the end must
  // therefore show one class; a second would mean that a refused code had been stored.
  for (const auto& c : cases) {
    CliRun r = Mojird("user add " + Data() + " " + c.options + " --image " + a_);
    EXPECT_EQ(r.status, c.status) << c.options << "\n" << r.err;
    // Refusals and the "added" message may come on different streams, so both are searched
    // together.
    EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << c.options << "\n"
                                                                  << r.err << r.out;
  }
  CliRun list = Mojird("user list " + Data());
  EXPECT_NE(list.out.find("1 user classes"), std::string::npos) << list.out;
}

TEST_F(CommandLine, ConcurrentAddsLoseNoClass) {
  // Two writers at once, each adding its own codes: every add that says
  // "added" stays.
  const int perWriter = 15;
  std::string script;
  for (int w = 0; w < 2; ++w) {
    // Writer 0 adds U+4000 to U+400E and writer 1, 100 higher, U+4064 to U+4072. The ranges do not
    // meet, so no add replaces another. A larger perWriter must stay at 100 or less to keep it so.
    script += "(for i in $(seq 0 " + std::to_string(perWriter - 1) +
              "); do " MOJIRD_CLI_PATH " user add " + Data() +
              " --code $(printf 'U+%04X' $((0x4000 + " + std::to_string(w * 100) +
              " + i))) --image " + a_ + " || echo FAILED; done) > " + images_ + "/writer" +
              std::to_string(w) + " 2>&1 &\n";
  }
  // Holds the script until both background loops have ended, as their output is read next. A plain
  // wait returns 0 whatever they did, which is why a failed add leaves the word FAILED in its
  // writer's file.
  script += "wait\n";
  // The quotes around the printf format end and reopen the quotes of bash -c. The format thus
  // reaches bash bare, which works because it has no space or shell character; a new one with
  // either would break the script.
  ASSERT_EQ(Shell("bash -c '" + script + "'"), 0);
  for (int w = 0; w < 2; ++w) {
    const std::string out = FileText(images_ + "/writer" + std::to_string(w));
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
  }
  CliRun list = Mojird("user list " + Data());
  // The count must be all 30. If one writer saved a copy read before the other's last add, that
  // class would be missing although its add had reported success.
  EXPECT_NE(list.out.find(std::to_string(2 * perWriter) + " user classes"), std::string::npos)
      << list.out;
}

TEST_F(CommandLine, UnusableUserFileGetsTheSameWordsFromEveryCommand) {
  // "mkdir" puts a folder in the file's place and "truncate" a file of 700 zero bytes, less than
  // the 2240 of a file with one class.
  for (const std::string make : {"mkdir", "truncate"}) {
    SCOPED_TRACE(make);
    const std::string user = dir_->path + "/jpuser.dat";
    ASSERT_EQ(
        Shell("rm -rf " + user +
              (make == "mkdir" ? " && mkdir " + user : " && head -c 700 /dev/zero > " + user)),
        0);
    // Ends at the bracket because the reason inside it may differ between the two cases; what
    // comes before must be the same from every command.
    const std::string words = user + " cannot be used (";
    CliRun recognize = Mojird("recognize " + Data() + " " + a_);
    EXPECT_EQ(recognize.status, 3);
    EXPECT_NE(recognize.err.find(words), std::string::npos) << recognize.err;
    EXPECT_EQ(Lines(recognize.err), 1) << recognize.err;
    CliRun list = Mojird("user list " + Data());
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find(words), std::string::npos) << list.err;
    CliRun info = Mojird("info " + Data());
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find(words), std::string::npos) << info.out;
    // A user file that is there but unusable blocks even the base mode, in line with recognize
    // ending with status 3 instead of going on without the user's classes.
    EXPECT_NE(info.out.find("Mode 3 (base dictionary): NOT usable"), std::string::npos) << info.out;
  }
}

TEST_F(CommandLine, EmptyBoxIsAUsageError) {
  // The four numbers are two corners, not a corner and a size. The boxes are empty by equal x (5
  // and 5), by y running from 7 to 3, and by x running from 3 to 2.
  for (const std::string box : {"5,0,5,10", "0,7,10,3", "3,3,2,9"}) {
    CliRun r = Mojird("recognize " + Data() + " --box " + box + " " + a_);
    EXPECT_EQ(r.status, 2) << box;
    EXPECT_NE(r.err.find("--box " + box + " is empty"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The second corner is exclusive: 0,0,24,24 is the whole 24 x 24 image, columns and rows 0 to
  // 23, and must be accepted.
  EXPECT_EQ(Mojird("recognize " + Data() + " --box 0,0,24,24 " + a_).status, 0);
}

TEST_F(CommandLine, WhiteOnBlackIsInvertedAndSaidSo) {
  std::vector<std::string> rows(24, std::string(24, '.'));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      if ((x >= 10 && x <= 13) || (y >= 4 && y <= 6)) rows[y][x] = '#';
  std::vector<std::string> negative = rows;
  // The cross inks 96 + 72 - 12 = 156 of 576 pixels, so its negative inks 420 and the ink becomes
  // the majority.
  for (std::string& row : negative)
    for (char& c : row) c = c == '#' ? '.' : '#';
  const std::string plain = WritePbm(images_, "plain.pbm", rows);
  const std::string inverted = WritePbm(images_, "negative.pbm", negative);
  CliRun a = Mojird("recognize " + Data() + " --format json " + plain);
  // The two runs are compared from the candidates field on, since the name and the inverted flag
  // differ by design, and only over its first 300 characters.
  CliRun b = Mojird("recognize " + Data() + " --format json " + inverted);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find("\"inverted\":true"), std::string::npos) << b.out;
  EXPECT_NE(a.out.find("\"inverted\":false"), std::string::npos) << a.out;
  // The same candidates once inverted.
  EXPECT_EQ(a.out.substr(a.out.find("\"candidates\"")).substr(0, 300),
            b.out.substr(b.out.find("\"candidates\"")).substr(0, 300));
  EXPECT_NE(Mojird("recognize " + Data() + " " + inverted).out.find("(inverted)"),
            std::string::npos);
}

TEST_F(CommandLine, SeveralCharactersSideBySideGetAWarning) {
  // Two crosses side by side in a 52 x 20 image; one long bar of the same size.
  std::vector<std::string> two(20, std::string(52, '.')), bar(20, std::string(52, '.'));
  for (int y = 2; y < 18; ++y)
    for (int x = 0; x < 52; ++x) {
      // Gives each half its own column count. The left cross covers columns 2 to 21 and the right
      // one 28 to 49, where local is again 0 to 21, which leaves columns 22 to 27 blank between
      // them.
      const int local = x < 26 ? x : x - 28;
      if (x >= 2 && x < 50 && local >= 0 && local < 22 &&
          (local == 10 || local == 11 || y == 9 || y == 10))
        two[y][x] = '#';
      // The bar spans the same columns, 2 to 49, without a gap, so a warning that went by width
      // alone would show up here.
      if (x >= 2 && x < 50 && y >= 8 && y <= 11) bar[y][x] = '#';
    }
  const struct {
    std::string name;
    std::vector<std::string> rows;
    bool warned;
  } cases[] = {{"two.pbm", two, true}, {"bar.pbm", bar, false}};
  for (const auto& c : cases) {
    const std::string image = WritePbm(images_, c.name, c.rows);
    CliRun r = Mojird("recognize " + Data() + " --format json " + image);
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing the two truth values checks both directions: the warning must be there for two.pbm
    // and must not be there for bar.pbm. It is no error, so the status stays 0 either way.
    EXPECT_EQ(r.err.find("separate groups side by side") != std::string::npos, c.warned)
        << c.name << "\n"
        << r.err;
    EXPECT_NE(r.out.find(std::string("\"severalCharacters\":") + (c.warned ? "true" : "false")),
              std::string::npos)
        << r.out;
  }
}

TEST_F(CommandLine, ProgressBarNeverStandsInTheResultsOnATerminal) {
  // On a terminal (script gives the command one), every drawing of the bar is
  // erased before anything else is written.
  std::string list;
  for (int i = 0; i < 40; ++i) list += (i % 2 ? a_ : b_) + "\n";
  std::ofstream(images_ + "/list") << list;
  for (const std::string jobs : {"1", "2"}) {
    const std::string transcript = images_ + "/typescript";
    // script runs the command on a terminal of its own and records all that it writes; -e passes
    // on the command's status, so a failed run is noticed here.
    ASSERT_EQ(Shell("script -q -e -c '" MOJIRD_CLI_PATH " recognize " + Data() +
                    " --format tsv --top 1 -j " + jobs + " --list " + images_ + "/list' " +
                    transcript + " >/dev/null"),
              0);
    std::string text = FileText(transcript);
    int bars = 0;
    // Cuts out each stretch from the start of a bar to the sequence that erases it, so what
    // remains at the end is the results alone. A newline inside such a stretch would mean that a
    // row was written while the bar still stood.
    for (size_t at; (at = text.find("\rrecognizing")) != std::string::npos; ++bars) {
      const size_t erased = text.find("\r\033[K", at + 1);
      ASSERT_NE(erased, std::string::npos) << "a bar left standing";
      EXPECT_EQ(text.substr(at + 1, erased - at - 1).find('\n'), std::string::npos)
          << "a result inside the bar";
      // The erasing sequence is four characters long (return, escape, bracket, K) and goes too,
      // hence erased + 4.
      text.erase(at, erased + 4 - at);
    }
    EXPECT_GE(bars, 1) << "the bar is drawn at least when the batch ends";
    // 40 rows with 8 tabs each make 320, so no row was lost or damaged by the drawing.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 40 * 8) << text;
  }
}

TEST_F(CommandLine, UncertainMarksExactlyTheFarBestCandidates) {
  // Whatever the distances come to, the mark follows the best one's.
  std::string list;
  for (int i = 0; i < 6; ++i)
    list += WriteCross(images_, "u" + std::to_string(i) + ".pbm", i) + "\n";
  std::vector<std::string> noise(30, std::string(30, '.'));
  // Inks one pixel in five, six in each row of 30, scattered instead of in strokes, to add a shape
  // unlike the crosses.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if ((x * 7 + y * 13) % 5 == 0) noise[y][x] = '#';
  list += WritePbm(images_, "noise.pbm", noise) + "\n";
  CliRun r = Mojird("recognize " + Data() + " --format tsv --top 1 --list -", list);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream rows(r.out);
  std::string row;
  int seen = 0;
  while (std::getline(rows, row)) {
    std::vector<std::string> cells;
    std::istringstream split(row);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    // getline yields no cell for empty text after the last tab, so nine cells also means that the
    // notes column is not empty.
    ASSERT_EQ(cells.size(), 9u) << row;
    // Counting from 0, cell 4 is the distance and cell 7 the uncertain mark. The limit itself is
    // not uncertain: 120 gives "0" and 121 gives "1".
    EXPECT_EQ(cells[7], std::stoi(cells[4]) > 120 ? "1" : "0") << row;
    ++seen;
  }
  // Six crosses and the noise image. Without this count, empty output would skip the loop and
  // pass.
  EXPECT_EQ(seen, 7);
}

}  // namespace
