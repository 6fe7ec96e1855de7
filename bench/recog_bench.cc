// RecogJapaneseChar end to end (normal, wide and tall characters; mode 3 and 9;
// with and without user classes) and LoadJapaneseLibrary, on pseudo-random
// dictionaries of the real sizes written to a temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mojird.h"
#include "support/glyphs.h"
#include "windows/portable_dictionary.h"

namespace {

constexpr int kUserClasses = 1024;  // the most the user dictionary holds

// Two dictionary sets, one without jpuser.dat; written once, removed at exit.
struct DataDirs {
  std::string plain, user;
  DataDirs() {
    plain = Make(0);
    user = Make(kUserClasses);
  }
  ~DataDirs() {
    for (const std::string& dir : {plain, user}) {
      for (const char* name :
           {"jpcode.uni", "jptree.dat", "jpprint.dat", "jpserht.dat", "jpprint2.dat", "jpuser.dat"})
        std::remove((dir + "/" + name).c_str());
      std::remove(dir.c_str());
    }
  }
  static std::string Make(int userClasses) {
    char dir[] = "/tmp/mojird-bench.XXXXXX";
    if (mkdtemp(dir) == nullptr || !portable::WriteDictionary(dir, 20240611u, userClasses)) {
      std::fprintf(stderr, "cannot write the benchmark dictionary\n");
      std::exit(1);
    }
    return dir;
  }
};

const DataDirs& Dirs() {
  static const DataDirs dirs;
  return dirs;
}

bool Load(int32_t mode, bool user) {
  setenv("MOJIRD_DATA_DIR", (user ? Dirs().user : Dirs().plain).c_str(), 1);
  JapaneseLibraryParams params = {0, mode};
  return LoadJapaneseLibrary(&params) == MOJIRD_STATUS_OK;
}

void Free(int32_t mode) {
  JapaneseLibraryParams params = {0, mode};
  FreeJapaneseLibrary(&params);
}

// Args: shape (0 normal, 1 wide, 2 tall), mode (3 or 9), user classes (0 or 1).
void BM_RecogJapaneseChar(benchmark::State& state) {
  const int shape = int(state.range(0));
  const int32_t mode = int32_t(state.range(1));
  const bool user = state.range(2) != 0;
  const glyphs::BitImage image = shape == 1   ? glyphs::WideBar()
                                 : shape == 2 ? glyphs::TallBar()
                                              : glyphs::Cross(48);
  if (!Load(mode, user)) {
    state.SkipWithError("load failed");
    return;
  }
  const JapaneseCharImage request = image.Request(mode);
  JapaneseCharResult result;
  int32_t status = 0;
  for (auto _ : state) {
    status |= RecogJapaneseChar(&request, &result);
    benchmark::DoNotOptimize(result);
  }
  Free(mode);
  if (status != MOJIRD_STATUS_OK) state.SkipWithError("recognition failed");
  const char* shapes[] = {"normal", "wide", "tall"};
  state.SetLabel(std::string(shapes[shape]) + (mode == 9 ? " mode 9" : " mode 3") +
                 (user ? " user" : ""));
}
BENCHMARK(BM_RecogJapaneseChar)
    ->ArgNames({"shape", "mode", "user"})
    ->ArgsProduct({{0, 1, 2}, {3, 9}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A load and its release; the files stay in the page cache after the first run.
void BM_LoadJapaneseLibrary(benchmark::State& state) {
  const int32_t mode = int32_t(state.range(0));
  const bool user = state.range(1) != 0;
  for (auto _ : state) {
    if (!Load(mode, user)) {
      state.SkipWithError("load failed");
      break;
    }
    state.PauseTiming();
    Free(mode);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadJapaneseLibrary)
    ->ArgNames({"mode", "user"})
    ->ArgsProduct({{3, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
