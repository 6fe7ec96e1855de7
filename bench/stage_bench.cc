// Per-stage and end-to-end speed of one 48-pixel kanji-like character for each
// instruction set (plain, sse2, avx2), the load time and the peak memory.
// The dictionary is the one MOJIRD_DATA_DIR names, or else a pseudo-random one
// of the real sizes. Compare the instruction sets on the same run:
//   build/bench/mojird_stage_bench --benchmark_filter=Recognise
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/state.h"
#include "base/simd.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "feature/pooling.h"
#include "mojird.h"
#include "norm/normalise.h"
#include "support/glyphs.h"
#include "windows/portable_dictionary.h"

namespace {

using namespace mojird;

const SimdLevel kLevels[] = {kSimdPlain, kSimdSse2, kSimdAvx2};

// The dictionary directory, written once when none is given.
const std::string& DataDir() {
  static const std::string dir = [] {
    if (const char* given = std::getenv("MOJIRD_DATA_DIR")) return std::string(given);
    static char made[] = "/tmp/mojird-stage-bench.XXXXXX";
    if (mkdtemp(made) == nullptr || !portable::WriteDictionary(made, 20240611u, 0)) {
      std::fprintf(stderr, "cannot write a dictionary\n");
      std::exit(1);
    }
    setenv("MOJIRD_DATA_DIR", made, 1);
    return std::string(made);
  }();
  return dir;
}

// Loads once for all benchmarks; the character's stages are run once to set up
// the inputs of each stage.
struct Setup {
  glyphs::BitImage image = glyphs::Kanji(48);
  JapaneseCharImage request = image.Request(MOJIRD_MODE_BASE);
  std::vector<uint8_t> bitmap;  // the driver's private bitmap of the character
  CharRegion region = {0, 0, 47, 47};
  NormRegion normRegion = {};
  std::vector<uint8_t> normImage = std::vector<uint8_t>(kNormPixels);
  std::vector<float> features = std::vector<float>(kFeatureCount);
  std::vector<float> projected = std::vector<float>(kProjectedDimCount);
  int32_t shape = 0;
  bool loaded = false;

  Setup() {
    DataDir();
    const JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
    loaded = LoadJapaneseLibrary(&params) == MOJIRD_STATUS_OK;
    Library.BitmapSide = 49;
    const int stride = (49 + 7) / 8;
    bitmap.assign(size_t(49) * stride, 0);
    for (int y = 0; y < 48; ++y)
      std::memcpy(&bitmap[size_t(y) * stride], image.rows[y], size_t(image.stride));
    std::vector<uint8_t> copy = bitmap;
    shape = NormaliseCharImage(copy.data(), &region, &normRegion, normImage.data());
    int32_t raw[kFeatureCount];
    ExtractDirectionFeatures(normImage.data(), &normRegion, raw);
    CompressFeatures(raw, features.data());
    Library.RequestFlags = 0;
    Library.RequestShapeClass = shape;
    ProjectFeatures(features.data(), projected.data());
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

// Selects the level of the benchmark's argument; false (and skipped) when the
// processor cannot run it.
bool UseLevel(benchmark::State& state) {
  const SimdLevel level = kLevels[state.range(0)];
  if (!Shared().loaded) {
    state.SkipWithError("load failed");
    return false;
  }
  if (!ForceSimdLevel(level)) {
    state.SkipWithError("instruction set not supported");
    return false;
  }
  state.SetLabel(SimdLevelName(level));
  return true;
}

void BM_Normalise(benchmark::State& state) {
  if (!UseLevel(state)) return;
  Setup& s = Shared();
  std::vector<uint8_t> bitmap = s.bitmap;
  NormRegion band;
  for (auto _ : state) {
    std::memcpy(bitmap.data(), s.bitmap.data(), bitmap.size());  // smoothing changes it
    benchmark::DoNotOptimize(
        NormaliseCharImage(bitmap.data(), &s.region, &band, Library.NormImage));
  }
}

void BM_Features(benchmark::State& state) {
  if (!UseLevel(state)) return;
  Setup& s = Shared();
  int32_t raw[kFeatureCount];
  float features[kFeatureCount];
  for (auto _ : state) {
    ExtractDirectionFeatures(s.normImage.data(), &s.normRegion, raw);
    CompressFeatures(raw, features);
    benchmark::DoNotOptimize(features[0]);
  }
}

void BM_Projection(benchmark::State& state) {
  if (!UseLevel(state)) return;
  Setup& s = Shared();
  for (auto _ : state) {
    ProjectFeatures(s.features.data(), Library.ProjectedVector);
    benchmark::DoNotOptimize(Library.ProjectedVector[0]);
  }
}

void BM_CoarseSearch(benchmark::State& state) {
  if (!UseLevel(state)) return;
  Setup& s = Shared();
  std::memcpy(Library.ProjectedVector, s.projected.data(), sizeof(float) * kProjectedDimCount);
  Library.RequestShapeClass = s.shape;
  for (auto _ : state) {
    ClassifyCoarse();
    benchmark::DoNotOptimize(Library.CandidateBuffer[0].distance);
  }
}

// The fine distances of the coarse list, as ClassifyFeatures scores them.
void BM_FineDistances(benchmark::State& state) {
  if (!UseLevel(state)) return;
  Setup& s = Shared();
  std::memcpy(Library.ProjectedVector, s.projected.data(), sizeof(float) * kProjectedDimCount);
  Library.RequestShapeClass = s.shape;
  ClassifyCoarse();
  const std::vector<Candidate> coarse(Library.CandidateBuffer,
                                      Library.CandidateBuffer + kCoarseKeep);
  for (auto _ : state) {
    double sum = 0.0;
    BeginFineDistances();
    for (const Candidate& c : coarse) sum += FineDistance(Library.ProjectedVector, &c, c.id);
    EndFineDistances();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_Recognise(benchmark::State& state) {
  if (!UseLevel(state)) return;
  Setup& s = Shared();
  JapaneseCharResult result;
  int32_t status = 0;
  for (auto _ : state) {
    status |= RecogJapaneseChar(&s.request, &result);
    benchmark::DoNotOptimize(result);
  }
  if (status != MOJIRD_STATUS_OK) state.SkipWithError("recognition failed");
  state.SetItemsProcessed(state.iterations());  // calls per second
}

// A load with the derived layouts, and its release.
void BM_Load(benchmark::State& state) {
  Shared();
  const JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
  FreeJapaneseLibrary(&params);
  for (auto _ : state) {
    if (LoadJapaneseLibrary(&params) != MOJIRD_STATUS_OK) {
      state.SkipWithError("load failed");
      break;
    }
    state.PauseTiming();
    FreeJapaneseLibrary(&params);
    state.ResumeTiming();
  }
  Shared().loaded = LoadJapaneseLibrary(&params) == MOJIRD_STATUS_OK;
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kB"] = double(usage.ru_maxrss);
}

#define MOJIRD_LEVELS ->ArgName("level")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Normalise) MOJIRD_LEVELS;
BENCHMARK(BM_Features) MOJIRD_LEVELS;
BENCHMARK(BM_Projection) MOJIRD_LEVELS;
BENCHMARK(BM_CoarseSearch) MOJIRD_LEVELS;
BENCHMARK(BM_FineDistances) MOJIRD_LEVELS;
BENCHMARK(BM_Recognise) MOJIRD_LEVELS;
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
