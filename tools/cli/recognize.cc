// mojird recognize: one character per image, results in input order.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "image_file.h"
#include "mojird.h"
#include "parallel.h"
#include "progress.h"
#include "utf8.h"

namespace mojird::cli {
namespace {

enum class Format { kText, kTsv, kJson };

// A best candidate whose distance lies above this is marked uncertain: on the
// held-out font (VL Gothic, clean and degraded, 24 to 48 pixels) fewer than half
// of the answers beyond it are right (README, "Reading the output").
constexpr int kUncertainDistance = 120;

// Several characters side by side: the long side this much longer than the short one.
constexpr double kSeveralAspect = 1.6;

// AddOptions binds the parser to these fields, so their initial values are the defaults. The two
// text forms, formatName and boxText, are turned into format and box by RunRecognize after
// parsing.
struct Options {
  std::string dataDir;
  int mode = MOJIRD_MODE_BASE;
  bool vertical = false;
  int top = 5;
  std::string formatName = "text";
  Format format = Format::kText;
  std::string boxText;
  bool hasBox = false;
  int box[4] = {0, 0, 0, 0};  // left, top, right, bottom (right and bottom exclusive)
  // The option accepts 1 to 256, so -1 can only mean that none was given and the method of
  // --binarise decides.
  int threshold = -1;
  std::string binariseName = "otsu";
  std::string listFile;
  int jobs = 1;
  int64_t maxPixels = tools::kSingleCharacterPixels;
  bool header = false;
  std::vector<std::string> images;
};

// Options of the command, checked as CLI11 reads them.
void AddOptions(CLI::App& app, Options* o) {
  AddDataOption(app, &o->dataDir);
  app.add_option("--mode", o->mode, "3: base dictionary, 9: also the second class set")
      ->check(OneOf({"3", "9"}))
      ->type_name("3|9")
      ->default_str("3");
  app.add_flag("--vertical", o->vertical, "the characters come from vertical text");
  app.add_option("--top", o->top, "report at most N candidates (1 to 9)")
      ->transform(IntRange(1, 9))
      ->type_name("N")
      ->default_str("5");
  app.add_option("--format", o->formatName, "text, tsv or json (JSON Lines)")
      ->check(OneOf({"text", "tsv", "json"}))
      ->type_name("F")
      ->default_str("text");
  app.add_flag("--header", o->header, "with --format tsv: a first line naming the columns");
  app.add_option("--box", o->boxText,
                 "character box, right and bottom exclusive (default: the whole image)")
      ->type_name("L,T,R,B");
  app.add_option("--threshold", o->threshold, "grey values below N are ink (default: --binarise)")
      ->transform(IntRange(1, 256))
      ->type_name("N");
  app.add_option("--binarise", o->binariseName,
                 "otsu (one threshold for the image) or sauvola (local)")
      ->check(OneOf({"otsu", "sauvola"}))
      ->type_name("M")
      ->default_str("otsu");
  app.add_option("--max-pixels", o->maxPixels, "refuse images whose header claims more pixels")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 30))
      ->type_name("N")
      ->default_str(std::to_string(tools::kSingleCharacterPixels));
  app.add_option("--list", o->listFile,
                 "read image paths from FILE, one per line ('-': standard input)")
      ->type_name("FILE");
  app.add_option("-j,--jobs", o->jobs, "recognize with N worker processes")
      ->transform(IntRange(1, 256))
      ->type_name("N")
      ->default_str("1");
  app.add_option("images", o->images, "image files ('-': standard input)")->type_name("IMAGE");
}

