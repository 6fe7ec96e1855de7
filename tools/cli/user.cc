// mojird user: add, list and remove classes of the user dictionary jpuser.dat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dictionary_files.h"
#include "fonts.h"
#include "glyph.h"
#include "image.h"
#include "image_file.h"
#include "module.h"
#include "mojird.h"
#include "options.h"
#include "utf8.h"

namespace mojird::cli {
namespace {

// The code --char or --code names; both given, they must agree. A class code
// is a character of the Basic Multilingual Plane other than a control
// character or a noncharacter, which would break the text and TSV output.
bool ParseCode(const std::string& charText, const std::string& codeText, uint16_t* code,
               std::string* error) {
  // Stays empty until one of the options yields a character. The --code branch compares against
  // it, and the emptiness test after both branches means neither option was given.
  std::vector<uint32_t> codes;
  if (!charText.empty()) {
    if (!tools::DecodeUtf8(charText, &codes) || codes.size() != 1) {
      *error = "--char takes one character in UTF-8";
      return false;
    }
  }
  if (!codeText.empty()) {
    std::string hex = codeText;
    // The prefix is optional, so U+3042, u+3042 and 3042 all leave 3042 to be read as hexadecimal.
    if (hex.rfind("U+", 0) == 0 || hex.rfind("u+", 0) == 0) hex = hex.substr(2);
    char* end = nullptr;
    const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
    // A bare U+ leaves an empty string, for which strtoul returns 0 with end on the terminator, so
    // emptiness needs its own test. The test on *end catches trailing text, as in 30G2.
    if (hex.empty() || hex.size() > 6 || *end != '\0') {
      *error = "--code takes a code point such as U+3042";
      return false;
    }
    // Compared as numbers, so the spelling of --code does not matter, and done before codes is
    // overwritten below.
    if (!codes.empty() && codes[0] != v) {
      char buf[96];
      std::snprintf(buf, sizeof buf,
                    "--char is U+%04X but --code is U+%04lX: give one, or two that agree", codes[0],
                    v);
      *error = buf;
      return false;
    }
    codes = {uint32_t(v)};
  }
  if (codes.empty()) {
    *error = "needs --char C or --code U+XXXX";
    return false;
  }
  char buf[96];
  // This must come before the narrowing to uint16_t, which would turn U+1F600 into U+F600 and
  // change the wrong class.
  if (codes[0] > 0xFFFF) {
    std::snprintf(buf, sizeof buf,
                  "U+%04X lies outside the Basic Multilingual Plane the library codes", codes[0]);
    *error = buf;
    return false;
  }
  if (!tools::IsClassCode(codes[0])) {
    std::snprintf(buf, sizeof buf,
                  "U+%04X is a control character, a surrogate or a noncharacter, not a class",
                  codes[0]);
    *error = buf;
    return false;
  }
  *code = uint16_t(codes[0]);
  return true;
}

// Adds the projected features of one character image to the running sum.
bool AddSample(const JapaneseCharImage& request, const std::string& what, std::vector<double>* sum,
               std::string* error) {
  float features[kFeatureCount];
  // A sample that fails ends the whole addition instead of being skipped, so a mean covers either
  // every sample given or is not made at all.
  if (ExtractCharFeatures(&request, features) < 0) {
    *error = what + " holds no character";
    return false;
  }
  float projected[kProjectedDimCount];
  ProjectFeatures(features, projected);
  // The caller must pass a sum that already has kProjectedDimCount elements. It adds in double, so
  // nothing is rounded to whole numbers before MeanOf.
  for (int d = 0; d < kProjectedDimCount; ++d) (*sum)[d] += projected[d];
  return true;
}

// Every page of every file is one sample of equal weight, so a three-page file counts three times
// as much as a single-page one. On failure sum and samples keep what was added so far, and the
// caller must discard them.
bool AddImageSamples(const std::vector<std::string>& images, int64_t maxPixels,
                     std::vector<double>* sum, size_t* samples, std::string* error) {
  const tools::ReadLimits limits = tools::SingleCharacterLimits(maxPixels);
  for (const std::string& path : images) {
    std::vector<tools::GreyPage> pages;
    if (!tools::ReadImagePages(path, limits, &pages, error)) {
      *error = path + ": " + *error;
      return false;
    }
    for (const tools::GreyPage& page : pages) {
      const tools::PackedImage bits = tools::BinarisePage(page, tools::Binarisation{});
      const JapaneseCharImage request = tools::WholeImageRequest(bits, MOJIRD_MODE_BASE, 0);
      if (!AddSample(request, path, sum, error)) return false;
      // Counted only once the page is in the sum, so the two stay in step for the division in
      // MeanOf.
      ++*samples;
    }
  }
  return true;
}

// A font file as it stands, else the installed allowed font the name matches.
bool FindFont(const std::string& font, tools::FontFace* face) {
  struct stat st;
  // The test for a regular file keeps a directory that happens to bear a font's name from hiding
  // the installed font. A path names no face, so index 0 is taken.
  if (stat(font.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    face->path = font;
    face->index = 0;
    face->name = font;
    return true;
  }
  for (const tools::FontFace& f : tools::FindAllowedFonts())
    if (tools::FontMatches(f, font)) {
      *face = f;
      return true;
    }
  return false;
}

// Adds one sample per entry of sizes and reports no count. Since any size that fails makes the
// whole call fail, success means exactly sizes.size() samples, which is what RunUser divides by.
bool AddFontSamples(const std::string& font, uint16_t code, const std::vector<int>& sizes,
                    std::vector<double>* sum, std::string* error) {
  tools::FontFace face;
  if (!FindFont(font, &face)) {
    *error = "no font file or allowed font matches " + font;
    return false;
  }
  tools::GlyphRenderer renderer;
  if (!renderer.Open(face, error)) return false;
  const tools::GlyphChoice glyph = renderer.Choose(code, false, false);
  // Glyph 0 is the font's placeholder for missing characters. Without this test its shape would be
  // averaged in as if it were the character.
  if (glyph.glyph == 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s has no glyph for U+%04X", face.name.c_str(), code);
    *error = buf;
    return false;
  }
  // A size listed twice is rendered twice and so weighs double in the mean.
  for (int size : sizes) {
    tools::RenderParams params;
    params.pixelSize = size;
    tools::GreyImage coverage;
    if (!renderer.Render(glyph, params, &coverage)) {
      *error = face.name + ": the glyph has no ink";
      return false;
    }
    tools::CharImageBuffer buffer;
    // The coverage is cut at 128, the same threshold a clean Variation has by default.
    tools::MakeCharImage(tools::Binarise(coverage, 128), 2, 0, &buffer);
    if (!AddSample(buffer.image, face.name, sum, error)) return false;
  }
  return true;
}

// Rounded mean of the summed projections, clamped to the int16 range of the file.
std::vector<int16_t> MeanOf(const std::vector<double>& sum, size_t samples) {
  std::vector<int16_t> mean(kProjectedDimCount);
  for (int d = 0; d < kProjectedDimCount; ++d) {
    // Under the default rounding mode halves go to the even neighbour: a sum of 10 over 4 samples
    // is 2.5 and gives 2, while 14 over 4 is 3.5 and gives 4. The sample count must be above zero.
    const double v = std::nearbyint(sum[d] / double(samples));
    // The clamp comes before the cast because converting a double outside the int16 range is
    // undefined. A mean of 40000 is stored as 32767.
    mean[d] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
  return mean;
}

}  // namespace

// Listing returns early. Adding first works out the new mean, then joins removing in one shared
// sequence that locks, reads, changes and writes the file. Returns an exit status.
int RunUser(const std::vector<std::string>& args) {
  CLI::App app(
      "Adds, lists and removes classes of the user dictionary jpuser.dat. A class is the mean of "
      "its samples in\n"
      "the dictionary's projected space; adding a code that is already there replaces its mean. At "
      "most 1024\n"
      "classes.",
      "mojird user");
  SetUpCommand(app);
  // Exactly one sub-command must be given. The choice of action below relies on it, taking
  // anything that is neither list nor add to be remove.
  app.require_subcommand(1);
  // Several sub-commands bind their options to these same variables, which works because only one
  // of them is parsed in a run.
  std::string dataDir, charText, codeText, font;
  std::vector<std::string> images;
  std::vector<int> sizes;
  int64_t maxPixels = tools::kSingleCharacterPixels;
  CLI::App* list = AddSubcommand(app, "list", "list the user classes");
  CLI::App* add = AddSubcommand(app, "add", "add a class from images or from a font's glyph");
  CLI::App* remove = AddSubcommand(app, "remove", "remove a class");
  for (CLI::App* sub : {list, add, remove}) {
    AddDataOption(*sub, &dataDir)
        ->required()
        ->description("the dictionary folder that holds jpuser.dat");
  }
  for (CLI::App* sub : {add, remove}) {
    sub->add_option("--char", charText, "the character, in UTF-8")->type_name("C");
    sub->add_option("--code", codeText, "the character's code point")->type_name("U+XXXX");
  }
  add->add_option("--image", images, "a sample image of the character (repeatable)")
      ->type_name("FILE");
  add->add_option("--font", font, "a font file or the name of an installed allowed font")
      ->type_name("FONT");
  // The transform rewrites each number in plain decimal before CLI11 converts it, so 024 means 24
  // and not octal 20.
  add->add_option("--size", sizes, "pixel sizes of the rendered glyph (default 24, 32, 48 and 64)")
      ->transform(IntRange(8, 512))
      ->type_name("N");
  add->add_option("--max-pixels", maxPixels, "refuse images whose header claims more pixels")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 30))
      ->type_name("N");
  // Help, version and usage errors have printed their text by now and end here. Only -1 goes on.
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  const std::string action = list->parsed() ? "list" : add->parsed() ? "add" : "remove";
  const std::string path = dataDir + "/" + tools::DictFileName(tools::kUserFile);
  tools::UserClasses user;
  std::string error;
  if (action == "list") {
    // Listing changes nothing, so it reads without taking the lock.
    if (!tools::ReadUserClasses(dataDir, &user, &error)) {
      std::fprintf(stderr, "mojird: %s\n", error.c_str());
      return kExitFailed;
    }
    std::printf("%zu user classes in %s\n", user.codes.size(), path.c_str());
    // The number printed is the class's position, not a lasting key: removing a class moves all
    // later ones down by one.
    for (size_t i = 0; i < user.codes.size(); ++i)
      std::printf("  %4zu  %s  U+%04X\n", i, tools::EncodeUtf8(user.codes[i]).c_str(),
                  user.codes[i]);
    return FinishOutput(kExitOk);
  }
  uint16_t code = 0;
  if (!ParseCode(charText, codeText, &code, &error)) {
    std::fprintf(stderr, "mojird user %s: %s\n", action.c_str(), error.c_str());
    return kExitUsage;
  }
  std::vector<int16_t> mean;
  if (action == "add") {
    // The two are equal when both sources are given as well as when neither is, so exactly one
    // passes.
    if (images.empty() == font.empty()) {
      std::fprintf(stderr, "mojird user add: needs --image FILE... or --font FONT\n");
      return kExitUsage;
    }
    // Filled in after parsing, so sizes given by the user replace these four instead of joining
    // them. Images ignore the sizes.
    if (sizes.empty()) sizes = {24, 32, 48, 64};
    // The samples first, outside the lock: they take the longest.
    if (!LoadLibraryFrom(dataDir, MOJIRD_MODE_BASE)) return kExitNoDictionary;
    std::vector<double> sum(kProjectedDimCount, 0.0);
    size_t samples = 0;
    const bool ok = font.empty() ? AddImageSamples(images, maxPixels, &sum, &samples, &error)
                                 : AddFontSamples(font, code, sizes, &sum, &error);
    // AddFontSamples does not count. After a failure this value goes unused.
    if (!font.empty()) samples = sizes.size();
    JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
    // Freed before ok is looked at, so success and failure both release the library, and it is not
    // held while waiting for the lock.
    FreeJapaneseLibrary(&params);
    if (!ok) {
      std::fprintf(stderr, "mojird: %s\n", error.c_str());
      return kExitFailed;
    }
    mean = MeanOf(sum, samples);
  }

