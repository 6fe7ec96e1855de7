// The character n-gram model: reading its file, backing off, the rereading of
// a line it drives, and the model scripts/build-ngram.py writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "page/render_page.h"

namespace {

using mojird::page::Box;
using mojird::page::Char;
using mojird::page::internal::ChooseByNgram;
using mojird::page::internal::LoadNgram;
using mojird::page::internal::Ngram;
using mojird::page::internal::NgramLogProb;
using mojird::page::internal::NgramWeights;

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/mojird-ngram-test-" +
         std::to_string(::getpid()) + "-" + name;
}

std::string WriteFile(const std::string& name, const std::string& text) {
  const std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// A hand-made trigram model: す and ず after は, the bars after 「 and 字.
const char kModel[] =
    "mojird-ngram 1 3\n"
    "<unk>\t-6\t0\n"
    "は\t-2\t-0.5\n"
    "す\t-2\t-0.25\n"
    "ず\t-3\t0\n"
    "字\t-3\t-0.1\n"
    "一\t-3\t0\n"
    "ー\t-2.5\t0\n"
    "あ\t-2\t0\n"
    "ぁ\t-4\t0\n"
    "2\t-2\t0\n"
    "e\t-3\t0\n"
    "。\t-1\t0\n"
    "はず\t-0.5\t-0.2\n"
    "2。\t-0.1\t0\n"
    "字一\t-0.3\t0\n"
    "あは\t-1\t-0.6\n"
    "あはす\t-0.2\t0\n";

Ngram LoadHandMade() {
  Ngram model;
  std::string error;
  EXPECT_TRUE(LoadNgram(WriteFile("model.tsv", kModel), &model, &error)) << error;
  return model;
}

std::vector<uint32_t> Codes(const std::u32string& s) { return {s.begin(), s.end()}; }

// UTF-8 of well-formed text as code points.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k) c = (c << 6) | (s[i + k] & 0x3F);
    out += c;
    i += extra + 1;
  }
  return out;
}

struct ProbCase {
  const char* name;
  std::u32string history;
  char32_t code;
  double want;
};

const ProbCase kProbCases[] = {
    {"unigram", U"", U'す', -2},
    {"bigram_seen", U"は", U'ず', -0.5},
    {"bigram_backs_off", U"は", U'一', -0.5 - 3},
    {"trigram_seen", U"あは", U'す', -0.2},
    {"trigram_backs_off_to_bigram", U"あは", U'ず', -0.6 - 0.5},
    {"trigram_backs_off_twice", U"あは", U'字', -0.6 - 0.5 - 3},
    {"unknown_history", U"猫は", U'ず', -0.5},
    {"unknown_character", U"は", U'猫', -0.5 - 6},
    {"longer_history_uses_last_two", U"ああは", U'す', -0.2},
};

class NgramProb : public ::testing::TestWithParam<ProbCase> {};