// LEFT,TOP,RIGHT,BOTTOM as four non-negative whole numbers, right > left and bottom > top.
bool ParseBox(const std::string& text, int box[4], std::string* error) {
  // Cuts the text at commas and accepts only digits, which rules out signs and blanks. On failure
  // box may already hold some of the numbers, so the caller must not use it.
  std::stringstream in(text);
  std::string part;
  int n = 0;
  while (std::getline(in, part, ',')) {
    // Nine digits at most keep std::stoi in range, as 999999999 still fits an int. A fifth part or
    // a bad one sets n to 5, which fails the count below.
    if (n == 4 || part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
        part.size() > 9) {
      n = 5;
      break;
    }
    box[n++] = std::stoi(part);
  }
  // getline yields no empty part after a final comma, so "1,2,3,4," counts four parts and needs
  // the look at the last character. An empty text has n at 0 and never reaches back().
  if (n != 4 || text.back() == ',') {
    *error = "--box takes LEFT,TOP,RIGHT,BOTTOM (non-negative whole numbers)";
    return false;
  }
  // Right and bottom are exclusive: 10,10,10,20 has no width and is refused, while 10,10,11,20 is
  // one pixel wide.
  if (box[2] <= box[0] || box[3] <= box[1]) {
    *error = "--box " + text + " is empty: RIGHT must exceed LEFT and BOTTOM must exceed TOP";
    return false;
  }
  return true;
}

// At least four hexadecimal digits: 0x41 gives U+0041, 0x3042 gives U+3042.
std::string CodePoint(unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", code);
  return buf;
}

// What a character is shown as on a terminal or in a TSV cell: control
// characters and the separators of the formats as '?'.
std::string Shown(unsigned code) {
  // A tab or newline as a recognised character would break a TSV row or a text line. JSON does not
  // use this, as its writer escapes such characters.
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) ? "?"
                                                                      : tools::EncodeUtf8(code);
}

// One image's (or one page's) outcome.
struct Record {
  // The path, with # and the page number added when the file holds several pages.
  std::string image;
  std::string error;  // empty: recognised
  JapaneseCharResult result = {};
  bool inverted = false;   // white on black, inverted before recognition
  int groups = 1;          // separate groups of ink along the long side
  bool uncertain = false;  // the best candidate's distance is above kUncertainDistance
};

// Output for standard output and standard error.
struct Formatted {
  // Collected as strings rather than written directly, so that a worker process can hand them back
  // and the parent can print all images in order.
  std::string out;
  std::string err;
  bool ok = true;
};

// Remarks that the text and TSV formats print as words; JSON gives the same facts as its own
// fields.
std::vector<std::string> Notes(const Record& r) {
  std::vector<std::string> notes;
  if (r.inverted) notes.push_back("inverted");
  if (r.groups > 1) notes.push_back("several-characters");
  return notes;
}

constexpr char kTsvHeader[] =
    "image\trank\tchar\tcode\tdistance\tsecond_apart\tfourth_apart\tuncertain\tnotes\n";

