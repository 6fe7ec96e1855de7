// The library frame: mode checks, the allocation variants and what each
// allocates, release in every state, the operation table and the bit masks.
#include "api/lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/state.h"
#include "classify/classify.h"
#include "classify/coarse.h"
#include "classify/fine.h"
#include "dict/loader.h"
#include "mojird.h"
#include "support/dict_files.h"
#include "support/glyphs.h"
#include "support/result_difference.h"

namespace {

using namespace mojird;
using mojird_test::DictionaryDir;
using mojird_test::LiveBuffers;
using mojird_test::SyntheticDictionary;

using Names = std::vector<std::string>;

// Sends the mode word with the other field 0 and hands back the status, so that a test can assert
// a refusal as well as a success. The tests drive the one global Library through this and Free,
// then inspect its pointers, counts and LiveBuffers.
int Load(int32_t mode) {
  const JapaneseLibraryParams params = {0, mode};
  return LoadJapaneseLibrary(&params);
}

void Free(int32_t mode) {
  const JapaneseLibraryParams params = {0, mode};
  FreeJapaneseLibrary(&params);
}

// Order matters here, because the tests compare this vector element by element with what
// LiveBuffers returns. UserMeans is left out since it depends on the dictionary having user
// classes.
const Names kBaseBuffers = {"ClassCodes",      "ProjectedVector", "EigenProjections",
                            "ClassMeans",      "ClassWeights",    "ClassEigenvectors",
                            "CandidateBuffer", "ProjectionMatrix"};

// Takes the first list by value, so kBaseBuffers stays unchanged, and appends the extra names in
// the order given.
Names With(Names names, const Names& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// Built once, on first use, and shared by the tests; one that needs a variation copies it and
// rewrites its directory. The three user classes are what makes a load allocate UserMeans.
const SyntheticDictionary& TestDictionary() {
  static const SyntheticDictionary dict = [] {
    SyntheticDictionary d;
    d.FillPseudoRandom(5);
    d.discriminantScale = 800.0f;
    d.SetUserClasses(3);
    return d;
  }();
  return dict;
}

class LifecycleTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so a test may rewrite its dictionary files
  // without affecting the next. The result is checked in SetUp because a fatal assertion cannot be
  // used in a constructor.
  LifecycleTest() : dir_(TestDictionary()) {}
  void SetUp() override { ASSERT_TRUE(dir_.ok); }
  void TearDown() override {
    // The base word also releases a second-set load, so a test that stops halfway leaves no
    // buffers to the next one. Resetting the override to -1 matters too: a forced variant would
    // otherwise carry over.
    Free(MOJIRD_MODE_BASE);
    ForcedSseForTesting = -1;
  }
  DictionaryDir dir_;
};

// Index 0 is the highest bit, and each clear mask is the complement of its bit: 0x80 pairs with
// 0x7F. The test makes no load of its own before looking.
TEST_F(LifecycleTest, BitMaskTableBuiltAtAttach) {
  const uint8_t bits[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
  const uint8_t clears[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};
  EXPECT_EQ(0, std::memcmp(Library.BitMask, bits, 8));
  EXPECT_EQ(0, std::memcmp(Library.ClearMask, clears, 8));
}

// The casts give the addresses of the base parts inside Library. A stage record that was a
// separate copy would have another address, and writes through it would not reach the shared
// state.
TEST(LibraryState, StageRecordsAreItsOwn) {
  // The stages below the driver reach the one state through these.
  EXPECT_EQ(&Dict, static_cast<DictionaryArrays*>(&Library));
  EXPECT_EQ(&Work, static_cast<ClassifyWork*>(&Library));
  EXPECT_EQ(&Planes, static_cast<FeaturePlanes*>(&Library));
  EXPECT_EQ(&CharBitmap, static_cast<CharBitmapState*>(&Library));
  EXPECT_EQ(&Ops, &Library.Ops);
}

TEST_F(LifecycleTest, BadModeWordChangesOnlyTheCounts) {
  // The accepted words are 3 and 9. Parts of them (1, 2, 8), other mixtures such as 10, and 0x109,
  // whose low byte is 9, must all be refused, so the whole word has to be compared.
  for (int32_t mode : {0, 1, 2, 4, 8, 10, -3, 0x109}) {
    SCOPED_TRACE(mode);
    // Zeroed first, so that the values found below must have been written by the refused call
    // itself. The flag is set to 1 for the opposite reason: a call that cleared it would show.
    Library.ClassCount = Library.SecondClassCount = 0;
    Library.ProjectedDimCount = Library.EigenvectorCount = 0;
    Library.SecondSetEnabled = 1;
    const OperationTable ops = Library.Ops;
    EXPECT_EQ(Load(mode), MOJIRD_STATUS_INVALID);
    EXPECT_EQ(Library.ClassCount, 3268);
    EXPECT_EQ(Library.ProjectedDimCount, 96);
    EXPECT_EQ(Library.EigenvectorCount, 20);
    EXPECT_EQ(Library.SecondClassCount, 3394);
    EXPECT_EQ(Library.SecondSetEnabled, 1);
    EXPECT_EQ(0, std::memcmp(&ops, &Library.Ops, sizeof ops));
    EXPECT_EQ(LiveBuffers(), Names{});
  }
  // The loop set this flag by hand with no load behind it, so it is put back by hand before the
  // null calls.
  Library.SecondSetEnabled = 0;
  EXPECT_EQ(LoadJapaneseLibrary(nullptr), MOJIRD_STATUS_INVALID);
  EXPECT_EQ(LiveBuffers(), Names{});
  FreeJapaneseLibrary(nullptr);
}

TEST_F(LifecycleTest, BadModeWordWhileLoadedKeepsTheLoad) {
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  // Copies the pointer values, not the buffers behind them. Equal pointers afterwards show that
  // the refused call neither released nor replaced the load.
  const LibraryState before = Library;
  EXPECT_EQ(Load(4), MOJIRD_STATUS_INVALID);
  EXPECT_EQ(Library.CandidateBuffer, before.CandidateBuffer);
  EXPECT_EQ(Library.SecondSetMeans, before.SecondSetMeans);
  EXPECT_EQ(Library.SecondSetEnabled, 1);
}

TEST_F(LifecycleTest, ModeDecidesTheSecondSetBuffers) {
  const struct {
    int32_t mode;
    uint8_t enabled;
    Names buffers;
  } cases[] = {
      {3, 0, With(kBaseBuffers, {"UserMeans"})},
      {9, 1, With(kBaseBuffers, {"SecondSetCodes", "SecondSetMeans", "UserMeans"})},
  };
  // The second set's two buffers come before UserMeans in the expected list because the comparison
  // is ordered. Freeing at the end of each round lets the next one start from nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(Load(c.mode), MOJIRD_STATUS_OK);
    EXPECT_EQ(Library.SecondSetEnabled, c.enabled);
    EXPECT_EQ(LiveBuffers(), c.buffers);
    Free(c.mode);
    EXPECT_EQ(LiveBuffers(), Names{});
  }
}

TEST_F(LifecycleTest, CandidateBufferStartsZeroed) {
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  // Dirties the block before it is released, since the allocator may hand the same memory out
  // again. Without this, fresh memory that happens to be zero could hide a load that does not
  // clear it.
  std::memset(Library.CandidateBuffer, 0xAB, sizeof(Candidate) * kClassCount);
  Free(MOJIRD_MODE_BASE);
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(Library.CandidateBuffer);
  const std::vector<uint8_t> zeros(sizeof(Candidate) * kClassCount, 0);
  EXPECT_EQ(0, std::memcmp(bytes, zeros.data(), zeros.size()));
}

TEST_F(LifecycleTest, FailedLoadIsUnloadedAndRecovers) {
  SyntheticDictionary dict = TestDictionary();
  dict.knobs[mojird_test::kTreeFile].omit = true;
  ASSERT_TRUE(dir_.Rewrite(dict));
  EXPECT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_CANNOT_OPEN);
  // Whatever was allocated before the missing file was noticed must be gone already, before any
  // call to Free. The Free that follows must then cope with having nothing to release.
  EXPECT_EQ(LiveBuffers(), Names{});
  Free(MOJIRD_MODE_SECOND_SET);
  EXPECT_EQ(LiveBuffers(), Names{});

