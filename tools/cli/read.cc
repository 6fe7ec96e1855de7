// mojird read: whole pages to text with boxes, every page of every image in
// input order, optionally over worker processes.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands.h"
#include "image_file.h"
#include "mojird/page.h"
#include "options.h"

namespace mojird::cli {
namespace {

// Filled by the option parser in RunRead, then only read. Workers get their copy through fork, so
// everything must be set before they start.
struct ReadSettings {
  std::string dataDir;
  int mode = 3;
  std::string format = "text";
  std::string direction = "auto";
  int dpi = 0;
  bool header = false;
  std::string listFile;
  int jobs = 1;
  std::string ngram;  // model file; empty: the dictionary folder's, if any
  bool noNgram = false;
  bool noSecondSet = false;
  int secondSetAbove = page::kSecondSetAbove;
  std::vector<std::string> images;
};

// One unit of work: a page of an image, or an image that could not be read.
struct Record {
  // Position among all units of all images, counted from 0; it decides both which worker does the
  // unit and when the parent prints it.
  uint64_t sequence = 0;
  bool ok = true;
  std::string output;
};

std::string JsonQuoted(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because as a negative char a UTF-8 byte would count as below 0x20 and be escaped.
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

// Walks all images and reads the pages that fall to one worker. It keeps a reference to the
// settings and a plain pointer to the reader, so both must outlive it.
class PageRunner {
 public:
  PageRunner(const ReadSettings& s, page::Reader* reader) : s_(s), reader_(reader) {
    options_.direction = s.direction == "horizontal" ? page::Direction::kHorizontal
                         : s.direction == "vertical" ? page::Direction::kVertical
                                                     : page::Direction::kAuto;
    options_.dpi = s.dpi;
    options_.secondSetAbove = s.secondSetAbove;
  }

  // Every unit in input order; emit gets those with sequence % workers == worker.
  template <typename Emit>
  void Run(int worker, int workers, Emit emit) {
    uint64_t sequence = 0;
    for (const std::string& path : s_.images) {
      std::vector<tools::GreyPage> pages;
      std::string error;
      // Every worker decodes every file, since the numbering of later units depends on how many
      // pages each file holds. Only the recognition is shared out.
      if (!tools::ReadImagePages(path, tools::ReadLimits{}, &pages, &error)) {
        // An unreadable file takes one number in every worker, but just one of them reports it.
        // With 3 workers, a file of 4 pages takes 0 to 3 and a bad file after it takes 4, which
        // falls to worker 1.
        if (sequence++ % workers == uint64_t(worker)) {
          std::fprintf(stderr, "mojird read: %s: %s\n", path.c_str(), error.c_str());
          emit(Record{sequence - 1, false, ""});
        }
        continue;
      }
      for (size_t p = 0; p < pages.size(); ++p) {
        if (sequence++ % workers != uint64_t(worker)) continue;
        // The counter has already moved on, so ReadOne receives the page number from 1 and takes
        // one off again for the record.
        emit(ReadOne(path, pages[p], int(p) + 1, sequence));
        // Drops the pixels of a finished page at once, as a long TIFF would otherwise hold them
        // all until its last page.
        pages[p] = tools::GreyPage{};
      }
    }
  }

 private:
  // Reads one page and formats it completely, so the parent has only bytes to print. A failure is
  // reported here on standard error and leaves an empty output with ok false.
  Record ReadOne(const std::string& path, const tools::GreyPage& grey, int pageInFile,
                 uint64_t number) {
    Record record{number - 1, true, ""};
    page::PageImage image;
    image.width = grey.width;
    image.height = grey.height;
    image.depth = 8;
    image.stride = grey.width;
    // Borrowed, not copied: grey must stay alive until Read returns. The rows are 8-bit grey
    // without padding, hence a stride equal to the width.
    image.data = grey.pixels.data();
    image.dpi = grey.dpi;
    page::Page result;
    std::string error;
    if (!reader_->Read(image, options_, &result, &error)) {
      std::fprintf(stderr, "mojird read: %s (page %d): %s\n", path.c_str(), pageInFile,
                   error.c_str());
      record.ok = false;
      return record;
    }
    // The page number in the output runs over all images; pageInFile restarts at 1 with each file.
    const int n = int(number);
    if (s_.format == "tsv") {
      record.output = page::ToTsv(result, n, false);
    } else if (s_.format == "json") {
      // The object's opening brace is cut off and replaced by one that starts with the image and
      // its page, so these two become the first members of the same object.
      const std::string object = page::ToJson(result, n);
      record.output = "{\"image\":" + JsonQuoted(path) +
                      ",\"pageInImage\":" + std::to_string(pageInFile) + "," + object.substr(1) +
                      "\n";
    } else if (s_.format == "hocr") {
      record.output = page::HocrPage(result, n, path);
    } else {
      // Pages apart by a form feed, as page-oriented text tools expect.
      record.output = (n > 1 ? "\f" : "") + page::PageText(result);
    }
    return record;
  }

  const ReadSettings& s_;
  page::Reader* reader_;
  page::ReadOptions options_;
};

// The carriage return rewrites the same terminal line each time; the newline comes only with the
// last call, so later messages start on a fresh line. Failed units count as well.
void ShowCount(uint64_t done, bool last) {
  std::fprintf(stderr, "\rmojird read: pages read %llu", static_cast<unsigned long long>(done));
  if (last) std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Repeats until all bytes are out, since a write to a pipe may take only part of them or be
// interrupted by a signal.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Workers stream framed records (sequence, status, length, bytes) through
// pipes; the parent prints each as soon as every earlier one is out.
bool ReadInWorkers(const ReadSettings& s, page::Reader* reader, bool progress) {
  const int jobs = s.jobs;
  std::vector<pid_t> pids;
  std::vector<int> fds;
  // A header may still be waiting in the buffer; it goes out before the forks so that no child
  // holds a copy of it.
  std::fflush(stdout);
  for (int w = 0; w < jobs; ++w) {
    int p[2];
    if (pipe(p) != 0) {
      std::perror("mojird read: pipe");
      return false;
    }
    // The dictionary is already loaded at this point, so the workers inherit it instead of each
    // loading its own.
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("mojird read: fork");
      return false;
    }
    if (pid == 0) {
      close(p[0]);
      // The read ends of earlier workers came along with the fork. Keeping them open would hide
      // from those workers that the parent has gone.
      for (int fd : fds) close(fd);
      PageRunner runner(s, reader);
      bool ok = true;
      runner.Run(w, jobs, [&](const Record& r) {
        // Three 64-bit numbers in host order, 24 bytes, then the output. A record with 10 bytes of
        // output travels as 34 bytes; a failed one is a bare header.
        const uint64_t head[3] = {r.sequence, r.ok ? 1u : 0u, r.output.size()};
        ok = WriteAll(p[1], head, sizeof head) &&
             WriteAll(p[1], r.output.data(), r.output.size()) && ok;
      });
      close(p[1]);
      // Leaves without running the parent's exit handlers or flushing its copied buffers. A failed
      // write to the pipe shows up as status 1, which the parent checks at the end.
      _exit(ok ? 0 : 1);
    }
    // Must happen before the next fork. While any process but the worker holds this write end, the
    // parent never sees the end of the pipe.
    close(p[1]);
    pids.push_back(pid);
    fds.push_back(p[0]);
  }
  std::vector<std::string> pending(jobs);
  std::vector<bool> open(jobs, true);
  // Records that arrived before an earlier one, keyed by sequence. If 2 and 3 come before 1, they
  // stay here until 1 arrives, then all three are printed in one go.
  std::map<uint64_t, Record> waiting;
  uint64_t next = 0, done = 0;
  bool all = true;
  int remaining = jobs;
  char buffer[65536];
  auto flush = [&]() {
    for (auto it = waiting.find(next); it != waiting.end(); it = waiting.find(next)) {
      std::fwrite(it->second.output.data(), 1, it->second.output.size(), stdout);
      all = all && it->second.ok;
      waiting.erase(it);
      ++next;
    }
    std::fflush(stdout);
  };
  while (remaining > 0) {
    std::vector<pollfd> polls;
    std::vector<int> which;
    // The poll list is rebuilt each round from the pipes still open; which maps a place in it back
    // to its worker.
    for (int w = 0; w < jobs; ++w)
      if (open[w]) polls.push_back({fds[w], POLLIN, 0}), which.push_back(w);
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < polls.size(); ++k) {
      // A hang-up is also answered with a read: data may remain in the pipe, and only a read of 0
      // bytes marks its end.
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int w = which[k];
      const ssize_t n = read(fds[w], buffer, sizeof buffer);
      if (n > 0) {
        pending[w].append(buffer, size_t(n));
        uint64_t head[3];
        while (pending[w].size() >= sizeof head) {
          std::memcpy(head, pending[w].data(), sizeof head);
          // A read can end in the middle of a frame; the rest stays in pending until more bytes
          // complete it. The loop takes out every whole frame, as one read may bring several.
          if (pending[w].size() < sizeof head + head[2]) break;
          waiting[head[0]] = Record{head[0], head[1] != 0, pending[w].substr(sizeof head, head[2])};
          pending[w].erase(0, sizeof head + head[2]);
          if (progress) ShowCount(++done, false);
        }
        flush();
      } else if (n == 0 || errno != EINTR) {
        close(fds[w]);
        open[w] = false;
        --remaining;
      }
    }
  }
  // Units whose worker died leave a hole: print the rest in order anyway.
  for (auto& [sequence, record] : waiting) {
    std::fwrite(record.output.data(), 1, record.output.size(), stdout);
    all = all && record.ok;
  }
  std::fflush(stdout);
  if (progress) ShowCount(done, true);
  // Collects every child. One that crashed or could not write its records makes the whole run
  // fail, even if each record that did arrive was good.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all = false;
  }
  return all;
}

}  // namespace

