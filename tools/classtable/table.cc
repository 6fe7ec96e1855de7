// Class repertoire and the assignment of the index slots that the recogniser
// hard-wires. The slot choices rest on measured shapes (see shapes.h); the
// rest of each set follows JIS order.
#include "table.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "classify/fixed_sets.h"

namespace classtable {
namespace {

constexpr int kBaseCount = 3268;
constexpr int kSecondCount = 3394;

// Fixed index sets of the coarse classification (the module's), [0] horizontal
// text, [1] vertical text.
const std::vector<int> kWideSet[2] = {
    {std::begin(mojird::kWideHorizontal), std::end(mojird::kWideHorizontal)},
    {std::begin(mojird::kWideVertical), std::end(mojird::kWideVertical)}};
const std::vector<int> kTallSet[2] = {
    {std::begin(mojird::kTallHorizontal), std::end(mojird::kTallHorizontal)},
    {std::begin(mojird::kTallVertical), std::end(mojird::kTallVertical)}};

// Glyphs that turn on their side in vertical text, each with a horizontal-only
// and a vertical-only class. The brackets, the colon and the parallel sign sit
// in the tall set of horizontal text and the wide set of vertical text (most
// of them render so, 「」〈〉『』∥ only in some faces or not at all); the last
// three are wide marks whose vertical forms are normal (3241) or tall (3257,
// 3258).
struct TurningPair {
  uint32_t code;
  int horizontal;
  int vertical;
};
const TurningPair kTurningPairs[] = {
    {0xFF08, 694, 697},    // （
    {0xFF09, 695, 698},    // ）
    {0x3014, 3206, 699},   // 〔
    {0x3015, 3207, 3242},  // 〕
    {0xFF3B, 3208, 3243},  // ［
    {0xFF3D, 3209, 3244},  // ］
    {0xFF5B, 3210, 3245},  // ｛
    {0xFF5D, 3211, 3246},  // ｝
    {0x3008, 3212, 3247},  // 〈
    {0x3009, 3213, 3248},  // 〉
    {0x300C, 3214, 3249},  // 「
    {0x300D, 3215, 3250},  // 」
    {0x300E, 3216, 3251},  // 『
    {0x300F, 3217, 3252},  // 』
    {0x3010, 3218, 3253},  // 【
    {0x3011, 3219, 3254},  // 】
    {0xFF1A, 3220, 3255},  // ：
    {0x2225, 3221, 3256},  // ∥
    {0xFF5E, 3205, 3241},  // ～
    {0x30FC, 3227, 3257},  // ー
    {0x2026, 3228, 3258},  // …
};

// The other hard-wired slots: wide in both directions (755, 3027), wide in
// horizontal text (3190, 3191: their vertical forms find no slot), tall in
// horizontal text (3189) and tall in both (the rest).
struct FixedSingle {
  uint32_t code;
  int index;
  RowDirection direction;
};
const FixedSingle kFixedSingles[] = {
    {0x4E00, 755, kBoth},             // 一
    {0xFF0D, 3027, kBoth},            // －
    {0x2015, 3190, kHorizontalOnly},  // ―
    {0xFF1D, 3191, kHorizontalOnly},  // ＝
    {0xFF5C, 3189, kHorizontalOnly},  // ｜
    {0xFF1B, 2987, kBoth},            // ；
    {0xFF01, 3049, kBoth},            // ！
    {0x2019, 3087, kBoth},            // ’ never quite tall (h = 4w at most), the nearest left
    {0x2032, 3112, kBoth},            // ′
    {0xFF11, 3126, kBoth},            // １
    {0xFF29, 3152, kBoth},            // Ｉ
    {0xFF49, 3155, kBoth},            // ｉ
    {0xFF4A, 3171, kBoth},            // ｊ
    {0xFF4C, 3192, kBoth},            // ｌ
};

// The look-alike forms that the driver reports behind their twins
// (ぁぃぅぇぉっゃゅょゎ ヘベぺ ァィゥェォヵヶヮ ツヤユヨ).
const std::set<uint32_t> kTwinTargets = {0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083,
                                         0x3085, 0x3087, 0x308E, 0x30D8, 0x30D9, 0x307A, 0x30A1,
                                         0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30F5, 0x30F6, 0x30EE,
                                         0x30C4, 0x30E4, 0x30E6, 0x30E8};

// Row 1 cells left out of the base set.
const std::set<uint32_t> kRow1Omitted = {
    // The ideographic space: no ink to recognise.
    0x3000,
    // ‐ ＿ ￣ ‥ ¨: render wide almost always, so they would only ever meet the
    // seven wide classes, which serve more frequent marks.
    0x2010, 0xFF3F, 0xFFE3, 0x2025, 0x00A8,
    // 仝 〆 〇: kanji-like marks, in the second set.
    0x4EDD, 0x3006, 0x3007,
    // ゛゜´｀＾ ヽヾゝゞ ＼ ≦≧∞∴♂♀″￠￡§≠÷: rare in running text; no room.
    0x309B, 0x309C, 0x00B4, 0xFF40, 0xFF3E, 0x30FD, 0x30FE, 0x309D, 0x309E, 0xFF3C, 0x2266, 0x2267,
    0x221E, 0x2234, 0x2642, 0x2640, 0x2033, 0xFFE0, 0xFFE1, 0x00A7, 0x2260, 0x00F7};

// Row 2 cells kept in the base set: ◆□■△▲▼ ※〒 →←↑↓ ♪.
const std::set<uint32_t> kRow2Kept = {0x25C6, 0x25A1, 0x25A0, 0x25B3, 0x25B2, 0x25BC, 0x203B,
                                      0x3012, 0x2192, 0x2190, 0x2191, 0x2193, 0x266A};

// Marks that open the second set, ahead of the level-2 kanji: 仝 〆 〇 and ≒,
// the most useful of the row 2 marks the base set has no room for.
const uint32_t kSecondSetMarks[] = {0x4EDD, 0x3006, 0x3007, 0x2252};

bool InBaseRepertoire(const JisCell& cell) {
  if (cell.row == 1) return kRow1Omitted.count(cell.code) == 0;
  if (cell.row == 2) return kRow2Kept.count(cell.code) != 0;
  if (cell.row == 3 || cell.row == 4 || cell.row == 5) return kTwinTargets.count(cell.code) == 0;
  return cell.row >= 16 && cell.row <= 47;
}

const char* DirectionName(RowDirection d) {
  return d == kBoth ? "both" : d == kHorizontalOnly ? "horizontal" : "vertical";
}

bool Serves(RowDirection row, Direction text) {
  return row == kBoth || (text == kHorizontal ? row == kHorizontalOnly : row == kVerticalOnly);
}

bool HasOddShape(const ShapeTally& t) { return t.wide[0] + t.tall[0] + t.wide[1] + t.tall[1] > 0; }

std::string Measured(const ShapeTally& t, RowDirection d) {
  std::string text;
  if (d != kVerticalOnly) text += "horizontal " + DescribeShape(t, kHorizontal);
  if (d != kHorizontalOnly) {
    if (!text.empty()) text += ", ";
    text += "vertical " + DescribeShape(t, kVertical);
  }
  return text;
}

// Which fixed sets hold the class, in words.
std::string SlotRole(int index) {
  std::string role;
  for (int s = 0; s < 2; ++s) {
    const std::vector<int>* sets = s == 0 ? kWideSet : kTallSet;
    const bool h = std::count(sets[0].begin(), sets[0].end(), index) != 0;
    const bool v = std::count(sets[1].begin(), sets[1].end(), index) != 0;
    if (!h && !v) continue;
    if (!role.empty()) role += ", ";
    role += std::string(s == 0 ? "wide" : "tall") + " set of " +
            (h && v ? "both directions"
             : h    ? "horizontal text"
                    : "vertical text");
  }
  return role.empty() ? "no fixed set" : role;
}

bool Fail(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

// Rules that the recogniser's fixed index sets impose on the base set.
bool CheckBase(const ClassTable& table, const ShapeIndex& shapes, std::string* error) {
  for (const ClassRow& row : table.base) {
    const bool vertical = row.direction == kVerticalOnly;
    if (mojird::VerticalOnlyClass(row.index) != vertical)
      return Fail(error, "class " + std::to_string(row.index) +
                             ": vertical rows belong exactly to the vertical-only classes");
    if (mojird::HorizontalOnlyClass(row.index) && row.direction != kHorizontalOnly)
      return Fail(error, "class " + std::to_string(row.index) + " must be horizontal-only");
    auto it = shapes.find(row.code);
    if (row.direction == kBoth && it != shapes.end() && it->second.rotates)
      return Fail(error, "class " + std::to_string(row.index) + " " + CodeLabel(row.code) +
                             " turns in vertical text and cannot serve both directions");
  }
  for (int d = 0; d < 2; ++d) {
    for (const std::vector<int>* set : {&kWideSet[d], &kTallSet[d]}) {
      for (int index : *set) {
        if (!Serves(table.base[index].direction, Direction(d)))
          return Fail(error, "class " + std::to_string(index) +
                                 " sits in a fixed set of a direction it does not serve");
      }
    }
  }
  return true;
}

bool CheckUnique(const ClassTable& table, std::string* error) {
  std::set<uint32_t> seen[2][2];  // [set][text direction]
  for (const std::vector<ClassRow>* rows : {&table.base, &table.second}) {
    for (const ClassRow& row : *rows) {
      for (int d = 0; d < 2; ++d) {
        if (!Serves(row.direction, Direction(d))) continue;
        if (!seen[row.second][d].insert(row.code).second)
          return Fail(error, CodeLabel(row.code) + " appears twice in one direction");
      }
    }
  }
  for (uint32_t code : seen[1][0]) {
    if (seen[0][0].count(code) != 0) return Fail(error, CodeLabel(code) + " is in both sets");
  }
  return true;
}

}  // namespace

bool BuildClassTable(const std::vector<JisCell>& cells, const ShapeIndex& shapes, ClassTable* table,
                     std::string* error) {
  std::map<uint32_t, const JisCell*> cellOf;
  for (const JisCell& cell : cells) cellOf[cell.code] = &cell;
  auto label = [&](uint32_t code) {
    auto it = cellOf.find(code);
    return Utf8(code) + " " + (it == cellOf.end() ? CodeLabel(code) : JisLabel(*it->second));
  };
  auto shapeOf = [&](uint32_t code) -> const ShapeTally* {
    auto it = shapes.find(code);
    return it == shapes.end() ? nullptr : &it->second;
  };

  table->base.assign(kBaseCount, ClassRow{});
  std::set<uint32_t> placed;
  auto place = [&](int index, uint32_t code, RowDirection direction, const std::string& role) {
    ClassRow& row = table->base[index];
    if (row.index >= 0) return Fail(error, "class " + std::to_string(index) + " assigned twice");
    row.index = index;
    row.code = code;
    row.direction = direction;
    row.note = direction == kVerticalOnly ? "vertical form of " + label(code) : label(code);
    if (!role.empty()) row.note += "; " + role;
    if (const ShapeTally* t = shapeOf(code)) row.note += "; " + Measured(*t, direction);
    return true;
  };

  for (const TurningPair& p : kTurningPairs) {
    if (!place(p.horizontal, p.code, kHorizontalOnly, SlotRole(p.horizontal)) ||
        !place(p.vertical, p.code, kVerticalOnly, SlotRole(p.vertical)))
      return false;
    placed.insert(p.code);
  }
  for (const FixedSingle& s : kFixedSingles) {
    std::string role = SlotRole(s.index);
    if (s.direction == kHorizontalOnly) role += "; its vertical form has no class";
    if (!place(s.index, s.code, s.direction, role)) return false;
    placed.insert(s.code);
  }

  // Everything else in JIS order into the free indices.
  int next = 0;
  for (const JisCell& cell : cells) {
    if (!InBaseRepertoire(cell) || placed.count(cell.code) != 0) continue;
    while (next < kBaseCount && table->base[next].index >= 0) ++next;
    if (next == kBaseCount) return Fail(error, "the base repertoire overflows 3268 classes");
    const ShapeTally* t = shapeOf(cell.code);
    const bool turns = t != nullptr && t->rotates;
    std::string role = turns ? "turns in vertical text; its vertical form has no class" : "";
    const RowDirection d = turns ? kHorizontalOnly : kBoth;
    if (t != nullptr && HasOddShape(*t) && role.empty()) role = "no fixed slot";
    if (!place(next, cell.code, d, role)) return false;
    if (t == nullptr || !HasOddShape(*t)) {
      // Plain glyphs: the character and its cell are note enough.
      table->base[next].note = label(cell.code);
      if (!role.empty()) table->base[next].note += "; " + role;
    }
    placed.insert(cell.code);
  }
  const int used = static_cast<int>(std::count_if(table->base.begin(), table->base.end(),
                                                  [](const ClassRow& r) { return r.index >= 0; }));
  if (used != kBaseCount)
    return Fail(error, "the base repertoire fills " + std::to_string(used) + " of 3268 classes");

  table->second.clear();
  auto addSecond = [&](uint32_t code) {
    ClassRow row;
    row.index = static_cast<int>(table->second.size());
    row.second = true;
    row.code = code;
    row.note = label(code);
    table->second.push_back(row);
  };
  for (uint32_t code : kSecondSetMarks) addSecond(code);
  for (const JisCell& cell : cells) {
    if (cell.row >= 48 && cell.row <= 84) addSecond(cell.code);
  }
  if (table->second.size() != kSecondCount)
    return Fail(error, "the second set holds " + std::to_string(table->second.size()) +
                           " classes, not 3394");

  return CheckBase(*table, shapes, error) && CheckUnique(*table, error);
}

bool WriteClassTable(const ClassTable& table, const std::string& path, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return Fail(error, "cannot write " + path);
  out << "index\tset\tcode\tdirection\tnote\n";
  for (const std::vector<ClassRow>* rows : {&table.base, &table.second}) {
    for (const ClassRow& row : *rows) {
      out << row.index << '\t' << (row.second ? "second" : "base") << '\t' << CodeLabel(row.code)
          << '\t' << DirectionName(row.direction) << '\t' << row.note << '\n';
    }
  }
  return out.good() || Fail(error, "cannot write " + path);
}

bool WriteShapeReport(const ClassTable& table, const std::vector<JisCell>& cells,
                      const ShapeIndex& shapes, const std::string& path,
                      std::vector<std::string>* unslotted, std::string* error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return Fail(error, "cannot write " + path);
  out << "code\tchar\tjis\tclasses\thorizontal\tvertical\tturns\tgaps\n";
  for (const JisCell& cell : cells) {
    auto it = shapes.find(cell.code);
    if (it == shapes.end()) continue;
    const ShapeTally& t = it->second;
    if (!HasOddShape(t) && !t.rotates) continue;

    std::string classes, missing;
    std::vector<const ClassRow*> rows;
    for (const std::vector<ClassRow>* set : {&table.base, &table.second}) {
      for (const ClassRow& row : *set) {
        if (row.code != cell.code) continue;
        rows.push_back(&row);
        if (!classes.empty()) classes += ", ";
        classes += std::string(row.second ? "second " : "base ") + std::to_string(row.index) + " " +
                   DirectionName(row.direction);
      }
    }
    for (int d = 0; d < 2; ++d) {
      for (int s = kWide; s <= kTall; ++s) {
        const int count = s == kWide ? t.wide[d] : t.tall[d];
        if (count == 0) continue;
        const std::vector<int>& set = s == kWide ? kWideSet[d] : kTallSet[d];
        bool slotted = false, served = false, second = false;
        for (const ClassRow* row : rows) {
          if (!Serves(row->direction, Direction(d))) continue;
          if (row->second) {
            second = true;
            continue;
          }
          served = true;
          slotted |= std::count(set.begin(), set.end(), row->index) != 0;
        }
        if (slotted) continue;
        std::string item = std::string(d == kHorizontal ? "horizontal " : "vertical ") +
                           (s == kWide ? "wide " : "tall ") + std::to_string(count) + "/" +
                           std::to_string(t.renders[d]) + ": " +
                           (served   ? "its class is in no fixed set"
                            : second ? "second set only"
                                     : "no class");
        if (!missing.empty()) missing += "; ";
        missing += item;
        unslotted->push_back(CodeLabel(cell.code) + " " + Utf8(cell.code) + " " + JisLabel(cell) +
                             ": " + item);
      }
    }
    const bool verticalClass = std::any_of(rows.begin(), rows.end(), [](const ClassRow* r) {
      return !r->second && Serves(r->direction, kVertical);
    });
    if (t.rotates && !verticalClass && !rows.empty())
      missing += std::string(missing.empty() ? "" : "; ") + "vertical form has no class";
    out << CodeLabel(cell.code) << '\t' << Utf8(cell.code) << '\t' << JisLabel(cell) << '\t'
        << (classes.empty() ? "none" : classes) << '\t' << DescribeShape(t, kHorizontal) << '\t'
        << DescribeShape(t, kVertical) << '\t'
        << (t.rotates ? std::to_string(t.alternateFaces) + " alternates, " +
                            std::to_string(t.rotatedFaces) + " rotated"
                      : "no")
        << '\t' << (missing.empty() ? "-" : missing) << '\n';
  }
  return out.good() || Fail(error, "cannot write " + path);
}

}  // namespace classtable
