// The result slots from the candidate list: each twin kana inserted behind its
// look-alike, the reported distances and the two confidence flags.
#include <cstdint>

#include "base/convert.h"
#include "classify/merge.h"
#include "dict/dictionary.h"

namespace mojird {

// Kana whose look-alike is not a class of its own: after size normalisation the
// two are one shape, so the look-alike is reported right behind its source.
// The sources ascend (FindTwinSource relies on it).
// Most pairs lead from the large to the small form; ッ ャ ュ ョ lead from the small
// one, and へ べ ペ pair a hiragana with the katakana of the same shape.
const uint16_t TwinSourceCodes[kTwinCount] = {
    0x3042, 0x3044, 0x3046, 0x3048, 0x304A,  // あ い う え お
    0x3064, 0x3078, 0x3079, 0x3084, 0x3086,  // つ へ べ や ゆ
    0x3088, 0x308F, 0x30A2, 0x30A4, 0x30A6,  // よ わ ア イ ウ
    0x30A8, 0x30AA, 0x30AB, 0x30B1, 0x30C3,  // エ オ カ ケ ッ
    0x30DA, 0x30E3, 0x30E5, 0x30E7, 0x30EF,  // ペ ャ ュ ョ ワ
};
const uint16_t TwinTargetCodes[kTwinCount] = {
    0x3041, 0x3043, 0x3045, 0x3047, 0x3049,  // ぁ ぃ ぅ ぇ ぉ
    0x3063, 0x30D8, 0x30D9, 0x3083, 0x3085,  // っ ヘ ベ ゃ ゅ
    0x3087, 0x308E, 0x30A1, 0x30A3, 0x30A5,  // ょ ゎ ァ ィ ゥ
    0x30A7, 0x30A9, 0x30F5, 0x30F6, 0x30C4,  // ェ ォ ヵ ヶ ツ
    0x307A, 0x30E4, 0x30E6, 0x30E8, 0x30EE,  // ぺ ヤ ユ ヨ ヮ
};

namespace {

constexpr double kTwinPenalty = 8.0;  // a twin is never more than this behind its source

// The confidence ratios as the single-precision values 0x3F8A3D71 and 0x3FB33333;
// the quotients are compared with them widened to double, not with 1.08 and 1.4.
constexpr float kSecondApartRatio = 1.08f;
constexpr float kFourthApartRatio = 1.4f;

// Index of the first twin source equal to code, or -1. The sources ascend, so
// the kanji and most other codes leave at the first test.
int FindTwinSource(uint16_t code) {
  if (code < TwinSourceCodes[0] || code > TwinSourceCodes[kTwinCount - 1]) return -1;
  for (int t = 0; t < kTwinCount; ++t)
    if (TwinSourceCodes[t] == code) return t;
  return -1;
}

// True when the list has a record at position (no terminator up to and including it).
bool ListHolds(const Candidate* list, int position) {
  for (int p = 0; p <= position; ++p)
    if (list[p].id == kListEnd) return false;
  return true;
}

// Flag for the record at position against the best distance b. A missing record
// counts as apart: nothing competes with the best.
int32_t Apart(const Candidate* list, int position, double b, float ratio) {
  if (!ListHolds(list, position)) return 1;
  return double(list[position].distance) / b > double(ratio) ? 1 : 0;  // NaN gives 0
}

}  // namespace

int16_t ReportedDistance(double distance) {
  if (!(distance < double(kLargestDistance))) return static_cast<int16_t>(kLargestDistance);
  return Low16(TruncateToInt32(distance));
}

void ReportCandidates(Candidate* list, JapaneseCharResult* result) {
  // Slot k always reports list position k: twins go into the list itself, so the
  // second-set merge later sees them too.
  int k = 0;
  while (k < kReportedSlots && list[k].id != kListEnd) {
    result->codes[k] = list[k].id;
    result->distances[k] = ReportedDistance(list[k].distance);
    const int t = FindTwinSource(list[k].id);
    if (t < 0 || k == kReportedSlots - 1) {  // no twin behind the ninth slot
      ++k;
      continue;
    }
    for (int p = kReportedSlots - 1; p >= k + 1; --p) list[p + 1] = list[p];
    Candidate& twin = list[k + 1];
    const Candidate& next = list[k + 2];  // the record that followed the source
    double distance = double(list[k].distance) + kTwinPenalty;
    if (next.id != kListEnd && double(next.distance) < distance) distance = next.distance;
    if (double(kLargestDistance) < distance) distance = kLargestDistance;
    twin.id = TwinTargetCodes[t];
    twin.distance = static_cast<float>(distance);
    if (Dict.SecondSetEnabled == 1) twin.euclid = list[k].euclid;
    result->codes[k + 1] = twin.id;
    result->distances[k + 1] = ReportedDistance(twin.distance);
    k += 2;  // the twin itself brings no twin
  }
  result->codes[k] = kListEnd;
  result->distances[k] = kDistanceEnd;

  if (list[0].id == kListEnd) {  // no best candidate, so no confidence either
    result->fourthApart = 0;
    result->secondApart = 0;
    return;
  }
  const double b = list[0].distance > 0.0f ? double(list[0].distance) : 1.0;
  result->fourthApart = Apart(list, 3, b, kFourthApartRatio);
  result->secondApart = Apart(list, 1, b, kSecondApartRatio);
}

}  // namespace mojird
