// mojird user: add, list and remove classes of the user dictionary jpuser.dat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/driver.h"
#include "classify/coarse.h"
#include "commands.h"
#include "dict/format.h"
#include "fonts.h"
#include "glyph.h"
#include "image.h"
#include "image_io.h"
#include "mojird.h"
#include "options.h"

namespace mojird::cli {
namespace {

struct UserDictionary {
  std::vector<uint16_t> codes;              // one per class
  std::vector<std::vector<int16_t>> means;  // 96 per class
};

bool ReadUser(const std::string& path, UserDictionary* user, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return true;  // no file yet: empty dictionary
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  if (data.size() < kUserCodesBytes) {
    *error = path + " is damaged: shorter than its 1024 codes";
    return false;
  }
  size_t n = 0;
  while (n < size_t(kUserCodeCount)) {
    uint16_t code;
    std::memcpy(&code, &data[n * 2], 2);
    if (code == kListEnd) break;
    user->codes.push_back(code);
    ++n;
  }
  if (data.size() < kUserCodesBytes + n * kUserMeanBytes) {
    *error = path + " is damaged: its means are cut short";
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    std::vector<int16_t> mean(kProjectedDimCount);
    std::memcpy(mean.data(), &data[kUserCodesBytes + i * kUserMeanBytes], kUserMeanBytes);
    user->means.push_back(mean);
  }
  return true;
}

// Temporary file, flushed to disk, then renamed over the old one: a failure at
// any point leaves the previous dictionary intact.
bool WriteUserAtomically(const std::string& path, const UserDictionary& user, std::string* error) {
  std::vector<uint8_t> data(kUserCodesBytes, 0xFF);
  for (size_t i = 0; i < user.codes.size(); ++i) std::memcpy(&data[i * 2], &user.codes[i], 2);
  for (const auto& mean : user.means) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(mean.data());
    data.insert(data.end(), bytes, bytes + kUserMeanBytes);
  }
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create a temporary file beside " + path;
    return false;
  }
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  const bool ok = written == data.size() && fsync(fd) == 0;
  close(fd);
  if (!ok || std::rename(name.data(), path.c_str()) != 0) {
    unlink(name.data());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ParseCode(const std::string& text, bool isChar, uint16_t* code) {
  if (isChar) {
    // One UTF-8 character of the Basic Multilingual Plane.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.c_str());
    unsigned v;
    size_t len;
    if (s[0] < 0x80)
      v = s[0], len = 1;
    else if ((s[0] & 0xE0) == 0xC0)
      v = s[0] & 0x1F, len = 2;
    else if ((s[0] & 0xF0) == 0xE0)
      v = s[0] & 0x0F, len = 3;
    else
      return false;
    if (text.size() != len) return false;
    for (size_t i = 1; i < len; ++i) {
      if ((s[i] & 0xC0) != 0x80) return false;
      v = (v << 6) | (s[i] & 0x3F);
    }
    if (v == kListEnd || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *code = uint16_t(v);
    return true;
  }
  std::string hex = text;
  if (hex.rfind("U+", 0) == 0 || hex.rfind("u+", 0) == 0) hex = hex.substr(2);
  char* end = nullptr;
  const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
  if (hex.empty() || *end != '\0' || v >= kListEnd || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *code = uint16_t(v);
  return true;
}

// Adds the projected features of one character image to the running sum.
bool AddSample(const JapaneseCharImage& request, const std::string& what, std::vector<double>* sum,
               std::string* error) {
  float features[kFeatureCount];
  if (ExtractCharFeatures(&request, features) < 0) {
    *error = what + " holds no character";
    return false;
  }
  float projected[kProjectedDimCount];
  ProjectFeatures(features, projected);
  for (int d = 0; d < kProjectedDimCount; ++d) (*sum)[d] += projected[d];
  return true;
}

bool AddImageSamples(const std::vector<std::string>& images, std::vector<double>* sum,
                     std::string* error) {
  for (const std::string& path : images) {
    GreyImage grey;
    if (!ReadImageFile(path, &grey, error)) return false;
    BitImage bits = Binarise(grey, -1);
    const JapaneseCharImage request = WholeImageRequest(bits, MOJIRD_MODE_BASE, 0);
    if (!AddSample(request, path, sum, error)) return false;
  }
  return true;
}

// A font file as it stands, else the installed allowed font the name matches.
bool FindFont(const std::string& font, tools::FontFace* face) {
  struct stat st;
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
  if (glyph.glyph == 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s has no glyph for U+%04X", face.name.c_str(), code);
    *error = buf;
    return false;
  }
  for (int size : sizes) {
    tools::RenderParams params;
    params.pixelSize = size;
    tools::GreyImage coverage;
    if (!renderer.Render(glyph, params, &coverage)) {
      *error = face.name + ": the glyph has no ink";
      return false;
    }
    tools::CharImageBuffer buffer;
    tools::MakeCharImage(tools::Binarise(coverage, 128), 2, 0, &buffer);
    if (!AddSample(buffer.image, face.name, sum, error)) return false;
  }
  return true;
}

// Rounded mean of the summed projections, clamped to the int16 range of the file.
std::vector<int16_t> MeanOf(const std::vector<double>& sum, size_t samples) {
  std::vector<int16_t> mean(kProjectedDimCount);
  for (int d = 0; d < kProjectedDimCount; ++d) {
    const double v = std::nearbyint(sum[d] / double(samples));
    mean[d] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
  return mean;
}

}  // namespace

int RunUser(const std::vector<std::string>& args) {
  CLI::App app(
      "Adds, lists and removes classes of the user dictionary jpuser.dat. A class is the mean of "
      "its samples in\n"
      "the dictionary's projected space; adding a code that is already there replaces its mean. At "
      "most 1024\n"
      "classes.",
      "mojird user");
  SetUpCommand(app);
  app.require_subcommand(1);
  std::string dataDir, charText, codeText, font;
  std::vector<std::string> images;
  std::vector<int> sizes;
  CLI::App* list = app.add_subcommand("list", "list the user classes");
  CLI::App* add = app.add_subcommand("add", "add a class from images or from a font's glyph");
  CLI::App* remove = app.add_subcommand("remove", "remove a class");
  for (CLI::App* sub : {list, add, remove}) {
    sub->set_help_flag("-h,--help", "print this help and exit");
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
  add->add_option("--size", sizes, "pixel sizes of the rendered glyph (default 24, 32, 48 and 64)")
      ->check(IntRange(8, 512))
      ->type_name("N");
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  const std::string action = list->parsed() ? "list" : add->parsed() ? "add" : "remove";
  const bool isChar = !charText.empty();
  const bool haveCode = isChar || !codeText.empty();
  if (isChar) codeText = charText;
  const std::string path = dataDir + "/jpuser.dat";
  UserDictionary user;
  std::string error;
  if (!ReadUser(path, &user, &error)) {
    std::fprintf(stderr, "mojird: %s\n", error.c_str());
    return kExitFailed;
  }
  if (action == "list") {
    std::printf("%zu user classes in %s\n", user.codes.size(), path.c_str());
    for (size_t i = 0; i < user.codes.size(); ++i)
      std::printf("  %4zu  %s  U+%04X\n", i, CodeToUtf8(user.codes[i]).c_str(), user.codes[i]);
    return kExitOk;
  }
  uint16_t code = 0;
  if (!haveCode || !ParseCode(codeText, isChar, &code)) {
    std::fprintf(stderr, "mojird: user %s needs --char C or --code U+XXXX (a BMP character)\n",
                 action.c_str());
    return kExitUsage;
  }
  size_t existing = user.codes.size();
  bool replaced = false;
  for (size_t i = 0; i < user.codes.size(); ++i)
    if (user.codes[i] == code) existing = i;

  if (action == "remove") {
    if (existing == user.codes.size()) {
      std::fprintf(stderr, "mojird: U+%04X is not in %s\n", code, path.c_str());
      return kExitFailed;
    }
    user.codes.erase(user.codes.begin() + long(existing));
    user.means.erase(user.means.begin() + long(existing));
  } else if (action == "add") {
    if (images.empty() == font.empty()) {
      std::fprintf(stderr, "mojird: user add needs --image FILE... or --font FONT\n");
      return kExitUsage;
    }
    if (sizes.empty()) sizes = {24, 32, 48, 64};
    if (existing == user.codes.size() && user.codes.size() >= size_t(kUserCodeCount)) {
      std::fprintf(stderr, "mojird: %s already holds the most user classes (1024)\n", path.c_str());
      return kExitFailed;
    }
    if (!LoadLibraryFrom(dataDir, MOJIRD_MODE_BASE)) return kExitNoDictionary;
    std::vector<double> sum(kProjectedDimCount, 0.0);
    const bool ok = font.empty() ? AddImageSamples(images, &sum, &error)
                                 : AddFontSamples(font, code, sizes, &sum, &error);
    const std::vector<int16_t> mean = MeanOf(sum, font.empty() ? images.size() : sizes.size());
    JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
    FreeJapaneseLibrary(&params);
    if (!ok) {
      std::fprintf(stderr, "mojird: %s\n", error.c_str());
      return kExitFailed;
    }
    if (existing == user.codes.size()) {
      user.codes.push_back(code);
      user.means.push_back(mean);
    } else {
      user.means[existing] = mean;
      replaced = true;
    }
  } else {
    std::fprintf(stderr, "mojird: unknown user action '%s' (add, list or remove)\n",
                 action.c_str());
    return kExitUsage;
  }
  if (!WriteUserAtomically(path, user, &error)) {
    std::fprintf(stderr, "mojird: %s\n", error.c_str());
    return kExitFailed;
  }
  std::printf("%s U+%04X %s; %zu user classes in %s\n", CodeToUtf8(code).c_str(), code,
              action == "remove" ? "removed"
              : replaced         ? "replaced"
                                 : "added",
              user.codes.size(), path.c_str());
  return kExitOk;
}

}  // namespace mojird::cli
