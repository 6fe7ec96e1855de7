// Training configurations: what is rendered, how it is varied, and the knobs of
// the statistics. Three presets: default (the shipped dictionary), quick (CI)
// and tiny (tests: a handful of classes from one face).
#ifndef MOJIRD_TOOLS_TRAIN_CONFIG_H
#define MOJIRD_TOOLS_TRAIN_CONFIG_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "augment.h"

namespace mojird::train {

// Discriminant analysis, the same with confusable pairs weighted up, or plain
// principal components.
enum class ProjectionKind { kLda, kWeightedLda, kPca };

struct TrainConfig {
  std::string name;
  // What is rendered.
  std::vector<int> sizes;        // pixel sizes of the base classes' samples
  int variants = 2;              // samples per face and size (variant 0 clean)
  std::vector<int> secondSizes;  // pixel sizes of the second set's samples (means only)
  int secondVariants = 1;
  std::vector<uint16_t> onlyCodes;   // empty: every class of the table; else only these codes
  int maxFaces = 0;                  // 0: every training face; else the first this many
  bool partialTableAllowed = false;  // classes missing from the table become placeholders
  tools::AugmentRanges augment;
  // Samples that follow need: the kana and the symbols (not those identical to
  // another class by design) get boostVariants more per face and size, and
  // every class smallVariants more at sizes up to smallSize; all of these
  // extra samples come from the scan model.
  int boostVariants = 0;
  int boostSymbols = 1;         // 0: only the kana get the boost
  int extraInMeans = 0;         // 1: the extra samples move the class means too
  int plainSymbols = 0;         // 1: no scan-model samples among the symbols' regular variants
  std::vector<int> extraSizes;  // sizes of extra samples alone (none regular, none clean)
  int smallSize = 0;
  int smallVariants = 0;
  double smallScanShare = -1.0;  // >= 0: share of scan-model regular variants up to smallSize
  // Extra samples of every base class at one size on top of the above, per
  // face: {size, count}. A size that is neither regular nor extra gets them alone.
  std::vector<std::pair<int, int>> sizeExtras;
  // Regular random variants more, per face at sizes up to smallSize, for the
  // kana of the dakuten/handakuten pairs, whose one mark is a few pixels there.
  int markVariants = 0;
  // Samples more per face and regular size, the first clean, of the kanji whose
  // 1990 JIS form (the font's `jp90` glyph) differs from the font's own: print
  // from older faces carries those forms.
  int jis90Variants = 0;
  // Samples more per face and regular size, the first clean, of a zero with a
  // slash across its counter, as code faces and terminals draw it; like the
  // 1990 forms they shape the class's scatter alone, not its mean.
  int slashedZeros = 0;
  // Hard-example mining: a base class gets round(needVariants x its share of
  // scan-model renders missed by a first dictionary) more scan-model samples
  // per face at each size up to needSize. Shares sorted by code.
  std::vector<std::pair<uint16_t, double>> needShares;
  int needVariants = 0;
  int needSize = 32;

  // Statistics.
  ProjectionKind projection = ProjectionKind::kLda;
  bool projectionOverSecondSet = false;  // the projection separates the second set's classes too
  // Between-class scatter of the pairs told apart by one small mark, added with
  // this share of the trace of the ordinary between-class scatter.
  double pairWeight = 0.0;
  // The same for the dakuten/handakuten pairs alone, on top: only their mark
  // tells them apart.
  double ringWeight = 0.0;
  double ridge = 0.1;           // within-class scatter += ridge x its mean diagonal
  double withinSpread = 200.0;  // target within-class standard deviation, int16 units
  double shrink = 0.25;         // class covariance towards the pooled one
  double residualFactor = 1.0;  // common small eigenvalue = this x mean discarded eigenvalue
  double logDetWeight = 1.0;    // weight of the per-class log-determinant term
  // Square of the base means' value in the margin channel (the last projected
  // dimension, left empty), as a share of a training sample's median squared
  // distance to its own class; 0: no channel, all 96 dimensions discriminate.
  double secondSetMargin = 0.3;
  double correctDistance = 20.0;  // target reported distance of a typical correct sample
  double floorShare = 0.05;       // share of correct samples below the least distance 5
  int kmeansIterations = 60;
  // Refinement of the base means after the fit (see refine.h); 0 epochs: none.
  // Step, width and damping as tuned on a face held out of training.
  int refineEpochs = 0;
  double refineStep = 1.0;
  double refineWidth = 4.0;
  double refineBiasStep = 0.0;
  double refineRivalDamping = 4.0;
  int refineRivals = 8;
  int refineExtras = 0;  // 1: the extra samples of need join the refinement

  uint64_t seed = 1;
  int jobs = 1;
};

// The glyph sizes the size options take, in pixels.
constexpr int kMinGlyphSize = 8, kMaxGlyphSize = 512;

// One piece of --size-extras, "20:4" -> {20, 4}: a glyph size and a count, 0 to 1000.
bool ParseSizeExtra(const std::string& text, std::pair<int, int>* extra);

// "default", "quick" or "tiny"; false for an unknown name.
bool PresetConfig(const std::string& name, TrainConfig* config);

}  // namespace mojird::train

#endif
