// Sample plans and their rendering.
#include "samples.h"

#include <algorithm>

#include "augment.h"
#include "image.h"
#include "mark_pairs.h"
#include "module.h"
#include "need.h"
#include "random.h"

namespace mojird::train {
namespace {

// Background around the glyph, as a host's character box would leave it.
constexpr int kBoxMargin = 2;

// Searches the parallel tables for the first entry with a nonzero target. A return of 0 means no
// twin, which PlanClassSamples tests for.
uint32_t TwinOf(uint32_t code) {
  for (int t = 0; t < kTwinCount; ++t)
    if (TwinSourceCodes[t] == code && TwinTargetCodes[t] != 0) return TwinTargetCodes[t];
  return 0;
}

}  // namespace

namespace {

// The marks 々, 〆 and 〇 count as kanji although they lie outside the main block; otherwise they
// would be treated as symbols by NeedsMoreSamples and by the scan share in Features.
bool IsKanji(uint32_t code) {
  return (code >= 0x4E00 && code <= 0x9FFF) || code == 0x3005 || code == 0x3006 || code == 0x3007;
}

// The middle dot U+30FB falls in the gap between the katakana ranges and so counts as a symbol,
// while the long vowel mark U+30FC counts as kana.
bool IsKana(uint32_t code) {
  return (code >= 0x3041 && code <= 0x3096) || code == 0x309D || code == 0x309E ||
         (code >= 0x30A1 && code <= 0x30FA) || (code >= 0x30FC && code <= 0x30FE);
}

bool InMarkPair(uint32_t code) {
  static const std::vector<std::pair<uint16_t, uint16_t>> pairs = DakutenHandakutenPairs();
  for (const auto& [a, b] : pairs)
    if (a == code || b == code) return true;
  return false;
}

}  // namespace

bool NeedsMoreSamples(uint16_t code, const std::vector<uint16_t>& identical, bool symbols) {
  return (IsKana(code) || (symbols && !IsKanji(code))) &&
         !std::binary_search(identical.begin(), identical.end(), code);
}

std::vector<PlannedSample> PlanClassSamples(const ClassRow& row, ClassSet set,
                                            const TrainConfig& config, int faceCount, bool boosted,
                                            const std::vector<bool>& jis90Faces) {
  std::vector<PlannedSample> plan;
  if (!row.present) return plan;
  const bool base = set == ClassSet::kBase;
  const std::vector<int>& sizes = base ? config.sizes : config.secondSizes;
  const int variants = base ? config.variants : config.secondVariants;
  const uint32_t twin = TwinOf(row.code);
  // The extra sizes (base set only) have no regular samples, only extra ones.
  std::vector<std::pair<int, int>> sizeVariants;  // size, regular variants
  for (int size : sizes) sizeVariants.push_back({size, variants});
  // Reads sizeVariants as it grows, so a size repeated in sizeExtras gets a single entry here; its
  // counts are added up in the loop below.
  auto listed = [&](int size) {
    return std::any_of(sizeVariants.begin(), sizeVariants.end(),
                       [size](const auto& entry) { return entry.first == size; });
  };
  if (base) {
    for (int size : config.extraSizes) sizeVariants.push_back({size, 0});
    for (const auto& [size, count] : config.sizeExtras)
      if (!listed(size)) sizeVariants.push_back({size, 0});
  }
  for (int face = 0; face < faceCount; ++face)
    for (const auto& [size, regular] : sizeVariants) {
      // The extras add up. With 4 variants, 2 boost and 3 small-size ones and nothing else, extra
      // is 5: a regular size plans variants 0 to 8, of which 4 to 8 are scan samples, and an
      // extra-only size plans just 4 to 8.
      int extra = 0;
      if (base && boosted) extra += config.boostVariants;
      if (base && size <= config.smallSize) extra += config.smallVariants;
      if (base)
        for (const auto& [at, count] : config.sizeExtras)
          if (at == size) extra += count;
      if (base) extra += NeedExtra(config, row.code, size);
      const int first = regular == 0 ? variants : 0;  // the extra ones start behind the regular
      for (int variant = first; variant < variants + extra; ++variant) {
        PlannedSample sample;
        sample.face = face;
        // Odd variants take the twin, so variant 0 stays the class's own character. The parity
        // runs on into the extra samples.
        sample.code = (twin != 0 && variant % 2 == 1) ? twin : row.code;
        sample.vertical = row.direction == Direction::kVertical;
        sample.rotate = sample.vertical;
        sample.size = size;
        sample.variant = variant;
        sample.scan = variant >= variants;  // the extra samples
        plan.push_back(sample);
      }
      // These keep scan false, so RenderClass groups them with the regular samples and they take
      // part in the class mean. Numbering from kMarkVariant keeps their seeds apart from the lower
      // variant numbers.
      if (base && regular > 0 && size <= config.smallSize && InMarkPair(row.code))
        for (int k = 0; k < config.markVariants; ++k) {
          PlannedSample sample;
          sample.face = face;
          sample.code = row.code;
          sample.vertical = sample.rotate = row.direction == Direction::kVertical;
          sample.size = size;
          sample.variant = kMarkVariant + k;
          plan.push_back(sample);
        }
      // Other forms of the character, the first of each clean.
      auto addForm = [&](int count, bool PlannedSample::*form) {
        for (int k = 0; k < count; ++k) {
          PlannedSample sample;
          sample.face = face;
          sample.code = row.code;
          sample.size = size;
          sample.variant = k;
          // The flag set through the member pointer puts the sample in the last group of
          // RenderClass, and also separates its seed from the regular sample with the same variant
          // number.
          sample.*form = true;
          plan.push_back(sample);
        }
      };
      if (base && regular > 0 && row.code == U'０')
        addForm(config.slashedZeros, &PlannedSample::slashed);
      // The list is empty when no such forms are wanted, as in the first pass, so the bound check
      // comes before the lookup.
      if (base && regular > 0 && face < int(jis90Faces.size()) && jis90Faces[face])
        addForm(config.jis90Variants, &PlannedSample::jis90);
    }
  return plan;
}

uint64_t FaceKey(const tools::FontFace& face) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  // The unsigned type matters for names with bytes of 0x80 and up: a signed char would be
  // sign-extended and change the upper bits of the hash.
  for (unsigned char c : face.name) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Chains one mix per property. The face enters by its name key and not its index, so reordering
// the font list leaves the seeds as they were.
uint64_t SampleSeed(uint64_t seed, ClassSet set, int classIndex, const PlannedSample& sample,
                    uint64_t faceKey) {
  uint64_t s = tools::MixSeed(seed, set == ClassSet::kBase ? 1 : 2);
  s = tools::MixSeed(s, uint64_t(classIndex));
  s = tools::MixSeed(s, faceKey);
  s = tools::MixSeed(s, sample.code);
  // Size and variant share one number, distinct while variants stay below 1000: size 32 with
  // variant 500 gives 32500.
  s = tools::MixSeed(s, uint64_t(sample.size) * 1000 + uint64_t(sample.variant));
  if (sample.jis90) s = tools::MixSeed(s, 0x90);
  if (sample.slashed) s = tools::MixSeed(s, 0x5C);
  return s;
}

int ExtractFeatures(const tools::BitImage& ink, float features[kFeatureCount]) {
  tools::CharImageBuffer buffer;
  tools::MakeCharImage(ink, kBoxMargin, 0, &buffer);
  return ExtractCharFeatures(&buffer.image, features);
}

// Keeps a reference to faces, so that list must outlive the renderer and keep its order: keys_ and
// renderers_ are indexed in parallel with it.
SampleRenderer::SampleRenderer(const std::vector<tools::FontFace>& faces,
                               const tools::AugmentRanges& ranges, uint64_t seed)
    : faces_(faces), renderers_(faces.size()), ranges_(ranges), seed_(seed) {
  for (const tools::FontFace& face : faces) keys_.push_back(FaceKey(face));
}

// The slot is filled only after a successful open. On failure it stays empty, the caller gets
// null, and the next sample of that face tries again. The returned pointer remains owned by
// renderers_.
tools::GlyphRenderer* SampleRenderer::Renderer(int face) {
  if (!renderers_[face]) {
    auto renderer = std::make_unique<tools::GlyphRenderer>();
    std::string error;
    if (!renderer->Open(faces_[face], &error)) return nullptr;
    renderers_[face] = std::move(renderer);
  }
  return renderers_[face].get();
}

bool SampleRenderer::Features(ClassSet set, int classIndex, const PlannedSample& sample,
                              float features[kFeatureCount], int* shape) {
  tools::GlyphRenderer* renderer = Renderer(sample.face);
  if (renderer == nullptr) return false;
  const tools::GlyphChoice glyph =
      sample.jis90 ? renderer->ChooseForm(sample.code, "jp90")
                   : renderer->Choose(sample.code, sample.vertical, sample.rotate);
  if (glyph.glyph == 0) return false;
  // A fresh generator per sample lets both training passes draw the same variations, whichever
  // samples were rendered before or skipped.
  std::mt19937 rng =
      tools::SeededGenerator(SampleSeed(seed_, set, classIndex, sample, keys_[sample.face]));
  // Works on a copy, so that a scan share changed for this sample does not carry over to the next.
  tools::AugmentRanges ranges = ranges_;
  // The symbols keep the share of every size: small blurred dots and rings
  // widen them into each other (。 read as ｏ at 48 px).
  if (smallScanShare_ >= 0.0 && sample.size <= smallSize_ &&
      (IsKana(sample.code) || IsKanji(sample.code)))
    ranges.scanShare = smallScanShare_;
  if (plainSymbols_ && !IsKana(sample.code) && !IsKanji(sample.code)) ranges.scanShare = 0.0;
  // Variant 0 is tested first and draws nothing at random. Extra samples use ranges.scan directly,
  // so the scan share set above affects only the regular random ones.
  tools::Variation variation = sample.variant == 0 ? tools::CleanVariation(sample.size)
                               : sample.scan
                                   ? tools::DrawScanVariation(sample.size, ranges.scan, rng)
                                   : tools::DrawVariation(sample.size, ranges, rng);
  variation.slashed = sample.slashed;
  tools::BitImage ink;
  if (!tools::RenderVariation(*renderer, glyph, variation, rng, &ink)) return false;
  *shape = ExtractFeatures(ink, features);
  // A negative shape means nothing to recognise; RenderClass then leaves the sample out of its
  // matrix and count.
  return *shape >= 0;
}

}  // namespace mojird::train