// Turns one record into finished text and writes nothing itself. A failed record returns early; a
// warning about several characters goes to err but leaves ok true.
Formatted FormatRecord(const Options& o, const Record& r) {
  Formatted f;
  if (!r.error.empty()) {
    // Machine formats keep one record per image, so a failure is a record too;
    // the one-line message goes to standard error in every format.
    f.ok = false;
    f.err = "mojird: " + r.image + ": " + r.error + "\n";
    // File names need not be valid UTF-8. With the replace handler dump puts a replacement
    // character for bad bytes, where its default would throw.
    if (o.format == Format::kJson)
      f.out = nlohmann::ordered_json({{"image", r.image}, {"error", r.error}})
                  .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
              "\n";
    else if (o.format == Format::kTsv)
      f.out = r.image + "\terror\t" + r.error + "\n";
    return f;
  }
  if (r.groups > 1)
    f.err = "mojird: " + r.image + ": warning: the ink lies in " + std::to_string(r.groups) +
            " separate groups side by side; this command reads one character per image "
            "(a line or a page needs the page reader)\n";
  // The candidates end at the first code of 0xFFFF or after nine. With 7 found and --top 5, five
  // are shown; with 3 found, three.
  const JapaneseCharResult& res = r.result;
  int n = 0;
  while (n < 9 && res.codes[n] != 0xFFFF) ++n;
  if (n > o.top) n = o.top;
  const std::vector<std::string> notes = Notes(r);
  std::string noteText;
  for (const std::string& note : notes) noteText += (noteText.empty() ? "" : ",") + note;
  if (o.format == Format::kJson) {
    nlohmann::ordered_json record = {{"image", r.image},
                                     {"candidates", nlohmann::ordered_json::array()}};
    for (int i = 0; i < n; ++i)
      record["candidates"].push_back({{"char", tools::EncodeUtf8(res.codes[i])},
                                      {"code", CodePoint(res.codes[i])},
                                      {"distance", res.distances[i]}});
    // These flags describe the whole result, so JSON states them once per image, whereas TSV
    // repeats them in each candidate's row.
    record["secondApart"] = bool(res.secondApart);
    record["fourthApart"] = bool(res.fourthApart);
    record["uncertain"] = r.uncertain;
    record["inverted"] = r.inverted;
    record["severalCharacters"] = r.groups > 1;
    f.out = record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else if (o.format == Format::kTsv) {
    // One row per candidate, ranks from 1. Only the first row can carry uncertain as 1, because
    // the mark is about the best candidate's distance; an empty note is written as a dash to keep
    // the column filled.
    for (int i = 0; i < n; ++i)
      f.out += r.image + "\t" + std::to_string(i + 1) + "\t" + Shown(res.codes[i]) + "\t" +
               CodePoint(res.codes[i]) + "\t" + std::to_string(res.distances[i]) + "\t" +
               std::to_string(res.secondApart) + "\t" + std::to_string(res.fourthApart) + "\t" +
               (i == 0 && r.uncertain ? "1" : "0") + "\t" + (noteText.empty() ? "-" : noteText) +
               "\n";
  } else {
    f.out = r.image + (notes.empty() ? "" : "  (" + noteText + ")") + "\n";
    for (int i = 0; i < n; ++i) {
      // Holds only the short fixed-width columns. The image path, whose length is not bounded, is
      // appended to the string outside this buffer.
      char line[96];
      std::snprintf(line, sizeof line, "  %d  %s  %-7s %4d%s\n", i + 1, Shown(res.codes[i]).c_str(),
                    CodePoint(res.codes[i]).c_str(), res.distances[i],
                    i == 0 && r.uncertain ? "  uncertain" : "");
      f.out += line;
    }
    f.out += std::string("  best apart from second: ") + (res.secondApart ? "yes" : "no") +
             ", from fourth: " + (res.fourthApart ? "yes" : "no") + "\n";
  }
  return f;
}

// Groups of ink along the long side of a box much longer than it is high (or
// high than long), separated by gaps of at least a tenth of the short side.
int InkGroups(const tools::PackedImage& image, int left, int top, int right, int bottom) {
  const int w = right - left, h = bottom - top;
  const bool across = w >= h;
  const int longSide = across ? w : h, shortSide = across ? h : w;
  // A box of 100 x 50 is examined, since 100 is not below 1.6 * 50 = 80; one of 70 x 50 counts as
  // a single character without a look at its ink.
  if (longSide < kSeveralAspect * shortSide) return 1;
  // Projects the ink onto the long side: an entry is set when any pixel of that column, or of that
  // row in a tall box, is ink.
  std::vector<bool> inked(size_t(longSide), false);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (image.Ink(x, y)) inked[size_t(across ? x - left : y - top)] = true;
  // A short side of 50 asks for a gap of 5; below 30 the floor of 2 applies, so a single blank
  // column never splits a character.
  const int minGap = std::max(2, shortSide / 10);
  // Starting with a full gap lets the first ink open a group, wherever it lies. With minGap 5, ink
  // at 0 to 19 and 25 to 44 makes two groups; if the second run began at 24, the gap of 4 would
  // leave one.
  int groups = 0, gap = minGap;
  for (bool ink : inked) {
    if (ink) {
      if (gap >= minGap) ++groups;
      gap = 0;
    } else {
      ++gap;
    }
  }
  // A blank box has no group but reports 1, so it raises no warning about several characters.
  return std::max(groups, 1);
}

// Binarises the page, builds a request for the whole image, narrows it to --box if given, then
// recognises. Problems come back in error; the result is meaningful only when that is empty.
Record RecognizePage(const Options& o, const std::string& name, const tools::GreyPage& page) {
  Record r;
  r.image = name;
  tools::Binarisation how;
  how.threshold = o.threshold;
  how.method =
      o.binariseName == "sauvola" ? tools::Binarisation::kSauvola : tools::Binarisation::kOtsu;
  tools::PackedImage bits = tools::BinariseCharacter(page, how, &r.inverted);
  JapaneseCharImage request =
      tools::WholeImageRequest(bits, o.mode, o.vertical ? MOJIRD_FLAG_VERTICAL : 0);
  if (o.hasBox) {
    // Only the far edges need a test against the image: ParseBox has made sure that left and top
    // are not negative and lie before right and bottom. This must come before InkGroups, which
    // reads every pixel of the box.
    if (o.box[2] > bits.width || o.box[3] > bits.height) {
      r.error = "box lies outside the " + std::to_string(bits.width) + " x " +
                std::to_string(bits.height) + " image";
      return r;
    }
    request.left = o.box[0];
    request.top = o.box[1];
    request.right = o.box[2];
    request.bottom = o.box[3];
  }
  // Counts inside the box, not the whole image, so a box around one character of a line avoids the
  // warning. The count does not stop recognition.
  r.groups = InkGroups(bits, request.left, request.top, request.right, request.bottom);
  const int status = RecogJapaneseChar(&request, &r.result);
  if (status != MOJIRD_STATUS_OK) {
    r.error = "recognition failed with status " + std::to_string(status);
    return r;
  }
  // The limit itself still passes: a distance of 120 is not marked, 121 is. Without a first
  // candidate there is no distance to judge.
  r.uncertain = r.result.codes[0] != 0xFFFF && r.result.distances[0] > kUncertainDistance;
  return r;
}

// Every page of one image file as records; no exception leaves it.
std::vector<Record> RecognizeFile(const Options& o, const std::string& path) {
  // An exception replaces the records gathered so far with a single error for the file, so pages
  // recognised before it are not reported.
  std::vector<Record> records;
  try {
    tools::ReadLimits limits = tools::SingleCharacterLimits(o.maxPixels);
    std::vector<tools::GreyPage> pages;
    std::string error;
    if (!tools::ReadImagePages(path, limits, &pages, &error)) {
      Record r;
      r.image = path;
      r.error = error;
      return {r};
    }
    for (size_t p = 0; p < pages.size(); ++p)
      records.push_back(RecognizePage(
          o, pages.size() == 1 ? path : path + "#" + std::to_string(p + 1), pages[p]));
  } catch (const std::bad_alloc&) {
    Record r;
    r.image = path;
    r.error = "out of memory";
    records = {r};
  } catch (const std::exception& e) {
    Record r;
    r.image = path;
    r.error = e.what();
    records = {r};
  }
  return records;
}

// Joins the pages of a file into one block of output, the unit that is printed or sent back by a
// worker. One failed page makes the file count as failed but keeps the text of the others.
Formatted FormatFile(const Options& o, const std::string& path) {
  Formatted all;
  for (const Record& r : RecognizeFile(o, path)) {
    const Formatted f = FormatRecord(o, r);
    all.out += f.out;
    all.err += f.err;
    all.ok = all.ok && f.ok;
  }
  return all;
}

// Writes one image's output, the progress line cleared first so the two never mix.
bool Emit(const Formatted& f, tools::Progress* progress, bool* outputOk) {
  // Returns whether the recognition succeeded. A failed write is kept apart in outputOk, which is
  // only ever set to false here, so one failure is remembered to the end.
  if (progress != nullptr) progress->Clear();
  if (!f.err.empty()) std::fputs(f.err.c_str(), stderr);
  if (!WriteOut(f.out)) *outputOk = false;
  return f.ok;
}

// Images one after another, each written as soon as it is done.
bool RecognizeInOrder(const Options& o, tools::Progress* progress, bool* outputOk) {
  bool all = true;
  for (size_t i = 0; i < o.images.size(); ++i) {
    // Emit comes first in the condition, so a failed image is printed like the others and the loop
    // goes on to the next.
    if (!Emit(FormatFile(o, o.images[i]), progress, outputOk)) all = false;
    if (progress != nullptr) progress->Update(i + 1);
  }
  return all;
}

// Worker processes from the tools' pool; each hands its formatted output back
// through one shared memory file, appended in whole frames: unit, lengths, bytes.
bool RecognizeInWorkers(const Options& o, tools::Progress* progress, bool* outputOk) {
  // The file has no name on disk and is shared by the processes that inherit the descriptor.
  // Close-on-exec does not affect a plain fork.
  const int fd = memfd_create("mojird-results", MFD_CLOEXEC);
  // In append mode each write moves to the end of the file and adds its bytes as one step, so
  // workers need no lock among themselves.
  if (fd < 0 || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    std::perror("mojird: memfd_create");
    return false;
  }
  auto task = [&](size_t unit, tools::SharedProgress* shared) {
    const Formatted f = FormatFile(o, o.images[unit]);
    std::string frame(24, '\0');
    // The top bit of the output length carries the ok flag, as no real length reaches it: 100
    // bytes from a good image are stored as 2^63 + 100, from a failed one as 100.
    const uint64_t header[3] = {unit, f.out.size() | (uint64_t(f.ok) << 63), f.err.size()};
    std::memcpy(&frame[0], header, sizeof header);
    frame += f.out;
    frame += f.err;
    const ssize_t n = write(fd, frame.data(), frame.size());  // one append: frames never interleave
    shared->items.fetch_add(1);
    // A short or failed write makes the unit fail, as its frame would be incomplete.
    return n == ssize_t(frame.size());
  };
  auto poll = [&](const tools::SharedProgress& shared) {
    if (progress != nullptr) progress->Update(shared.units.load());
  };
  std::vector<tools::LostUnit> lost;
  std::string error;
  const bool ran = tools::RunUnits(o.jobs, o.images.size(), task, poll, &error, &lost);

  // Indexed by unit, which is the position in o.images. Frames lie in the file in the order the
  // workers finished, and this brings them back to input order.
  std::vector<Formatted> outputs(o.images.size());
  std::vector<bool> have(o.images.size(), false);
  // Read only after RunUnits has returned, so the size covers all that the workers appended.
  const off_t size = lseek(fd, 0, SEEK_END);
  std::string bytes(size_t(size > 0 ? size : 0), '\0');
  // pread leaves the shared file position alone. If the file cannot be read in full its bytes are
  // dropped, and the images then get an error below instead of half a result.
  if (!bytes.empty() && pread(fd, &bytes[0], bytes.size(), 0) != ssize_t(bytes.size()))
    bytes.clear();
  close(fd);
  // Each step needs a full 24-byte header and moves on by the header plus both texts: 100 bytes of
  // out and 20 of err advance pos by 144.
  for (size_t pos = 0; pos + 24 <= bytes.size();) {
    uint64_t header[3];
    std::memcpy(header, &bytes[pos], sizeof header);
    // Clears the flag bit before the value is used as a length.
    const size_t outSize = size_t(header[1] & ~(uint64_t(1) << 63)), errSize = size_t(header[2]);
    // An unknown unit or a length past the end means the frames can no longer be followed, so
    // reading stops; units without a frame are dealt with below.
    if (header[0] >= outputs.size() || pos + 24 + outSize + errSize > bytes.size()) break;
    Formatted& f = outputs[header[0]];
    f.out = bytes.substr(pos + 24, outSize);
    f.err = bytes.substr(pos + 24 + outSize, errSize);
    f.ok = (header[1] >> 63) != 0;
    have[header[0]] = true;
    pos += 24 + outSize + errSize;
  }
  // An image whose worker died is a failed image, never a missing one.
  for (const tools::LostUnit& l : lost) {
    if (have[l.unit]) continue;  // it died after handing the result back
    Record r;
    r.image = o.images[l.unit];
    r.error = l.reason + " while reading this image";
    // Goes through FormatRecord, so that a lost image gets a record in the chosen format just like
    // one that could not be read.
    outputs[l.unit] = FormatRecord(o, r);
    have[l.unit] = true;
  }
  bool all = true;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Catches units with neither a frame nor an entry in lost, for example when the pool itself
    // failed; then its own message is used.
    if (!have[i]) {
      Record r;
      r.image = o.images[i];
      r.error = "not recognised: " + (ran ? std::string("its result was lost") : error);
      outputs[i] = FormatRecord(o, r);
    }
    // Nothing is printed until all workers are done, so with --jobs the results come together at
    // the end, in the order of the input.
    if (!Emit(outputs[i], progress, outputOk)) all = false;
  }
  return all;
}