  ASSERT_TRUE(dir_.Rewrite(TestDictionary()));
  EXPECT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  // Eight base buffers, two for the second set and UserMeans make 11.
  EXPECT_EQ(LiveBuffers().size(), 11u);
}

TEST_F(LifecycleTest, FreeTwiceFindsNothingTheSecondTime) {
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  Free(MOJIRD_MODE_SECOND_SET);
  EXPECT_EQ(LiveBuffers(), Names{});
  // Works only if the first release also cleared the pointers; stale ones would be freed twice.
  Free(MOJIRD_MODE_SECOND_SET);
  EXPECT_EQ(LiveBuffers(), Names{});
  EXPECT_FALSE(IsLibraryLoaded());
}

TEST_F(LifecycleTest, FreeWithAnotherModeWordKeepsTheLoad) {
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  const LibraryState before = Library;
  // None of these is an accepted mode word, so Free must ignore them, even 8, which is a part of
  // 9.
  for (int32_t mode : {5, 0, 4, 8}) Free(mode);
  EXPECT_EQ(Library.ClassCodes, before.ClassCodes);
  EXPECT_EQ(Library.CandidateBuffer, before.CandidateBuffer);
  EXPECT_EQ(Library.ClassWeights, before.ClassWeights);
  // Reads through the pointer, as an unchanged address alone would not show that the contents are
  // still there.
  EXPECT_EQ(Library.ClassCodes[7], TestDictionary().classCodes[7]);
  // Still usable: the classification runs over the loaded arrays.
  std::vector<float> features(kFeatureCount, 40.0f);
  // ClassifyFeatures takes the shape class and flags from Library, not as arguments, so both are
  // set before the call. An end marker in slot 0 afterwards would mean an empty candidate list.
  Library.RequestShapeClass = 0;
  Library.RequestFlags = 0;
  ClassifyFeatures(features.data());
  EXPECT_NE(Library.CandidateBuffer[0].id, kListEnd);
}

