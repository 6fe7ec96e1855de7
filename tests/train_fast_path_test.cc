// Rendered characters through every instruction set: each result record, and
// each status, the same as the plain code's, byte for byte. Characters of
// several faces, sizes from small to beyond the 64 columns of the word-parallel
// normalisation, clean and varied, in both modes and both writing directions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "augment.h"
#include "base/simd.h"
#include "fonts.h"
#include "glyph.h"
#include "image.h"
#include "mojird.h"
#include "random.h"
#include "support/train_fixture.h"
#include "windows/portable_dictionary.h"

namespace mojird::tools {
namespace {

// Kana, kanji of few and many strokes, Latin, digits and marks that trimming
// classes wide or tall.
const uint32_t kCodes[] = {0x3042, 0x3063, 0x30A2, 0x30C4, 0x65E5, 0x6771, 0x9B31, 0x8B58,
                           0x4E00, 0xFF21, 0xFF10, 0x3001, 0x30FC, 0xFF08, 0xFF5C, 0x2026};
const int kSizes[] = {14, 24, 37, 48, 63, 80, 120};

TEST(FastPathsOnRenderedCharacters, ResultRecordsMatchPlain) {
  const std::vector<FontFace> faces = FindAllowedFonts();
  ASSERT_FALSE(faces.empty()) << "no allowed Japanese font installed";
  mojird::testing::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(portable::WriteDictionary(dir.path(), 77u, 12));
  setenv("MOJIRD_DATA_DIR", dir.path().c_str(), 1);

  const SimdLevel levels[] = {kSimdSse2, kSimdAvx2};
  std::mt19937 rng = SeededGenerator(5);
  int compared = 0;
  for (int32_t mode : {MOJIRD_MODE_BASE, MOJIRD_MODE_SECOND_SET}) {
    const JapaneseLibraryParams params = {0, mode};
    ASSERT_EQ(LoadJapaneseLibrary(&params), MOJIRD_STATUS_OK);
    for (size_t f = 0; f < faces.size(); f += 5) {  // a spread of faces
      GlyphRenderer renderer;
      std::string error;
      ASSERT_TRUE(renderer.Open(faces[f], &error)) << error;
      for (uint32_t code : kCodes) {
        for (int size : kSizes) {
          const bool vertical = (code + size) % 3 == 0;
          const GlyphChoice glyph = renderer.Choose(code, vertical, true);
          const Variation variation =
              size % 2 == 0 ? CleanVariation(size) : DrawVariation(size, AugmentRanges(), rng);
          BitImage ink;
          if (glyph.glyph == 0 || !RenderVariation(renderer, glyph, variation, rng, &ink)) continue;
          CharImageBuffer request;
          MakeCharImage(ink, size % 5, vertical ? 1 : 0, &request);
          request.image.mode = mode;
          SCOPED_TRACE(faces[f].name + ", U+" + std::to_string(code) + ", size " +
                       std::to_string(size));

          JapaneseCharResult plain;
          std::memset(&plain, 0x5A, sizeof plain);
          ASSERT_TRUE(ForceSimdLevel(kSimdPlain));
          const int32_t plainStatus = RecogJapaneseChar(&request.image, &plain);
          for (SimdLevel level : levels) {
            if (!ForceSimdLevel(level)) continue;
            JapaneseCharResult fast;
            std::memset(&fast, 0x5A, sizeof fast);
            ASSERT_EQ(RecogJapaneseChar(&request.image, &fast), plainStatus)
                << SimdLevelName(level);
            ASSERT_EQ(std::memcmp(&fast, &plain, sizeof plain), 0) << SimdLevelName(level);
            ++compared;
          }
        }
      }
    }
    FreeJapaneseLibrary(&params);
  }
  ForceSimdLevel(kSimdUndecided);
  unsetenv("MOJIRD_DATA_DIR");
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace mojird::tools
