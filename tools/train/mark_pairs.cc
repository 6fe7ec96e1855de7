// The pairs follow the code layout: a marked kana is the plain one plus 1
// (dakuten) or 2 (handakuten, h-row only).
#include "mark_pairs.h"

namespace mojird::train {
namespace {

// First codes of the rows with marked forms, per script: k, s, t (not the
// small tsu, which shifts the t-row by one), h.
constexpr uint16_t kHiraganaH = 0x306F, kKatakanaH = 0x30CF;  // は, ハ

void AddRow(uint16_t first, int count, int step, std::vector<std::pair<uint16_t, uint16_t>>* out) {
  for (int i = 0; i < count; ++i) {
    const uint16_t plain = uint16_t(first + i * step);
    out->push_back({plain, uint16_t(plain + 1)});
  }
}

void AddPlainMarked(uint16_t base, std::vector<std::pair<uint16_t, uint16_t>>* out) {
  // か..ぢ: か き く け こ さ し す せ そ た ち, every second code.
  AddRow(base + 0x00, 12, 2, out);  // base: か (U+304B) or カ (U+30AB)
  AddRow(base + 0x19, 3, 2, out);   // つ て と: U+3064, U+3066, U+3068
  const uint16_t h = base == 0x304B ? kHiraganaH : kKatakanaH;
  for (int i = 0; i < 5; ++i) {
    const uint16_t plain = uint16_t(h + 3 * i);
    out->push_back({plain, uint16_t(plain + 1)});
    out->push_back({plain, uint16_t(plain + 2)});
  }
}

}  // namespace

std::vector<std::pair<uint16_t, uint16_t>> DakutenHandakutenPairs() {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  for (uint16_t h : {kHiraganaH, kKatakanaH})
    for (int i = 0; i < 5; ++i) {
      const uint16_t plain = uint16_t(h + 3 * i);
      pairs.push_back({uint16_t(plain + 1), uint16_t(plain + 2)});
    }
  return pairs;
}

std::vector<std::pair<uint16_t, uint16_t>> OneMarkPairs() {
  std::vector<std::pair<uint16_t, uint16_t>> pairs = DakutenHandakutenPairs();
  AddPlainMarked(0x304B, &pairs);
  AddPlainMarked(0x30AB, &pairs);
  pairs.push_back({0x30A6, 0x30F4});  // ウ/ヴ
  return pairs;
}

}  // namespace mojird::train
