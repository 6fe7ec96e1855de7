// mojird-train: builds the six dictionary files from fonts, and measures a
// dictionary on a font held out of its training.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "class_table.h"
#include "config.h"
#include "dictionary.h"
#include "evaluate.h"
#include "fonts.h"
#include "install_paths.h"
#include "train.h"
#include "utf8.h"

namespace mojird::train {
namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: mojird-train build --out DIR [options]\n"
      "       mojird-train evaluate --data DIR --font NAME [options]\n"
      "       mojird-train fonts [--fonts-dir DIR]\n"
      "\n"
      "build: renders every class of the class table from the allowed fonts and writes\n"
      "jpcode.uni, jptree.dat, jpprint.dat, jpserht.dat, jpprint2.dat (and jpuser.dat\n"
      "with --user-chars) into DIR. The same fonts, options and seed give the same bytes,\n"
      "whatever -j.\n"
      "  --classes FILE        class table (default: " MOJIRD_DEFAULT_CLASSES
      ")\n"
      "  --config NAME         default | quick | tiny (default: default)\n"
      "                        default: 9 sizes x 3 variants per face, the shipped dictionary;\n"
      "                        quick: 4 sizes x 2 variants, for CI; tiny: 16 classes, one face, "
      "tests\n"
      "  --exclude-font NAME   leave a font out (repeatable), e.g. vlgothic for validation runs\n"
      "  --all-faces           also render the proportional and derived faces (IPA P, Takao)\n"
      "  --fonts-dir DIR       where to look for fonts (default: /usr/share/fonts)\n"
      "  --seed N              seed of every random choice (default: 1)\n"
      "  -j N, --jobs N        worker processes (default: 2)\n"
      "  --projection KIND     lda | wlda (pairs weighted by confusability) | pca (default: lda)\n"
      "  --projection-classes SET  base | all: the classes the projection separates (default: "
      "base)\n"
      "  --user-chars TEXT     also write jpuser.dat with these characters as user classes\n"
      "  --quiet               no progress display\n"
      "  tuning (defaults): --ridge 0.1 (of the mean within-class variance)\n"
      "          --shrink 0.25 (class covariances towards the pooled one)\n"
      "          --residual-factor 1 (d over the mean discarded eigenvalue)\n"
      "          --log-det-weight 1 --spread 200 (within-class deviation, int16 units)\n"
      "          --correct-distance 20 (reported distance of a median training sample)\n"
      "          --degraded-share 0.3 --warp 0.03 (share of the em size)\n"
      "          --second-set-margin 0.3 (base means sit this share of a median squared\n"
      "          own-class distance away in an empty last dimension; 0: none)\n"
      "          --scan-share (share of the random variants from the scan model)\n"
      "          --pair-weight (the one-mark pairs' scatter, share of the between-class one)\n"
      "          --variants N (per face and size) --train-sizes LIST (pixel sizes)\n"
      "          --second-sizes LIST (of the second set)\n"
      "          --extra-sizes LIST (sizes of extra samples alone, e.g. 14,16)\n"
      "          --boost-variants N (more, from the scan model, for kana and symbols\n"
      "          not identical to another class by design; see --lookalikes)\n"
      "          --small-size S --small-variants N (more for every class up to S px)\n"
      "          --mark-variants N (more regular ones for the dakuten/handakuten pairs\n"
      "          up to --small-size)\n"
      "          --size-extras LIST (more for every class at given sizes, e.g. 20:4,24:3)\n"
      "          --extra-in-means 0|1 (whether those extra samples move the class means)\n"
      "          --plain-symbols 0|1 (no scan-model samples among the symbols' regular ones)\n"
      "\n"
      "evaluate: renders a validation set from fonts, recognises it through\n"
      "RecogJapaneseChar and prints top-1, top-9 and coarse recall by face, size and\n"
      "group, the dakuten/handakuten pairs, and the speed.\n"
      "  --data DIR            dictionary folder\n"
      "  --font NAMES          fonts to render from, comma-separated, e.g. vlgothic,ipamincho\n"
      "  --protocols LIST      of clean (as rendered), degraded (blur, noise, threshold),\n"
      "                        scan (the scan model over its whole ranges: rendered at 1-4x\n"
      "                        and area-reduced, blur 0.5-1.6 px, noise, salt and pepper,\n"
      "                        threshold 30-70 %, thinning to thickening, rotation)\n"
      "                        (default: clean,degraded,scan)\n"
      "  --classes FILE        class table (default as for build)\n"
      "  --lookalikes FILE     pairs identical by design (default: " MOJIRD_DEFAULT_LOOKALIKES
      ")\n"
      "  --sizes LIST          pixel sizes (default: 24,32,48)\n"
      "  --mode 3|9            recognition mode (default: 3)\n"
      "  --seed N              seed of the degraded renders (default: 7)\n"
      "  --errors N            list up to N misrecognised clean characters\n"
      "\n"
      "fonts: lists the allowed faces found.\n",
      out);
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