// An accepted word releases whatever is loaded, in either mode, in contrast to the refused words
// above. Were the word trusted instead, the base one would leave the second set's buffers behind.
TEST_F(LifecycleTest, ReleaseFollowsTheLoadNotTheModeWord) {
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  Free(MOJIRD_MODE_BASE);
  EXPECT_EQ(LiveBuffers(), Names{});
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  Free(MOJIRD_MODE_SECOND_SET);
  EXPECT_EQ(LiveBuffers(), Names{});
  EXPECT_EQ(Library.SecondSetEnabled, 0);
}

TEST_F(LifecycleTest, LoadWhileLoadedReleasesFirst) {
  // Mode 3 neither allocates nor touches the second-set buffers, and without a
  // jpuser.dat the loader leaves UserMeans alone: only a release clears them.
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  // Guards the test itself: if UserMeans were not live before the reload, its absence afterwards
  // would prove nothing.
  ASSERT_NE(Library.UserMeans, nullptr);
  SyntheticDictionary dict = TestDictionary();
  dict.userCodes.clear();
  ASSERT_TRUE(dir_.Rewrite(dict));
  ASSERT_EQ(Load(MOJIRD_MODE_BASE), MOJIRD_STATUS_OK);
  EXPECT_EQ(LiveBuffers(), kBaseBuffers);
  EXPECT_EQ(Library.UserClassCount, 0);
}

// Both processor variants (plain, and aligned for SSE) load in either mode,
// recognise alike and release every buffer they allocated.
TEST_F(LifecycleTest, EachProcessorVariantLoadsRecognisesAndReleases) {
  const glyphs::BitImage box = glyphs::Box();
  const struct {
    int32_t mode;
    Names buffers;
  } cases[] = {
      {MOJIRD_MODE_BASE, With(kBaseBuffers, {"UserMeans"})},
      {MOJIRD_MODE_SECOND_SET,
       With(kBaseBuffers, {"SecondSetCodes", "SecondSetMeans", "UserMeans"})},
  };
  for (const auto& c : cases) {
    JapaneseCharResult results[2] = {};
    for (int forced : {0, 1}) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + ", SSE " + std::to_string(forced));
      // Must be set before Load, which picks the allocation variant. The same number indexes the
      // results: 0 is plain, 1 is aligned.
      ForcedSseForTesting = forced;
      ASSERT_EQ(Load(c.mode), MOJIRD_STATUS_OK);
      EXPECT_EQ(LiveBuffers(), c.buffers);
      const JapaneseCharImage request = box.Request(c.mode);
      EXPECT_EQ(RecogJapaneseChar(&request, &results[forced]), MOJIRD_STATUS_OK);
      Free(c.mode);
      EXPECT_EQ(LiveBuffers(), Names{});
    }
    EXPECT_EQ(mojird_test::ResultDifference(results[1], results[0]), "") << c.mode;
  }
}

// The buffers that the SSE paths read with aligned loads.
std::vector<const void*> ArithmeticBuffers() {
  return {Library.ProjectedVector, Library.EigenProjections, Library.ClassMeans,
          Library.CandidateBuffer, Library.ProjectionMatrix};
}

