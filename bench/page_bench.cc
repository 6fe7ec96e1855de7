// Speed of a whole page read and of its stages before recognition: the file's
// decoding, binarisation, skew and connected components, the reader's open
// (library and n-gram model) and the read itself, with the peak memory.
// The dictionary is MOJIRD_DATA_DIR's (a trained one, for pages read as they
// are in use); the pages are MOJIRD_BENCH_PAGES (image paths apart by ':'),
// else the example pages:
//   MOJIRD_DATA_DIR=/work/dicts/holdout build/bench/mojird_page_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "image_file.h"
#include "internal.h"
#include "mojird/page.h"

namespace {

using namespace mojird;

struct BenchPage {
  std::string name;
  std::vector<uint8_t> file;
  tools::GreyPage grey;
};

const std::vector<BenchPage>& Pages() {
  static const std::vector<BenchPage> pages = [] {
    std::string list = std::getenv("MOJIRD_BENCH_PAGES") ? std::getenv("MOJIRD_BENCH_PAGES") : "";
    if (list.empty())
      list = std::string(MOJIRD_SOURCE_DIR) +
             "/examples/pages/horizontal.png:" + MOJIRD_SOURCE_DIR + "/examples/pages/vertical.png";
    std::vector<BenchPage> out;
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      BenchPage page;
      const std::string path = list.substr(at, end - at);
      at = end + 1;
      if (path.empty()) continue;
      page.name = path.substr(path.find_last_of('/') + 1);
      std::ifstream in(path, std::ios::binary);
      page.file.assign(std::istreambuf_iterator<char>(in), {});
      std::vector<tools::GreyPage> decoded;
      std::string error;
      if (!tools::DecodeImagePages(page.file.data(), page.file.size(), tools::ReadLimits{},
                                   &decoded, &error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
      }
      page.grey = std::move(decoded.at(0));
      out.push_back(std::move(page));
    }
    return out;
  }();
  return pages;
}

page::PageImage ImageOf(const tools::GreyPage& grey) {
  page::PageImage image;
  image.width = grey.width;
  image.height = grey.height;
  image.stride = grey.width;
  image.data = grey.pixels.data();
  image.dpi = grey.dpi;
  return image;
}

std::string DataDir() {
  const char* dir = std::getenv("MOJIRD_DATA_DIR");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "MOJIRD_DATA_DIR names no dictionary\n");
    std::exit(1);
  }
  return dir;
}

void PeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kB"] = double(usage.ru_maxrss);
}

void BM_Decode(benchmark::State& state) {
  const BenchPage& page = Pages().at(state.range(0));
  state.SetLabel(page.name);
  for (auto _ : state) {
    std::vector<tools::GreyPage> decoded;
    std::string error;
    benchmark::DoNotOptimize(tools::DecodeImagePages(page.file.data(), page.file.size(),
                                                     tools::ReadLimits{}, &decoded, &error));
  }
}

void BM_Binarise(benchmark::State& state) {
  const BenchPage& page = Pages().at(state.range(0));
  state.SetLabel(page.name);
  const page::PageImage image = ImageOf(page.grey);
  for (auto _ : state) {
    page::internal::Bitmap ink;
    std::string error;
    benchmark::DoNotOptimize(page::internal::Binarise(image, &ink, &error));
  }
}

// Skew measured (and the ink turned straight when it has one), then the components.
void BM_StraightComponents(benchmark::State& state) {
  const BenchPage& page = Pages().at(state.range(0));
  state.SetLabel(page.name);
  page::internal::Bitmap ink;
  std::string error;
  page::internal::Binarise(ImageOf(page.grey), &ink, &error);
  for (auto _ : state) {
    double skew = 0;
    benchmark::DoNotOptimize(page::internal::StraightComponents(ink, &skew));
  }
}

void BM_Open(benchmark::State& state) {
  const std::string dir = DataDir();
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<page::Reader> reader = page::Reader::Open(dir, MOJIRD_MODE_BASE, &error);
    if (!reader) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  PeakMemory(state);
}

// One page after another on an open reader, as a batch reads them.
void BM_Read(benchmark::State& state) {
  const BenchPage& page = Pages().at(state.range(0));
  state.SetLabel(page.name);
  std::string error;
  std::unique_ptr<page::Reader> reader = page::Reader::Open(DataDir(), MOJIRD_MODE_BASE, &error);
  if (!reader) {
    state.SkipWithError(error.c_str());
    return;
  }
  const page::PageImage image = ImageOf(page.grey);
  size_t characters = 0;
  for (auto _ : state) {
    page::Page result;
    if (!reader->Read(image, page::ReadOptions{}, &result, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    characters = 0;
    for (const page::Block& block : result.blocks)
      for (const page::Line& line : block.lines) characters += line.chars.size();
  }
  state.counters["characters"] = double(characters);
  PeakMemory(state);
}

void EachPage(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < Pages().size(); ++i) b->Arg(int(i));
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Decode)->Apply(EachPage);
BENCHMARK(BM_Binarise)->Apply(EachPage);
BENCHMARK(BM_StraightComponents)->Apply(EachPage);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Apply(EachPage);

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The heap as mojird read sets it: without, a load's large blocks come and
  // go by page faults after earlier benchmarks moved the mmap threshold.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
