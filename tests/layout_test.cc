// Byte layout of the records that cross the library boundary.
#include <gtest/gtest.h>

#include <cstddef>

#include "mojird.h"

// Pins the size and field offsets of the shared records, so that a reordered member or other
// packing fails here. The C function returns the size the C compiler sees, which must match the
// C++ one.
extern "C" int mojird_header_compiles_as_c(void);

TEST(Layout, ResultRecordHasTheHostLayout) {
  EXPECT_EQ(sizeof(JapaneseCharResult), 242u);
  EXPECT_EQ(offsetof(JapaneseCharResult, fourthApart), 0u);
  EXPECT_EQ(offsetof(JapaneseCharResult, secondApart), 4u);
  EXPECT_EQ(offsetof(JapaneseCharResult, features), 10u);
  EXPECT_EQ(offsetof(JapaneseCharResult, codes), 202u);
  EXPECT_EQ(offsetof(JapaneseCharResult, distances), 222u);
  EXPECT_EQ(mojird_header_compiles_as_c(), 242);
}

TEST(Layout, RequestRecordsFollowThePointerSize) {
  EXPECT_EQ(offsetof(JapaneseLibraryParams, mode), 4u);
  EXPECT_EQ(offsetof(JapaneseCharImage, mode), 0u);
  EXPECT_EQ(offsetof(JapaneseCharImage, flags), 4u);
  EXPECT_EQ(offsetof(JapaneseCharImage, rows), 8u);  // 32-bit and 64-bit alike
  // The pointer-sized gap after offset 8 moves all the later fields: top sits at 12 with 4-byte
  // pointers and at 16 with 8-byte ones, right at 24 or 28.
  const size_t p = 8 + sizeof(void*);
  EXPECT_EQ(offsetof(JapaneseCharImage, top), p);
  EXPECT_EQ(offsetof(JapaneseCharImage, bottom), p + 4);
  EXPECT_EQ(offsetof(JapaneseCharImage, left), p + 8);
  EXPECT_EQ(offsetof(JapaneseCharImage, right), p + 12);
  EXPECT_EQ(offsetof(JapaneseCharImage, extent1), p + 16);
  EXPECT_EQ(offsetof(JapaneseCharImage, extent2), p + 20);
}