TEST_F(LifecycleTest, AlignedVariantAlignsTheArithmeticBuffers) {
  ForcedSseForTesting = 1;
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  // Aligned SSE loads need an address that is a multiple of 16 and fault otherwise. The plain
  // variant gets no opposite check, because malloc may return such addresses anyway.
  for (const void* p : ArithmeticBuffers()) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
}

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
// Every processor of the family that runs this has SSE: detection takes the
// aligned variant (the 32-bit DLL's malloc alone gives 8 bytes).
TEST_F(LifecycleTest, DetectedSseAlignsTheArithmeticBuffers) {
  ASSERT_TRUE(DetectSse());
  // No variant is forced here, so the load has to choose the aligned one through detection.
  ASSERT_EQ(Load(MOJIRD_MODE_SECOND_SET), MOJIRD_STATUS_OK);
  for (const void* p : ArithmeticBuffers()) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
}
#endif

// What one variant loaded and what the classification made of it.
struct Outcome {
  std::vector<uint8_t> loaded;  // the dictionary buffers, byte for byte
  std::vector<uint8_t> ranked;  // id and distance of every candidate kept
  int candidates = 0;
};

// Appends raw bytes, so that later comparisons are exact to the bit and allow no rounding
// difference.
void Keep(std::vector<uint8_t>* to, const void* p, size_t bytes) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  to->insert(to->end(), b, b + bytes);
}

// Copies everything out before Free, so two variants can be loaded one after the other and
// compared later. A failed load returns an empty outcome, which the caller detects through the
// empty loaded bytes.
Outcome LoadAndClassify(int forced) {
  ForcedSseForTesting = forced;
  Outcome out;
  if (Load(MOJIRD_MODE_SECOND_SET) != MOJIRD_STATUS_OK) return out;
  Keep(&out.loaded, Library.ClassCodes, kClassCodesBytes);
  Keep(&out.loaded, Library.SecondSetCodes, kSecondSetCodesBytes);
  Keep(&out.loaded, Library.ProjectionMatrix, kProjectionMatrixBytes);
  Keep(&out.loaded, Library.ClassMeans, kClassMeansBytes);
  Keep(&out.loaded, Library.ClassEigenvectors, kClassEigenvectorsBytes);
  Keep(&out.loaded, Library.ClassWeights, kClassWeightsBytes);
  Keep(&out.loaded, Library.SecondSetMeans, kSecondFileBytes);
  Keep(&out.loaded, Library.UserMeans, size_t(Library.UserClassCount) * kUserMeanBytes);
  for (int shape = 0; shape < 3; ++shape) {
    std::vector<float> features(kFeatureCount);
    // A fixed pattern, the same for both variants: with shape 0 it runs 0, 37, 74 and wraps at
    // 256, so j = 7 gives 259 - 256 = 3. Each further shape shifts it by 11.
    for (int j = 0; j < kFeatureCount; ++j) features[j] = float((j * 37 + shape * 11) % 256);
    Library.RequestShapeClass = shape;
    // The three runs are shape 0 and 1 with flags 0, and shape 2 with flags 1.
    Library.RequestFlags = uint8_t(shape == 2);
    ClassifyFeatures(features.data());
    for (int i = 0; i < 10 && Library.CandidateBuffer[i].id != kListEnd; ++i) {
      const Candidate& c = Library.CandidateBuffer[i];
      // The fields are copied one by one, so that any padding inside Candidate stays out of the
      // comparison.
      Keep(&out.ranked, &c.id, sizeof c.id);
      Keep(&out.ranked, &c.distance, sizeof c.distance);
      ++out.candidates;
    }
  }
  Free(MOJIRD_MODE_SECOND_SET);
  return out;
}

TEST_F(LifecycleTest, PlainAndAlignedVariantsAgree) {
  const Outcome plain = LoadAndClassify(0);
  const Outcome aligned = LoadAndClassify(1);
  ASSERT_FALSE(plain.loaded.empty());
  // Ten from the clusters, then up to ten from each fixed set.
  const int expected = 10 + std::min(10, WideClassSetSize[0]) + std::min(10, TallClassSetSize[1]);
  // With at least ten classes in both fixed sets this is 30; a smaller set lowers it, since its
  // list ends early.
  EXPECT_EQ(plain.candidates, expected);
  EXPECT_TRUE(plain.loaded == aligned.loaded);
  // Equality here means the same candidates in the same order with bit-identical distances.
  EXPECT_EQ(plain.ranked, aligned.ranked);
}

}  // namespace
