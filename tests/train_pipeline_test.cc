// The whole trainer on the tiny configuration: a dictionary of the real sizes
// in which a handful of classes are trained and the rest are placeholders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "augment.h"
#include "class_table.h"
#include "config.h"
#include "dictionary.h"
#include "evaluate.h"
#include "fonts.h"
#include "glyph.h"
#include "mojird.h"
#include "need.h"
#include "random.h"
#include "refine.h"
#include "samples.h"
#include "support/train_fixture.h"
#include "train.h"

namespace mojird::train {
namespace {

using mojird::testing::ReadBytes;
using mojird::testing::ScratchDir;

// The files whose bytes must not depend on the number of workers. The user classes' jpuser.dat is
// not among them, so ExpectSameFiles says nothing about it.
const char* const kFiles[] = {"jpcode.uni", "jptree.dat", "jpprint.dat", "jpserht.dat",
                              "jpprint2.dat"};

// Failures in here are only recorded, since gtest's ASSERT macros need a function returning void.
// The faces may come back empty when no suitable font is installed, so a caller has to assert that
// they are not before it trains.
TrainInputs TinyInputs(int jobs) {
  TrainInputs inputs;
  EXPECT_TRUE(PresetConfig("tiny", &inputs.config));
  inputs.config.jobs = jobs;
  std::string error;
  EXPECT_TRUE(ParseClassTable(mojird::testing::TinyClassTable(), "tiny", &inputs.table, &error))
      << error;
  for (const tools::FontFace& face : tools::FindAllowedFonts())
    if (face.name == "ipagothic") inputs.faces.push_back(face);
  // Without ipagothic, the first face that is no variant stands in. Tests therefore compare runs
  // with each other or check counts and shapes, and do not hold exact means that would depend on
  // the installed font.
  if (inputs.faces.empty()) {
    for (const tools::FontFace& face : tools::FindAllowedFonts())
      if (!face.variant) inputs.faces.push_back(face);
    // The check for emptiness comes first because resize(1) on an empty vector would add a default
    // face, and the callers' check for a missing font would then pass.
    if (!inputs.faces.empty()) inputs.faces.resize(1);
  }
  inputs.quiet = true;
  return inputs;
}

// The && stops before writing when training fails, so error holds the message of the step that
// failed. The dictionary is dropped on return: what a test learns of it comes from the files in
// dir and from the report.
bool TrainInto(const TrainInputs& inputs, const std::string& dir, TrainReport* report) {
  Dictionary dictionary;
  std::string error;
  const bool ok = TrainDictionary(inputs, &dictionary, report, &error) &&
                  WriteDictionary(dictionary, dir, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// The dictionaries in dir/a (one worker) and dir/b (two) are the same bytes.
void ExpectSameFiles(const ScratchDir& dir) {
  for (const char* name : kFiles) {
    // The slash belongs to the directory part because the name is appended to the finished path.
    // Both a and b must have been trained before this is called.
    const auto a = ReadBytes(dir.File("a/") + name), b = ReadBytes(dir.File("b/") + name);
    // Two empty reads would compare equal, so emptiness is checked apart from equality.
    EXPECT_FALSE(a.empty()) << name;
    EXPECT_TRUE(a == b) << name << " differs between one and two workers";
  }
}

TEST(TrainPipeline, TinyTrainingGivesTheSameBytesWhateverTheWorkers) {
  const TrainInputs one = TinyInputs(1), two = TinyInputs(2);
  ASSERT_FALSE(one.faces.empty()) << "no allowed Japanese font installed";
  ScratchDir dir;
  TrainReport report;
  // The same report is filled again by the second run, so the counts below have to be checked
  // before it.
  ASSERT_TRUE(TrainInto(one, dir.File("a"), &report));
  EXPECT_EQ(report.baseTrained, 16);
  EXPECT_EQ(report.secondTrained, 2);
  EXPECT_GT(report.residual, 0.0);
  ASSERT_TRUE(TrainInto(two, dir.File("b"), &report));
  ExpectSameFiles(dir);
  // Untrained classes keep a placeholder code; the table's codes stand where it has rows.
  const auto code = ReadBytes(dir.File("a/jpcode.uni"));
  // 13324 bytes are 6662 codes of two bytes, low byte first: 3268 of the base set, then those of
  // the second set. Class c therefore stands at byte 2c, which makes bytes 30 and 31 class 15, the
  // last one with a row, bytes 32 and 33 the first placeholder, and byte 6536 the first class of
  // the second set.
  ASSERT_EQ(code.size(), 13324u);
  EXPECT_EQ(code[0] | code[1] << 8, 0x3042);
  EXPECT_EQ(code[30] | code[31] << 8, 0xFF21);
  EXPECT_EQ(code[32] | code[33] << 8, 0x3000);
  EXPECT_EQ(code[6536] | code[6537] << 8, 0x4E10);
  // Trained means stay clear of the int16 limit; placeholders sit far from all of them.
  const auto print = ReadBytes(dir.File("a/jpprint.dat"));
  ASSERT_EQ(print.size(), 7327060u);
  // Reads dimension j of base class c. The means follow the projection of 96 x 392 floats, which
  // takes 150528 bytes, and each class has 96 values of two bytes: mean(16, 0) starts at 150528 +
  // 1536 * 2 = 153600. The cast to int16_t restores the sign that joining the bytes loses.
  auto mean = [&](int c, int j) {
    return int16_t(print[150528 + (c * 96 + j) * 2] | print[150528 + (c * 96 + j) * 2 + 1] << 8);
  };
  for (int c = 0; c < 16; ++c)
    for (int j = 0; j < 96; ++j) ASSERT_LE(std::abs(mean(c, j)), 30000) << c << " " << j;
  // Class 16 is the first without a row. With 32000 in magnitude here and at most 30000 in trained
  // means, a placeholder is at least 2000 away from each trained mean in every dimension.
  for (int j = 0; j < 96; ++j) EXPECT_EQ(std::abs(mean(16, j)), 32000);
  // The margin channel: nothing projects into the last dimension, every trained
  // base mean holds one positive value there, the second-set means hold 0.
  for (int j = 0; j < 392; ++j) {
    // Row 95 is the last of the projection's 96 rows, so its first float starts at byte 95 * 392 *
    // 4 = 148960.
    const size_t at = (95 * 392 + j) * 4;
    const uint32_t bits =
        print[at] | print[at + 1] << 8 | print[at + 2] << 16 | uint32_t(print[at + 3]) << 24;
    // The mask drops the sign bit, so that a negative zero passes as zero too.
    ASSERT_EQ(bits & 0x7FFFFFFFu, 0u) << "feature " << j;
  }
  // As the last row of the projection is zero, a sample has 0 in this dimension. The base means
  // stand off from it by this value and the second set's do not. It must be the same for all
  // trained base classes, or it would favour some of them over others.
  const int16_t margin = mean(0, 95);
  EXPECT_GT(margin, 0);
  for (int c = 1; c < 16; ++c) EXPECT_EQ(mean(c, 95), margin);
  // This file starts with the means, with no projection before them, so dimension 95 of its first
  // class is at bytes 190 and 191.
  const auto second = ReadBytes(dir.File("a/jpprint2.dat"));
  EXPECT_EQ(second[95 * 2] | second[95 * 2 + 1] << 8, 0);

  // Another seed is another dictionary.
  TrainInputs other = TinyInputs(1);
  // Equal bytes above would also come from a trainer that ignores its seed; this run shows that
  // the seed does reach the result.
  other.config.seed = 2;
  ASSERT_TRUE(TrainInto(other, dir.File("c"), &report));
  EXPECT_FALSE(ReadBytes(dir.File("a/jpprint.dat")) == ReadBytes(dir.File("c/jpprint.dat")));
}

// Goes the whole way round: train, write, load the files through the library, then render each
// trained character and expect its own code in first place. The data directory has to be set
// before the library is loaded, because that is where it finds the new dictionary.
TEST(TrainPipeline, TrainedCharactersComeBackFirst) {
  TrainInputs inputs = TinyInputs(1);
  inputs.userCodes = {0x3012};  // a user class, made from the same face
  ASSERT_FALSE(inputs.faces.empty()) << "no allowed Japanese font installed";
  ScratchDir dir;
  TrainReport report;
  ASSERT_TRUE(TrainInto(inputs, dir.path(), &report));
  setenv("MOJIRD_DATA_DIR", dir.path().c_str(), 1);
  JapaneseLibraryParams params{};
  params.mode = MOJIRD_MODE_SECOND_SET;
  ASSERT_EQ(LoadJapaneseLibrary(&params), MOJIRD_STATUS_OK);

  tools::GlyphRenderer renderer;
  std::string error;
  ASSERT_TRUE(renderer.Open(inputs.faces[0], &error)) << error;
  std::vector<uint16_t> codes;
  // Only rows marked present are collected. Together with the user class added below they make 16
  // + 2 + 1 = 19 codes to recognise.
  for (const ClassRow& row : inputs.table.base)
    if (row.present) codes.push_back(row.code);
  for (const ClassRow& row : inputs.table.second)
    if (row.present) codes.push_back(row.code);
  codes.push_back(0x3012);
  // 192 bytes are 96 values of two bytes, the size of one class mean, as fits a single user class.
  EXPECT_EQ(ReadBytes(dir.path() + "/jpuser.dat").size(), 2048u + 192u);
  for (int size : {28, 36}) {  // sizes the tiny training did not render
    for (uint16_t code : codes) {
      tools::BitImage ink;
      // A fresh generator for each character keeps one rendering independent of those before it,
      // so a failing case can be run alone with the same result.
      std::mt19937 rng = tools::SeededGenerator(3);
      ASSERT_TRUE(tools::RenderVariation(renderer, renderer.Choose(code, false, false),
                                         tools::CleanVariation(size), rng, &ink));
      JapaneseCharResult result{};
      ASSERT_EQ(RecogniseInk(ink, 0, MOJIRD_MODE_SECOND_SET, &result), MOJIRD_STATUS_OK);
      // SameOrTwin instead of plain equality lets a twin form of the character count as a correct
      // reading.
      EXPECT_TRUE(SameOrTwin(result.codes[0], code))
          << size << " px U+" << std::hex << code << " read as U+" << result.codes[0];
      EXPECT_GE(result.distances[0], 5);
      // 0xFFFF ends the list of candidates. With 19 trained classes the first nine places can be
      // filled without a placeholder, so 0x3000 has no reason to appear there.
      for (int k = 0; k < 9 && result.codes[k] != 0xFFFF; ++k)
        EXPECT_NE(result.codes[k], 0x3000) << "a placeholder came before trained classes";
    }
  }
  FreeJapaneseLibrary(&params);
}

// Checks the plan by counting. For each face there are 2 variants at three sizes and 1 small-size
// extra at 16 and 24, which makes 8; a boosted class gets 3 more at each size, which makes 17.
// Each further option is then set on a copy of the config, so that its own samples show as the
// difference from this plan.
TEST(TrainPlan, ExtraScanSamplesGoWhereTheyAreNeeded) {
  TrainConfig config;
  config.sizes = {16, 24, 32};
  config.variants = 2;
  config.boostVariants = 3;
  config.smallSize = 24;
  config.smallVariants = 1;
  config.secondVariants = 1;
  // Katakana ro and the kanji for mouth look the same, so more samples could not tell them apart.
  // Being in this list is what keeps ro from the boost that other kana get.
  const std::vector<uint16_t> identical = {0x30ED, 0x53E3};  // ロ and 口
  struct Case {
    uint16_t code;
    bool symbols;  // the symbols boosted too
    bool boosted;
    bool marked;  // of a dakuten/handakuten pair
    const char* what;
  } cases[] = {
      {0x30D1, false, true, true, "katakana pa"},
      {0x3070, true, true, true, "hiragana ba"},
      {0x304B, true, true, false, "hiragana ka"},
      {0x30ED, true, false, false, "katakana ro, identical to the kanji"},
      {0x65E5, true, false, false, "a kanji"},
      {0xFF1F, true, true, false, "a symbol, symbols boosted"},
      {0xFF1F, false, false, false, "a symbol, kana only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NeedsMoreSamples(c.code, identical, c.symbols), c.boosted);
    ClassRow row;
    row.present = true;
    row.code = c.code;
    const int faces = 2;
    // The expected flag is passed, not the result of NeedsMoreSamples, so a wrong decision there
    // does not upset the counts below.
    const std::vector<PlannedSample> plan =
        PlanClassSamples(row, ClassSet::kBase, config, faces, c.boosted);
    // Per face: 2 variants at each size, 1 more at 16 and 24, 3 more everywhere when boosted.
    const int perFace = 3 * 2 + 2 * 1 + (c.boosted ? 3 * 3 : 0);
    // Two faces give 16 samples for a class without the boost and 34 with it.
    EXPECT_EQ(int(plan.size()), faces * perFace);
    int clean = 0, scan = 0;
    for (const PlannedSample& sample : plan) {
      clean += sample.variant == 0;
      scan += sample.scan;
      // Variant numbers carry the meaning in this config: 0 is the clean sample, 1 a random one,
      // and from config.variants on they come from the scan model.
      EXPECT_EQ(sample.scan, sample.variant >= config.variants) << sample.variant;
    }
    EXPECT_EQ(clean, faces * 3);
    // For a boosted class this is 2 * (2 + 9) = 22, otherwise 2 * 2 = 4.
    EXPECT_EQ(scan, faces * (2 + (c.boosted ? 9 : 0)));
    // An extra size adds only extra samples: the small-size ones and the boost.
    TrainConfig extraSized = config;
    // 14 lies below smallSize, so each face gains the 1 small-size sample and, if boosted, 3 more:
    // 8 samples over two faces, or 2 without the boost. No clean or regular random variant is
    // added at such a size.
    extraSized.extraSizes = {14};
    const std::vector<PlannedSample> more =
        PlanClassSamples(row, ClassSet::kBase, extraSized, faces, c.boosted);
    EXPECT_EQ(more.size(), plan.size() + size_t(faces * (1 + (c.boosted ? 3 : 0))));
    for (const PlannedSample& sample : more)
      if (sample.size == 14) {
        EXPECT_TRUE(sample.scan) << sample.variant;
      }
    // Extras by size: on top of the others at a regular size, alone at a new one.
    TrainConfig bySize = config;
    // Per face, 24 gains its 2 extras. 18 is new and gains its 1 extra, the small-size sample and,
    // if boosted, 3 more. A boosted class thus gets 7 more per face, the others 4.
    bySize.sizeExtras = {{24, 2}, {18, 1}};
    const std::vector<PlannedSample> sized =
        PlanClassSamples(row, ClassSet::kBase, bySize, faces, c.boosted);
    EXPECT_EQ(sized.size(), plan.size() + size_t(faces * (2 + 1 + 1 + (c.boosted ? 3 : 0))));
    std::map<int, int> scanBySize, allBySize;
    for (const PlannedSample& sample : sized) {
      scanBySize[sample.size] += sample.scan;
      ++allBySize[sample.size];
    }
    EXPECT_EQ(scanBySize[24], faces * (1 + 2 + (c.boosted ? 3 : 0)));
    EXPECT_EQ(scanBySize[18], allBySize[18]);
    EXPECT_EQ(allBySize[18], faces * (1 + 1 + (c.boosted ? 3 : 0)));  // small-size one too
    EXPECT_EQ(allBySize[32], faces * (2 + (c.boosted ? 3 : 0)));
    // The pairs' own extras: regular, at the sizes up to the small size only.
    TrainConfig withMarks = config;
    withMarks.markVariants = 2;
    const std::vector<PlannedSample> marked =
        PlanClassSamples(row, ClassSet::kBase, withMarks, faces, c.boosted);
    // Two extras at 16 and at 24 in two faces make 8; 32 is above the small size and gets none.
    EXPECT_EQ(marked.size(), plan.size() + size_t(c.marked ? faces * 2 * 2 : 0));
    int markExtras = 0;
    for (const PlannedSample& sample : marked)
      if (sample.variant >= kMarkVariant) {
        ++markExtras;
        EXPECT_FALSE(sample.scan);
        EXPECT_LE(sample.size, withMarks.smallSize);
        EXPECT_EQ(sample.code, c.code);
      }
    EXPECT_EQ(markExtras, c.marked ? faces * 2 * 2 : 0);
    // The second set keeps its own plain plan, small sizes included.
    config.secondSizes = {20, 32};
    // Two faces, two sizes and one variant make 4, whether the class is boosted or not.
    EXPECT_EQ(PlanClassSamples(row, ClassSet::kSecond, config, faces, c.boosted).size(),
              size_t(faces * config.secondSizes.size() * config.secondVariants));
  }
}

TEST(TrainPlan, Jis90FormsGetSamplesOnlyWhereAFaceHasThem) {
  TrainConfig config;
  config.sizes = {20, 32};
  config.variants = 2;
  config.sizeExtras = {{16, 1}};  // a size of extra samples alone: no second form there
  config.jis90Variants = 3;
  ClassRow row;
  row.present = true;
  row.code = 0x7947;
  // Comparing with a plan made without the face flags takes out whatever the defaults of the other
  // settings add.
  const std::vector<PlannedSample> plain = PlanClassSamples(row, ClassSet::kBase, config, 2);
  // The last argument has one flag per face, telling whether that face has the older form. Here
  // only face 1 does.
  const std::vector<PlannedSample> plan =
      PlanClassSamples(row, ClassSet::kBase, config, 2, false, {false, true});
  ASSERT_EQ(plan.size(), plain.size() + 2 * 3);  // face 1 only, the two regular sizes
  std::map<int, int> variantsAt;
  for (const PlannedSample& sample : plan) {
    if (!sample.jis90) continue;
    EXPECT_EQ(sample.face, 1);
    EXPECT_FALSE(sample.scan);
    EXPECT_EQ(sample.code, row.code);
    ++variantsAt[sample.size];
    // Its own seed, apart from the plain sample of the same number.
    PlannedSample twin = sample;
    // Only the flag differs between the two. With the same seed, the older form would get the very
    // distortions of the plain sample instead of adding variety.
    twin.jis90 = false;
    EXPECT_NE(SampleSeed(1, ClassSet::kBase, 5, sample, 9),
              SampleSeed(1, ClassSet::kBase, 5, twin, 9));
  }
  EXPECT_EQ(variantsAt, (std::map<int, int>{{20, 3}, {32, 3}}));
  EXPECT_EQ(std::count_if(plan.begin(), plan.end(),
                          [](const PlannedSample& s) { return s.jis90 && s.variant == 0; }),
            2)
      << "the first of each size is clean";
  // Off, or in the second set: nothing more.
  config.jis90Variants = 0;
  // Both faces are flagged here, so it is the zero count alone that keeps the samples away.
  EXPECT_EQ(PlanClassSamples(row, ClassSet::kBase, config, 2, false, {true, true}).size(),
            plain.size());
  config.jis90Variants = 3;
  config.secondSizes = {32};
  EXPECT_EQ(PlanClassSamples(row, ClassSet::kSecond, config, 2, false, {true, true}).size(),
            PlanClassSamples(row, ClassSet::kSecond, config, 2).size());
}

TEST(TrainPlan, ZerosGetSlashedSamplesInEveryFaceAtRegularSizes) {
  TrainConfig config;
  config.sizes = {20, 32};
  config.variants = 2;
  config.sizeExtras = {{16, 1}};  // extra samples alone: no slashed ones there
  ClassRow row;
  row.present = true;
  row.code = U'０';
  const std::vector<PlannedSample> plain = PlanClassSamples(row, ClassSet::kBase, config, 2);
  // Set only after the plain plan was made, so the difference between the two plans is the slashed
  // samples alone.
  config.slashedZeros = 3;
  const std::vector<PlannedSample> plan = PlanClassSamples(row, ClassSet::kBase, config, 2);
  ASSERT_EQ(plan.size(), plain.size() + 2 * 2 * 3);  // two faces, two regular sizes
  std::map<int, int> counts;                         // by variant
  for (const PlannedSample& sample : plan) {
    if (!sample.slashed) continue;
    EXPECT_FALSE(sample.scan || sample.jis90);
    EXPECT_NE(sample.size, 16);
    EXPECT_EQ(sample.code, row.code);
    ++counts[sample.variant];
    PlannedSample unslashed = sample;
    unslashed.slashed = false;
    EXPECT_NE(SampleSeed(1, ClassSet::kBase, 5, sample, 9),
              SampleSeed(1, ClassSet::kBase, 5, unslashed, 9));
  }
  // Each variant number appears once per face and regular size, so 2 * 2 = 4 times.
  EXPECT_EQ(counts, (std::map<int, int>{{0, 4}, {1, 4}, {2, 4}}));  // 0: the clean one
  // Other characters and the second set get none.
  row.code = U'Ｏ';
  // The letter's count is taken with the option off and compared with it on. A full-width O looks
  // much like a zero, which makes it a telling case for a choice made by code.
  config.slashedZeros = 0;
  const size_t letter = PlanClassSamples(row, ClassSet::kBase, config, 2).size();
  config.slashedZeros = 3;
  EXPECT_EQ(PlanClassSamples(row, ClassSet::kBase, config, 2).size(), letter);
  row.code = U'０';
  config.secondSizes = {32};
  for (const PlannedSample& sample : PlanClassSamples(row, ClassSet::kSecond, config, 2))
    EXPECT_FALSE(sample.slashed);
}

TEST(TrainPipeline, Jis90FormsTrainReproduciblyFromAFaceThatHasThem) {
  // The new row needs both steps: the table gives class 16 its code, and onlyCodes lets it be
  // trained. The faces are replaced because the test needs one that holds both forms.
  auto inputs = [](int jobs, int jis90) {
    TrainInputs in = TinyInputs(jobs);
    in.config.jis90Variants = jis90;
    std::string error;
    EXPECT_TRUE(ParseClassTable(mojird::testing::TinyClassTable() + "16\tbase\tU+7947\tboth\t\n",
                                "tiny", &in.table, &error))
        << error;
    in.config.onlyCodes.push_back(0x7947);  // 祇, whose form changed in 2004
    in.faces.clear();
    for (const tools::FontFace& face : tools::FindAllowedFonts())
      if (face.name == "notosanscjkjp-regular") in.faces.push_back(face);
    return in;
  };
  ASSERT_FALSE(inputs(1, 0).faces.empty()) << "fonts-noto-cjk is a training dependency";
  ScratchDir dir;
  TrainReport off, one, two;
  ASSERT_TRUE(TrainInto(inputs(1, 0), dir.File("off"), &off));
  ASSERT_TRUE(TrainInto(inputs(1, 2), dir.File("a"), &one));
  ASSERT_TRUE(TrainInto(inputs(2, 2), dir.File("b"), &two));
  EXPECT_EQ(off.jis90Classes, 0);
  EXPECT_EQ(one.jis90Classes, 1);
  const TrainConfig& tiny = inputs(1, 2).config;
  // Samples of the older form are counted apart, so the base count stays equal when they are
  // turned on.
  EXPECT_EQ(one.baseSamples, off.baseSamples);
  // One class in one face gets 2 variants at each of the regular sizes.
  EXPECT_EQ(one.jis90Samples, 2 * tiny.sizes.size());
  EXPECT_EQ(off.jis90Samples, 0u);
  ExpectSameFiles(dir);
  // The projection (the file's first 96 x 392 floats) and the class means behind
  // it are left as they were; the class covariances are not.
  const auto with = ReadBytes(dir.File("a/jpprint.dat"));
  const auto without = ReadBytes(dir.File("off/jpprint.dat"));
  ASSERT_EQ(with.size(), without.size());
  // The projection's 150528 bytes and the means' 627456 make 777984. Equal bytes up to there and
  // different ones behind show that the older forms reach what follows the means without moving
  // them.
  const size_t kept = 96 * 392 * 4 + 3268 * 96 * 2;
  EXPECT_TRUE(std::equal(with.begin(), with.begin() + kept, without.begin()));
  EXPECT_FALSE(std::equal(with.begin() + kept, with.end(), without.begin() + kept));
}

TEST(TrainPipeline, RingWeightReachesTheProjectionReproducibly) {
  // Each call builds its inputs anew, so the runs share nothing but the settings. The two added
  // kana differ only in their mark, two strokes or a ring, which is the pair the weight acts on.
  auto inputs = [](int jobs, double ringWeight) {
    TrainInputs in = TinyInputs(jobs);
    in.config.ringWeight = ringWeight;
    std::string error;
    EXPECT_TRUE(ParseClassTable(
        mojird::testing::TinyClassTable() + "16\tbase\tU+3070\tboth\t\n17\tbase\tU+3071\tboth\t\n",
        "tiny", &in.table, &error))
        << error;
    in.config.onlyCodes.push_back(0x3070);  // ば
    in.config.onlyCodes.push_back(0x3071);  // ぱ
    return in;
  };
  ASSERT_FALSE(inputs(1, 0.0).faces.empty());
  ScratchDir dir;
  TrainReport off, one, two;
  ASSERT_TRUE(TrainInto(inputs(1, 0.0), dir.File("off"), &off));
  ASSERT_TRUE(TrainInto(inputs(1, 0.5), dir.File("a"), &one));
  ASSERT_TRUE(TrainInto(inputs(2, 0.5), dir.File("b"), &two));
  ExpectSameFiles(dir);
  // The pair's scatter reaches the projection (the file's first 96 x 392 floats).
  const auto with = ReadBytes(dir.File("a/jpprint.dat"));
  const auto without = ReadBytes(dir.File("off/jpprint.dat"));
  ASSERT_EQ(with.size(), without.size());
  const size_t projection = 96 * 392 * 4;
  // Only the projection is compared, as a change in the later parts alone would not show that the
  // weight had reached it.
  EXPECT_FALSE(std::equal(with.begin(), with.begin() + projection, without.begin()));
  // The weight changes how the samples count, not how many there are.
  EXPECT_EQ(one.baseSamples, off.baseSamples);
}

TEST(TrainPipeline, RefinementMovesTheMeansTheSameWhateverTheWorkers) {
  // Sets up a case with errors to mend: similar characters, small sizes and only scan-model
  // variants among the random ones. If no sample lay near a boundary, the means might not move and
  // the later comparisons would show nothing.
  auto inputs = [](int jobs, int epochs) {
    TrainInputs in = TinyInputs(jobs);
    // Close neighbours at small sizes put samples near the boundaries.
    std::string error;
    EXPECT_TRUE(ParseClassTable(mojird::testing::TinyClassTable() +
                                    "16\tbase\tU+3070\tboth\t\n17\tbase\tU+3071\tboth\t\n" +
                                    "18\tbase\tU+65E6\tboth\t\n19\tbase\tU+66F0\tboth\t\n",
                                "tiny", &in.table, &error))
        << error;
    for (uint16_t code : {0x3070, 0x3071, 0x65E6, 0x66F0}) in.config.onlyCodes.push_back(code);
    in.config.sizes = {16, 20};
    in.config.augment.scanShare = 1.0;
    in.config.refineEpochs = epochs;
    in.config.refineStep = 1.0;
    in.config.refineWidth = 2000.0;  // the tiny set's distances run to thousands
    in.config.refineBiasStep = 0.5;
    in.config.refineExtras = 1;
    return in;
  };
  ASSERT_FALSE(inputs(1, 0).faces.empty()) << "no allowed Japanese font installed";
  ScratchDir dir;
  TrainReport off, one, two;
  ASSERT_TRUE(TrainInto(inputs(1, 0), dir.File("off"), &off));
  ASSERT_TRUE(TrainInto(inputs(1, 6), dir.File("a"), &one));
  ASSERT_TRUE(TrainInto(inputs(2, 6), dir.File("b"), &two));
  ExpectSameFiles(dir);
  EXPECT_TRUE(off.refinement.errors.empty());
  // Six epochs give seven counts: one for the means as fitted and one after each epoch. With no
  // epochs the list stays empty.
  ASSERT_EQ(one.refinement.errors.size(), 7u);
  EXPECT_EQ(one.refinement.errors, two.refinement.errors);
  EXPECT_EQ(one.refinement.samples, one.baseSamples);  // every sample of its own form is kept
  // Without the extras only the regular samples are kept: the clean and random variants.
  TrainInputs regular = inputs(1, 1);
  regular.config.refineExtras = 0;
  TrainReport regularReport;
  ASSERT_TRUE(TrainInto(regular, dir.File("regular"), &regularReport));
  // The four added rows bring the base classes from 16 to 20, and there is a single face, so the
  // count is classes times sizes times regular variants.
  EXPECT_EQ(regularReport.refinement.samples,
            uint64_t(20 * regular.config.sizes.size() * regular.config.variants));
  // The means moved, and with them the clusters' centres; the projection did not.
  const auto with = ReadBytes(dir.File("a/jpprint.dat"));
  const auto without = ReadBytes(dir.File("off/jpprint.dat"));
  ASSERT_EQ(with.size(), without.size());
  const size_t projection = 96 * 392 * 4;
  EXPECT_TRUE(std::equal(with.begin(), with.begin() + projection, without.begin()));
  // Compares just the 3268 * 96 * 2 bytes of the means that follow the projection. The check
  // before it shows that the projection is unchanged, so the difference comes from the refinement.
  EXPECT_FALSE(std::equal(with.begin() + projection, with.begin() + projection + 3268 * 96 * 2,
                          without.begin() + projection));
  EXPECT_FALSE(ReadBytes(dir.File("a/jptree.dat")) == ReadBytes(dir.File("off/jptree.dat")));
}

// The two runs differ in the number of workers as well as in the settings, so equal files show at
// once that neither matters while the epochs are left as the preset has them.
TEST(TrainPipeline, RefinementKnobsWithoutEpochsChangeNoByte) {
  ScratchDir dir;
  TrainInputs plain = TinyInputs(1), knobs = TinyInputs(2);
  ASSERT_FALSE(plain.faces.empty()) << "no allowed Japanese font installed";
  knobs.config.refineStep = 3.0;
  knobs.config.refineWidth = 1.0;
  knobs.config.refineBiasStep = 1.0;
  knobs.config.refineRivals = 2;
  TrainReport report;
  ASSERT_TRUE(TrainInto(plain, dir.File("a"), &report));
  ASSERT_TRUE(TrainInto(knobs, dir.File("b"), &report));
  ExpectSameFiles(dir);
}

// The trainer's fine distance ranks the classes as the library does, and its
// differences are the library's reported ones.
TEST(TrainPipeline, RefinementDistanceRanksLikeTheLibrary) {
  // Does the library's work by hand for each trained character: take the features, project them,
  // rank the 16 base classes by FineDistanceOf. The order and the distances are then compared with
  // what the library reports for the same image.
  TrainInputs inputs = TinyInputs(1);
  ASSERT_FALSE(inputs.faces.empty()) << "no allowed Japanese font installed";
  inputs.config.refineEpochs = 2;
  ScratchDir dir;
  Dictionary dictionary;
  TrainReport report;
  std::string error;
  ASSERT_TRUE(TrainDictionary(inputs, &dictionary, &report, &error)) << error;
  ASSERT_TRUE(WriteDictionary(dictionary, dir.path(), &error)) << error;
  setenv("MOJIRD_DATA_DIR", dir.path().c_str(), 1);
  JapaneseLibraryParams params{};
  params.mode = MOJIRD_MODE_BASE;
  ASSERT_EQ(LoadJapaneseLibrary(&params), MOJIRD_STATUS_OK);
  tools::GlyphRenderer renderer;
  ASSERT_TRUE(renderer.Open(inputs.faces[0], &error)) << error;
  // Copied to double because FineDistanceOf takes the means in the form in which the refinement
  // moves them.
  std::vector<double> means(dictionary.classMeans.begin(), dictionary.classMeans.end());
  int compared = 0;
  for (int c = 0; c < 16; ++c) {
    const uint16_t code = dictionary.classCodes[c];
    for (int size : {24, 32, 28}) {  // two of the training's sizes, one between them
      tools::BitImage ink;
      std::mt19937 rng = tools::SeededGenerator(5);
      ASSERT_TRUE(tools::RenderVariation(renderer, renderer.Choose(code, false, false),
                                         tools::CleanVariation(size), rng, &ink));
      float features[kFeatureCount];
      ASSERT_GE(ExtractFeatures(ink, features), 0);
      float y[kProjectedDimCount];
      // The projection is stored row by row, one row of kFeatureCount weights for each output
      // dimension. The sum is kept in double and rounded to float only once, at the end.
      for (int i = 0; i < kProjectedDimCount; ++i) {
        double sum = 0.0;
        for (int j = 0; j < kFeatureCount; ++j)
          sum += double(dictionary.projection[size_t(i) * kFeatureCount + j]) * features[j];
        y[i] = float(sum);
      }
      std::vector<std::pair<double, int>> fine;
      for (int r = 0; r < 16; ++r)
        fine.emplace_back(
            FineDistanceOf(dictionary, &means[size_t(r) * kProjectedDimCount], y, r, 0.0), r);
      // Pairs sort by distance first and by class number when distances are equal, so the order is
      // fully determined.
      std::sort(fine.begin(), fine.end());
      JapaneseCharResult result{};
      ASSERT_EQ(RecogniseInk(ink, 0, MOJIRD_MODE_BASE, &result), MOJIRD_STATUS_OK);
      EXPECT_EQ(result.codes[0], dictionary.classCodes[fine[0].second]) << size << " px " << code;

      // Reported distances: a third of the fine one, the best lifted to 5.
      const double lift = std::max(0.0, 5.0 - fine[0].first / 3.0);
      // The library's list without the twin forms it adds behind their classes.
      std::vector<std::pair<uint16_t, int>> listed;
      // A code outside the 16 trained ones is left out, and the order of the rest is kept, so that
      // place k here matches place k in the sorted distances.
      for (int k = 0; k < 10 && result.codes[k] != 0xFFFF; ++k)
        if (std::find(dictionary.classCodes.begin(), dictionary.classCodes.begin() + 16,
                      result.codes[k]) != dictionary.classCodes.begin() + 16)
          listed.emplace_back(result.codes[k], result.distances[k]);
      // Far ones are reported as 254, still in their order.
      for (size_t k = 0; k < 3 && k < listed.size(); ++k) {
        // At most the first three places are compared, and the order has to hold even where the
        // reported distances have reached their limit.
        ASSERT_EQ(listed[k].first, dictionary.classCodes[fine[k].second]) << size << " px " << k;
        // 254 is the upper limit, and a value there no longer tells the true distance.
        if (listed[k].second < 254) {
          // If the best fine distance is 6, its third is 2 and the lift is 3, so it is reported as
          // 5; a class at 30 then gets 10 + 3 = 13. The tolerance of 1 allows for the library's
          // whole numbers.
          EXPECT_NEAR(listed[k].second, fine[k].first / 3.0 + lift, 1.0) << size << " px " << k;
          ++compared;
        }
      }
    }
  }
  FreeJapaneseLibrary(&params);
  // Were nearly all distances at the limit, the numeric check would hardly run; this asks for a
  // fair number of real comparisons.
  EXPECT_GT(compared, 16);
}

// Two overlapping classes whose fitted means were put off to one side: the
// boundary sits in class 0, and the refinement brings it back.
TEST(TrainRefine, MeansPutOffAreBroughtBackTheSameWhateverTheWorkers) {
  Dictionary dictionary = EmptyDictionary();  // no principal directions: Euclidean
  std::vector<bool> trained(kClassCount, false);
  trained[0] = trained[1] = true;
  // With the means at 400 and -100, the boundary along dimension 0 lies at 150. The samples below
  // are centred on 100 and -100, whose midpoint is 0, so many samples of class 0 start on the
  // wrong side.
  dictionary.classMeans[0] = 300 + 100;
  dictionary.classMeans[kProjectedDimCount] = -100;
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 100.0f);
  const int perClass = 400;
  // One row per sample, the 400 of class 0 first and then those of class 1. Only the first four
  // dimensions carry noise, and all the others are 0.
  std::vector<float> values(size_t(2 * perClass) * kProjectedDimCount);
  for (int s = 0; s < 2 * perClass; ++s)
    for (int j = 0; j < kProjectedDimCount; ++j)
      values[size_t(s) * kProjectedDimCount + j] =
          (j == 0 ? (s < perClass ? 100.0f : -100.0f) : 0.0f) + (j < 4 ? noise(rng) : 0.0f);
  RefineSamples samples;
  samples.values = values.data();
  // start has one entry more than there are classes, and each range ends where the next begins:
  // class 0 has samples 0 to 399, class 1 has 400 to 799. The remaining entries all hold 800,
  // which leaves the untrained classes empty.
  samples.start.assign(kClassCount + 1, 2 * perClass);
  samples.start[0] = 0;
  samples.start[1] = perClass;
  samples.count.assign(kClassCount, 0);
  samples.count[0] = samples.count[1] = perClass;
  RefineOptions options;
  options.epochs = 8;
  options.step = 1.0;
  options.width = 20000.0;  // the squared distances here run to some 10^5
  std::vector<double> means[2], bias[2];
  RefineReport report[2];
  for (int run = 0; run < 2; ++run) {
    options.jobs = run == 0 ? 1 : 3;
    std::string error;
    // The last dimension is passed as the one to hold fixed. It is where the trainer keeps the
    // base classes' margin, which refinement must not alter.
    ASSERT_TRUE(RefineMeans(dictionary, trained, samples, options, kProjectedDimCount - 1,
                            &means[run], &bias[run], &report[run], &error))
        << error;
  }
  // Exact equality of doubles is meant: one worker and three must add up in the same order, not
  // just come close.
  EXPECT_EQ(means[0], means[1]);
  EXPECT_EQ(report[0].errors, report[1].errors);
  ASSERT_EQ(report[0].errors.size(), 9u);
  EXPECT_EQ(report[0].samples, uint64_t(2 * perClass));
  // Off to one side, about a third of class 0 lies nearer class 1.
  EXPECT_GT(report[0].errors.front(), 100u);
  // The errors have to fall by more than a third, so a chance change of a few samples is not
  // enough.
  EXPECT_LT(report[0].errors.back(), report[0].errors.front() * 2 / 3);
  // The boundary (the means' midpoint) moved back towards 0, the fixed dimension stayed.
  EXPECT_LT(std::fabs(means[0][0] + means[0][kProjectedDimCount]),
            std::fabs(dictionary.classMeans[0] + dictionary.classMeans[kProjectedDimCount]));
  EXPECT_EQ(means[0][kProjectedDimCount - 1], 0.0);
  // Untrained classes keep their means.
  for (int j = 0; j < kProjectedDimCount; ++j)
    EXPECT_EQ(means[0][2 * kProjectedDimCount + j],
              dictionary.classMeans[2 * kProjectedDimCount + j]);
  // Classes identical by design are no rivals: nothing to mend, nothing moves.
  samples.alike.assign(kClassCount, {});
  // Each class names the other, since samples of both are looked at and either could take the
  // other for a rival.
  samples.alike[0] = {1};
  samples.alike[1] = {0};
  std::string error;
  ASSERT_TRUE(RefineMeans(dictionary, trained, samples, options, kProjectedDimCount - 1, &means[0],
                          &bias[0], &report[0], &error))
      << error;
  // The means start off to one side as before, yet no sample counts as an error, because the only
  // trained rival is left out.
  EXPECT_EQ(report[0].errors, std::vector<uint64_t>(9, 0));
  for (int j = 0; j < 2 * kProjectedDimCount; ++j)
    EXPECT_EQ(means[0][j], dictionary.classMeans[j]) << j;
}

// The cases mark out the limits: sizes from 8 to 512 and counts from 0 to 1000, with nothing
// before, between or after the two numbers but the colon.
TEST(TrainPlan, SizeExtraParsesAsSizeColonCount) {
  struct Case {
    const char* text;
    bool ok;
    std::pair<int, int> extra;
  } cases[] = {
      {"20:4", true, {20, 4}}, {"8:0", true, {8, 0}}, {"512:1000", true, {512, 1000}},
      {"", false, {}},         {"20", false, {}},     {"20:", false, {}},
      {":4", false, {}},       {"7:4", false, {}},    {"513:1", false, {}},
      {"20:1001", false, {}},  {"20:-1", false, {}},  {"x:1", false, {}},
      {"20:4x", false, {}},    {"20x:4", false, {}},  {"20:4,24:3", false, {}},  // one piece
  };
  for (const Case& c : cases) {
    std::pair<int, int> extra{-1, -1};
    EXPECT_EQ(ParseSizeExtra(c.text, &extra), c.ok) << c.text;
    // The pair is compared only after a success, so the test does not fix what a refused text
    // leaves in it.
    if (c.ok) {
      EXPECT_EQ(extra, c.extra) << c.text;
    }
  }
}

TEST(TrainPlan, MinedMissesAddScanSamplesByTheirShareUpToASize) {
  TrainConfig config;
  config.sizes = {20, 24, 32, 48};
  config.variants = 2;
  config.needVariants = 4;
  config.needSize = 32;
  // The share of misses scales needVariants: 0.2 * 4 = 0.8 gives 1 extra, 0.5 gives 2 and 1.0
  // gives all 4. A code that is not listed gets none.
  config.needShares = {{0x3042, 0.2}, {0x65E5, 0.5}, {0x672C, 1.0}};
  const struct {
    uint16_t code;
    int extra;  // per face at 20, 24 and 32 px
  } cases[] = {{0x3042, 1}, {0x65E5, 2}, {0x672C, 4}, {0x5927, 0}};
  TrainConfig plain = config;
  plain.needShares.clear();
  for (const auto& c : cases) {
    ClassRow row;
    row.present = true;
    row.code = c.code;
    const int faces = 2;
    const std::vector<PlannedSample> base = PlanClassSamples(row, ClassSet::kBase, plain, faces);
    const std::vector<PlannedSample> mined = PlanClassSamples(row, ClassSet::kBase, config, faces);
    // Three of the four sizes are within needSize, so a share of 0.2 adds 2 * 3 * 1 = 6 samples
    // over two faces; 48 is above it and adds none.
    EXPECT_EQ(mined.size(), base.size() + size_t(faces * 3 * c.extra)) << c.code;
    // The samples without mining stay as they were; the new ones are scan-model
    // samples behind them, none above the size.
    std::set<std::tuple<int, int, int>> before;
    // Face, size and variant identify a sample here, so whatever is not in this set was added by
    // the mining.
    for (const PlannedSample& s : base) before.insert({s.face, s.size, s.variant});
    for (const PlannedSample& s : mined) {
      if (before.count({s.face, s.size, s.variant}) > 0) continue;
      EXPECT_TRUE(s.scan) << c.code;
      EXPECT_LE(s.size, config.needSize) << c.code;
      EXPECT_GE(s.variant, config.variants) << c.code;
    }
    // The second set is not mined.
    EXPECT_EQ(PlanClassSamples(row, ClassSet::kSecond, config, faces).size(),
              PlanClassSamples(row, ClassSet::kSecond, plain, faces).size());
  }
}

TEST(TrainPlan, MissesReadBackAsSharesAndBadLinesAreRefused) {
  ScratchDir dir;
  const std::string path = dir.File("misses.tsv");
  std::string error;
  // Each entry is a code, its misses and its trials, so 3 of 12 reads back as 0.25. The entries
  // are given out of order and expected back sorted by code.
  ASSERT_TRUE(WriteMisses(path, {{0x65E5, 3, 12}, {0x3042, 0, 12}, {0x30A2, 12, 12}}, &error))
      << error;
  std::vector<std::pair<uint16_t, double>> shares;
  ASSERT_TRUE(ReadNeedShares(path, &shares, &error)) << error;
  const std::vector<std::pair<uint16_t, double>> expected = {
      {0x3042, 0.0}, {0x30A2, 1.0}, {0x65E5, 0.25}};
  EXPECT_EQ(shares, expected);
  const struct {
    const char* text;
    int line;  // 0: read
  } cases[] = {
      {"# comment\n\nU+65E5\t1\t4\n", 0},
      {"U+65E5 1 4\n", 0},
      {"U+65E5\t5\t4\n", 1},
      {"U+65E5\t-1\t4\n", 1},
      {"U+65E5\t0\t0\n", 1},
      {"U+65E5\t1\n", 1},
      {"U+65E5\t1\t4\tx\n", 1},
      {"日\t1\t4\n", 1},
      {"U+1F600\t1\t4\n", 1},
      {"# c\nU+65E5\t1\t4\nU+672C\tx\t4\n", 3},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before it is read. Opening it also clears what the case before had written.
    std::ofstream(path) << c.text;
    EXPECT_EQ(ReadNeedShares(path, &shares, &error), c.line == 0) << c.text;
    if (c.line != 0) {
      // The message has to name the file and the line. Comments and blank lines count as lines,
      // which is why the last case expects 3.
      EXPECT_NE(error.find("misses.tsv:" + std::to_string(c.line) + ":"), std::string::npos)
          << c.text << error;
    }
  }
  EXPECT_FALSE(ReadNeedShares(dir.File("none.tsv"), &shares, &error));
}

TEST(TrainSamples, TheSmallSizesTakeTheirOwnScanShare) {
  const TrainInputs inputs = TinyInputs(1);
  ASSERT_FALSE(inputs.faces.empty()) << "no allowed Japanese font installed";
  tools::AugmentRanges ranges = inputs.config.augment;
  ranges.scanShare = 0.0;
  // All three renderers start from the same seed and the same ranges with no scan share, so a
  // difference in features can come only from SmallScanShare.
  SampleRenderer plain(inputs.faces, ranges, 1), scanned(inputs.faces, ranges, 1);
  scanned.SmallScanShare(24, 1.0);
  SampleRenderer same(inputs.faces, ranges, 1);
  same.SmallScanShare(24, 0.0);  // the ranges' own share
  // Every random variant of a kanji up to 24 px comes from the scan model, none
  // above; the clean one stays clean, and a symbol keeps the share of every size.
  for (const uint16_t code : {uint16_t(0x65E5), uint16_t(0xFF21)})
    for (int size : {20, 24, 32})
      for (int variant = 0; variant < 6; ++variant) {
        PlannedSample sample;
        sample.code = code;
        sample.size = size;
        sample.variant = variant;
        float a[kFeatureCount], b[kFeatureCount], c[kFeatureCount];
        int shape = -1;
        ASSERT_TRUE(plain.Features(ClassSet::kBase, 0, sample, a, &shape));
        ASSERT_TRUE(scanned.Features(ClassSet::kBase, 0, sample, b, &shape));
        ASSERT_TRUE(same.Features(ClassSet::kBase, 0, sample, c, &shape));
        const bool changed = !std::equal(a, a + kFeatureCount, b);
        // Of the 36 combinations 10 change: the kanji at 20 and 24 px in variants 1 to 5. The size
        // given to SmallScanShare is itself included.
        EXPECT_EQ(changed, code == 0x65E5 && size <= 24 && variant > 0)
            << code << ", " << size << " px, variant " << variant;
        EXPECT_TRUE(std::equal(a, a + kFeatureCount, c)) << size << " px, variant " << variant;
      }
}

}  // namespace
}  // namespace mojird::train