int RunRead(const std::vector<std::string>& args) {
  ReadSettings s;
  CLI::App app(
      "Reads whole pages of printed Japanese, horizontal or vertical, into text with boxes.",
      "mojird read");
  SetUpCommand(app);
  AddDataOption(app, &s.dataDir);
  app.add_option("--mode", s.mode, "3: base dictionary, 9: also the second class set")
      ->check(OneOf({"3", "9"}))
      ->type_name("3|9")
      ->default_str("3");
  app.add_option("--format", s.format,
                 "text (lines in reading order), tsv (one row per character), json "
                 "(one object per page and line) or hocr")
      ->check(OneOf({"text", "tsv", "json", "hocr"}))
      ->type_name("F")
      ->default_str("text");
  app.add_option("--direction", s.direction, "text direction: decided per block, or forced")
      ->check(OneOf({"auto", "horizontal", "vertical"}))
      ->type_name("D")
      ->default_str("auto");
  app.add_option("--dpi", s.dpi, "resolution when the file states none")
      ->transform(IntRange(50, 2400))
      ->type_name("N");
  app.add_flag("--header", s.header, "a header row before TSV output");
  app.add_option("--list", s.listFile,
                 "read image paths from FILE, one per line ('-': standard input)")
      ->type_name("FILE");
  app.add_option("-j,--jobs", s.jobs, "read pages with N worker processes")
      ->transform(IntRange(1, 256))
      ->type_name("N")
      ->default_str("1");
  app.add_option("--ngram", s.ngram,
                 "character n-gram model (default: ngram.tsv in the dictionary folder, if there)")
      ->type_name("FILE");
  app.add_flag("--no-ngram", s.noNgram, "read without the n-gram model");
  app.add_flag("--no-second-set", s.noSecondSet,
               "in mode 3, never offer a poorly read character to the second class set");
  app.add_option("--second-set-above", s.secondSetAbove,
                 "in mode 3, a character read at a distance above D is offered to the second "
                 "class set (a kana, letter or digit only above " +
                     std::to_string(page::kLetterSecondSetAbove) + " too)")
      ->transform(IntRange(0, 254))
      ->type_name("D")
      ->default_str(std::to_string(page::kSecondSetAbove));
  app.add_option("images", s.images, "image files, every page of a TIFF ('-': standard input)")
      ->type_name("IMAGE");
  // A status of 0 or more ends the command here; a negative one means go on.
  if (const int status = ParseCommand(app, args); status >= 0) return status;
  if (!s.listFile.empty()) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (s.listFile != "-") {
      file.open(s.listFile);
      if (!file) {
        std::fprintf(stderr, "mojird read: cannot open list %s\n", s.listFile.c_str());
        return kExitUsage;
      }
      in = &file;
    }
    std::string line;
    // Listed paths follow those given on the command line. Empty lines are skipped, and a carriage
    // return at the end is removed so that lists with Windows line ends work.
    while (std::getline(*in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) s.images.push_back(line);
    }
  }
  if (s.images.empty()) {
    std::fprintf(stderr, "mojird read: no images given (try 'mojird read --help')\n");
    return kExitUsage;
  }
