// The dictionary writer and the coarse clusters.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "clusters.h"
#include "dict/format.h"
#include "dictionary.h"
#include "support/train_fixture.h"

namespace mojird::train {
namespace {

using mojird::testing::ReadBytes;
using mojird::testing::ScratchDir;

// Joins the bytes low one first, whatever the host's own order. There is no bounds check, so both
// bytes must exist.
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return uint16_t(b[at] | (b[at + 1] << 8));
}
// Each byte is widened before its shift: left as an int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Every class alone in its list, one list per cluster as far as they go.
void FillTrivialClusters(Dictionary* d) {
  // All lists lie end to end in one array, and at runs on from list to list. Class c lands in list
  // c % kClusterCount in ascending order, and the entries used come to one per class plus one end
  // mark per list.
  size_t at = 0;
  for (int c = 0; c < kClusterCount; ++c) {
    d->clusterStarts[c] = int16_t(at);
    for (int member = c; member < kClassCount; member += kClusterCount)
      d->clusterMembers[at++] = uint16_t(member);
    d->clusterMembers[at++] = kListEnd;
  }
}

TEST(TrainDictionaryFiles, EveryFileHasItsLayoutLittleEndian) {
  Dictionary d = EmptyDictionary();
  FillTrivialClusters(&d);
  d.classCodes[1] = 0x3042;
  d.secondCodes[0] = 0x4E10;
  d.clusterCentres[kClusterDims + 3] = -2;          // cluster 1, dimension 3
  d.projection[kFeatureCount + 5] = 1.5f;           // row 1, feature 5
  d.classMeans[2 * kProjectedDimCount + 1] = -300;  // class 2, dimension 1
  d.eigenvectors[(3 * kEigenvectorCount + 1) * kProjectedDimCount + 2] =
      -7;                                                             // class 3, vector 1, dim 2
  d.weights[4 * (kEigenvectorCount + 1) + kEigenvectorCount] = 2.0f;  // w_20 of class 4
  d.discriminantScale = 0.25f;
  d.secondMeans[kProjectedDimCount * 5] = 1234;
  d.userCodes = {0x3400, 0x3401};
  d.userMeans.assign(2 * kProjectedDimCount, 0);
  d.userMeans[kProjectedDimCount + 95] = 77;

  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(WriteDictionary(d, dir.File("dict"), &error)) << error;
  const auto code = ReadBytes(dir.File("dict/jpcode.uni"));
  const auto tree = ReadBytes(dir.File("dict/jptree.dat"));
  const auto print = ReadBytes(dir.File("dict/jpprint.dat"));
  const auto aux = ReadBytes(dir.File("dict/jpserht.dat"));
  const auto second = ReadBytes(dir.File("dict/jpprint2.dat"));
  const auto user = ReadBytes(dir.File("dict/jpuser.dat"));
  // The sizes are asserted before any content because the reads below use fixed offsets without a
  // bounds check. A wrong size ends the test here instead of reading past a buffer.
  ASSERT_EQ(code.size(), 13324u);
  ASSERT_EQ(tree.size(), 15336u);
  ASSERT_EQ(print.size(), 7327060u);
  ASSERT_EQ(aux.size(), 39216u);
  ASSERT_EQ(second.size(), 651648u);
  ASSERT_EQ(user.size(), 2048u + 2 * 192u);

  EXPECT_EQ(U16At(code, 2), 0x3042);
  EXPECT_EQ(U16At(code, 6536), 0x4E10);
  // A centre has 20 two-byte values, so cluster 1 begins at byte 40 and dimension 3 lies 6 bytes
  // further.
  EXPECT_EQ(int16_t(U16At(tree, 40 + 6)), -2);
  EXPECT_EQ(U16At(tree, 8000), 0);  // cluster 0 begins with class 0
  EXPECT_EQ(U16At(tree, 14936 + 2), d.clusterStarts[1]);
  float f;
  // The float is checked by its bits: they are put together low byte first, then copied with
  // memcpy, which avoids reading an integer through a float pointer.
  const uint32_t bits = U32At(print, (392 + 5) * 4);
  std::memcpy(&f, &bits, 4);
  EXPECT_EQ(f, 1.5f);
  // Each block starts where the one before it ends: the projection takes 96 x 392 x 4 = 150528
  // bytes, and the means, 3268 x 96 x 2 bytes, bring the eigenvectors to 777984. A change to one
  // block's size moves all offsets after it.
  EXPECT_EQ(int16_t(U16At(print, 150528 + (2 * 96 + 1) * 2)), -300);
  // Eigenvector entries take one byte each, so the index is not scaled as it is for the means.
  EXPECT_EQ(int8_t(print[777984 + (3 * 20 + 1) * 96 + 2]), -7);
  EXPECT_EQ(U32At(print, 7052544 + (4 * 21 + 20) * 4), 0x40000000u);  // 2.0f
  EXPECT_EQ(U32At(print, 7327056), 0x3E800000u);                      // 0.25f
  for (uint8_t b : aux) ASSERT_EQ(b, 0);
  EXPECT_EQ(U16At(second, 5 * 192), 1234);
  EXPECT_EQ(U16At(user, 0), 0x3400);
  EXPECT_EQ(U16At(user, 2), 0x3401);
  EXPECT_EQ(U16At(user, 4), 0xFFFF);  // ends the list of user classes
  // The code table keeps its 2048 bytes however few classes there are. The checks cover the first
  // unused slot and the very last.
  EXPECT_EQ(U16At(user, 2046), 0xFFFF);
  EXPECT_EQ(U16At(user, 2048 + 192 + 95 * 2), 77);

  // Written again without user classes, the old user means are put aside.
  d.userCodes.clear();
  // Codes and means are cleared together because their sizes must agree: codes without means are
  // refused, as the next test shows.
  d.userMeans.clear();
  ASSERT_TRUE(WriteDictionary(d, dir.File("dict"), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.File("dict/jpuser.dat")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("dict/jpuser.dat.stale")));
}

TEST(TrainDictionaryFiles, UnsoundContentsAreNotWritten) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*spoil)(Dictionary*);
  } cases[] = {
      {"member beyond the classes", [](Dictionary* d) { d->clusterMembers[0] = kClassCount; }},
      {"list start outside", [](Dictionary* d) { d->clusterStarts[7] = kClusterMemberEntries; }},
      {"zero scale", [](Dictionary* d) { d->discriminantScale = 0.0f; }},
      {"short projection", [](Dictionary* d) { d->projection.pop_back(); }},
      {"user means missing", [](Dictionary* d) { d->userCodes = {0x3400}; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a sound dictionary and spoils one thing, so a refusal can be put down
    // to that change.
    Dictionary d = EmptyDictionary();
    FillTrivialClusters(&d);
    c.spoil(&d);
    ScratchDir dir;
    std::string error;
    EXPECT_FALSE(WriteDictionary(d, dir.File("dict"), &error)) << c.what;
    // The refusal must come before this file is written, so a failed call doesn't leave it behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("dict/jpprint.dat"))) << c.what;
  }
}

// Means of trained classes in tight groups (spread apart by jitter within a
// group), far apart from each other; the rest untrained.
Dictionary GroupedMeans(int groups, int trainedCount, int jitter, std::vector<bool>* trained) {
  Dictionary d = EmptyDictionary();
  trained->assign(kClassCount, false);
  for (int c = 0; c < trainedCount; ++c) {
    (*trained)[c] = true;
    // A group is marked by 8000 in one of the first 20 dimensions, and groups that share that
    // dimension differ by steps of 400 in dimension 19. Group 45 has 8000 in dimension 5 and 400 x
    // 2 = 800 in dimension 19. Jitter adds at most 6 times its value.
    const int g = c % groups;
    for (int j = 0; j < kProjectedDimCount; ++j)
      d.classMeans[size_t(c) * kProjectedDimCount + j] =
          int16_t((j == g % kClusterDims ? 8000 : 0) + (j == 19 ? 400 * (g / kClusterDims) : 0) +
                  jitter * (c % 7));
  }
  for (int c = trainedCount; c < kClassCount; ++c)
    for (int j = 0; j < kProjectedDimCount; ++j)
      d.classMeans[size_t(c) * kProjectedDimCount + j] = 32000;
  return d;
}

void ExpectEveryClassOnce(const Dictionary& d) {
  std::vector<int> seen(kClassCount, 0);
  for (int c = 0; c < kClusterCount; ++c) {
    // Starting at -1 lets class 0 pass as the first member.
    int previous = -1;
    for (int at = d.clusterStarts[c]; d.clusterMembers[at] != kListEnd; ++at) {
      const int member = d.clusterMembers[at];
      // The check guards the index into seen. A failed ASSERT leaves only this helper, so the
      // calling test goes on.
      ASSERT_LT(member, kClassCount);
      EXPECT_GT(member, previous) << "lists hold ascending classes";
      previous = member;
      ++seen[member];
    }
  }
  for (int c = 0; c < kClassCount; ++c) ASSERT_EQ(seen[c], 1) << "class " << c;
}

TEST(TrainClusters, EveryClassInExactlyOneListAndGroupsStayTogether) {
  std::vector<bool> trained;
  // With as many groups as clusters and every class trained, each group can have a cluster to
  // itself. Members differ by at most 6 in a dimension, while two groups are hundreds apart in at
  // least one.
  Dictionary d = GroupedMeans(kClusterCount, kClassCount, 1, &trained);
  ClusterReport report;
  std::string error;
  ASSERT_TRUE(BuildClusters(trained, 5, 60, &d, &report, &error)) << error;
  ExpectEveryClassOnce(d);
  EXPECT_EQ(report.placeholderClusters, 0);
  EXPECT_LE(report.largest, 2268);
  // The members of a group share a cluster.
  std::vector<int> clusterOf(kClassCount, -1);
  for (int c = 0; c < kClusterCount; ++c)
    for (int at = d.clusterStarts[c]; d.clusterMembers[at] != kListEnd; ++at)
      clusterOf[d.clusterMembers[at]] = c;
  // Class c % kClusterCount is the first member of c's group, so comparing with it ties the whole
  // group together.
  for (int c = kClusterCount; c < kClassCount; ++c)
    EXPECT_EQ(clusterOf[c], clusterOf[c % kClusterCount]) << "class " << c;

  // The same seed gives the same arrays.
  Dictionary again = GroupedMeans(kClusterCount, kClassCount, 1, &trained);
  // BuildClusters writes its result into the dictionary it is given, so the repeat needs freshly
  // made means.
  ASSERT_TRUE(BuildClusters(trained, 5, 60, &again, &report, &error)) << error;
  EXPECT_EQ(again.clusterMembers, d.clusterMembers);
  EXPECT_EQ(again.clusterCentres, d.clusterCentres);
  EXPECT_EQ(again.clusterStarts, d.clusterStarts);
}

TEST(TrainClusters, PlaceholdersFillListsOfTheirOwnWithinTheLimit) {
  std::vector<bool> trained;
  // Without jitter the members of a group coincide: classes 0, 4 and 8 share one point, and so on.
  // That leaves four points for twelve trained classes, far fewer than there are clusters.
  Dictionary d = GroupedMeans(4, 12, 0, &trained);
  ClusterReport report;
  std::string error;
  ASSERT_TRUE(BuildClusters(trained, 1, 20, &d, &report, &error)) << error;
  ExpectEveryClassOnce(d);
  EXPECT_EQ(report.realClusters, 4);         // twelve classes in four distinct places
  EXPECT_EQ(report.placeholderClusters, 2);  // 3256 placeholders, at most 2268 per list
  EXPECT_LE(report.largest, 2268);
  for (int c = 0; c < kClusterCount; ++c) {
    bool real = false, placeholder = false;
    // An empty list never enters this loop and leaves both flags false, so unused clusters pass.
    // The conditional picks which flag a member sets.
    for (int at = d.clusterStarts[c]; d.clusterMembers[at] != kListEnd; ++at)
      (trained[d.clusterMembers[at]] ? real : placeholder) = true;
    EXPECT_FALSE(real && placeholder) << "cluster " << c;
  }
}

}  // namespace
}  // namespace mojird::train
