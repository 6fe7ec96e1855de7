// The committed class table (data/classes.tsv) against the recogniser's fixed
// class sets, its class-range filter and the twin tables; and the look-alike
// list used in evaluation (data/lookalikes.tsv).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/driver.h"
#include "api/state.h"
#include "classify/coarse.h"

namespace mojird {
namespace {

// Loads the committed table once per suite into two lists of rows, base and second, and lets each
// test compare those lists with the tables and the range filter the recogniser is built with.
// Faults met while parsing are collected instead of asserted, and the first test reports them. The
// tests share the loaded rows and only read them. Several tests use a class index as a position in
// the base list, which holds because the first test demands that row i carries index i. The
// enumerators of Text double as subscripts into the recogniser's per-direction arrays, so their
// values 0 and 1 must stay.
enum Text { kHorizontalText = 0, kVerticalText = 1 };
enum Shape { kWide, kTall };

// A view that owns nothing: the indices belong to the recogniser's tables and the name is a string
// literal, so copies are cheap and stay valid.
struct FixedSet {
  const uint16_t* indices;
  int size;
  const char* name;
};

FixedSet SetOf(Shape shape, Text text) {
  static const char* const names[2][2] = {
      {"wide set of horizontal text", "wide set of vertical text"},
      {"tall set of horizontal text", "tall set of vertical text"}};
  if (shape == kWide) return {WideClassSet[text], WideClassSetSize[text], names[0][text]};
  return {TallClassSet[text], TallClassSetSize[text], names[1][text]};
}

// Four of the five columns of a line; the note is required to be there but is not kept.
struct ClassRow {
  int index;
  std::string set;  // "base" or "second"
  uint16_t code;
  std::string direction;  // "both", "horizontal" or "vertical"
};

// The header goes to the caller and the remaining lines are returned split at tabs. A file that
// cannot be opened gives no lines and leaves the header as it was, so the callers' header checks
// are what report it.
std::vector<std::vector<std::string>> ReadTsv(const std::string& name, std::string* header) {
  // Binary mode keeps a carriage return at the end of a line, so a file with CRLF endings fails
  // the header comparison.
  std::ifstream in(std::string(MOJIRD_SOURCE_DIR) + "/data/" + name, std::ios::binary);
  std::vector<std::vector<std::string>> lines;
  std::string line;
  if (!std::getline(in, *header)) return lines;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    // No field is produced after a tab that ends the line, so a line with an empty last column
    // comes out one field short and fails the field count.
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

// "U+30FC" to 0x30FC; -1 for anything else.
long ParseCode(const std::string& text) {
  // The exact length keeps the loop below inside the string and limits the result to 0xFFFF.
  if (text.size() != 6 || text.compare(0, 2, "U+") != 0) return -1;
  long code = 0;
  for (size_t i = 2; i < 6; ++i) {
    const char c = text[i];
    // Lower-case hex digits are refused, so each code has one spelling in the table.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    // For "30FC" the value runs 3, 48, 783, 12540, which is 0x30FC.
    code = code * 16 + digit;
  }
  return code;
}

// The one BMP scalar value of a UTF-8 string, or -1.
long SingleCodePoint(const std::string& s) {
  // Plain char may be signed, and then a lead byte such as 0xE3 would be negative and pass the
  // ASCII test.
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() == 1 && b[0] < 0x80) return b[0];
  if (s.size() == 2 && (b[0] & 0xE0) == 0xC0) return (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
  // The bytes E3 83 BC give 0x3000 | 0xC0 | 0x3C = 0x30FC. Testing the length together with the
  // lead byte turns down three ASCII letters in one field.
  if (s.size() == 3 && (b[0] & 0xF0) == 0xE0)
    return (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
  // Reached by an empty string, by four-byte sequences beyond the BMP and by a length that does
  // not match the lead byte.
  return -1;
}

// A row with an unknown direction serves neither text.
bool Serves(const ClassRow& row, Text text) {
  return row.direction == "both" ||
         row.direction == (text == kHorizontalText ? "horizontal" : "vertical");
}

class ClassTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The lists are static, so a repeated run in the same process would otherwise append a second
    // copy of every row.
    base_.clear();
    second_.clear();
    problems_.clear();
    for (const auto& fields : ReadTsv("classes.tsv", &header_)) {
      if (fields.size() != 5) {
        problems_.push_back("a line without five fields");
        // The columns read below would be out of range for a short line.
        continue;
      }
      const long code = ParseCode(fields[2]);
      // The row is kept even so, so that later rows hold their positions and one bad code does not
      // set off an index failure for each of them. Its code of -1 is stored as 0xFFFF.
      if (code < 0) problems_.push_back("bad code " + fields[2]);
      if (fields[3] != "both" && fields[3] != "horizontal" && fields[3] != "vertical")
        problems_.push_back("bad direction " + fields[3]);
      ClassRow row{std::atoi(fields[0].c_str()), fields[1], static_cast<uint16_t>(code), fields[3]};
      if (row.set == "base") {
        base_.push_back(row);
      } else if (row.set == "second") {
        second_.push_back(row);
      } else {
        problems_.push_back("bad set " + row.set);
      }
    }
  }

  // The base row that serves `text` with `code`, or nullptr.
  static const ClassRow* BaseRow(uint16_t code, Text text) {
    // The first match is enough, since another test demands that no code occurs twice in one
    // direction. The pointer refers into the list and lasts until the list is changed.
    for (const ClassRow& row : base_) {
      if (row.code == code && Serves(row, text)) return &row;
    }
    return nullptr;
  }

  static std::string header_;
  static std::vector<ClassRow> base_, second_;
  static std::vector<std::string> problems_;
};

std::string ClassTable::header_;
std::vector<ClassRow> ClassTable::base_, ClassTable::second_;
std::vector<std::string> ClassTable::problems_;

TEST_F(ClassTable, HasOneWellFormedRowPerClassOfEachSet) {
  EXPECT_EQ(header_, "index\tset\tcode\tdirection\tnote");
  // The message is evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(problems_.empty()) << problems_.front();
  ASSERT_EQ(base_.size(), size_t(kClassCount));
  ASSERT_EQ(second_.size(), size_t(kSecondClassCount));
  // This makes the position in the list equal to the class index, which the fixed-set test relies
  // on when it subscripts the list.
  for (size_t i = 0; i < base_.size(); ++i) EXPECT_EQ(base_[i].index, int(i));
  for (size_t i = 0; i < second_.size(); ++i) {
    EXPECT_EQ(second_[i].index, int(i));
    // The second set is searched whatever the text direction.
    EXPECT_EQ(second_[i].direction, "both") << "second " << i;
  }
}

TEST_F(ClassTable, NoCodeTwiceInOneDirectionNorInBothSets) {
  std::set<uint16_t> seen[2][2];  // [second set][text]
  for (const std::vector<ClassRow>* rows : {&base_, &second_}) {
    for (const ClassRow& row : *rows) {
      for (Text text : {kHorizontalText, kVerticalText}) {
        if (!Serves(row, text)) continue;
        // A row for both directions enters both sets. A code may therefore have two base rows only
        // if one is horizontal and the other vertical.
        EXPECT_TRUE(seen[rows == &second_][text].insert(row.code).second)
            << row.set << " " << row.index << " repeats U+" << std::hex << row.code;
      }
    }
  }
  // One direction suffices: second-set rows serve both texts, and the direction test demands that
  // the vertical-only codes equal the horizontal-only ones, so both directions of the base set
  // cover the same codes.
  for (uint16_t code : seen[1][kHorizontalText])
    EXPECT_EQ(seen[0][kHorizontalText].count(code), 0u) << "in both sets: U+" << std::hex << code;
}

// A class that one direction never searches is trained for the other only, and
// each vertical form stands beside the horizontal-only class of the same code.
TEST_F(ClassTable, DirectionsFollowTheClassRangeFilter) {
  ASSERT_EQ(base_.size(), size_t(kClassCount));
  // Multisets, so that the count below is a count of classes and a repeated code cannot hide
  // behind its twin.
  std::multiset<uint16_t> horizontalOnly, vertical;
  for (const ClassRow& row : base_) {
    const bool inHorizontal = ClassAdmitted(row.index, false);
    const bool inVertical = ClassAdmitted(row.index, true);
    EXPECT_TRUE(inHorizontal || inVertical) << "class " << row.index << " is never searched";
    // Checked both ways: a vertical row must be shut out of the horizontal search, and a class
    // shut out there must be marked vertical.
    EXPECT_EQ(row.direction == "vertical", !inHorizontal) << "class " << row.index;
    if (!inVertical) {
      EXPECT_EQ(row.direction, "horizontal") << "class " << row.index;
      horizontalOnly.insert(row.code);
    }
    if (row.direction == "vertical") vertical.insert(row.code);
  }
  // The filter shuts classes 694-695, 3205-3221 and 3227-3228 out of vertical text: 2 + 17 + 2 =
  // 21. On the other side 697-699 and 3241-3258 give 3 + 18 = 21.
  EXPECT_EQ(horizontalOnly.size(), 21u);
  EXPECT_EQ(horizontalOnly, vertical);
}

TEST_F(ClassTable, FixedSetsHoldClassesOfTheirDirection) {
  // With the size settled here and the index bound asserted in the loop, the subscripts below stay
  // inside the list.
  ASSERT_EQ(base_.size(), size_t(kClassCount));
  for (Text text : {kHorizontalText, kVerticalText}) {
    // Declared outside the shape loop, so a code shared by the wide and the tall set of one text
    // is caught too.
    std::set<uint16_t> codes;  // one code in two slots would split its votes
    for (Shape shape : {kWide, kTall}) {
      const FixedSet set = SetOf(shape, text);
      for (int k = 0; k < set.size; ++k) {
        const int index = set.indices[k];
        ASSERT_LT(index, kClassCount);
        EXPECT_TRUE(Serves(base_[index], text)) << set.name << " class " << index;
        EXPECT_TRUE(codes.insert(base_[index].code).second) << set.name << " class " << index;
      }
    }
  }
}

// Glyphs measured wide or tall in (nearly) every training face: a trimmed box
// of that shape is compared only with the fixed set, so the class must be in it.
TEST_F(ClassTable, GlyphsThatRenderWideOrTallSitInTheirFixedSet) {
  struct Case {
    uint16_t code;
    Text text;
    Shape shape;
  };
  // A sample, not the full sets: members of a fixed set that are not listed here are not objected
  // to.
  const Case cases[] = {
      {0x30FC, kHorizontalText, kWide},  // ー
      {0x30FC, kVerticalText, kTall},    // ー turned upright
      {0x4E00, kHorizontalText, kWide},  // 一
      {0x4E00, kVerticalText, kWide},    // 一 stays upright
      {0xFF0D, kVerticalText, kWide},    // －
      {0x2026, kHorizontalText, kWide},  // …
      {0x2026, kVerticalText, kTall},    // … as a column of dots
      {0x2015, kHorizontalText, kWide},  // ―
      {0xFF5E, kHorizontalText, kWide},  // ～
      {0xFF08, kHorizontalText, kTall},  // （
      {0xFF08, kVerticalText, kWide},    // （ turned
      {0x3011, kVerticalText, kWide},    // 】 turned
      {0x300C, kVerticalText, kWide},    // 「 turned
      {0xFF1A, kHorizontalText, kTall},  // ：
      {0xFF1A, kVerticalText, kWide},    // ： turned
      {0xFF5C, kHorizontalText, kTall},  // ｜
      {0xFF01, kHorizontalText, kTall},  // ！
      {0xFF01, kVerticalText, kTall},    // ！ stays upright
      {0xFF1B, kVerticalText, kTall},    // ；
      {0xFF4C, kHorizontalText, kTall},  // ｌ
      {0xFF49, kVerticalText, kTall},    // ｉ
  };
  for (const Case& c : cases) {
    const ClassRow* row = BaseRow(c.code, c.text);
    ASSERT_NE(row, nullptr) << "no class for U+" << std::hex << c.code << " in text " << c.text;
    const FixedSet set = SetOf(c.shape, c.text);
    // The search is by class index, not by code, so the form belonging to the other text direction
    // does not satisfy it.
    EXPECT_NE(std::find(set.indices, set.indices + set.size, row->index), set.indices + set.size)
        << "class " << row->index << " (U+" << std::hex << c.code << ") missing from the "
        << set.name;
  }
}

TEST_F(ClassTable, TwinFormsAreNoClassesAndTheirSourcesAre) {
  // Source t and target t belong together. The source must be found in either direction, while the
  // target may not be a class in either set, whatever its direction.
  for (int t = 0; t < kTwinCount; ++t) {
    EXPECT_NE(BaseRow(TwinSourceCodes[t], kHorizontalText), nullptr) << "twin source " << t;
    EXPECT_NE(BaseRow(TwinSourceCodes[t], kVerticalText), nullptr) << "twin source " << t;
    for (const std::vector<ClassRow>* rows : {&base_, &second_}) {
      for (const ClassRow& row : *rows)
        EXPECT_NE(row.code, TwinTargetCodes[t])
            << "twin target " << t << " is " << row.set << " class " << row.index;
    }
  }
}

// Both JIS X 0208 kanji levels, kana without their twin forms, full-width
// digits and letters: counted by Unicode block, each code once.
TEST_F(ClassTable, RepertoireByBlock) {
  // Both ends of the range are included, and the two counts are of distinct codes.
  struct Block {
    const char* name;
    uint16_t first, last;
    size_t base, second;
  };
  const Block blocks[] = {
      {"CJK ideographs", 0x4E00, 0x9FFF, 2965, 3391},  // level 2 and the mark 仝
      {"hiragana", 0x3041, 0x3096, 72, 0},
      {"katakana", 0x30A1, 0x30FA, 72, 0},
      {"full-width digits", 0xFF10, 0xFF19, 10, 0},
      {"full-width capitals", 0xFF21, 0xFF3A, 26, 0},
      {"full-width small letters", 0xFF41, 0xFF5A, 26, 0},
  };
  for (const Block& b : blocks) {
    // Sets, because a horizontal form and its vertical counterpart are two rows with one code and
    // must count once.
    std::set<uint16_t> inBase, inSecond;
    for (const ClassRow& row : base_)
      if (row.code >= b.first && row.code <= b.last) inBase.insert(row.code);
    for (const ClassRow& row : second_)
      if (row.code >= b.first && row.code <= b.last) inSecond.insert(row.code);
    EXPECT_EQ(inBase.size(), b.base) << b.name;
    EXPECT_EQ(inSecond.size(), b.second) << b.name;
  }
  // 々, 〆 and 〇 lie below the ideograph block, so the counts above do not cover them. 仝 is inside
  // it, and is the one that takes the second set from 3390 to 3391.
  EXPECT_NE(BaseRow(0x3005, kHorizontalText), nullptr);  // 々
  for (uint16_t mark : {0x4EDD, 0x3006, 0x3007}) {       // 仝 〆 〇
    EXPECT_TRUE(std::any_of(second_.begin(), second_.end(),
                            [mark](const ClassRow& r) { return r.code == mark; }))
        << std::hex << mark;
  }
}

// Each look-alike pair names two characters the recogniser can report.
TEST_F(ClassTable, LookalikePairsNameReportableCharacters) {
  std::set<uint16_t> reportable;
  for (const std::vector<ClassRow>* rows : {&base_, &second_})
    for (const ClassRow& row : *rows) reportable.insert(row.code);
  // Twin targets have no row in the table, yet a pair may name them, so they are added by hand.
  for (int t = 0; t < kTwinCount; ++t) reportable.insert(TwinTargetCodes[t]);

  std::string header;
  const auto lines = ReadTsv("lookalikes.tsv", &header);
  EXPECT_EQ(header, "a\tb\tnote");
  EXPECT_FALSE(lines.empty());
  std::set<std::pair<long, long>> pairs;
  for (const auto& fields : lines) {
    ASSERT_EQ(fields.size(), 3u);
    const long a = SingleCodePoint(fields[0]), b = SingleCodePoint(fields[1]);
    EXPECT_NE(a, b) << fields[0] << " " << fields[1];
    // A field that is not a single character gives -1, which becomes 0xFFFF here and is not found
    // among the reportable codes.
    EXPECT_EQ(reportable.count(uint16_t(a)), 1u) << fields[0];
    EXPECT_EQ(reportable.count(uint16_t(b)), 1u) << fields[1];
    // Storing the smaller code first makes "a b" and "b a" the same pair.
    EXPECT_TRUE(pairs.insert({std::min(a, b), std::max(a, b)}).second)
        << "listed twice: " << fields[0] << " " << fields[1];
  }
}

}  // namespace
}  // namespace mojird
