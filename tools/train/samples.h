// Training samples of one class: which face, character, size and variation
// each is rendered with, and its rendering into the library's own features.
#ifndef MOJIRD_TOOLS_TRAIN_SAMPLES_H
#define MOJIRD_TOOLS_TRAIN_SAMPLES_H

#include <cstdint>
#include <memory>
#include <vector>

#include "class_table.h"
#include "config.h"
#include "fonts.h"
#include "glyph.h"
#include "module.h"

namespace mojird::train {

struct PlannedSample {
  int face = 0;           // index into the training faces
  uint32_t code = 0;      // character rendered (a twin form trains its source class)
  bool vertical = false;  // vertical writing: the font's `vert` glyph
  bool rotate = false;    // vertical form missing from the font: turn the glyph instead
  int size = 32;          // pixel size
  int variant = 0;        // 0 clean, others drawn at random (kMarkVariant on: a pair's extra)
  bool scan = false;      // drawn from the scan model alone (the extra samples of need)
  bool jis90 = false;     // the face's 1990 JIS form of the character
  bool slashed = false;   // a zero drawn with a slash across its counter
};

// First variant number of the regular extras of the dakuten/handakuten pairs.
constexpr int kMarkVariant = 500;

// Samples of one class: every face, size and variant; classes whose code leads
// a twin pair render the twin form for every other variant after the clean one.
// A boosted base class gets the boost variants, every base class the small-size ones,
// a base class with a 1990 JIS form in face f (jis90Faces[f]) its own samples of that form,
// and a zero its slashed ones.
std::vector<PlannedSample> PlanClassSamples(const ClassRow& row, ClassSet set,
                                            const TrainConfig& config, int faceCount,
                                            bool boosted = false,
                                            const std::vector<bool>& jis90Faces = {});

// Whether a base class gets more samples: kana (and symbols when asked),
// unless the class is identical to another by design (codes in identical, sorted).
bool NeedsMoreSamples(uint16_t code, const std::vector<uint16_t>& identical, bool symbols);

// Seed of a sample, independent of the order and partition of the work.
uint64_t SampleSeed(uint64_t seed, ClassSet set, int classIndex, const PlannedSample& sample,
                    uint64_t faceKey);

// Stable key of a face, from its name.
uint64_t FaceKey(const tools::FontFace& face);

// Renders samples from a fixed list of faces, opening each on first use.
class SampleRenderer {
 public:
  SampleRenderer(const std::vector<tools::FontFace>& faces, const tools::AugmentRanges& ranges,
                 uint64_t seed);

  // Symbols (neither kana nor kanji) drawn without the scan model among their
  // regular random variants.
  void PlainSymbols(bool plain) { plainSymbols_ = plain; }
  // Regular random variants of the kana and kanji up to size px drawn from the
  // scan model with this share instead of the ranges' own; negative: the ranges' own.
  void SmallScanShare(int size, double share) { smallSize_ = size, smallScanShare_ = share; }

  // Features of one sample through the library's own extraction. False when the
  // face lacks the character or the library finds nothing to recognise.
  bool Features(ClassSet set, int classIndex, const PlannedSample& sample,
                float features[kFeatureCount], int* shape);

 private:
  tools::GlyphRenderer* Renderer(int face);
  const std::vector<tools::FontFace>& faces_;
  std::vector<std::unique_ptr<tools::GlyphRenderer>> renderers_;
  std::vector<uint64_t> keys_;
  tools::AugmentRanges ranges_;
  uint64_t seed_;
  bool plainSymbols_ = false;
  int smallSize_ = 0;
  double smallScanShare_ = -1.0;
};

// Features of a rendered ink image through the library (ExtractCharFeatures).
// Returns the ShapeClass, -1 when there is nothing to recognise.
int ExtractFeatures(const tools::BitImage& ink, float features[kFeatureCount]);

}  // namespace mojird::train

#endif
