// mojird recognize: one character per image, results in input order.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "image_io.h"
#include "mojird.h"
#include "options.h"

namespace mojird::cli {
namespace {

enum class Format { kText, kTsv, kJson };

struct Options {
  std::string dataDir;
  int mode = MOJIRD_MODE_BASE;
  bool vertical = false;
  int top = 5;
  Format format = Format::kText;
  std::string formatName = "text";
  std::string boxText;
  bool hasBox = false;
  int box[4] = {0, 0, 0, 0};  // left, top, right, bottom (right and bottom exclusive)
  int threshold = -1;
  std::string listFile;
  int jobs = 1;
  std::vector<std::string> images;
};

// Options of the command, checked as CLI11 reads them.
void AddOptions(CLI::App& app, Options* o) {
  AddDataOption(app, &o->dataDir);
  app.add_option("--mode", o->mode, "3: base dictionary, 9: also the second class set")
      ->check(CLI::Validator(
          [](std::string& v) {
            return v == "3" || v == "9" ? std::string() : std::string("takes 3 or 9");
          },
          "", "mode"))
      ->type_name("3|9")
      ->default_str("3");
  app.add_flag("--vertical", o->vertical, "the characters come from vertical text");
  app.add_option("--top", o->top, "report at most N candidates (1 to 9)")
      ->check(IntRange(1, 9))
      ->type_name("N")
      ->default_str("5");
  app.add_option("--format", o->formatName, "text, tsv or json (JSON Lines)")
      ->check(CLI::Validator(
          [](std::string& v) {
            return v == "text" || v == "tsv" || v == "json"
                       ? std::string()
                       : std::string("takes text, tsv or json");
          },
          "", "format"))
      ->type_name("F")
      ->default_str("text");
  app.add_option("--box", o->boxText,
                 "character box, right and bottom exclusive (default: the whole image)")
      ->type_name("L,T,R,B");
  app.add_option("--threshold", o->threshold,
                 "grey values below N are ink (default: Otsu's threshold)")
      ->check(IntRange(1, 256))
      ->type_name("N");
  app.add_option("--list", o->listFile,
                 "read image paths from FILE, one per line ('-': standard input)")
      ->type_name("FILE");
  app.add_option("-j,--jobs", o->jobs, "recognize with N worker processes")
      ->check(IntRange(1, 256))
      ->type_name("N")
      ->default_str("1");
  app.add_option("images", o->images, "image files ('-': standard input)")->type_name("IMAGE");
}

// LEFT,TOP,RIGHT,BOTTOM as four non-negative whole numbers.
bool ParseBox(const std::string& text, int box[4]) {
  std::stringstream in(text);
  std::string part;
  int n = 0;
  while (std::getline(in, part, ',')) {
    if (n == 4 || part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
        part.size() > 9)
      return false;
    box[n++] = std::stoi(part);
  }
  return n == 4;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string CodePoint(unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", code);
  return buf;
}

// A printable form of the candidate for a terminal: control characters as their code.
std::string Shown(unsigned code) { return code < 0x20 ? "?" : CodeToUtf8(code); }

// Machine formats keep one record per image, so a failure is a record too; the
// one-line message goes to standard error in every format.
std::string FormatError(const Options& o, const std::string& path, const std::string& message) {
  std::fprintf(stderr, "mojird: %s: %s\n", path.c_str(), message.c_str());
  switch (o.format) {
    case Format::kJson:
      return "{\"image\":" + JsonString(path) + ",\"error\":" + JsonString(message) + "}\n";
    case Format::kTsv:
      return path + "\terror\t" + message + "\n";
    default:
      return "";
  }
}

std::string FormatResult(const Options& o, const std::string& path, const JapaneseCharResult& r) {
  int n = 0;
  while (n < 9 && r.codes[n] != 0xFFFF) ++n;
  if (n > o.top) n = o.top;
  std::string out;
  if (o.format == Format::kJson) {
    out = "{\"image\":" + JsonString(path) + ",\"candidates\":[";
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      out += "{\"char\":" + JsonString(CodeToUtf8(r.codes[i])) + ",\"code\":\"" +
             CodePoint(r.codes[i]) + "\",\"distance\":" + std::to_string(r.distances[i]) + "}";
    }
    out += "],\"secondApart\":" + std::string(r.secondApart ? "true" : "false") +
           ",\"fourthApart\":" + std::string(r.fourthApart ? "true" : "false") + "}\n";
  } else if (o.format == Format::kTsv) {
    for (int i = 0; i < n; ++i)
      out += path + "\t" + std::to_string(i + 1) + "\t" + CodeToUtf8(r.codes[i]) + "\t" +
             CodePoint(r.codes[i]) + "\t" + std::to_string(r.distances[i]) + "\t" +
             std::to_string(r.secondApart) + "\t" + std::to_string(r.fourthApart) + "\n";
  } else {
    out = path + "\n";
    for (int i = 0; i < n; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "  %d  %s  %-7s %4d\n", i + 1, Shown(r.codes[i]).c_str(),
                    CodePoint(r.codes[i]).c_str(), r.distances[i]);
      out += line;
    }
    out += std::string("  best apart from second: ") + (r.secondApart ? "yes" : "no") +
           ", from fourth: " + (r.fourthApart ? "yes" : "no") + "\n";
  }
  return out;
}

// Recognizes one image; returns its formatted record and sets *ok.
std::string RecognizeOne(const Options& o, const std::string& path, bool* ok) {
  *ok = false;
  GreyImage grey;
  std::string error;
  if (!ReadImageFile(path, &grey, &error)) return FormatError(o, path, error);
  BitImage bits = Binarise(grey, o.threshold);
  JapaneseCharImage request =
      WholeImageRequest(bits, o.mode, o.vertical ? MOJIRD_FLAG_VERTICAL : 0);
  if (o.hasBox) {
    if (o.box[2] > bits.width || o.box[3] > bits.height)
      return FormatError(o, path,
                         "box lies outside the " + std::to_string(bits.width) + " x " +
                             std::to_string(bits.height) + " image");
    request.left = o.box[0];
    request.top = o.box[1];
    request.right = o.box[2];
    request.bottom = o.box[3];
  }
  JapaneseCharResult result = {};
  const int status = RecogJapaneseChar(&request, &result);
  if (status != MOJIRD_STATUS_OK)
    return FormatError(o, path, "recognition failed with status " + std::to_string(status));
  *ok = true;
  return FormatResult(o, path, result);
}

void ShowProgress(size_t done, size_t total) {
  const int width = 40;
  const int filled = total ? int(done * width / total) : width;
  std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu", filled, "########################################",
               width - filled, "", done, total);
  if (done == total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Runs images [begin, end) and writes each record to out as it is done.
bool RecognizeRange(const Options& o, const std::vector<std::string>& paths, size_t begin,
                    size_t end, std::FILE* out, bool progress) {
  bool all = true;
  for (size_t i = begin; i < end; ++i) {
    bool ok = false;
    const std::string record = RecognizeOne(o, paths[i], &ok);
    std::fwrite(record.data(), 1, record.size(), out);
    if (!ok) all = false;
    if (progress) ShowProgress(i + 1 - begin, end - begin);
  }
  std::fflush(out);
  return all;
}

// N worker processes over contiguous slices; output reassembled in input order.
bool RecognizeParallel(const Options& o, const std::vector<std::string>& paths, int jobs) {
  const size_t total = paths.size();
  if (size_t(jobs) > total) jobs = int(total);
  std::vector<pid_t> pids(jobs);
  std::vector<int> fds(jobs);
  std::vector<std::string> outputs(jobs);
  std::fflush(stdout);
  for (int w = 0; w < jobs; ++w) {
    int p[2];
    if (pipe(p) != 0) {
      std::perror("mojird: pipe");
      return false;
    }
    const size_t begin = total * w / jobs, end = total * (w + 1) / jobs;
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("mojird: fork");
      return false;
    }
    if (pid == 0) {
      close(p[0]);
      for (int k = 0; k < w; ++k) close(fds[k]);
      std::FILE* out = fdopen(p[1], "w");
      const bool ok = RecognizeRange(o, paths, begin, end, out, false);
      std::fclose(out);
      _exit(ok ? 0 : 1);
    }
    close(p[1]);
    pids[w] = pid;
    fds[w] = p[0];
  }
  // Drain every pipe at once so no worker blocks on a full pipe.
  std::vector<bool> open(jobs, true);
  int remaining = jobs;
  char buffer[65536];
  while (remaining > 0) {
    std::vector<pollfd> polls;
    std::vector<int> which;
    for (int w = 0; w < jobs; ++w)
      if (open[w]) {
        polls.push_back({fds[w], POLLIN, 0});
        which.push_back(w);
      }
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < polls.size(); ++k) {
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(polls[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        outputs[which[k]].append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(polls[k].fd);
        open[which[k]] = false;
        --remaining;
      }
    }
  }
  bool all = true;
  for (int w = 0; w < jobs; ++w) {
    std::fwrite(outputs[w].data(), 1, outputs[w].size(), stdout);
    int status = 0;
    waitpid(pids[w], &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all = false;
  }
  std::fflush(stdout);
  return all;
}

}  // namespace

int RunRecognize(const std::vector<std::string>& args) {
  Options o;
  CLI::App app("Recognizes one character per image and prints its ranked candidates.",
               "mojird recognize");
  SetUpCommand(app);
  AddOptions(app, &o);
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  o.format = o.formatName == "json"  ? Format::kJson
             : o.formatName == "tsv" ? Format::kTsv
                                     : Format::kText;
  if (!o.boxText.empty()) {
    if (!ParseBox(o.boxText, o.box)) {
      std::fprintf(
          stderr,
          "mojird recognize: --box takes LEFT,TOP,RIGHT,BOTTOM (non-negative whole numbers)\n");
      return kExitUsage;
    }
    o.hasBox = true;
  }
  if (!o.listFile.empty()) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (o.listFile != "-") {
      file.open(o.listFile);
      if (!file) {
        std::fprintf(stderr, "mojird: cannot open list %s\n", o.listFile.c_str());
        return kExitUsage;
      }
      in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) o.images.push_back(line);
    }
  }
  if (o.images.empty()) {
    std::fprintf(stderr, "mojird: no images given (try 'mojird recognize --help')\n");
    return kExitUsage;
  }
  if (!LoadLibraryFrom(ResolveDataDir(o.dataDir), o.mode)) return kExitNoDictionary;

  const auto start = std::chrono::steady_clock::now();
  const bool batch = !o.listFile.empty();
  bool all;
  if (o.jobs > 1 && o.images.size() > 1) {
    all = RecognizeParallel(o, o.images, o.jobs);
  } else {
    all = RecognizeRange(o, o.images, 0, o.images.size(), stdout, batch && isatty(STDERR_FILENO));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (batch)
    std::fprintf(stderr, "%zu images, %.3f seconds, %.1f characters per second\n", o.images.size(),
                 seconds, seconds > 0 ? double(o.images.size()) / seconds : 0.0);
  JapaneseLibraryParams params = {0, o.mode};
  FreeJapaneseLibrary(&params);
  return all ? 0 : 1;
}

}  // namespace mojird::cli