bool ParseInt(const char* text, long long* value) {
  char* end = nullptr;
  *value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0';
}

// Options shared by the commands, collected in one pass.
struct Options {
  std::string command;
  std::string out, data,
      classes = tools::InstalledDataFile("classes.tsv", MOJIRD_DEFAULT_CLASSES),
      lookalikes = tools::InstalledDataFile("lookalikes.tsv", MOJIRD_DEFAULT_LOOKALIKES);
  std::string configName = "default", fontsDir = "/usr/share/fonts", font, projection = "lda";
  std::string sizes = "24,32,48", userChars, projectionClasses = "base";
  std::string protocols = "clean,degraded,scan";
  std::vector<std::string> excluded;
  bool allFaces = false, quiet = false;
  long long seed = -1, jobs = 2, mode = 3, errors = 0;  // seed -1: the configuration's
  std::vector<std::pair<std::string, double>> tuning;
  std::vector<std::string> arguments;  // as given, for the manifest
  std::vector<std::pair<std::string, long long>> counts;
  std::string trainSizes, secondSizes, extraSizes;
  std::string sizeExtras;
  long long markVariants = -1;  // -1: the configuration's
};

// The field of config that a numeric tuning option of build sets; null for
// another name.
int* CountTarget(TrainConfig* config, const std::string& name) {
  const std::pair<const char*, int*> targets[] = {
      {"--variants", &config->variants},           {"--boost-variants", &config->boostVariants},
      {"--boost-symbols", &config->boostSymbols},  {"--extra-in-means", &config->extraInMeans},
      {"--plain-symbols", &config->plainSymbols},  {"--small-size", &config->smallSize},
      {"--small-variants", &config->smallVariants}};
  for (const auto& [option, target] : targets)
    if (name == option) return target;
  return nullptr;
}

