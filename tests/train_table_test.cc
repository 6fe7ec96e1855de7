// The class table reader.
#include <gtest/gtest.h>

#include "api/state.h"
#include "class_table.h"
#include "support/train_fixture.h"

namespace mojird::train {
namespace {

// Feeds literal tab-separated text to ParseClassTable and checks either the filled ClassTable or
// the error string. The first test mixes row forms that must be accepted: a CRLF ending, a comment
// line, a blank line, a lowercase code and a missing note. The second gives one faulty text at a
// time and expects false plus a message naming the table and line. Rows of the two sets land in
// separate vectors sized for the full class counts, so a row's index is its position and an
// unlisted index stays not present.
TEST(TrainClassTable, ReadsRowsByIndexAndSet) {
  ClassTable table;
  std::string error;
  ASSERT_TRUE(
      ParseClassTable("index\tset\tcode\tdirection\tnote\n"
                      "0\tbase\tU+3042\tboth\thiragana a\n"
                      "3267\tbase\tU+FE35\tvertical\tparenthesis, vertical form\r\n"
                      "# comment\n"
                      "\n"
                      "3393\tsecond\tu+9ed1\thorizontal\n",
                      "t.tsv", &table, &error))
      << error;
  ASSERT_EQ(table.base.size(), size_t(kClassCount));
  ASSERT_EQ(table.second.size(), size_t(kSecondClassCount));
  EXPECT_EQ(table.presentBase, 2);
  EXPECT_EQ(table.presentSecond, 1);
  EXPECT_TRUE(table.base[0].present);
  EXPECT_EQ(table.base[0].code, 0x3042);
  EXPECT_EQ(table.base[0].note, "hiragana a");
  EXPECT_FALSE(table.base[1].present);
  EXPECT_EQ(table.base[3267].direction, Direction::kVertical);
  EXPECT_EQ(table.base[3267].note, "parenthesis, vertical form");
  EXPECT_EQ(table.second[3393].code, 0x9ED1);
  EXPECT_EQ(table.second[3393].direction, Direction::kHorizontal);

  // The table still holds the rows and counts of the first parse here, so leftovers from it could
  // show up in these totals.
  ASSERT_TRUE(ParseClassTable(mojird::testing::TinyClassTable(), "tiny", &table, &error)) << error;
  EXPECT_EQ(table.presentBase, 16);
  EXPECT_EQ(table.presentSecond, 2);
}

TEST(TrainClassTable, RejectsBadRowsWithTheirLine) {
  const std::string header = "index\tset\tcode\tdirection\tnote\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"index\tcode\n0\tbase\tU+3042\tboth\n", "t:1: expected the header"},
      {header + "0\tbase\tU+3042\tboth\n0\tbase\tU+3044\tboth\n", "t:3: index 0 appears twice"},
      {header + "3268\tbase\tU+3042\tboth\n", "t:2: index 3268 out of range"},
      {header + "3394\tsecond\tU+3042\tboth\n", "t:2: index 3394 out of range"},
      {header + "0\tthird\tU+3042\tboth\n", "t:2: unknown set"},
      {header + "0\tbase\tU+D800\tboth\n", "t:2: code 'U+D800'"},
      {header + "0\tbase\tU+20000\tboth\n", "t:2: code 'U+20000'"},
      {header + "0\tbase\tU+FFFF\tboth\n", "t:2: code 'U+FFFF'"},
      {header + "0\tbase\t3042\tboth\n", "t:2: code '3042'"},
      {header + "0\tbase\tU+3042\tsideways\n", "t:2: unknown direction"},
      {header + "-1\tbase\tU+3042\tboth\n", "t:2: bad index"},
      {header + "0\tbase\tU+3042\n", "t:2: expected at least four"},
      {"", "t:0: empty table"},
  };
  for (const Case& c : cases) {
    ClassTable table;
    std::string error;
    EXPECT_FALSE(ParseClassTable(c.text, "t", &table, &error)) << c.text;
    EXPECT_EQ(error.find(c.message), 0u) << "got: " << error;
  }
}

}  // namespace
}  // namespace mojird::train