  // Read, change and rename under the lock, so that concurrent writers lose nothing.
  tools::UserFileLock lock;
  // Nothing is read if the lock fails. The lock object lives until the function returns, so it
  // spans the write as well as this read.
  if (!lock.Acquire(dataDir, &error) || !tools::ReadUserClasses(dataDir, &user, &error)) {
    std::fprintf(stderr, "mojird: %s\n", error.c_str());
    return kExitFailed;
  }
  // When the code is absent, find returns the end, so the index equals the number of classes and
  // present is false.
  const size_t existing =
      size_t(std::find(user.codes.begin(), user.codes.end(), code) - user.codes.begin());
  const bool present = existing < user.codes.size();
  if (action == "remove") {
    if (!present) {
      std::fprintf(stderr, "mojird: U+%04X is not in %s\n", code, path.c_str());
      return kExitFailed;
    }
    // The two vectors run in parallel: class i owns the kProjectedDimCount values from i *
    // kProjectedDimCount on. Both must lose the same class, or every later code would be paired
    // with its neighbour's mean. Removing class 2 drops the values from 2 * kProjectedDimCount up
    // to 3 * kProjectedDimCount.
    user.codes.erase(user.codes.begin() + long(existing));
    user.means.erase(user.means.begin() + long(existing * kProjectedDimCount),
                     user.means.begin() + long((existing + 1) * kProjectedDimCount));
  } else if (present) {
    // Overwriting in place keeps the order and the count, so a code can still be replaced when the
    // file is full.
    std::copy(mean.begin(), mean.end(), user.means.begin() + long(existing * kProjectedDimCount));
  } else {
    if (user.codes.size() >= size_t(kUserCodeCount)) {
      std::fprintf(stderr, "mojird: %s already holds the most user classes (1024)\n", path.c_str());
      return kExitFailed;
    }
    // New classes go at the end, which leaves the positions of the others alone. Code and mean
    // must be appended together.
    user.codes.push_back(code);
    user.means.insert(user.means.end(), mean.begin(), mean.end());
  }
  // Until here the changes are in memory only, and each failure above returns before anything is
  // written.
  if (!tools::WriteUserClasses(dataDir, user, &error)) {
    std::fprintf(stderr, "mojird: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("%s U+%04X %s; %zu user classes in %s\n", tools::EncodeUtf8(code).c_str(), code,
              action == "remove" ? "removed"
              : present          ? "replaced"
                                 : "added",
              user.codes.size(), path.c_str());
  return FinishOutput(kExitOk);
}

}  // namespace mojird::cli
