// mojird-train: builds the six dictionary files from fonts, and measures a
// dictionary on a font held out of its training.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "class_table.h"
#include "command_line.h"
#include "config.h"
#include "dictionary.h"
#include "evaluate.h"
#include "fonts.h"
#include "install_paths.h"
#include "need.h"
#include "train.h"
#include "utf8.h"

namespace mojird::train {
namespace {

// Options of the three commands, as CLI11 reads them.
struct Options {
  // One Options object serves all three commands, so fields such as classes, lookalikes, fontsDir
  // and seed are bound by more than one of them. The values set here are the ones used when an
  // option is not given; the default_str calls further down only change the help text, so a new
  // default has to be entered in both places.
  std::string out, data,
      classes = tools::InstalledDataFile("classes.tsv", MOJIRD_DEFAULT_CLASSES),
      lookalikes = tools::InstalledDataFile("lookalikes.tsv", MOJIRD_DEFAULT_LOOKALIKES);
  std::string configName = "default", fontsDir = "/usr/share/fonts", font, projection = "lda";
  std::string userChars, projectionClasses = "base", need, missesOut;
  // The sizes evaluate renders at; build has its own lists, trainSizes, secondSizes and
  // extraSizes.
  std::vector<int> sizes{24, 32, 48};
  std::vector<std::string> fonts, protocols{"clean", "degraded", "scan"}, excluded;
  bool allFaces = false, quiet = false;
  // Held as long long because the range checks work on that type, and narrowed later. The checks
  // keep jobs within 64, errors within 1000000 and mode to 3 or 9, so the casts to int lose
  // nothing.
  long long seed = -1, jobs = 2, mode = 3, errors = 0;  // seed -1: the configuration's
  std::vector<std::string> arguments;  // as given after the command, for the manifest
  std::vector<int> trainSizes, secondSizes, extraSizes;  // empty: the preset's
  // Kept as SIZE:COUNT text, such as 20:4. The text is checked while the command line is read and
  // turned into number pairs in RunBuild.
  std::vector<std::string> sizeExtras;
  // The tuning knobs of build: a value and its option each, applied over the
  // preset only when given.
  std::vector<double> tuning;
  // Slot i belongs to row i of kCounts, as slot i of tuning belongs to row i of kTuning. A slot
  // stays 0 until its option is given, so its value means nothing without a look at the option's
  // count.
  std::vector<long long> counts;
  // Filled in table order, so index i names the same knob here, in the value vectors and in the
  // tables. The App owns the options; these pointers are good only while it lives.
  std::vector<CLI::Option*> tuningOptions, countOptions;
};

// A knob of build over the preset: its option, what it means and its field.
template <typename T>
struct Knob {
  const char* name;
  const char* help;
  // Returns the address of the knob's field in the given configuration, so one function serves
  // both to read the preset's value for the help and to write the override. A plain pointer to
  // member could not reach nested fields such as augment.warp.
  T* (*field)(TrainConfig*);
};

// Adding a knob takes one row: AddBuildOptions registers it and RunBuild applies it by index.
// These values get no range check, which lets --small-scan-share take its -1.
const Knob<double> kTuning[] = {
    {"--ridge", "within-class scatter ridge, share of its mean variance",
     [](TrainConfig* c) { return &c->ridge; }},
    {"--shrink", "class covariances towards the pooled one",
     [](TrainConfig* c) { return &c->shrink; }},
    {"--residual-factor", "d over the mean discarded eigenvalue",
     [](TrainConfig* c) { return &c->residualFactor; }},
    {"--log-det-weight", "weight of the per-class log-determinant",
     [](TrainConfig* c) { return &c->logDetWeight; }},
    {"--spread", "within-class deviation, int16 units",
     [](TrainConfig* c) { return &c->withinSpread; }},
    {"--correct-distance", "reported distance of a median training sample",
     [](TrainConfig* c) { return &c->correctDistance; }},
    {"--degraded-share", "share of the random variants degraded",
     [](TrainConfig* c) { return &c->augment.degradedShare; }},
    {"--warp", "outline warp, share of the em size",
     [](TrainConfig* c) { return &c->augment.warp; }},
    {"--second-set-margin",
     "base means sit this share of a median squared own-class distance away in an empty last "
     "dimension (0: none)",
     [](TrainConfig* c) { return &c->secondSetMargin; }},
    {"--scan-share", "share of the random variants from the scan model",
     [](TrainConfig* c) { return &c->augment.scanShare; }},
    {"--pair-weight", "the one-mark pairs' scatter, share of the between-class one",
     [](TrainConfig* c) { return &c->pairWeight; }},
    {"--small-scan-share",
     "share of the kana's and kanji's random variants from the scan model up to --small-size "
     "(-1: --scan-share)",
     [](TrainConfig* c) { return &c->smallScanShare; }},
    {"--ring-weight",
     "the dakuten/handakuten pairs' scatter alone, on top, share of the between-class one",
     [](TrainConfig* c) { return &c->ringWeight; }},
    {"--refine-step", "with --refine-epochs: share of a class's pull its mean moves per epoch",
     [](TrainConfig* c) { return &c->refineStep; }},
    {"--refine-width", "with --refine-epochs: sigmoid width of the margin, in reported distance",
     [](TrainConfig* c) { return &c->refineWidth; }},
    {"--refine-bias-step",
     "with --refine-epochs: step of the per-class constant, in widths per epoch (0: fixed)",
     [](TrainConfig* c) { return &c->refineBiasStep; }},
    {"--refine-rival-damping",
     "with --refine-epochs: a class's step is over its samples plus this share of the pulls it "
     "takes as a rival",
     [](TrainConfig* c) { return &c->refineRivalDamping; }},
};

// Whole-number knobs, the 0|1 switches among them. They all get the range 0 to 1000 in
// AddBuildOptions, so unlike the rows of kTuning none of them can use a negative value for "not
// set".
const Knob<int> kCounts[] = {
    {"--variants", "samples per face and size", [](TrainConfig* c) { return &c->variants; }},
    {"--boost-variants",
     "more, from the scan model, for kana and symbols not identical to another class by design "
     "(see --lookalikes)",
     [](TrainConfig* c) { return &c->boostVariants; }},
    {"--boost-symbols", "1: the symbols get the boost too, 0: only the kana",
     [](TrainConfig* c) { return &c->boostSymbols; }},
    {"--extra-in-means", "0|1: whether the extra samples move the class means",
     [](TrainConfig* c) { return &c->extraInMeans; }},
    {"--plain-symbols", "0|1: no scan-model samples among the symbols' regular ones",
     [](TrainConfig* c) { return &c->plainSymbols; }},
    {"--small-size", "with --small-variants: more samples for every class up to S px",
     [](TrainConfig* c) { return &c->smallSize; }},
    {"--small-variants", "how many more up to --small-size",
     [](TrainConfig* c) { return &c->smallVariants; }},
    {"--mark-variants", "more regular ones for the dakuten/handakuten pairs up to --small-size",
     [](TrainConfig* c) { return &c->markVariants; }},
    {"--jis90-variants",
     "more per face and size, the first clean, of the kanji in their 1990 JIS form where the font "
     "has one (its jp90 feature)",
     [](TrainConfig* c) { return &c->jis90Variants; }},
    {"--slashed-zeros",
     "more per face and size, the first clean, of a zero slashed across its counter",
     [](TrainConfig* c) { return &c->slashedZeros; }},
    {"--need-variants",
     "with --need: up to this many more scan-model samples per face and size, by the share missed",
     [](TrainConfig* c) { return &c->needVariants; }},
    {"--need-size", "with --need: the extra samples at sizes up to N px",
     [](TrainConfig* c) { return &c->needSize; }},
    {"--refine-epochs",
     "passes that move the base means against the training errors near the boundary (0: none)",
     [](TrainConfig* c) { return &c->refineEpochs; }},
    {"--refine-rivals", "with --refine-epochs: nearest other classes kept per sample",
     [](TrainConfig* c) { return &c->refineRivals; }},
    {"--refine-extras",
     "with --refine-epochs, 0|1: whether the extra samples of need join the refinement",
     [](TrainConfig* c) { return &c->refineExtras; }},
};

// A glyph size of a size list, in pixels, decimal like the old hand-split lists
// (a transform, so that 024 is 24).
const CLI::Validator kSize = tools::IntRange(kMinGlyphSize, kMaxGlyphSize);

// Formats a knob's preset value for the help. The stream's default format keeps it short: 0.5 is
// shown as 0.5, where std::to_string would give 0.500000.
template <typename T>
std::string Shown(T value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Binds build's options straight to the fields of *o, so the object must stay in place and outlive
// the parse. Nothing is read from it here; RunBuild takes the values afterwards.
void AddBuildOptions(CLI::App* build, Options* o) {
  build->add_option("--out", o->out, "dictionary folder to write")->type_name("DIR")->required();
  // The help shows the compiled-in path, while the value used without the option is what
  // InstalledDataFile gave when Options was constructed.
  build->add_option("--classes", o->classes, "class table")
      ->type_name("FILE")
      ->default_str(MOJIRD_DEFAULT_CLASSES);
  // These names have to be ones that PresetConfig knows; RunBuild still tests its result and ends
  // with status 2 if the two lists drift apart.
  build
      ->add_option("--config", o->configName,
                   "default: 7 sizes x 3 variants per face, the shipped dictionary; quick: 4 "
                   "sizes x 2 variants, for CI; tiny: 16 classes, one face, tests")
      ->check(tools::OneOf({"default", "quick", "tiny"}))
      ->type_name("NAME")
      ->default_str("default");
  // One name per occurrence: without allow_extra_args(false) CLI11 would let an option bound to a
  // vector take the arguments after it as further names.
  build
      ->add_option("--exclude-font", o->excluded,
                   "leave a font out (repeatable), e.g. vlgothic for validation runs")
      ->type_name("NAME")
      ->allow_extra_args(false);
  build->add_flag("--all-faces", o->allFaces,
                  "also render the proportional and derived faces (IPA P, Takao)");
  build->add_option("--fonts-dir", o->fontsDir, "where to look for fonts")
      ->type_name("DIR")
      ->default_str("/usr/share/fonts");
  // -1 is let through as "not given", and RunBuild then leaves the preset's seed alone. 0 is an
  // ordinary seed.
  build->add_option("--seed", o->seed, "seed of every random choice (default: the preset's, 1)")
      ->transform(tools::IntRange(-1, std::numeric_limits<long long>::max()))
      ->type_name("N");
  build->add_option("-j,--jobs", o->jobs, "worker processes")
      ->transform(tools::IntRange(1, 64))
      ->type_name("N")
      ->default_str("2");
  // RunBuild maps any name other than pca and wlda to plain LDA, so a new kind must be added there
  // as well as to this check, or it would train as lda without a word.
  build
      ->add_option("--projection", o->projection,
                   "lda, wlda (pairs weighted by confusability) or pca")
      ->check(tools::OneOf({"lda", "wlda", "pca"}))
      ->type_name("KIND")
      ->default_str("lda");
  build
      ->add_option("--projection-classes", o->projectionClasses,
                   "base or all: the classes the projection separates")
      ->check(tools::OneOf({"base", "all"}))
      ->type_name("SET")
      ->default_str("base");
  build
      ->add_option("--user-chars", o->userChars,
                   "also write jpuser.dat with these characters as user classes")
      ->type_name("TEXT");
  build->add_option("--lookalikes", o->lookalikes, "pairs identical by design")
      ->type_name("FILE")
      ->default_str(MOJIRD_DEFAULT_LOOKALIKES);
  build
      ->add_option("--need", o->need,
                   "misses per class of a first dictionary (evaluate --misses-out), see "
                   "--need-variants")
      ->type_name("FILE");
  build->add_flag("--quiet", o->quiet, "no progress display");
  // The transform applies to each element of the list, so one size outside kMinGlyphSize to
  // kMaxGlyphSize rejects the command line. An empty list afterwards means that the preset's sizes
  // stand.
  tools::AddListOption(build, "--train-sizes", o->trainSizes,
                       "pixel sizes of the base classes' samples")
      ->transform(kSize)
      ->group("Tuning (default: the preset's)");
  tools::AddListOption(build, "--second-sizes", o->secondSizes,
                       "pixel sizes of the second set's samples")
      ->transform(kSize)
      ->group("Tuning (default: the preset's)");
  tools::AddListOption(build, "--extra-sizes", o->extraSizes,
                       "sizes of extra samples alone, none regular, e.g. 14,16")
      ->transform(kSize)
      ->group("Tuning (default: the preset's)");
  // A CLI11 validator accepts by returning an empty string and refuses by returning a message. The
  // parsed pair is thrown away here; what matters is that RunBuild, which calls ParseSizeExtra on
  // the same text again, can count on success.
  tools::AddListOption(build, "--size-extras", o->sizeExtras,
                       "more scan-model samples for every class at given sizes, e.g. 20:4,24:3")
      ->check(CLI::Validator(
          [](std::string& text) {
            std::pair<int, int> extra;
            return ParseSizeExtra(text, &extra)
                       ? std::string()
                       : "takes SIZE:COUNT, sizes 8 to 512, counts 0 to 1000";
          },
          "", "size:count"))
      ->group("Tuning (default: the preset's)");
  // Used for the help text alone. Under --config quick or tiny a knob's real default may differ
  // from the one shown, which does no harm because a knob that is not given is never written over
  // the preset.
  TrainConfig preset;
  PresetConfig("default", &preset);
  // Must reach its full size before the loop: add_option keeps a reference to o->tuning[i], and
  // growing the vector later could move the elements and leave the earlier options writing to
  // freed memory.
  o->tuning.resize(std::size(kTuning));
  // Keeps the returned option, since its count is the one sign of whether the user gave the knob;
  // the slot's 0 could as well be a value typed in.
  for (size_t i = 0; i < std::size(kTuning); ++i)
    o->tuningOptions.push_back(build->add_option(kTuning[i].name, o->tuning[i], kTuning[i].help)
                                   ->type_name("X")
                                   ->default_str(Shown(*kTuning[i].field(&preset)))
                                   ->group("Tuning (default: the preset's)"));
  // Sized before the references are taken, for the same reason as tuning.
  o->counts.resize(std::size(kCounts));
  for (size_t i = 0; i < std::size(kCounts); ++i)
    o->countOptions.push_back(build->add_option(kCounts[i].name, o->counts[i], kCounts[i].help)
                                  ->transform(tools::IntRange(0, 1000))
                                  ->type_name("N")
                                  ->default_str(Shown(*kCounts[i].field(&preset)))
                                  ->group("Tuning (default: the preset's)"));
  build->footer(
      "Renders every class of the class table from the allowed fonts and writes jpcode.uni, "
      "jptree.dat, jpprint.dat, jpserht.dat, jpprint2.dat (and jpuser.dat with --user-chars) "
      "into DIR. The same fonts, options and seed give the same bytes, whatever -j. The tuning "
      "defaults shown are the default preset's.");
}

// Binds evaluate's options to the same object as build's. Both may register seed, classes,
// lookalikes and fontsDir on the same fields because main lets a single command run.
void AddEvaluateOptions(CLI::App* evaluate, Options* o) {
  evaluate->add_option("--data", o->data, "dictionary folder")->type_name("DIR")->required();
  // Here too an empty string from the validator means that the name is accepted, so the test reads
  // the other way round from what one might expect: a message for an empty name, nothing for a
  // good one.
  tools::AddListOption(evaluate, "--font", o->fonts,
                       "fonts to render from, comma-separated, e.g. vlgothic,ipamincho")
      ->check(CLI::Validator(
          [](std::string& name) { return name.empty() ? "takes font names" : std::string(); }, "",
          "name"))
      ->type_name("NAMES")
      ->required();
  // The accepted names come from ProtocolNames, so the check follows that list; the help text and
  // the default lists are written out by hand.
  tools::AddListOption(evaluate, "--protocols", o->protocols,
                       "of clean (as rendered), degraded (blur, noise, threshold), scan (the "
                       "scan model over its whole ranges: rendered at 1-4x and area-reduced, "
                       "blur 0.5-1.6 px, noise, salt and pepper, threshold 30-70 %, thinning "
                       "to thickening, rotation)")
      ->check(tools::OneOf(ProtocolNames()))
      ->default_str("clean,degraded,scan");
  evaluate->add_option("--classes", o->classes, "class table")
      ->type_name("FILE")
      ->default_str(MOJIRD_DEFAULT_CLASSES);
  evaluate->add_option("--lookalikes", o->lookalikes, "pairs identical by design")
      ->type_name("FILE")
      ->default_str(MOJIRD_DEFAULT_LOOKALIKES);
  tools::AddListOption(evaluate, "--sizes", o->sizes, "pixel sizes")
      ->transform(kSize)
      ->default_str("24,32,48");
  evaluate->add_option("--mode", o->mode, "recognition mode")
      ->check(tools::OneOf({"3", "9"}))
      ->type_name("3|9")
      ->default_str("3");
  // Shares o->seed with build, where -1 stands for the preset's seed. RunEvaluateCommand turns it
  // into 7 instead.
  evaluate->add_option("--seed", o->seed, "seed of the degraded renders (default: 7)")
      ->transform(tools::IntRange(-1, std::numeric_limits<long long>::max()))
      ->type_name("N");
  evaluate->add_option("--errors", o->errors, "list up to N misrecognised clean characters")
      ->transform(tools::IntRange(0, 1000000))
      ->type_name("N");
  // The first half of a two-step training: build a dictionary, let evaluate write its misses to
  // this file, then build again with --need FILE and --need-variants to get more samples for the
  // classes that were missed.
  evaluate
      ->add_option("--misses-out", o->missesOut,
                   "write each base class's scan-model misses over the fonts and sizes (for "
                   "build --need; mine with another --seed than the validation's)")
      ->type_name("FILE");
  evaluate->add_option("--fonts-dir", o->fontsDir, "where to look for fonts")
      ->type_name("DIR")
      ->default_str("/usr/share/fonts");
  evaluate->footer(
      "Renders a validation set from fonts, recognises it through RecogJapaneseChar and prints "
      "top-1, top-9 and coarse recall by face, size and group, the dakuten/handakuten pairs, and "
      "the speed.");
}

// Picks the faces to train on, in the order FindAllowedFonts gives them. Variant faces stay out
// unless --all-faces is set, and an --exclude-font pattern drops a face in either case. The result
// may be empty, which RunBuild reports as an error.
std::vector<tools::FontFace> TrainingFaces(const Options& o, int maxFaces) {
  std::vector<tools::FontFace> faces;
  for (const tools::FontFace& face : tools::FindAllowedFonts(o.fontsDir)) {
    bool skip = face.variant && !o.allFaces;
    // Once skip is true it stays true, and the remaining patterns are not tried for that face.
    for (const std::string& pattern : o.excluded) skip = skip || tools::FontMatches(face, pattern);
    if (!skip) faces.push_back(face);
  }
  // The limit comes after the filters, so a dropped face takes no place: with a limit of 1 and
  // faces A and B, excluding A leaves B and not an empty list. A limit of 0 or less means no
  // limit.
  if (maxFaces > 0 && int(faces.size()) > maxFaces) faces.resize(maxFaces);
  return faces;
}

// What the manifest records of this run: the options as given, the preset and
// seed they came to, and the class table by its SHA-256.
tools::ManifestSource ManifestOf(const Options& o, const TrainConfig& config) {
  tools::ManifestSource source;
  // Has to run after the overrides: config.seed is the seed really used, even when the arguments
  // name none, while the arguments are kept word for word.
  nlohmann::json options = {
      {"arguments", o.arguments}, {"config", config.name}, {"seed", config.seed}};
  source.options = options.dump();
  std::vector<uint8_t> table;
  std::string why;
  // A table that cannot be read here leaves the hash unset and the reason unused; the build does
  // not fail over it. RunBuild has already read the same path through ReadClassTable by then.
  if (tools::ReadFileBytes(o.classes, size_t(1) << 26, &table, &why))
    source.classTableSha = tools::Sha256Hex(table);
  return source;
}

// Turns the options into TrainInputs, trains, writes and reports. Option values that cannot be
// used end with status 2; a bad class table, no fonts, or a failure in training or writing end
// with status 1. The inputs are checked before the training starts, so mistakes show early.
int RunBuild(const Options& o) {
  // The parser already insists on the option; this also stops an empty folder name.
  if (o.out.empty()) {
    std::fputs("mojird-train build: --out DIR is required\n", stderr);
    return 2;
  }
  TrainInputs inputs;
  // The preset comes first because it fills the whole configuration and everything below writes
  // over it. Loading it later would wipe out the user's overrides.
  if (!PresetConfig(o.configName, &inputs.config)) {
    std::fprintf(stderr, "mojird-train build: unknown configuration '%s'\n", o.configName.c_str());
    return 2;
  }
  // A reference, not a copy: the changes below must land in inputs, which is what TrainDictionary
  // receives.
  TrainConfig& config = inputs.config;
  if (o.seed >= 0) config.seed = uint64_t(o.seed);
  config.jobs = int(o.jobs);
  // The choices were checked as the options were read.
  config.projection = o.projection == "pca"    ? ProjectionKind::kPca
                      : o.projection == "wlda" ? ProjectionKind::kWeightedLda
                                               : ProjectionKind::kLda;
  config.projectionOverSecondSet = o.projectionClasses == "all";
  // Tests whether the option was given, not its value. So --warp 0 does set the warp to 0, while
  // leaving --warp out keeps the preset's.
  for (size_t i = 0; i < std::size(kTuning); ++i)
    if (o.tuningOptions[i]->count() > 0) *kTuning[i].field(&config) = o.tuning[i];
  // The cast is exact, as the options accept 0 to 1000.
  for (size_t i = 0; i < std::size(kCounts); ++i)
    if (o.countOptions[i]->count() > 0) *kCounts[i].field(&config) = int(o.counts[i]);
  // The lists were split and checked as the options were read.
  if (!o.extraSizes.empty()) config.extraSizes = o.extraSizes;
  if (!o.secondSizes.empty()) config.secondSizes = o.secondSizes;
  if (!o.trainSizes.empty()) config.sizes = o.trainSizes;
  // The given list replaces the preset's extras and is not added to them. Assigning first creates
  // the elements that ParseSizeExtra fills in; its result can be ignored because the option's
  // validator has run the same function on each text. For 20:4,24:3 two pairs are written.
  if (!o.sizeExtras.empty()) {
    config.sizeExtras.assign(o.sizeExtras.size(), {});
    for (size_t i = 0; i < o.sizeExtras.size(); ++i)
      ParseSizeExtra(o.sizeExtras[i], &config.sizeExtras[i]);
  }
  // A --need file that cannot be read stops the build, unlike the lookalikes below, because the
  // user asked for it by name.
  if (!o.need.empty()) {
    std::string why;
    if (!ReadNeedShares(o.need, &config.needShares, &why)) {
      std::fprintf(stderr, "mojird-train build: %s\n", why.c_str());
      return 2;
    }
  }
  // A lookalikes file that cannot be read is no error: both lists stay empty and the build goes on
  // as if no pairs were identical.
  std::set<std::pair<uint16_t, uint16_t>> lookalikes;
  if (ReadLookalikes(o.lookalikes, &lookalikes))
    for (const auto& pair : lookalikes) {
      // Takes the first code of each pair, while lookalikePairs keeps the pair whole. A code that
      // stands first in several pairs is therefore pushed several times and thinned out below.
      inputs.identicalCodes.push_back(pair.first);
      inputs.lookalikePairs.push_back(pair);
    }
  // std::unique drops equal neighbours only, so the codes must be sorted before it. It returns the
  // new end, and the erase cuts off what is left behind it: A, A, B becomes A, B.
  std::sort(inputs.identicalCodes.begin(), inputs.identicalCodes.end());
  inputs.identicalCodes.erase(
      std::unique(inputs.identicalCodes.begin(), inputs.identicalCodes.end()),
      inputs.identicalCodes.end());
  // Without --user-chars the decoding is skipped and userCodes stays empty.
  if (!o.userChars.empty() && !tools::DecodeUtf8Bmp(o.userChars, &inputs.userCodes)) {
    std::fputs(
        "mojird-train build: --user-chars is not UTF-8 text of the Basic Multilingual Plane\n",
        stderr);
    return 2;
  }
  // Counts decoded codes, not bytes, so it has to follow the decoding. The 1024 in the message is
  // written out and must be kept in step with kUserCodeCount.
  if (inputs.userCodes.size() > size_t(kUserCodeCount)) {
    std::fputs("mojird-train build: at most 1024 user classes\n", stderr);
    return 2;
  }
  std::string error;
  if (!ReadClassTable(o.classes, &inputs.table, &error)) {
    std::fprintf(stderr, "mojird-train build: %s\n", error.c_str());
    return 1;
  }
  // Both sets must be complete unless the preset allows a partial table. A single missing row in
  // either one is enough to stop, and the message gives both counts to show which set is short.
  if (!config.partialTableAllowed && (inputs.table.presentBase != kClassCount ||
                                      inputs.table.presentSecond != kSecondClassCount)) {
    std::fprintf(stderr,
                 "mojird-train build: %s has %d of %d base and %d of %d second-set rows; "
                 "the %s configuration needs them all\n",
                 o.classes.c_str(), inputs.table.presentBase, kClassCount,
                 inputs.table.presentSecond, kSecondClassCount, config.name.c_str());
    return 1;
  }
  // config.maxFaces comes from the preset, so the configuration has to be settled before this
  // call.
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
  // Training can take long, and stdout is buffered when it goes to a file or pipe. Flushing makes
  // the line with the seed and faces appear before the work starts.
  std::fflush(stdout);

  Dictionary dictionary;
  TrainReport report;
  // The order inside the condition matters: WriteDictionary and ManifestOf run only after training
  // has succeeded, so a failed training never gets as far as writing to the output folder. Both
  // steps report through the same error string.
  if (!TrainDictionary(inputs, &dictionary, &report, &error) ||
      !WriteDictionary(dictionary, o.out, &error, ManifestOf(o, config))) {
    std::fprintf(stderr, "mojird-train build: %s\n", error.c_str());
    return 1;
  }
  std::printf("classes: %d base, %d second set, %d user\n", report.baseTrained,
              report.secondTrained, report.userTrained);
  // Left out when the knob is 0, since no such samples were asked for.
  if (config.jis90Variants > 0)
    std::printf("1990 JIS forms: %d base classes, %llu samples (class statistics only)\n",
                report.jis90Classes, (unsigned long long)report.jis90Samples);
  std::printf(
      "samples: %llu base (normal %llu, wide %llu, tall %llu), %llu second set, %llu skipped\n",
      (unsigned long long)report.baseSamples, (unsigned long long)report.shapeCounts[0],
      (unsigned long long)report.shapeCounts[1], (unsigned long long)report.shapeCounts[2],
      (unsigned long long)report.secondSamples, (unsigned long long)report.skippedSamples);
  // Table rows that ended up without a sample are reported, not treated as an error. At most 20
  // codes are listed: with 23 such rows the line gives the count 23, the first 20 codes and "
  // ...".
  if (!report.untrainedCodes.empty()) {
    std::printf("no sample for %zu table row(s):", report.untrainedCodes.size());
    for (size_t i = 0; i < report.untrainedCodes.size() && i < 20; ++i)
      std::printf(" U+%04X", report.untrainedCodes[i]);
    std::printf("%s\n", report.untrainedCodes.size() > 20 ? " ..." : "");
  }
  // Reads the first three entries of power and its last one, so a successful training must leave
  // at least three there. The text names the last one as dimension 96; that number is fixed in the
  // format string.
  std::printf(
      "projection: %s, scale %.2f, largest |mean| %.0f, power %.2f %.2f %.2f ... %.4f (dims 1, 2, "
      "3 ... 96)\n",
      o.projection.c_str(), report.scale, report.largestMean, report.power[0], report.power[1],
      report.power[2], report.power.back());
  std::printf(
      "fine distance: d %.1f, A %.5f, offset %.2f, median training distance %.1f, margin %d\n",
      report.residual, report.distanceScale, report.distanceOffset, report.calibrationMedian,
      report.margin);
  // One error count is printed per entry, in order, so the line shows how the refinement went.
  // With no entries it is left out.
  if (!report.refinement.errors.empty()) {
    std::printf("refinement: %llu samples, training errors",
                (unsigned long long)report.refinement.samples);
    for (uint64_t e : report.refinement.errors) std::printf(" %llu", (unsigned long long)e);
    std::printf("\n");
  }
  std::printf(
      "clusters: %d of trained classes, %d of placeholders, sizes %d to %d, %d iterations\n",
      report.clusters.realClusters, report.clusters.placeholderClusters, report.clusters.smallest,
      report.clusters.largest, report.clusters.iterations);
  // The total is the sum of the steps' times as TrainDictionary reported them, not a clock reading
  // of its own, so time spent outside those steps, such as writing the files, is in it only if a
  // step covers it.
  double total = 0.0;
  for (const auto& [step, seconds] : report.seconds) {
    std::printf("  %-20s %8.1f s\n", step.c_str(), seconds);
    total += seconds;
  }
  std::printf("written to %s in %.1f s\n", o.out.c_str(), total);
  return 0;
}

// Lists what FindAllowedFonts returns without TrainingFaces' filters, so faces marked [variant]
// appear here although build leaves them out unless --all-faces is given. Finding none prints
// nothing and still returns 0.
int RunFonts(const Options& o) {
  for (const tools::FontFace& face : tools::FindAllowedFonts(o.fontsDir))
    std::printf("%-28s %-12s %s%s  (%s, face %d)\n", face.name.c_str(), face.group.c_str(),
                face.family.c_str(), face.variant ? " [variant]" : "", face.path.c_str(),
                face.index);
  return 0;
}

// Copies the shared options into EvaluateOptions, replacing each default that struct has, and
// passes on RunEvaluate's exit code.
int RunEvaluateCommand(const Options& o) {
  EvaluateOptions e;
  e.data = o.data;
  e.fonts = o.fonts;
  e.fontsDir = o.fontsDir;
  e.classes = o.classes;
  e.lookalikes = o.lookalikes;
  e.mode = int(o.mode);
  // The shared field's -1 cannot be handed on, as it would turn into a huge unsigned seed; it
  // becomes 7, the same default that EvaluateOptions has.
  e.seed = o.seed >= 0 ? uint64_t(o.seed) : 7;
  e.errors = int(o.errors);
  e.protocols = o.protocols;
  e.sizes = o.sizes;
  e.missesOut = o.missesOut;
  // Repeats the parser's conditions on the values themselves, so RunEvaluate is not entered with
  // an empty folder name, no fonts or another mode.
  if (e.data.empty() || e.fonts.empty() || (e.mode != 3 && e.mode != 9)) {
    std::fputs("mojird-train evaluate: --data DIR and --font NAME are required, --mode is 3 or 9\n",
               stderr);
    return 2;
  }
  return RunEvaluate(e);
}

}  // namespace
}  // namespace mojird::train

// Registers the three commands, parses, then hands the filled Options to the one that was named.
// The exit status is that of the command, or the parser's when it has already dealt with the call.
int main(int argc, char** argv) {
  using namespace mojird::train;
  namespace tools = mojird::tools;
  // Lets "mojird-train help" work like --help. The word is replaced before the check for unknown
  // commands, which would otherwise turn it down.
  if (argc >= 2 && std::strcmp(argv[1], "help") == 0) argv[1] = const_cast<char*>("--help");
  // Declared before app, which holds references into it, so that it is destroyed after it.
  Options o;
  CLI::App app(
      "Builds the dictionary files from fonts, and measures a dictionary on a font held out of "
      "its training.",
      "mojird-train");
  tools::SetUpCommand(app);
  // Exactly one command must be named. The last return of main relies on this: if neither build
  // nor evaluate was parsed, it was fonts.
  app.require_subcommand(1);
  CLI::App* build = tools::AddSubcommand(app, "build", "train a dictionary into a folder");
  CLI::App* evaluate =
      tools::AddSubcommand(app, "evaluate", "measure a dictionary on fonts rendered for it");
  CLI::App* fonts = tools::AddSubcommand(app, "fonts", "list the allowed faces found");
  AddBuildOptions(build, &o);
  AddEvaluateOptions(evaluate, &o);
  fonts->add_option("--fonts-dir", o.fontsDir, "where to look for fonts")
      ->type_name("DIR")
      ->default_str("/usr/share/fonts");
  // Looks the command up before the parse, to give a message that names the wrong word.
  // get_subcommand is called for its exception alone. Arguments that start with a dash, such as
  // --help, are left to the parser.
  if (argc >= 2 && argv[1][0] != '-') {
    try {
      app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
      std::fprintf(stderr, "mojird-train: unknown command '%s' (try 'mojird-train --help')\n",
                   argv[1]);
      return tools::kExitUsage;
    }
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  // A status of 0 or more means that the program should end with it; a negative one means that the
  // options are ready and a command should run.
  if (const int status = tools::ParseCommand(app, args); status >= 0) return status;
  // Skips the program's name and the command. It has to come after the parse: a parse that got
  // through has found a command, so there are at least two entries and argv + 2 does not pass the
  // end.
  o.arguments.assign(argv + 2, argv + argc);
  if (build->parsed()) return RunBuild(o);
  if (evaluate->parsed()) return RunEvaluateCommand(o);
  return RunFonts(o);
}