#if defined(__GLIBC__)
  // A page that needs the second set frees and loads the dictionary twice;
  // memory kept from one load serves the next without new page faults.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Up to 256 MiB of free memory at the top of the heap stays with the process instead of going
  // back to the system.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  std::string error;
  std::unique_ptr<page::Reader> reader =
      page::Reader::Open(ResolveDataDir(s.dataDir), s.mode, &error, !s.noSecondSet);
  if (!reader) {
    std::fprintf(stderr, "mojird read: %s\n", error.c_str());
    return kExitNoDictionary;
  }
  // This flag wins over --ngram: an empty path is loaded in place of the model, and a file named
  // by the other option is not opened.
  if (s.noNgram) {
    reader->LoadNgram("", &error);
  } else if (!s.ngram.empty() && !reader->LoadNgram(s.ngram, &error)) {
    std::fprintf(stderr, "mojird read: %s\n", error.c_str());
    return kExitUsage;
  }
  // A count on a terminal: a single image may still hold many pages.
  const bool progress = isatty(STDERR_FILENO) != 0;
  if (s.format == "hocr")
    std::fputs(page::HocrBegin(s.images.size() == 1 ? s.images[0] : "mojird").c_str(), stdout);
  // An empty page with the header flag set yields the header row; the pages themselves are
  // formatted without one, so it appears once.
  if (s.format == "tsv" && s.header) std::fputs(page::ToTsv(page::Page{}, 0, true).c_str(), stdout);
  const auto start = std::chrono::steady_clock::now();
  bool all = true;
  uint64_t pages = 0;
  if (s.jobs > 1) {
    all = ReadInWorkers(s, reader.get(), progress);
  } else {
    PageRunner runner(s, reader.get());
    // Worker 0 of 1 owns every unit, so this path gives the same records in the same order as the
    // workers do, each flushed as soon as it is read.
    runner.Run(0, 1, [&](const Record& r) {
      std::fwrite(r.output.data(), 1, r.output.size(), stdout);
      std::fflush(stdout);
      all = all && r.ok;
      if (progress) ShowCount(++pages, false);
    });
    if (progress) ShowCount(pages, true);
  }
  if (s.format == "hocr") std::fputs(page::HocrEnd().c_str(), stdout);
  std::fflush(stdout);
  if (progress) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "mojird read: %zu images, %.2f seconds\n", s.images.size(), seconds);
  }
  return all ? kExitOk : kExitFailed;
}

}  // namespace mojird::cli
