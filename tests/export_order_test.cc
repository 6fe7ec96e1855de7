// The three exports called in every order a host might get wrong: each call
// gives its status, nothing crashes, and a release leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mojird.h"
#include "support/dict_files.h"
#include "windows/portable_dictionary.h"

namespace {

using mojird_test::DictionaryDir;
using mojird_test::SyntheticDictionary;

// A row is a script of steps, each OP or OP=STATUS:
//   L3, L9, L4  load with that mode word      F3, F5  free with that mode word
//   R           recognise one character        X       remove jptree.dat
// After the script the library is freed and must hold no buffer.
struct OrderRow {
  const char* name;
  const char* script;
};

const OrderRow kOrders[] = {
    {"RecogniseBeforeAnyLoad", "R=2 F3 R=2"},
    {"FreeBeforeLoad", "F3 F5 L3=0 R=0"},
    {"RecogniseAfterFree", "L3=0 R=0 F3 R=2"},
    {"LoadTwice", "L3=0 L3=0 R=0"},
    {"LoadBaseThenSecondSet", "L3=0 L9=0 R=0 F3 R=2"},
    {"LoadSecondSetThenBase", "L9=0 L3=0 R=0"},
    {"FreeTwice", "L9=0 F3 F3 R=2"},
    {"FreeWithAnInvalidModeKeepsTheLoad", "L9=0 F5 R=0 F3 R=2"},
    {"InvalidModeWhileLoadedChangesNothing", "L3=0 L4=2 R=0"},
    {"FailedLoadThenRecognise", "X L3=17 R=2 F3"},
    {"FailedReloadReleasesTheFirstLoad", "L9=0 X L9=17 R=2 F3 F3"},
    {"ManyCycles", "L3=0 R=0 F3 L9=0 R=0 F3 L3=0 F3 L9=0 R=0"},
};

void PrintTo(const OrderRow& row, std::ostream* os) { *os << row.script; }

class ExportOrder : public ::testing::TestWithParam<OrderRow> {};

TEST_P(ExportOrder, EveryStepGivesItsStatus) {
  SyntheticDictionary dict;
  dict.FillPseudoRandom(21);
  dict.SetUserClasses(3, 4);
  DictionaryDir dir(dict);
  ASSERT_TRUE(dir.ok);
  const portable::Image im = portable::MakeImage(2);

  std::istringstream steps(GetParam().script);
  for (std::string step; steps >> step;) {
    SCOPED_TRACE(step);
    const std::string op = step.substr(0, step.find('='));
    const bool checked = op.size() < step.size();
    const int32_t expected = checked ? std::stoi(step.substr(op.size() + 1)) : 0;
    int32_t status = 0;
    if (op[0] == 'L' || op[0] == 'F') {
      const JapaneseLibraryParams params = {0, std::stoi(op.substr(1))};
      status = op[0] == 'L' ? LoadJapaneseLibrary(&params) : FreeJapaneseLibrary(&params);
      if (op == "F3") {
        EXPECT_EQ(mojird_test::LiveBuffers(), std::vector<std::string>{});
      }
    } else if (op == "R") {
      const JapaneseCharImage request = portable::WholeImageRequest(im, MOJIRD_MODE_BASE, 0);
      JapaneseCharResult result = {};
      status = RecogJapaneseChar(&request, &result);
    } else if (op == "X") {
      ASSERT_EQ(std::remove(dir.Path(mojird_test::kTreeFile).c_str()), 0);
    } else {
      FAIL() << "unknown step";
    }
    if (checked) {
      EXPECT_EQ(status, expected);
    }
  }
  const JapaneseLibraryParams params = {0, MOJIRD_MODE_BASE};
  FreeJapaneseLibrary(&params);
  EXPECT_EQ(mojird_test::LiveBuffers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, ExportOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