TEST_P(NgramProb, BacksOffToShorterHistories) {
  const ProbCase& c = GetParam();
  const Ngram model = LoadHandMade();
  const std::vector<uint32_t> history = Codes(c.history);
  EXPECT_NEAR(NgramLogProb(model, history.data(), int(history.size()), c.code), c.want, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Model, NgramProb, ::testing::ValuesIn(kProbCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NgramFile, FullWidthLettersReadAsAscii) {
  Ngram model;
  std::string error;
  ASSERT_TRUE(LoadNgram(WriteFile("ascii.tsv", "mojird-ngram 1 2\n<unk>\t-5\t0\nA\t-1\t0\n"),
                        &model, &error))
      << error;
  EXPECT_NEAR(NgramLogProb(model, nullptr, 0, 0xFF21), -1, 1e-6);
  EXPECT_NEAR(NgramLogProb(model, nullptr, 0, 'A'), -1, 1e-6);
}

TEST(NgramFile, TheBuildersFiguresReadAsAnyOtherSpelling) {
  // One figure and four decimals, the builder's form, against the same values
  // spelt longer or in exponent form.
  const char* kValues[][3] = {{"-3.3572", "-3.35720", "-0.33572e1"},
                              {"-0.0001", "-0.00010", "-1e-4"},
                              {"-9.9999", "-09.9999", "-99.999e-1"},
                              {"0.0000", "0.00000", "0e0"},
                              {"-0.5000", "-.5", "-5e-1"}};
  for (const auto& v : kValues) {
    float read[3][2];
    for (int k = 0; k < 3; ++k) {
      Ngram model;
      std::string error;
      const std::string text = std::string("mojird-ngram 1 2\nA\t") + v[k] + "\t" + v[k] + "\n";
      ASSERT_TRUE(LoadNgram(WriteFile("figures.tsv", text), &model, &error)) << error;
      ASSERT_EQ(model.entries.size(), 1u);
      read[k][0] = model.entries[0].logProb;
      read[k][1] = model.entries[0].backoff;
    }
    EXPECT_EQ(read[0][0], read[1][0]) << v[0];
    EXPECT_EQ(read[0][0], read[2][0]) << v[0];
    EXPECT_EQ(read[0][1], read[1][1]) << v[0];
    EXPECT_EQ(read[0][0], std::strtof(v[0], nullptr)) << v[0];
  }
}

TEST(NgramFile, OfAKeyGivenTwiceTheLaterLineStands) {
  Ngram model;
  std::string error;
  // Ａ folds to A; the lines are out of key order.
  ASSERT_TRUE(LoadNgram(WriteFile("twice.tsv",
                                  "mojird-ngram 1 2\nB\t-3\t0\nA\t-1\t0\n"
                                  "\xEF\xBC\xA1\t-2\t0\n"),
                        &model, &error))
      << error;
  EXPECT_NEAR(NgramLogProb(model, nullptr, 0, 'A'), -2, 1e-6);
  EXPECT_NEAR(NgramLogProb(model, nullptr, 0, 'B'), -3, 1e-6);
  EXPECT_EQ(model.entries.size(), 2u);
}

TEST(NgramFile, BadFilesAreRefusedWithAReason) {
  const std::pair<const char*, const char*> kBad[] = {
      {"no_header", "は\t-1\t0\n"},
      {"order_too_high", "mojird-ngram 1 4\nは\t-1\t0\n"},
      {"gram_longer_than_order", "mojird-ngram 1 2\nあはす\t-1\t0\n"},
      {"missing_backoff", "mojird-ngram 1 2\nは\t-1\n"},
      {"positive_log_probability", "mojird-ngram 1 2\nは\t0.5\t0\n"},
      {"not_a_number", "mojird-ngram 1 2\nは\tx\t0\n"},
      {"broken_utf8", "mojird-ngram 1 2\n\xE3\x81\t-1\t0\n"},
      {"empty_gram", "mojird-ngram 1 2\n\t-1\t0\n"},
      {"no_grams", "mojird-ngram 1 2\n<unk>\t-5\t0\n"},
  };
  for (const auto& [name, text] : kBad) {
    Ngram model;
    std::string error;
    EXPECT_FALSE(LoadNgram(WriteFile(name, text), &model, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  Ngram model;
  std::string error;
  EXPECT_FALSE(LoadNgram(TempPath("absent.tsv"), &model, &error));
  EXPECT_NE(error.find("absent.tsv"), std::string::npos) << error;
}

// A line of cells, each with its candidates (code, distance) best first; the
// rules' choice is the first candidate unless `chosen` says otherwise.
struct LineCase {
  const char* name;
  std::vector<std::vector<std::pair<uint32_t, int>>> candidates;
  std::u32string history;
  std::u32string want;
};

const LineCase kLineCases[] = {
    // The voiced kana a little further by its glyph, much likelier by the model.
    {"near_candidate_the_model_prefers", {{{U'は', 10}}, {{U'す', 20}, {U'ず', 28}}}, U"", U"はず"},
    // The model's preference does not outweigh a clear glyph difference.
    {"far_candidate_stays_out", {{{U'は', 10}}, {{U'す', 20}, {U'ず', 95}}}, U"", U"はす"},
    // A kana read only roughly may have marks the recognizer missed: the
    // model may give it them though no candidate has them, or keep it plain.
    {"rough_kana_voiced_by_the_model", {{{U'は', 10}}, {{U'す', 110}, {U'李', 170}}}, U"", U"はず"},
    {"rough_kana_kept_plain_by_the_model",
     {{{U'は', 10}}, {{U'す', 110}, {U'李', 170}}},
     U"あ",
     U"はす"},
    // A kana read well keeps its plain form.
    {"well_read_kana_stays_plain", {{{U'は', 10}}, {{U'す', 40}, {U'李', 170}}}, U"", U"はす"},
    // A look-alike with the very same glyph need not be a candidate.
    {"look_alike_bar_offered", {{{U'字', 10}}, {{U'ー', 5}}}, U"", U"字一"},
    // But one the recognizer puts far behind stays out, listed or not.
    {"look_alike_far_behind_stays_out", {{{U'字', 10}}, {{U'ー', 5}, {U'一', 95}}}, U"", U"字ー"},
    {"look_alike_behind_the_list_stays_out",
     {{{U'字', 10}}, {{U'ー', 5}, {U'李', 95}}},
     U"",
     U"字ー"},
    // Size settles small against large kana; the model does not reverse it.
    {"small_kana_left_to_size", {{{U'ぁ', 10}, {U'あ', 11}}}, U"", U"ぁ"},
    // The line before gives the history: あ|は|す against ず.
    {"history_from_the_line_before", {{{U'は', 10}}, {{U'ず', 20}, {U'す', 24}}}, U"あ", U"はす"},
    // A letter stays a letter however much the model likes the full stop.
    {"latin_letter_stays_latin", {{{U'2', 5}}, {{U'e', 28}, {U'。', 40}}}, U"", U"2e"},
    {"no_history_no_trigram", {{{U'は', 10}}, {{U'ず', 20}, {U'す', 24}}}, U"", U"はず"},
};

class NgramLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(NgramLine, ChoosesWhereTheGlyphsCannot) {
  const LineCase& c = GetParam();
  const Ngram model = LoadHandMade();
  const std::vector<Char> chars = mojird_test::CandidateLine(c.candidates, 36);
  std::vector<uint32_t> codes;
  for (const auto& cands : c.candidates) codes.push_back(cands[0].first);
  std::vector<uint32_t> history = Codes(c.history);
  ChooseByNgram(model, chars, &codes, &history);
  EXPECT_EQ(codes, Codes(c.want));
  // The history now ends with the line just read.
  const std::vector<uint32_t> want = Codes(c.want);
  ASSERT_GE(history.size(), 1u);
  EXPECT_EQ(history.back(), want.back());
}

INSTANTIATE_TEST_SUITE_P(Model, NgramLine, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reading open for two reasons costs the cheaper: the marked form of a rough
// kana is listed far behind, but unlisted it would be open at the flat change.
TEST(NgramLine, OpenTwiceTheCheaperCostCounts) {
  const Ngram model = LoadHandMade();
  NgramWeights weights;
  weights.perDistance = 0.1;  // ず 40 behind: 4.5, more than the model's 2.0 for it
  for (const int zu : {150, 0}) {
    std::vector<std::vector<std::pair<uint32_t, int>>> line = {{{U'は', 10}}, {{U'す', 110}}};
    if (zu) line[1].push_back({U'ず', zu});
    line[1].push_back({U'李', 170});
    const std::vector<Char> chars = mojird_test::CandidateLine(line, 36);
    std::vector<uint32_t> codes = {U'は', U'す'}, history;
    ChooseByNgram(model, chars, &codes, &history, weights);
    EXPECT_EQ(codes, Codes(U"はず")) << "ず at " << zu;
  }
}

// The builder's model sums to one over what can follow a history (the
// characters it saw and the unknown one), when nothing is pruned.
TEST(NgramBuilder, ModelIsAProbabilityAndReadable) {
  const std::string corpus = WriteFile("corpus.txt",
                                       "画像を開いてから、レイヤーを追加します。\n"
                                       "新しいレイヤーは一番上に置かれます。\n"
                                       "ＡＢＣのような英字も読みます。\n"
                                       "ツールボックスから色を選びます。\n");
  const std::string out = TempPath("built.tsv");
  const std::string command = std::string("/usr/bin/python3 ") + MOJIRD_SOURCE_DIR +
                              "/scripts/build-ngram.py " + out + " --corpus " + corpus +
                              " --min-count 1 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  Ngram model;
  std::string error;
  ASSERT_TRUE(LoadNgram(out, &model, &error)) << error;
  EXPECT_EQ(model.order, 3);
  // The vocabulary: the model's single characters.
  std::vector<uint32_t> vocabulary;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const std::u32string gram = Decode(line.substr(0, line.find('\t')));
    if (gram.size() == 1 && line.rfind("<unk>", 0) != 0) vocabulary.push_back(gram[0]);
  }
  EXPECT_GT(vocabulary.size(), 20u);
  // Folded: the full-width letters of the corpus are ASCII in the model.
  EXPECT_NE(std::find(vocabulary.begin(), vocabulary.end(), uint32_t('A')), vocabulary.end());
  const std::u32string histories[] = {U"", U"レ", U"レイ", U"の一", U"猫犬", U"AB"};
  for (const std::u32string& h : histories) {
    const std::vector<uint32_t> history = Codes(h);
    const int n = int(history.size());
    double sum = std::pow(10.0, NgramLogProb(model, history.data(), n, 0x732B));  // unseen
    for (const uint32_t c : vocabulary)
      sum += std::pow(10.0, NgramLogProb(model, history.data(), n, c));
    EXPECT_NEAR(sum, 1.0, 2e-3) << "history of " << h.size();
  }
  // Seen sequences are likelier than the same characters reordered.
  const std::vector<uint32_t> re = Codes(U"レイ");
  EXPECT_GT(NgramLogProb(model, re.data(), 2, U'ヤ'), NgramLogProb(model, re.data(), 2, U'ス'));
  std::remove(out.c_str());
}

// The command finds the model beside the dictionary, takes another by
// --ngram, refuses a broken one by name, and reads with or without it.
TEST(NgramCommand, FindsTakesAndRefusesTheModel) {
  const char* env = std::getenv("MOJIRD_TEST_DICT");
  std::string dict = env && *env ? env : "";
  for (const char* dir : {MOJIRD_PAGE_DICT, MOJIRD_PAGE_DICT_FALLBACK})
    if (dict.empty() && std::ifstream(std::string(dir) + "/jpprint.dat")) dict = dir;
  if (dict.empty())
    GTEST_SKIP() << "no trained dictionary: run scripts/run-tests.sh or set MOJIRD_TEST_DICT";
  mojird_test::PageSpec spec;
  spec.width = 300;
  spec.height = 120;
  spec.blocks = {mojird_test::TextBlock{{"日本語"}, false, 40, 40}};
  mojird_test::RenderedPage page;
  std::string error;
  ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
  const std::string image = TempPath("page.pgm");
  {
    std::ofstream out(image, std::ios::binary);
    out << "P5\n" << page.width << " " << page.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(page.grey.data()), std::streamsize(page.grey.size()));
  }
  // A dictionary folder of links with a model of our own beside it.
  const std::string folder = TempPath("dict");
  const std::string setup = "rm -rf " + folder + " && mkdir -p " + folder + " && ln -s " + dict +
                            "/* " + folder + "/ && rm -f " + folder + "/ngram.tsv";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  auto run = [&](const std::string& args) {
    const std::string out = TempPath("out"), err = TempPath("err");
    const int raw = std::system(
        (std::string(MOJIRD_CLI_PATH) + " read " + args + " " + image + " >" + out + " 2>" + err)
            .c_str());
    auto slurp = [](const std::string& path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return std::make_pair(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out) + slurp(err));
  };
  const auto plain = run("--data " + folder);
  ASSERT_EQ(plain.first, 0) << plain.second;
  EXPECT_EQ(plain.second, "日本語\n");
  std::ofstream(folder + "/ngram.tsv") << kModel;
  const auto beside = run("--data " + folder);
  EXPECT_EQ(beside.first, 0) << beside.second;
  EXPECT_EQ(beside.second, "日本語\n");
  EXPECT_EQ(run("--data " + folder + " --no-ngram").second, "日本語\n");
  const auto missing = run("--data " + folder + " --ngram " + TempPath("absent.tsv"));
  EXPECT_EQ(missing.first, 2);
  EXPECT_NE(missing.second.find("absent.tsv"), std::string::npos) << missing.second;
  std::ofstream(folder + "/ngram.tsv") << "mojird-ngram 1 3\nは\tx\t0\n";
  const auto broken = run("--data " + folder);
  EXPECT_EQ(broken.first, 3);
  EXPECT_NE(broken.second.find("ngram.tsv:2"), std::string::npos) << broken.second;
  std::system(("rm -rf " + folder + " " + image).c_str());
}

}  // namespace
