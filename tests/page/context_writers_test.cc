// Context rules on hand-made lines, the output formats on a hand-made page,
// and the command on good and broken files.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "internal.h"
#include "mojird/page.h"
#include "page/render_page.h"

namespace {

using mojird::page::Box;
using mojird::page::Char;

// One character of a line: the recognizer's first code and the ink box.
Char Make(uint32_t code, Box box) {
  Char c;
  c.box = box;
  c.candidates.push_back({mojird::page::internal::CodeText(code), code, 10});
  return c;
}

struct ContextCase {
  const char* name;
  bool vertical;
  // Three characters on a 40-pixel line; the middle one is checked.
  uint32_t codes[3];
  Box middle;
  const char* want;
};

// Neighbours are full-size boxes at x 0 and 80 (horizontal) or y 0 and 80 (vertical).
const ContextCase kContext[] = {
    {"small_tsu_by_size", false, {0x6301, 0x3064, 0x3066}, {45, 14, 70, 38}, "っ"},
    {"large_tsu_by_size", false, {0x6301, 0x3063, 0x3066}, {42, 3, 76, 37}, "つ"},
    {"small_ya_vertical", true, {0x3061, 0x3084, 0x3046}, {14, 44, 38, 68}, "ゃ"},
    {"small_katakana_a", false, {0x30D5, 0x30A2, 0x30F3}, {44, 14, 68, 38}, "ァ"},
    // A ya three quarters of the size: small after シ, large elsewhere.
    {"small_ya_after_i_row_kana", false, {0x30B7, 0x30E4, 0x30F3}, {44, 9, 74, 38}, "ャ"},
    {"large_ya_after_another_kana", false, {0x30AB, 0x30E4, 0x30F3}, {44, 9, 74, 38}, "ヤ"},
    {"lower_x", false, {0xFF41, 0xFF38, 0xFF42}, {44, 18, 60, 38}, "x"},
    {"upper_x", false, {0xFF41, 0xFF58, 0xFF42}, {44, 8, 62, 38}, "X"},
    {"lower_o", false, {0xFF57, 0xFF10, 0xFF52}, {44, 18, 60, 38}, "o"},
    {"zero_among_digits", false, {0xFF11, 0xFF2F, 0xFF12}, {44, 8, 60, 38}, "0"},
    {"long_vowel_after_katakana", false, {0x30B3, 0x4E00, 0x30D2}, {42, 18, 78, 22}, "ー"},
    {"kanji_one_among_kanji", false, {0x7B2C, 0x30FC, 0x56DE}, {42, 18, 78, 22}, "一"},
    {"long_vowel_vertical", true, {0x30B3, 0xFF5C, 0x30D2}, {18, 42, 22, 78}, "ー"},
    {"kanji_one_vertical", true, {0x7B2C, 0x30FC, 0x56DE}, {2, 58, 38, 62}, "一"},
    // Along a vertical line a bar beside kanji is the vertical line (the kanji
    // one lies across), but in a katakana word of look-alikes (ノート) the mark.
    {"vertical_line_after_kanji", true, {0x53F7, 0x30FC, 0x306B}, {18, 42, 22, 78}, "|"},
    // A speck in the top right corner of a vertical line's cell read as an
    // arc is a broken full stop; the comma there stays, and so does a speck
    // at the left.
    {"broken_full_stop_vertical", true, {0x3059, 0xFF43, 0x3053}, {28, 42, 36, 50}, "。"},
    {"comma_vertical_stays", true, {0x3059, 0x3001, 0x3053}, {28, 42, 36, 50}, "、"},
    {"speck_at_the_left_stays", true, {0x3059, 0xFF43, 0x3053}, {6, 42, 14, 50}, "c"},
    {"katakana_word_of_lookalikes_vertical",
     true,
     {0x4E3F, 0x30FC, 0x535C},
     {18, 42, 22, 78},
     "ー"},
    {"katakana_ka_among_katakana", false, {0x30A2, 0x529B, 0x30C9}, {42, 3, 76, 37}, "カ"},
    {"kanji_power_among_kanji", false, {0x80FD, 0x30AB, 0x5F37}, {42, 3, 76, 37}, "力"},
    {"katakana_ro", false, {0x30D6, 0x53E3, 0x30B0}, {42, 3, 76, 37}, "ロ"},
    {"kanji_mouth", false, {0x4EBA, 0x30ED, 0x5897}, {42, 3, 76, 37}, "口"},
    {"katakana_e", false, {0x30C6, 0x5DE5, 0x30D3}, {42, 3, 76, 37}, "エ"},
    {"kanji_two", false, {0x7B2C, 0x30CB, 0x56DE}, {42, 3, 76, 37}, "二"},
    {"katakana_word_of_lookalikes", false, {0x4E3F, 0x4E00, 0x535C}, {42, 18, 78, 22}, "ー"},
    {"large_wa_of_a_small_face", false, {0x30C3, 0x30EE, 0x30B5}, {44, 4, 75, 35}, "ワ"},
    {"small_e_flat", false, {0x30A6, 0x30A8, 0x30A2}, {44, 16, 73, 36}, "ェ"},
    {"upright_one_in_vertical", true, {0x304C, 0x30FC, 0x30D4}, {18, 46, 22, 74}, "1"},
    {"long_mark_in_vertical_after_katakana",
     true,
     {0x30D4, 0x30FC, 0x30C9},
     {18, 42, 22, 78},
     "ー"},
    {"hyphen_between_letters", false, {0xFF46, 0x30FC, 0xFF50}, {44, 18, 60, 21}, "-"},
    {"full_stop_before_latin", false, {0x3059, 0x00B0, 0xFF37}, {42, 28, 52, 38}, "。"},
    {"full_stop_low", false, {0x3059, 0x00B0, 0x79C1}, {42, 28, 52, 38}, "。"},
    {"asterisk_between_digits", false, {0xFF12, 0x2605, 0xFF13}, {44, 6, 64, 24}, "*"},
    {"star_among_kana", false, {0x3042, 0x2605, 0x3044}, {44, 6, 64, 24}, "★"},
    // A half-width parenthesis set upright in a vertical line: thin and full
    // height, whatever angle it reads as; a real く is wide.
    {"upright_open_parenthesis_read_as_ku", true, {0x50CF, 0x304F, 0x300C}, {16, 42, 25, 76}, "("},
    {"upright_open_parenthesis_read_as_angle",
     true,
     {0x50CF, 0x3008, 0x300C},
     {16, 42, 25, 76},
     "("},
    {"upright_close_parenthesis", true, {0x308C, 0x300B, 0x304C}, {16, 42, 25, 76}, ")"},
    {"ku_in_vertical_stays", true, {0x3092, 0x304F, 0x3060}, {8, 42, 30, 76}, "く"},
    {"opening_quote_in_vertical_stays", true, {0x3092, 0x2018, 0x3060}, {16, 42, 25, 54}, "‘"},
};

class Context : public ::testing::TestWithParam<ContextCase> {};

TEST_P(Context, ChoosesByShapeSizeAndNeighbours) {
  const ContextCase& c = GetParam();
  std::vector<Char> chars;
  const Box first = c.vertical ? Box{2, 0, 38, 36} : Box{0, 2, 36, 38};
  const Box last = c.vertical ? Box{2, 80, 38, 116} : Box{80, 2, 116, 38};
  chars.push_back(Make(c.codes[0], first));
  chars.push_back(Make(c.codes[1], c.middle));
  chars.push_back(Make(c.codes[2], last));
  const Box line = c.vertical ? Box{0, 0, 40, 120} : Box{0, 0, 120, 40};
  mojird::page::internal::ApplyContext(&chars, line, 40, c.vertical);
  EXPECT_EQ(chars[1].text, c.want);
  // The recognizer's own first choice stays first among the candidates.
  EXPECT_EQ(chars[1].candidates[0].code, c.codes[1]);
}

INSTANTIATE_TEST_SUITE_P(Rules, Context, ::testing::ValuesIn(kContext),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines of full-size cells whose candidates (code, distance) are given; the
// text after context is checked.
struct LineCase {
  const char* name;
  std::vector<std::vector<std::pair<uint32_t, int>>> candidates;
  const char* want;
};

const LineCase kLineCases[] = {
    // A Latin reading between kana gives way to a kana candidate close behind.
    {"kana_between_kana", {{{0x3089, 9}}, {{0xFF1C, 20}, {0x304F, 70}}, {{0x3057, 8}}}, "ら<し"},
    {"kana_between_kana_close",
     {{{0x3089, 9}}, {{0xFF1C, 20}, {0x304F, 30}}, {{0x3057, 8}}},
     "らくし"},
    // A run of letters and digits read as letters when that costs little.
    {"letters_not_digits", {{{0xFF36, 10}}, {{0xFF16, 20}, {0xFF27, 32}}, {{0xFF2D, 12}}}, "VGM"},
    // Digits between kana stay digits.
    {"digit_between_kana", {{{0x3068, 9}}, {{0xFF13, 20}, {0x308D, 30}}, {{0x756A, 8}}}, "と3番"},
    {"digits_stay_digits", {{{0xFF12, 10}}, {{0xFF10, 12}}, {{0xFF12, 9}}, {{0xFF14, 11}}}, "2024"},
    // A plain stroke takes the case of the letters beside it.
    {"stroke_in_lower_word", {{{0xFF41, 10}}, {{0xFF29, 5}}, {{0xFF45, 9}}}, "ale"},
    {"stroke_in_upper_word", {{{0xFF27, 10}}, {{0xFF4C, 5}}, {{0xFF2D, 9}}}, "GIM"},
    // Cases the recognizer tells clearly apart keep its reading; near equals
    // go by size (these letters are all full height).
    {"case_clearly_apart_by_glyph",
     {{{0xFF41, 10}}, {{0xFF4B, 28}, {0xFF2B, 118}}, {{0xFF45, 9}}},
     "ake"},
    {"case_near_equal_by_size",
     {{{0xFF41, 10}}, {{0xFF4B, 28}, {0xFF2B, 40}}, {{0xFF45, 9}}},
     "aKe"},
};

class LineContext : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineContext, ChoosesAmongTheCandidates) {
  const LineCase& c = GetParam();
  // Letters of one height on one baseline: case comes from the letters themselves.
  std::vector<Char> chars = mojird_test::CandidateLine(c.candidates, 30);
  mojird::page::internal::ApplyContext(&chars, Box{0, 0, 40 * int(chars.size()), 40}, 40, false);
  std::string text;
  for (const Char& ch : chars) text += ch.text;
  EXPECT_EQ(text, c.want);
}

INSTANTIATE_TEST_SUITE_P(Rules, LineContext, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Case of a letter the recognizer reads near equally in both, on lines of
// Latin set at the x-height and cap height a face gives them (36-pixel em).
// Small against large kana goes by the line's other kana where it has a few:
// a Mincho sets its kana small within the em, and a scan thins them, so the
// character size alone took its large つ for the small one.
TEST(ContextSmallKana, SizeAgainstTheLinesKana) {
  const struct {
    const char* name;
    int kana;  // side of the line's square kana, pixels, on a 44-pixel line
    uint32_t code;
    int w, h;
    const char* want;
  } cases[] = {
      {"large_tsu_of_a_small_face", 30, 0x3063, 34, 22, "つ"},
      {"small_tsu_of_a_small_face", 30, 0x3064, 26, 18, "っ"},
      {"large_tsu_of_a_large_face", 36, 0x3063, 38, 28, "つ"},
      {"small_tsu_of_a_large_face", 36, 0x3064, 31, 23, "っ"},
      {"large_o_tall", 30, 0x30A9, 29, 29, "オ"},
      {"small_o", 30, 0x30AA, 25, 26, "ォ"},
      // IPAex Gothic: a large う and a small ゃ both nine tenths of its kana.
      {"large_u_narrow", 36, 0x3045, 27, 36, "う"},
      {"small_ya_large", 36, 0x3084, 33, 32, "ゃ"},
      {"large_ya", 36, 0x3083, 37, 37, "や"},
  };
  for (const auto& c : cases) {
    std::vector<Char> chars;
    int x = 0;
    for (const uint32_t kana : {0x304B, 0x304D, 0x304F, 0x3051, 0x3053}) {
      chars.push_back(Make(kana, {x, 4, x + c.kana, 4 + c.kana}));
      x += 44;
    }
    chars.push_back(Make(c.code, {x, 40 - c.h, x + c.w, 40}));
    mojird::page::internal::ApplyContext(&chars, {0, 0, x + 44, 44}, 44, false);
    EXPECT_EQ(chars.back().text, c.want) << c.name;
  }
}

// Near the size that parts them, small kana go by their place across the
// line: set low in a horizontal line, right in a vertical one; large ones
// stand centred with their neighbours. Kana of 30 pixels around them.
TEST(ContextSmallKana, PlaceAcrossTheLineNearTheBorderSize) {
  const struct {
    const char* name;
    bool vertical;
    uint32_t code;
    int w, h;
    int shift;  // across the line from the neighbours' centre: down, or right
    const char* want;
  } cases[] = {
      // Small by size alone (52 of the kana's 60, under 87 %).
      {"large_i_centred", false, 0x30A3, 24, 28, 0, "イ"},
      {"small_i_low", false, 0x30A4, 24, 28, 4, "ィ"},
      // Large by size alone (54 of 60, over 89 %).
      {"small_a_right", true, 0x30A2, 27, 27, 4, "ァ"},
      {"large_a_centred", true, 0x30A1, 27, 27, 0, "ア"},
  };
  for (const auto& c : cases) {
    std::vector<Char> chars;
    int along = 0;
    for (const uint32_t kana : {0x304B, 0x304D, 0x304F, 0x3051, 0x3053}) {
      chars.push_back(
          Make(kana, c.vertical ? Box{7, along, 37, along + 30} : Box{along, 4, along + 30, 34}));
      along += 44;
    }
    // Centred on the kana's centre line (22 or 19), then shifted.
    const Box b =
        c.vertical ? Box{22 - c.w / 2 + c.shift, along, 22 - c.w / 2 + c.shift + c.w, along + c.h}
                   : Box{along, 19 - c.h / 2 + c.shift, along + c.w, 19 - c.h / 2 + c.shift + c.h};
    chars.push_back(Make(c.code, b));
    const Box line = c.vertical ? Box{0, 0, 44, along + 44} : Box{0, 0, along + 44, 44};
    mojird::page::internal::ApplyContext(&chars, line, 44, c.vertical);
    EXPECT_EQ(chars.back().text, c.want) << c.name;
  }
}

TEST(ContextCase, TheXHeightOfTheLineTellsTheCase) {
  struct Letter {
    uint32_t code;
    Box box;
    int other = 0;  // the other case, 8 units behind
  };
  struct Case {
    const char* name;
    std::vector<Letter> letters;
    const char* want;
  } cases[] = {
      // No capital, ascender or digit: p with its descender as tall as P.
      {"descender_among_x_height",
       {{0xFF4E, {0, 14, 14, 32}},
        {0xFF47, {18, 14, 32, 40}},
        {0xFF30, {36, 14, 50, 40}, 0xFF50},
        {0xFF45, {54, 14, 68, 32}}},
       "ngpe"},
      {"capital_above_x_height",
       {{0xFF4E, {0, 14, 14, 32}}, {0xFF30, {18, 4, 32, 32}, 0xFF50}, {0xFF45, {36, 14, 50, 32}}},
       "nPe"},
      // Ascenders as well, t among them standing lower: s nearer the x-height.
      {"nearer_the_x_height_than_the_capitals",
       {{0xFF54, {0, 8, 10, 32}},
        {0xFF48, {12, 4, 26, 32}},
        {0xFF42, {28, 4, 42, 32}},
        {0xFF4D, {44, 10, 62, 32}},
        {0xFF33, {64, 9, 76, 32}, 0xFF53},
        {0xFF52, {78, 10, 88, 32}}},
       "thbmsr"},
  };
  for (const Case& c : cases) {
    std::vector<Char> chars;
    for (const Letter& l : c.letters) {
      chars.push_back(Make(l.code, l.box));
      if (l.other)
        chars.back().candidates.push_back(
            {mojird::page::internal::CodeText(l.other), uint32_t(l.other), 18});
    }
    mojird::page::internal::ApplyContext(&chars, Box{0, 0, 100, 40}, 36, false);
    std::string text;
    for (const Char& ch : chars) text += ch.text;
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(ContextCircle, ACircleSetCloseBetweenLettersIsAnO) {
  // s ° 。 n on a 36-pixel em, the circles at the x-height; then the same with
  // a full stop's white after it (a sentence ending in a word: ...so。Notes).
  struct Case {
    uint32_t second;
    int nextLeft;
    const char* want;
  };
  for (const auto& [second, nextLeft, want] : {Case{0x00B0, 44, "soon"}, {0xFF4F, 60, "so。n"}}) {
    std::vector<Char> chars = {Make(0xFF53, {0, 14, 12, 32}), Make(second, {14, 14, 26, 32}),
                               Make(0x3002, {28, 14, 42, 32}),
                               Make(0xFF4E, {nextLeft, 14, nextLeft + 14, 32})};
    mojird::page::internal::ApplyContext(&chars, Box{0, 0, 100, 40}, 36, false);
    std::string text;
    for (const Char& ch : chars) text += ch.text;
    EXPECT_EQ(text, want);
  }
}

TEST(ContextVertical, ParenthesesAndTurnedLetters) {
  // A poor double angle bracket in a vertical line is a parenthesis; a turned
  // l stays a letter whatever its neighbours.
  std::vector<Char> chars = {Make(0x306B, {2, 0, 38, 36}), Make(0x300B, {14, 40, 26, 76}),
                             Make(0x8A31, {2, 80, 38, 116})};
  chars[1].candidates[0].distance = 95;
  mojird::page::internal::ApplyContext(&chars, Box{0, 0, 40, 120}, 40, true);
  EXPECT_EQ(chars[1].text, ")");
  std::vector<Char> turned = {Make(0xFF52, {10, 0, 30, 14}), Make(0xFF4C, {8, 16, 34, 20}),
                              Make(0x30AD, {2, 24, 38, 60})};
  turned[0].sideways = turned[1].sideways = true;
  mojird::page::internal::ApplyContext(&turned, Box{0, 0, 40, 60}, 40, true);
  EXPECT_EQ(turned[1].text, "l");
  // X-offset turned: the cross is the letter, the short bar along the column a hyphen.
  std::vector<Char> word = {Make(0xD7, {6, 0, 34, 24}), Make(0x2032, {18, 26, 22, 38}),
                            Make(0xFF4F, {14, 40, 30, 56}), Make(0xFF46, {6, 58, 34, 70})};
  for (Char& c : word) c.sideways = true;
  mojird::page::internal::ApplyContext(&word, Box{0, 0, 40, 70}, 40, true);
  EXPECT_EQ(word[0].text + word[1].text, "X-");
}

TEST(ContextVertical, TurnedHyphenAndPlusReadAsOtherMarks) {
  // lilypond-book and GTK+ turned: the hyphen short along the column read as
  // a comma or a quote, the plus as the kanji ten.
  for (const uint32_t read : {0xFF0Cu, 0x3001u, 0x2019u}) {
    std::vector<Char> word = {Make(0xFF44, {6, 0, 34, 18}), Make(read, {18, 20, 22, 32}),
                              Make(0xFF42, {6, 34, 34, 52}), Make(0xFF2B, {6, 54, 34, 72}),
                              Make(0x5341, {8, 74, 32, 98})};
    for (Char& c : word) c.sideways = true;
    mojird::page::internal::ApplyContext(&word, Box{0, 0, 40, 100}, 40, true);
    EXPECT_EQ(word[1].text, "-") << read;
    EXPECT_EQ(word[4].text, "+");
  }
  // A scanned hyphen, thick for its length, read upright as a quote between
  // the two turned runs it cut apart: still the word's hyphen.
  std::vector<Char> cut = {Make(0xFF44, {6, 0, 34, 18}), Make(0x2018, {18, 21, 23, 30}),
                           Make(0xFF42, {6, 34, 34, 52})};
  cut[0].sideways = cut[2].sideways = true;
  mojird::page::internal::ApplyContext(&cut, Box{0, 0, 40, 60}, 40, true);
  EXPECT_EQ(cut[1].text, "-");
}

TEST(ContextVoicing, SeparateMarksAddVoicingTheirAbsenceRemovesNone) {
  struct Case {
    uint32_t code, other;
    int marks;
    const char* want;
    int distance = 10;
  } cases[] = {
      {0x3059, 0x305A, 2, "ず"},       // two strokes beside す
      {0x306F, 0x3071, 1, "ぱ"},       // one circle beside は
      {0x30D5, 0x30D7, 0, "フ"},       // nothing beside フ
      {0x30D7, 0x30D5, 0, "プ"},       // the circle touching プ: still プ
      {0x3059, 0x3057, 2, "す"},       // the voiced form not among the candidates
      {0x3053, 0x3057, 2, "ご", 130},  // nor here, but こ itself is read only roughly
      {0x3053, 0x3057, 1, "こ", 130},  // one piece is no voicing mark of こ
  };
  for (const Case& c : cases) {
    std::vector<Char> chars = {Make(0x3044, {0, 2, 36, 38}), Make(c.code, {40, 2, 76, 38}),
                               Make(0x308C, {80, 2, 116, 38})};
    chars[1].candidates[0].distance = c.distance;
    chars[1].candidates.push_back(
        {mojird::page::internal::CodeText(c.other), c.other, std::max(90, c.distance + 20)});
    mojird::page::internal::ApplyContext(&chars, Box{0, 0, 120, 40}, 40, false, {0, c.marks, 0});
    EXPECT_EQ(chars[1].text, c.want) << std::hex << c.code;
  }
}

TEST(CodeText, FullWidthAsciiBecomesAscii) {
  EXPECT_EQ(mojird::page::internal::CodeText(0xFF21), "A");
  EXPECT_EQ(mojird::page::internal::CodeText(0xFF10), "0");
  EXPECT_EQ(mojird::page::internal::CodeText(0xFF01), "!");
  EXPECT_EQ(mojird::page::internal::CodeText(0x3042), "あ");
  EXPECT_EQ(mojird::page::internal::CodeText(0x3000), " ");
}

// A page of two blocks: one horizontal line, one vertical column.
mojird::page::Page SmallPage() {
  mojird::page::Page page;
  page.width = 200;
  page.height = 100;
  page.dpi = 300;
  mojird::page::Block h;
  h.box = {10, 10, 50, 30};
  mojird::page::Line hl;
  hl.box = h.box;
  Char a = Make(0x65E5, {10, 10, 30, 30});
  a.text = "日";
  a.distance = 12;
  a.candidates.push_back({"曰", 0x66F0, 40});
  Char b = Make(0xFF21, {32, 12, 50, 30});
  b.text = "A";
  b.distance = 20;
  hl.chars = {a, b};
  hl.text = "日A";
  h.lines = {hl};
  mojird::page::Block v;
  v.direction = mojird::page::Direction::kVertical;
  v.box = {150, 10, 170, 50};
  mojird::page::Line vl;
  vl.box = v.box;
  Char c = Make(0x672C, {150, 10, 170, 30});
  c.text = "本";
  c.distance = 8;
  Char d = Make(0x3092, {150, 31, 170, 50});
  d.text = "<&>";  // markup characters must be escaped where the format needs it
  d.distance = 254;
  vl.chars = {c, d};
  vl.text = "本<&>";
  v.lines = {vl};
  page.blocks = {h, v};
  return page;
}

TEST(Writers, TextHasLinesInOrderAndABlankLineBetweenBlocks) {
  EXPECT_EQ(mojird::page::PageText(SmallPage()), "日A\n\n本<&>\n");
  EXPECT_EQ(mojird::page::PageText(mojird::page::Page{}), "");
}

TEST(Writers, TsvMatchesItsGolden) {
  const std::string want =
      "page\tblock\tline\tleft\ttop\tright\tbottom\ttext\tdistance\tcandidates\n"
      "2\t1\t1\t10\t10\t30\t30\t日\t12\t日:10 曰:40\n"
      "2\t1\t1\t32\t12\t50\t30\tA\t20\tA:10\n"
      "2\t2\t1\t150\t10\t170\t30\t本\t8\t本:10\n"
      "2\t2\t1\t150\t31\t170\t50\t<&>\t254\tを:10\n";
  EXPECT_EQ(mojird::page::ToTsv(SmallPage(), 2, true), want);
  EXPECT_EQ(mojird::page::ToTsv(SmallPage(), 2, false), want.substr(want.find('\n') + 1));
}

TEST(Writers, JsonFollowsItsSchema) {
  const nlohmann::json j = nlohmann::json::parse(mojird::page::ToJson(SmallPage(), 3));
  EXPECT_EQ(j.at("page"), 3);
  EXPECT_EQ(j.at("width"), 200);
  ASSERT_EQ(j.at("blocks").size(), 2u);
  EXPECT_EQ(j["blocks"][0].at("direction"), "horizontal");
  EXPECT_EQ(j["blocks"][1].at("direction"), "vertical");
  for (const auto& block : j["blocks"]) {
    ASSERT_EQ(block.at("box").size(), 4u);
    for (const auto& line : block.at("lines")) {
      EXPECT_TRUE(line.at("text").is_string());
      for (const auto& c : line.at("chars")) {
        EXPECT_EQ(c.at("box").size(), 4u);
        EXPECT_TRUE(c.at("text").is_string());
        EXPECT_TRUE(c.at("distance").is_number_integer());
        EXPECT_TRUE(c.at("uncertain").is_boolean());
        for (const auto& k : c.at("candidates")) {
          EXPECT_TRUE(k.at("text").is_string());
          EXPECT_TRUE(k.at("code").is_number_unsigned());
          EXPECT_TRUE(k.at("distance").is_number_integer());
        }
      }
    }
  }
  EXPECT_EQ(j["blocks"][1]["lines"][0]["chars"][1]["text"], "<&>");
}

TEST(Writers, HocrHasTheClassesBoxesConfidenceAndDirection) {
  const std::string hocr = mojird::page::HocrBegin("t<1>") +
                           mojird::page::HocrPage(SmallPage(), 1, "a&b.png") +
                           mojird::page::HocrEnd();
  for (const char* part :
       {"<title>t&lt;1&gt;</title>", "class=\"ocr_page\"",
        "image &quot;a&amp;b.png&quot;; bbox 0 0 200 100; ppageno 0",
        "class=\"ocr_carea\" id=\"block_1_1\" title=\"bbox 10 10 50 30\"",
        "class=\"ocr_line\" id=\"line_1_1_1\" title=\"bbox 10 10 50 30; baseline 0 0\"",
        "title=\"bbox 150 10 170 50; textangle 90\"",
        "class=\"ocrx_word\" id=\"word_1_1\" title=\"bbox 10 10 30 30; x_wconf 96\">日</span>",
        "x_wconf 0\">&lt;&amp;&gt;</span>", "</body>\n</html>\n"})
    EXPECT_NE(hocr.find(part), std::string::npos) << part;
  // Every element opened is closed.
  size_t spans = 0, closes = 0, divs = 0, divCloses = 0;
  for (size_t p = 0; (p = hocr.find("<span", p)) != std::string::npos; ++p) ++spans;
  for (size_t p = 0; (p = hocr.find("</span>", p)) != std::string::npos; ++p) ++closes;
  for (size_t p = 0; (p = hocr.find("<div", p)) != std::string::npos; ++p) ++divs;
  for (size_t p = 0; (p = hocr.find("</div>", p)) != std::string::npos; ++p) ++divCloses;
  EXPECT_EQ(spans, closes);
  EXPECT_EQ(divs, divCloses);
}

struct CliRun {
  int status;
  std::string out, err;
};

CliRun RunCli(const std::string& args) {
  const std::string out = testing::TempDir() + "page_cli_out",
                    err = testing::TempDir() + "page_cli_err";
  const std::string command = std::string(MOJIRD_CLI_PATH) + " " + args + " >" + out + " 2>" + err;
  const int raw = std::system(command.c_str());
  auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

TEST(ReadCommand, BrokenFileIsRefusedByNameAndTheBatchGoesOn) {
  const std::string dir = testing::TempDir();
  const std::string broken = dir + "broken.png", blank = dir + "blank.pgm";
  std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\nthis is no image";
  {
    std::ofstream out(blank, std::ios::binary);
    out << "P5\n64 48\n255\n" << std::string(64 * 48, '\xff');
  }
  // A pseudo dictionary is not needed to see the refusal: the data folder check comes first.
  const CliRun noDict = RunCli("read --data " + dir + "no-such-folder " + blank);
  EXPECT_EQ(noDict.status, 3);
  EXPECT_NE(noDict.err.find("no-such-folder"), std::string::npos) << noDict.err;
  const char* env = std::getenv("MOJIRD_TEST_DICT");
  std::string dict = env && *env ? env : "";
  for (const char* dir : {MOJIRD_PAGE_DICT, MOJIRD_PAGE_DICT_FALLBACK})
    if (dict.empty() && std::ifstream(std::string(dir) + "/jpprint.dat")) dict = dir;
  if (dict.empty())
    GTEST_SKIP() << "no trained dictionary: run scripts/run-tests.sh or set MOJIRD_TEST_DICT";
  for (const char* jobs : {"1", "2"}) {
    const CliRun r =
        RunCli("read --data " + dict + " -j " + jobs + " --format tsv " + broken + " " + blank);
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_NE(r.err.find(broken + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(blank), std::string::npos) << r.err;  // the blank page is read, empty
    EXPECT_EQ(r.out, "");
  }
  // Every page of a multi-page 1-bit TIFF (G4), in order, numbered through the batch.
  const std::string tiff = dir + "two-pages.tif";
  bool first = true;
  for (const char* text : {"日本語", "文字"}) {
    mojird_test::PageSpec spec;
    spec.width = 300;
    spec.height = 120;
    spec.blocks = {mojird_test::TextBlock{{text}, false, 40, 40}};
    mojird_test::RenderedPage page;
    std::string error;
    ASSERT_TRUE(mojird_test::RenderPage(spec, &page, &error)) << error;
    PIX* bits = pixCreate(page.width, page.height, 1);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        if (page.grey[size_t(y) * page.width + x] < 128) pixSetPixel(bits, x, y, 1);
    ASSERT_EQ(pixWriteTiff(tiff.c_str(), bits, IFF_TIFF_G4, first ? "w" : "a"), 0);
    pixDestroy(&bits);
    first = false;
  }
  const CliRun pages = RunCli("read --data " + dict + " --format tsv " + blank + " " + tiff);
  EXPECT_EQ(pages.status, 0) << pages.err;
  std::string numbers, text;
  std::istringstream rows(pages.out);
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> fields;
    std::istringstream cells(row);
    for (std::string f; std::getline(cells, f, '\t');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 10u) << row;
    numbers += fields[0];
    text += fields[7];
  }
  EXPECT_EQ(numbers, "22233");  // the blank image is page 1 of the batch
  EXPECT_EQ(text, "日本語文字");
  const CliRun empty = RunCli("read --data " + dict + " " + blank);
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  const CliRun usage = RunCli("read --format pdf " + blank);
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