// Appends to the paths already given on the command line, one per line, without empty lines.
// Blanks within a line belong to the path.
bool ReadList(const std::string& listFile, std::vector<std::string>* images) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (listFile != "-") {
    file.open(listFile);
    if (!file) {
      std::fprintf(stderr, "mojird: cannot open the list %s: %s\n", listFile.c_str(),
                   std::strerror(errno));
      return false;
    }
    in = &file;
  }
  std::string line;
  while (std::getline(*in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) images->push_back(line);
  }
  // getline stops both at the end of the list and on a read error; only bad() tells them apart.
  // Without this test a list that broke off halfway would pass as complete.
  if (in->bad()) {
    std::fprintf(stderr, "mojird: cannot read the list %s: %s\n", listFile.c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int RunRecognize(const std::vector<std::string>& args) {
  Options o;
  CLI::App app("Recognizes one character per image and prints its ranked candidates.",
               "mojird recognize");
  SetUpCommand(app);
  AddOptions(app, &o);
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  // The parser has already limited the name to three values, so whatever is neither json nor tsv
  // is text.
  o.format = o.formatName == "json"  ? Format::kJson
             : o.formatName == "tsv" ? Format::kTsv
                                     : Format::kText;
  // Without --box the request keeps the whole image. The syntax is checked here, before the
  // dictionary is loaded; the fit is checked per image, whose size is not known yet.
  if (!o.boxText.empty()) {
    std::string error;
    if (!ParseBox(o.boxText, o.box, &error)) {
      std::fprintf(stderr, "mojird recognize: %s\n", error.c_str());
      return kExitUsage;
    }
    o.hasBox = true;
  }
  if (!o.listFile.empty() && !ReadList(o.listFile, &o.images)) return kExitUsage;
  if (o.images.empty()) {
    std::fprintf(stderr, "mojird recognize: no images given (try 'mojird recognize --help')\n");
    return kExitUsage;
  }
  // Loaded once before any worker starts and before the clock, so the speed reported at the end
  // leaves out the load time.
  if (!LoadLibraryFrom(ResolveDataDir(o.dataDir), o.mode)) return kExitNoDictionary;

  const auto start = std::chrono::steady_clock::now();
  // Only a list counts as a batch: images named on the command line, however many, get neither a
  // progress bar nor the closing line with the speed.
  const bool batch = !o.listFile.empty();
  // The bar only on a terminal, and cleared before each write of a result.
  tools::Progress bar("recognizing", o.images.size(), !(batch && isatty(STDERR_FILENO)));
  tools::Progress* progress = batch && isatty(STDERR_FILENO) ? &bar : nullptr;
  bool outputOk = true;
  // Written before any result so that it is the first line, even if every image then fails. The
  // other formats ignore --header.
  if (o.format == Format::kTsv && o.header) outputOk = WriteOut(kTsvHeader);
  // A single image is done in this process whatever --jobs says, as there is nothing to share out.
  const bool all = o.jobs > 1 && o.images.size() > 1 ? RecognizeInWorkers(o, progress, &outputOk)
                                                     : RecognizeInOrder(o, progress, &outputOk);
  if (progress != nullptr) progress->Clear();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (batch)
    std::fprintf(stderr, "%zu images, %.3f seconds, %.1f characters per second\n", o.images.size(),
                 seconds, seconds > 0 ? double(o.images.size()) / seconds : 0.0);
  JapaneseLibraryParams params = {0, o.mode};
  FreeJapaneseLibrary(&params);
  // A failed write has set the stream's error: FinishOutput names it.
  return FinishOutput(all && outputOk ? kExitOk : kExitFailed);
}

}  // namespace mojird::cli