double* TuningTarget(TrainConfig* config, const std::string& name) {
  const std::pair<const char*, double*> targets[] = {
      {"--ridge", &config->ridge},
      {"--shrink", &config->shrink},
      {"--residual-factor", &config->residualFactor},
      {"--log-det-weight", &config->logDetWeight},
      {"--spread", &config->withinSpread},
      {"--correct-distance", &config->correctDistance},
      {"--degraded-share", &config->augment.degradedShare},
      {"--warp", &config->augment.warp},
      {"--second-set-margin", &config->secondSetMargin},
      {"--scan-share", &config->augment.scanShare},
      {"--pair-weight", &config->pairWeight}};
  for (const auto& [option, target] : targets)
    if (name == option) return target;
  return nullptr;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 2) return false;
  o->command = argv[1];
  o->arguments.assign(argv + 2, argv + argc);
  const std::pair<const char*, std::string*> texts[] = {
      {"--out", &o->out},
      {"--data", &o->data},
      {"--classes", &o->classes},
      {"--lookalikes", &o->lookalikes},
      {"--config", &o->configName},
      {"--fonts-dir", &o->fontsDir},
      {"--font", &o->font},
      {"--projection", &o->projection},
      {"--sizes", &o->sizes},
      {"--user-chars", &o->userChars},
      {"--projection-classes", &o->projectionClasses},
      {"--protocols", &o->protocols},
      {"--train-sizes", &o->trainSizes},
      {"--second-sizes", &o->secondSizes},
      {"--extra-sizes", &o->extraSizes}};
  const std::pair<const char*, long long*> integers[] = {{"--seed", &o->seed},
                                                         {"-j", &o->jobs},
                                                         {"--jobs", &o->jobs},
                                                         {"--mode", &o->mode},
                                                         {"--errors", &o->errors}};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    bool known = false;
    for (const auto& [name, target] : texts)
      if (arg == name) {
        if (!hasValue) return false;
        *target = argv[++i];
        known = true;
      }
    for (const auto& [name, target] : integers)
      if (arg == name) {
        if (!hasValue || !ParseInt(argv[++i], target)) return false;
        known = true;
      }
    TrainConfig probe;
    if (TuningTarget(&probe, arg) != nullptr) {
      double v;
      if (!hasValue || !ParseNumber(argv[++i], &v)) return false;
      o->tuning.emplace_back(arg, v);
      known = true;
    }
    if (CountTarget(&probe, arg) != nullptr) {
      long long v;
      if (!hasValue || !ParseInt(argv[++i], &v) || v < 0 || v > 1000) return false;
      o->counts.emplace_back(arg, v);
      known = true;
    }
    if (arg == "--exclude-font") {
      if (!hasValue) return false;
      o->excluded.push_back(argv[++i]);
      known = true;
    }
    if (arg == "--size-extras") {
      if (!hasValue) return false;
      o->sizeExtras = argv[++i];
      known = true;
    }
    if (arg == "--mark-variants") {
      if (!hasValue || !ParseInt(argv[++i], &o->markVariants) || o->markVariants < 0 ||
          o->markVariants > 1000)
        return false;
      known = true;
    }
    if (arg == "--all-faces") o->allFaces = known = true;
    if (arg == "--quiet") o->quiet = known = true;
    if (!known) {
      std::fprintf(stderr, "mojird-train: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  if (o->seed < -1 || o->jobs < 1 || o->jobs > 64) return false;
  return true;
}

std::vector<tools::FontFace> TrainingFaces(const Options& o, int maxFaces) {
  std::vector<tools::FontFace> faces;
  for (const tools::FontFace& face : tools::FindAllowedFonts(o.fontsDir)) {
    bool skip = face.variant && !o.allFaces;
    for (const std::string& pattern : o.excluded) skip = skip || tools::FontMatches(face, pattern);
    if (!skip) faces.push_back(face);
  }
  if (maxFaces > 0 && int(faces.size()) > maxFaces) faces.resize(maxFaces);
  return faces;
}

// What the manifest records of this run: the options as given, the preset and
// seed they came to, and the class table by its SHA-256.
tools::ManifestSource ManifestOf(const Options& o, const TrainConfig& config) {
  tools::ManifestSource source;
  nlohmann::json options = {
      {"arguments", o.arguments}, {"config", config.name}, {"seed", config.seed}};
  source.options = options.dump();
  std::vector<uint8_t> table;
  std::string why;
  if (tools::ReadFileBytes(o.classes, size_t(1) << 26, &table, &why))
    source.classTableSha = tools::Sha256Hex(table);
  return source;
}

int RunBuild(const Options& o) {
  if (o.out.empty()) {
    std::fputs("mojird-train build: --out DIR is required\n", stderr);
    return 2;
  }
  TrainInputs inputs;
  if (!PresetConfig(o.configName, &inputs.config)) {
    std::fprintf(stderr, "mojird-train build: unknown configuration '%s'\n", o.configName.c_str());
    return 2;
  }
  TrainConfig& config = inputs.config;
  if (o.seed >= 0) config.seed = uint64_t(o.seed);
  config.jobs = int(o.jobs);
  if (o.projection == "pca")
    config.projection = ProjectionKind::kPca;
  else if (o.projection == "wlda")
    config.projection = ProjectionKind::kWeightedLda;
  else if (o.projection != "lda") {
    std::fprintf(stderr, "mojird-train build: unknown projection '%s'\n", o.projection.c_str());
    return 2;
  }
  if (o.projectionClasses == "all")
    config.projectionOverSecondSet = true;
  else if (o.projectionClasses != "base") {
    std::fprintf(stderr, "mojird-train build: unknown --projection-classes '%s'\n",
                 o.projectionClasses.c_str());
    return 2;
  }
  for (const auto& [name, v] : o.tuning) *TuningTarget(&config, name) = v;
  for (const auto& [name, v] : o.counts) *CountTarget(&config, name) = int(v);
  if (!o.extraSizes.empty() && !ParseSizes(o.extraSizes, &config.extraSizes)) {
    std::fprintf(stderr, "mojird-train build: bad --extra-sizes '%s'\n", o.extraSizes.c_str());
    return 2;
  }
  if (!o.secondSizes.empty() && !ParseSizes(o.secondSizes, &config.secondSizes)) {
    std::fprintf(stderr, "mojird-train build: bad --second-sizes '%s'\n", o.secondSizes.c_str());
    return 2;
  }
  if (!o.trainSizes.empty() && !ParseSizes(o.trainSizes, &config.sizes)) {
    std::fprintf(stderr, "mojird-train build: bad --train-sizes '%s'\n", o.trainSizes.c_str());
    return 2;
  }
  if (!o.sizeExtras.empty() && !ParseSizeExtras(o.sizeExtras, &config.sizeExtras)) {
    std::fprintf(stderr, "mojird-train build: bad --size-extras '%s'\n", o.sizeExtras.c_str());
    return 2;
  }
  if (o.markVariants >= 0) config.markVariants = int(o.markVariants);
  std::set<std::pair<uint16_t, uint16_t>> lookalikes;
  if (ReadLookalikes(o.lookalikes, &lookalikes))
    for (const auto& pair : lookalikes) inputs.identicalCodes.push_back(pair.first);
  std::sort(inputs.identicalCodes.begin(), inputs.identicalCodes.end());
  inputs.identicalCodes.erase(
      std::unique(inputs.identicalCodes.begin(), inputs.identicalCodes.end()),
      inputs.identicalCodes.end());
  if (!o.userChars.empty() && !tools::DecodeUtf8Bmp(o.userChars, &inputs.userCodes)) {
    std::fputs(
        "mojird-train build: --user-chars is not UTF-8 text of the Basic Multilingual Plane\n",
        stderr);
    return 2;
  }
  if (inputs.userCodes.size() > size_t(kUserCodeCount)) {
    std::fputs("mojird-train build: at most 1024 user classes\n", stderr);
    return 2;
  }
  std::string error;
  if (!ReadClassTable(o.classes, &inputs.table, &error)) {
    std::fprintf(stderr, "mojird-train build: %s\n", error.c_str());
    return 1;
  }
  if (!config.partialTableAllowed && (inputs.table.presentBase != kClassCount ||
                                      inputs.table.presentSecond != kSecondClassCount)) {
    std::fprintf(stderr,
                 "mojird-train build: %s has %d of %d base and %d of %d second-set rows; "
                 "the %s configuration needs them all\n",
                 o.classes.c_str(), inputs.table.presentBase, kClassCount,
                 inputs.table.presentSecond, kSecondClassCount, config.name.c_str());
    return 1;
  }
  inputs.faces = TrainingFaces(o, config.maxFaces);
  if (inputs.faces.empty()) {
    std::fprintf(stderr, "mojird-train build: no allowed font found under %s\n",
                 o.fontsDir.c_str());
    return 1;
  }
  inputs.quiet = o.quiet;
  std::printf("configuration %s, seed %llu, %d worker(s), %zu face(s):", config.name.c_str(),
              (unsigned long long)config.seed, config.jobs, inputs.faces.size());
  for (const tools::FontFace& face : inputs.faces) std::printf(" %s", face.name.c_str());
  std::printf("\n");
  std::fflush(stdout);

  Dictionary dictionary;
  TrainReport report;
  if (!TrainDictionary(inputs, &dictionary, &report, &error) ||
      !WriteDictionary(dictionary, o.out, &error, ManifestOf(o, config))) {
    std::fprintf(stderr, "mojird-train build: %s\n", error.c_str());
    return 1;
  }
  std::printf("classes: %d base, %d second set, %d user\n", report.baseTrained,
              report.secondTrained, report.userTrained);
  std::printf(
      "samples: %llu base (normal %llu, wide %llu, tall %llu), %llu second set, %llu skipped\n",
      (unsigned long long)report.baseSamples, (unsigned long long)report.shapeCounts[0],
      (unsigned long long)report.shapeCounts[1], (unsigned long long)report.shapeCounts[2],
      (unsigned long long)report.secondSamples, (unsigned long long)report.skippedSamples);
  if (!report.untrainedCodes.empty()) {
    std::printf("no sample for %zu table row(s):", report.untrainedCodes.size());
    for (size_t i = 0; i < report.untrainedCodes.size() && i < 20; ++i)
      std::printf(" U+%04X", report.untrainedCodes[i]);
    std::printf("%s\n", report.untrainedCodes.size() > 20 ? " ..." : "");
  }
  std::printf(
      "projection: %s, scale %.2f, largest |mean| %.0f, power %.2f %.2f %.2f ... %.4f (dims 1, 2, "
      "3 ... 96)\n",
      o.projection.c_str(), report.scale, report.largestMean, report.power[0], report.power[1],
      report.power[2], report.power.back());
  std::printf(
      "fine distance: d %.1f, A %.5f, offset %.2f, median training distance %.1f, margin %d\n",
      report.residual, report.distanceScale, report.distanceOffset, report.calibrationMedian,
      report.margin);
  std::printf(
      "clusters: %d of trained classes, %d of placeholders, sizes %d to %d, %d iterations\n",
      report.clusters.realClusters, report.clusters.placeholderClusters, report.clusters.smallest,
      report.clusters.largest, report.clusters.iterations);
  double total = 0.0;
  for (const auto& [step, seconds] : report.seconds) {
    std::printf("  %-20s %8.1f s\n", step.c_str(), seconds);
    total += seconds;
  }
  std::printf("written to %s in %.1f s\n", o.out.c_str(), total);
  return 0;
}

int RunFonts(const Options& o) {
  for (const tools::FontFace& face : tools::FindAllowedFonts(o.fontsDir))
    std::printf("%-28s %-12s %s%s  (%s, face %d)\n", face.name.c_str(), face.group.c_str(),
                face.family.c_str(), face.variant ? " [variant]" : "", face.path.c_str(),
                face.index);
  return 0;
}

int RunEvaluateCommand(const Options& o) {
  EvaluateOptions e;
  e.data = o.data;
  e.font = o.font;
  e.fontsDir = o.fontsDir;
  e.classes = o.classes;
  e.lookalikes = o.lookalikes;
  e.mode = int(o.mode);
  e.seed = o.seed >= 0 ? uint64_t(o.seed) : 7;
  e.errors = int(o.errors);
  if (!ParseProtocols(o.protocols, &e.protocols)) {
    std::fprintf(stderr, "mojird-train evaluate: bad --protocols '%s'\n", o.protocols.c_str());
    return 2;
  }
  if (!ParseSizes(o.sizes, &e.sizes)) {
    std::fprintf(stderr, "mojird-train evaluate: bad --sizes '%s'\n", o.sizes.c_str());
    return 2;
  }
  if (e.data.empty() || e.font.empty() || (e.mode != 3 && e.mode != 9)) {
    std::fputs("mojird-train evaluate: --data DIR and --font NAME are required, --mode is 3 or 9\n",
               stderr);
    return 2;
  }
  return RunEvaluate(e);
}

}  // namespace
}  // namespace mojird::train

int main(int argc, char** argv) {
  using namespace mojird::train;
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mojird-train %s\n", MOJIRD_VERSION);
    return 0;
  }
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    PrintUsage(stderr);
    return 2;
  }
  if (o.command == "build") return RunBuild(o);
  if (o.command == "evaluate") return RunEvaluateCommand(o);
  if (o.command == "fonts") return RunFonts(o);
  PrintUsage(stderr);
  return 2;
}
