// The three presets.
#include "config.h"

#include <cstdlib>

namespace mojird::train {

namespace {

// Characters of the tiny configuration: kana, kanji and a letter with shapes
// far enough apart to be told from each other by a handful of samples, and two
// kanji that live in the second set.
const uint16_t kTinyCodes[] = {0x3042, 0x3044, 0x3046, 0x30A2, 0x30AB, 0x30B5,
                               0x65E5, 0x672C, 0x8A9E, 0x5B57, 0x5C71, 0x5DDD,
                               0x7530, 0x4EBA, 0x5927, 0xFF21, 0x4E10, 0x4E15};

}  // namespace

bool ParseSizeExtra(const std::string& text, std::pair<int, int>* extra) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string sizeText = text.substr(0, colon), countText = text.substr(colon + 1);
  char* end = nullptr;
  const long size = std::strtol(sizeText.c_str(), &end, 10);
  if (end == sizeText.c_str() || *end != '\0' || size < kMinGlyphSize || size > kMaxGlyphSize)
    return false;
  const long count = std::strtol(countText.c_str(), &end, 10);
  if (end == countText.c_str() || *end != '\0' || count < 0 || count > 1000) return false;
  *extra = {int(size), int(count)};
  return true;
}

bool PresetConfig(const std::string& name, TrainConfig* config) {
  TrainConfig c;
  c.name = name;
  // Measured on held-out faces: scan-model samples among the random ones and
  // more of them for the kana, the symbols and the small sizes lift scanned
  // print at little cost to clean print; the pairs' scatter holds the dakuten
  // and handakuten apart. The extra samples stay out of the class means:
  // moved means cost mode 9 more than they gain; samples below 20 px, even as
  // extra ones alone, cost clean 20 px print and mode 9.
  // (--plain-symbols 1, the symbols' regular samples off the scan model, gave
  // back a little clean punctuation but lost the full stop of the examples.)
  c.augment.scanShare = 0.3;
  c.pairWeight = 0.1;
  // Slashed zeros in the zero's scatter alone: "0.00" in a code face read
  // 8 or 9 before, and the plain zero keeps its mean.
  c.slashedZeros = 2;
  if (name == "default") {
    c.sizes = {20, 24, 28, 32, 40, 48, 64};
    c.variants = 3;
    c.boostVariants = 4;
    c.smallSize = 24;
    c.smallVariants = 2;
    c.secondSizes = {20, 24, 32, 48};
    c.secondVariants = 2;
  } else if (name == "quick") {
    c.sizes = {20, 24, 32, 48};
    c.variants = 2;
    c.boostVariants = 2;
    c.secondSizes = {32};
    c.secondVariants = 2;
  } else if (name == "tiny") {
    c.onlyCodes.assign(std::begin(kTinyCodes), std::end(kTinyCodes));
    c.sizes = {24, 32, 40};
    c.variants = 4;
    c.secondSizes = {32};
    c.secondVariants = 1;
    c.extraSizes = {16};
    c.boostVariants = 1;
    c.smallSize = 24;
    c.smallVariants = 1;
    c.maxFaces = 1;
    c.partialTableAllowed = true;
    c.kmeansIterations = 20;
  } else {
    return false;
  }
  *config = c;
  return true;
}

}  // namespace mojird::train
