// What one character's shape cannot tell: small against large kana and lower
// against upper case from the ink's size and place in the line, bars by
// direction and neighbours, and look-alikes by the script around them.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "internal.h"

namespace mojird::page::internal {
namespace {

enum class Script { kOther, kKanji, kHiragana, kKatakana, kLatin, kDigit, kPunct };

Script ScriptOf(uint32_t c) {
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005 || c == 0x3007)
    return Script::kKanji;
  if (c >= 0x3041 && c <= 0x309F) return Script::kHiragana;
  if ((c >= 0x30A1 && c <= 0x30FA) || c == 0x30FC) return Script::kKatakana;
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xFF21 && c <= 0xFF3A) ||
      (c >= 0xFF41 && c <= 0xFF5A))
    return Script::kLatin;
  if ((c >= 0x30 && c <= 0x39) || (c >= 0xFF10 && c <= 0xFF19)) return Script::kDigit;
  return Script::kPunct;
}

struct Pair {
  uint32_t a, b;
};

// Large and small kana of the same shape.
constexpr Pair kSmallKana[] = {
    {0x3042, 0x3041}, {0x3044, 0x3043}, {0x3046, 0x3045}, {0x3048, 0x3047}, {0x304A, 0x3049},
    {0x3064, 0x3063}, {0x3084, 0x3083}, {0x3086, 0x3085}, {0x3088, 0x3087}, {0x308F, 0x308E},
    {0x30A2, 0x30A1}, {0x30A4, 0x30A3}, {0x30A6, 0x30A5}, {0x30A8, 0x30A7}, {0x30AA, 0x30A9},
    {0x30AB, 0x30F5}, {0x30B1, 0x30F6}, {0x30C4, 0x30C3}, {0x30E4, 0x30E3}, {0x30E6, 0x30E5},
    {0x30E8, 0x30E7}, {0x30EF, 0x30EE},
};
// Upper and lower case letters of one shape (full-width codes as the library reports them).
constexpr Pair kCase[] = {{0xFF2F, 0xFF4F}, {0xFF23, 0xFF43}, {0xFF33, 0xFF53}, {0xFF36, 0xFF56},
                          {0xFF37, 0xFF57}, {0xFF38, 0xFF58}, {0xFF3A, 0xFF5A}, {0xFF30, 0xFF50},
                          {0xFF35, 0xFF55}, {0xFF2B, 0xFF4B}, {0xFF39, 0xFF59}};
// Katakana and the kanji drawn the same.
constexpr Pair kKanaKanji[] = {{0x30AB, 0x529B}, {0x30ED, 0x53E3}, {0x30A8, 0x5DE5},
                               {0x30CB, 0x4E8C}, {0x30CF, 0x516B}, {0x30BF, 0x5915},
                               {0x30C8, 0x535C}, {0x30AA, 0x624D}, {0x30D2, 0x5315},
                               {0x30E0, 0x53B6}, {0x30CE, 0x4E3F}};

// Kana of the i row (き し ち に ひ み り, voiced too), in either script.
bool IsIRow(uint32_t c) {
  if (c >= 0x30A1 && c <= 0x30F6) c -= 0x60;  // katakana as hiragana
  for (const uint32_t k : {0x304Du, 0x304Eu, 0x3057u, 0x3058u, 0x3061u, 0x3062u, 0x306Bu, 0x3072u,
                           0x3073u, 0x3074u, 0x307Fu, 0x308Au})
    if (c == k) return true;
  return false;
}
bool IsYaYuYo(uint32_t c) {
  return c == 0x3084 || c == 0x3086 || c == 0x3088 || c == 0x30E4 || c == 0x30E6 || c == 0x30E8;
}

// Where a large kana's size (width plus height) stands against the line's
// other kana, in percent, below which it is the small one: flat forms (つ, エ)
// lower, tall ones (オ, ヤ) higher. Measured over Gothic and Mincho faces,
// clean and scanned.
int SmallKanaBelow(uint32_t large) {
  constexpr std::pair<uint32_t, int> kBelow[] = {
      {0x3064, 83}, {0x30A8, 84}, {0x3046, 85}, {0x30A4, 87},  // つ エ う イ
      {0x30A2, 89}, {0x30E6, 89}, {0x3088, 90}, {0x30C4, 90},  // ア ユ よ ツ
      {0x30AA, 95}, {0x30E4, 95}, {0x3084, 96},                // オ ヤ や
  };
  for (const auto& [code, below] : kBelow)
    if (code == large) return below;
  return 88;
}

// Where a kana stands across its line against its neighbours (up to three
// on each side, of a glyph's size: kana and kanji), in twice the pixels: its
// centre right of theirs in a vertical line, below theirs in a horizontal one,
// as small kana are set. INT_MIN with fewer than two such neighbours.
int SmallKanaPlace(const std::vector<Char>& chars, int i, int kanaSize, bool vertical) {
  const auto centre = [&](const Box& b) { return vertical ? b.left + b.right : b.top + b.bottom; };
  std::vector<int> centres;
  for (int k = std::max(0, i - 3); k <= std::min(int(chars.size()) - 1, i + 3); ++k) {
    const Box& b = chars[k].box;
    if (k != i && (b.right - b.left + b.bottom - b.top) * 10 > kanaSize * 9)
      centres.push_back(centre(b));
  }
  if (centres.size() < 2) return INT_MIN;
  return centre(chars[i].box) - Median(centres);
}

bool InPair(const Pair* pairs, size_t n, uint32_t code, Pair* found) {
  for (size_t i = 0; i < n; ++i)
    if (pairs[i].a == code || pairs[i].b == code) {
      *found = pairs[i];
      return true;
    }
  return false;
}

constexpr uint32_t kYen = 0xFFE5;

bool IsBar(uint32_t c) {
  return c == 0x30FC || c == 0x4E00 || c == 0x2015 || c == 0xFF0D || c == 0x2212;
}
bool IsStroke(uint32_t c) {
  return c == 0xFF5C || c == 0xFF4C || c == 0xFF29 || c == 0xFF11 || c == 0x4E28;
}
bool IsRound(uint32_t c) {
  return c == 0xFF10 || c == 0xFF2F || c == 0xFF4F || c == 0x3007 || c == 0x25CB;
}

// Readings of an upright parenthesis: +1 for those open to the right like
// "(", -1 for those open to the left like ")", 0 for any other.
int OpensLikeParenthesis(uint32_t c) {
  for (const uint32_t k : {0xFF08u, 0x304Fu, 0x3050u, 0x300Au, 0x3008u, 0xFF1Cu})
    if (c == k) return 1;
  for (const uint32_t k : {0xFF09u, 0x300Bu, 0x3009u, 0xFF1Eu})
    if (c == k) return -1;
  return 0;
}

bool Ambiguous(uint32_t c) {
  Pair p;
  return IsBar(c) || IsStroke(c) || IsRound(c) || InPair(kKanaKanji, std::size(kKanaKanji), c, &p);
}

// Script of the nearest clear neighbour on one side, skipping look-alikes and punctuation.
Script Neighbour(const std::vector<Char>& chars, const std::vector<uint32_t>& codes, int i,
                 int step) {
  int marks = 0;  // brackets and the like looked through, at most two
  for (int k = i + step; k >= 0 && k < int(chars.size()); k += step) {
    const uint32_t c = codes[k];
    const Script s = ScriptOf(c);
    if (s == Script::kPunct) {
      if (++marks > 2 || c == 0x3001 || c == 0x3002 || c == 0xFF0C || c == 0xFF0E)
        return Script::kOther;
      continue;
    }
    Pair p;
    if (!Ambiguous(c) || InPair(kKanaKanji, std::size(kKanaKanji), c, &p)) return s;
  }
  return Script::kOther;
}

bool IsCircle(uint32_t c) { return IsRound(c) || c == 0x3002 || c == 0xB0; }
// Readings of a lone dot.
bool IsDot(uint32_t c) {
  return c == 0x25A0 || c == 0x25CF || c == 0x30FB || c == 0xFF0E || c == 0x2E;
}

// Whether the character beside i on one side is a letter set close to it,
// with less white between them than a quarter of the character size; other
// circles set close (the oo of bassoon) are looked through.
bool LetterCloseBy(const std::vector<Char>& chars, const std::vector<uint32_t>& codes, int i,
                   int step, int em) {
  for (int k = i + step; k >= 0 && k < int(chars.size()); k += step) {
    const Box &a = chars[std::min(k, k - step)].box, &b = chars[std::max(k, k - step)].box;
    if ((b.left - a.right) * 4 >= em) return false;
    if (ScriptOf(codes[k]) == Script::kLatin) return true;
    if (!IsCircle(codes[k])) return false;
  }
  return false;
}

bool IsJapanese(Script s) {
  return s == Script::kKanji || s == Script::kHiragana || s == Script::kKatakana;
}
bool IsLetterOrDigit(Script s) { return s == Script::kLatin || s == Script::kDigit; }
// Full-width ASCII punctuation, which Japanese text hardly holds between kana.
bool IsAsciiMark(uint32_t c) { return c >= 0xFF01 && c <= 0xFF5E && ScriptOf(c) == Script::kPunct; }

// Script agreement among the candidates. A Latin letter, digit or ASCII mark
// between Japanese characters gives way to a Japanese candidate not much
// further; a run of letters and digits is read all as letters or all as
// digits when that costs little more than the mixed reading (GIM, not 61M).
void ChooseScripts(const std::vector<Char>& chars, std::vector<uint32_t>* codesIn) {
  std::vector<uint32_t>& codes = *codesIn;
  const int n = int(chars.size());
  constexpr int kCloseEnough = 40;  // distance units
  for (int i = 1; i + 1 < n; ++i) {
    const Script s = ScriptOf(codes[i]);
    // Digits stand between kana often enough (と3番); letters and marks rarely.
    if (!(s == Script::kLatin || IsAsciiMark(codes[i]))) continue;
    if (!IsJapanese(ScriptOf(codes[i - 1])) || !IsJapanese(ScriptOf(codes[i + 1]))) continue;
    const auto& cands = chars[i].candidates;
    for (const Candidate& k : cands)
      if (IsJapanese(ScriptOf(k.code)) && k.distance <= cands[0].distance + kCloseEnough) {
        codes[i] = k.code;
        break;
      }
  }
  constexpr int kSwitchCost = 12;  // per character read otherwise than its best
  for (int i = 0; i < n;) {
    if (!IsLetterOrDigit(ScriptOf(codes[i]))) {
      ++i;
      continue;
    }
    int j = i;
    while (j < n && IsLetterOrDigit(ScriptOf(codes[j]))) ++j;
    if (j - i >= 2) {
      for (const Script want : {Script::kLatin, Script::kDigit}) {
        int extra = 0;
        bool possible = true;
        std::vector<uint32_t> reading(codes.begin() + i, codes.begin() + j);
        for (int k = i; k < j && possible; ++k) {
          if (ScriptOf(codes[k]) == want) continue;
          const auto& cands = chars[k].candidates;
          bool found = false;
          for (const Candidate& c : cands)
            if (ScriptOf(c.code) == want) {
              extra += c.distance - cands[0].distance + kSwitchCost;
              reading[k - i] = c.code;
              found = true;
              break;
            }
          possible = found;
        }
        // At most about half of the run turned, each by little.
        int turned = 0;
        for (int k = i; k < j; ++k) turned += reading[k - i] != codes[k];
        if (possible && turned > 0 && turned * 2 <= (j - i) + 1 &&
            extra <= turned * (kSwitchCost + 20)) {
          std::copy(reading.begin(), reading.end(), codes.begin() + i);
          break;
        }
      }
    }
    i = j;
  }
}

// A plain stroke takes the case of the letters beside it: l in "cle", I in "GIM".
void StrokeCase(std::vector<uint32_t>* codesIn) {
  std::vector<uint32_t>& codes = *codesIn;
  const int n = int(codes.size());
  auto isLower = [&](int k) {
    return k >= 0 && k < n && codes[k] >= 0xFF41 && codes[k] <= 0xFF5A && codes[k] != 0xFF4C;
  };
  auto isUpper = [&](int k) {
    return k >= 0 && k < n && codes[k] >= 0xFF21 && codes[k] <= 0xFF3A && codes[k] != 0xFF29;
  };
  auto isDigit = [&](int k) { return k >= 0 && k < n && ScriptOf(codes[k]) == Script::kDigit; };
  for (int i = 0; i < n; ++i) {
    const uint32_t c = codes[i];
    if (c != 0xFF29 && c != 0xFF4C && c != 0xFF11 && c != 0xFF5C) continue;
    if (isDigit(i - 1) || isDigit(i + 1)) continue;
    if (isLower(i - 1) || isLower(i + 1))
      codes[i] = 0xFF4C;
    else if (isUpper(i - 1) || isUpper(i + 1))
      codes[i] = 0xFF29;
  }
}

}  // namespace

Voiced VoicingOf(uint32_t c) {
  for (const uint32_t offset : {0u, 0x60u}) {  // hiragana, katakana
    const uint32_t k = c - offset;
    if (k >= 0x304B && k <= 0x3062)  // か .. ぢ: pairs
      return {offset + k - ((k - 0x304B) % 2), offset + k - ((k - 0x304B) % 2) + 1, 0};
    if (k >= 0x3064 && k <= 0x3069) {  // つ づ て で と ど
      const uint32_t b = k == 0x3064 || k == 0x3065 ? 0x3064 : k - ((k - 0x3066) % 2);
      return {offset + b, offset + b + 1, 0};
    }
    if (k >= 0x306F && k <= 0x307D) {  // は ば ぱ .. ほ ぼ ぽ
      const uint32_t b = k - ((k - 0x306F) % 3);
      return {offset + b, offset + b + 1, offset + b + 2};
    }
  }
  return {};
}

namespace {

// A plain kana with separate marks at its top right takes the marked form the
// candidates hold: two strokes voiced, one small circle semi-voiced.
uint32_t Voicing(const Char& ch, uint32_t code, int marks) {
  const Voiced v = VoicingOf(code);
  // Marks often touch the kana (プ in many faces): their absence proves nothing.
  if (!v.base || marks <= 0 || code != v.base) return code;
  const uint32_t want = marks >= 2 ? v.voiced : (v.semi ? v.semi : v.voiced);
  if (want == code) return code;
  // Two separate strokes on a kana read only roughly (small or blurred
  // print) are its voicing mark even when no candidate has it.
  constexpr int kRough = 100;  // distance units
  if (marks >= 2 && !ch.candidates.empty() && ch.candidates[0].distance >= kRough) return want;
  for (const Candidate& k : ch.candidates)
    if (k.code == want) return want;
  return code;
}

}  // namespace

bool IsKanaLetterOrDigit(uint32_t code) {
  const Script s = ScriptOf(code);
  return s == Script::kHiragana || s == Script::kKatakana || IsLetterOrDigit(s);
}

std::string Utf8(uint32_t code) {
  std::string out;
  if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
  return out;
}

std::string CodeText(uint32_t code) {
  // Full-width forms of ASCII are the same characters after compatibility normalisation.
  if (code >= 0xFF01 && code <= 0xFF5E) return std::string(1, char(code - 0xFF01 + 0x21));
  if (code == 0x3000) return " ";
  return Utf8(code);
}

bool SizePair(uint32_t a, uint32_t b) {
  Pair p;
  return a != b && ((InPair(kSmallKana, std::size(kSmallKana), a, &p) && (p.a == b || p.b == b)) ||
                    (InPair(kCase, std::size(kCase), a, &p) && (p.a == b || p.b == b)));
}

void ApplyContext(std::vector<Char>* charsIn, const Box& lineBox, int em, bool vertical,
                  const std::vector<int>& marks, const Ngram* ngram,
                  std::vector<uint32_t>* history) {
  std::vector<Char>& chars = *charsIn;
  const int n = int(chars.size());
  std::vector<uint32_t> codes(n);
  for (int i = 0; i < n; ++i)
    codes[i] = chars[i].candidates.empty() ? 0x20 : chars[i].candidates[0].code;
  if (em <= 0) em = 1;
  ChooseScripts(chars, &codes);
  if (marks.size() == size_t(n))
    for (int i = 0; i < n; ++i) codes[i] = Voicing(chars[i], codes[i], marks[i]);
  // A small mark upright between two turned cells stands in their word: the
  // turned runs were cut at it where it reads well upright (lilypond-book).
  if (vertical)
    for (int i = 1; i + 1 < n; ++i) {
      const Box& b = chars[i].box;
      if (!chars[i].sideways && chars[i - 1].sideways && chars[i + 1].sideways &&
          ScriptOf(codes[i]) == Script::kPunct &&
          std::max(b.right - b.left, b.bottom - b.top) * 100 < em * 55)
        chars[i].sideways = true;
    }
  // Case from where a letter's top stands: against the line's capitals,
  // ascenders and digits, and its letters of one case only at the x-height (a,
  // e, n), whichever are there (a sideways letter's top faces right); without
  // any, from its height against the character size.
  // Sideways letters and upright ones each against their own kind.
  std::vector<int> tall[2], tops[2], xTall[2], xTops[2];
  for (int i = 0; i < n; ++i) {
    const uint32_t c = codes[i];
    const uint32_t a = c >= 0xFF01 && c <= 0xFF5E ? c - 0xFF01 + 0x21 : c;
    const Box& b = chars[i].box;
    const int k = chars[i].sideways ? 1 : 0;
    if (a == 'a' || a == 'e' || a == 'm' || a == 'n' || a == 'r') {
      xTall[k].push_back(k ? b.right - b.left : b.bottom - b.top);
      xTops[k].push_back(k ? -b.right : b.top);
    }
    Pair p;
    const bool reference = (a >= '0' && a <= '9') || (a >= 'A' && a <= 'Z') || a == 'b' ||
                           a == 'd' || a == 'f' || a == 'h' || a == 'k' || a == 'l' || a == 't';
    if (reference && !InPair(kCase, std::size(kCase), c, &p) && !IsRound(c) && a != 'I' &&
        a != 'l' && a != '1') {
      tall[k].push_back(k ? b.right - b.left : b.bottom - b.top);
      tops[k].push_back(k ? -b.right : b.top);
    }
  }
  int capHeight[2], capTop[2], xHeight[2], xTop[2];
  for (int k = 0; k < 2; ++k) {
    capHeight[k] = Median(tall[k]), capTop[k] = Median(tops[k]);
    xHeight[k] = Median(xTall[k]), xTop[k] = Median(xTops[k]);
    // Letters read as a or e but as tall as capitals tell nothing of the x-height.
    if (xHeight[k] * 100 >= (capHeight[k] > 0 ? capHeight[k] * 85 : em * 75)) xHeight[k] = 0;
  }
  auto lower = [&](int i) {
    const Box& b = chars[i].box;
    const int k = chars[i].sideways ? 1 : 0;
    const int top = k ? -b.right : b.top;
    if (xHeight[k] > 0 && capHeight[k] > 0)
      return std::abs(top - xTop[k]) < std::abs(top - capTop[k]);
    // A capital stands about a quarter of the character size above the x-height.
    if (xHeight[k] > 0) return (xTop[k] - top) * 100 < em * 12;
    if (capHeight[k] > 0) return (top - capTop[k]) * 100 > capHeight[k] * 20;
    return (k ? b.right - b.left : b.bottom - b.top) * 100 < em * 66;
  };
  // How low the line's characters reach, upright and sideways (whose foot faces
  // left): a bar at or under it is the low line, which has no class.
  int foot[2] = {INT_MIN, INT_MIN};
  {
    std::vector<int> depths[2];
    for (int i = 0; i < n; ++i) {
      const Box& b = chars[i].box;
      const int k = chars[i].sideways ? 1 : 0;
      if (!IsBar(codes[i]) && (k ? b.right - b.left : b.bottom - b.top) * 10 >= em * 4)
        depths[k].push_back(k ? -b.left : b.bottom);
    }
    for (int k = 0; k < 2; ++k)
      if (!depths[k].empty()) foot[k] = Median(depths[k]);
  }
  auto lowLine = [&](int i) {
    const Box& b = chars[i].box;
    const int k = chars[i].sideways ? 1 : 0;
    if ((vertical && !k) || foot[k] == INT_MIN || !IsBar(codes[i])) return false;
    const int along = k ? b.bottom - b.top : b.right - b.left;
    const int across = k ? b.right - b.left : b.bottom - b.top;
    const int depth = k ? -(b.left + b.right) / 2 : (b.top + b.bottom) / 2;
    // A hyphen or dash stands a third of the character size above the foot.
    return along > 2 * across && (depth - foot[k]) * 100 >= -em * 12;
  };
  for (int i = 0; i < n; ++i) {
    const uint32_t c = codes[i];
    const Box& b = chars[i].box;
    const int w = b.right - b.left, h = b.bottom - b.top;
    const Script before = Neighbour(chars, codes, i, -1), after = Neighbour(chars, codes, i, +1);
    if (lowLine(i)) {
      codes[i] = kLowLine;
      continue;
    }
    auto near = [&](Script s) { return before == s || after == s; };
    Pair p;
    if (chars[i].sideways && (IsCircle(c) || IsDot(c))) {
      // Turned with its word, a dot or circle is Latin or a digit (no 〇 is
      // set sideways), its foot facing left: a full stop stands left of the
      // line's middle. Far right, in the top right corner of a cell where no
      // letter reaches, it is the Japanese full stop taken in with the word.
      const int offset = (b.left + b.right) - (lineBox.left + lineBox.right);  // twice
      if (offset * 100 >= em * 30)
        codes[i] = 0x3002;
      else if (std::max(w, h) * 100 < em * 25)
        codes[i] = offset < 0 ? 0xFF0E : 0x30FB;
      else if (near(Script::kLatin) && !near(Script::kDigit))
        codes[i] = lower(i) ? 0xFF4F : 0xFF2F;
      else if (ScriptOf(c) != Script::kLatin)
        codes[i] = 0xFF10;
    } else if (vertical && !chars[i].sideways && std::max(w, h) * 100 < em * 35 &&
               ((b.left + b.right) - (lineBox.left + lineBox.right)) * 100 >= em * 30 &&
               c != 0x3001 && c != 0xFF0C && c != 0xFF0E &&
               (c == 0xFF43 || c == 0xFF23 || c == 0xFF08 ||
                (!chars[i].candidates.empty() && chars[i].candidates[0].distance >= 40))) {
      // A speck in the top right corner of its cell in a vertical line, read
      // poorly or as an arc: the full stop, broken (a thin face's scan), where
      // the comma would read well.
      codes[i] = 0x3002;
    } else if ((c == 0x300A || c == 0x300B) && vertical && !chars[i].candidates.empty() &&
               chars[i].candidates[0].distance >= 60) {
      // Parentheses of vertical text have no class of their own: the double
      // angle brackets come nearest.
      codes[i] = c == 0x300A ? 0xFF08 : 0xFF09;
    } else if (vertical && !chars[i].sideways && w * 100 < em * 40 && h * 100 >= em * 70 &&
               OpensLikeParenthesis(c) != 0) {
      // A half-width parenthesis set upright in a vertical line is a thin arc
      // the height of a character; the angles it is read as (く, 〈) are wide.
      codes[i] = OpensLikeParenthesis(c) > 0 ? 0xFF08 : 0xFF09;
    } else if (chars[i].sideways && h * 100 < em * 55 &&
               (((IsBar(c) || IsStroke(c) || c == 0x2032) && h > w) ||
                ((c == 0xFF0C || c == 0xFF0E || c == 0x3001 || c == 0x2018 || c == 0x2019) &&
                 2 * h > 3 * w))) {
      // Short along the line, turned with its word: a hyphen (X-offset), also
      // where it reads as a comma or quote, which turned lie across.
      codes[i] = 0xFF0D;
    } else if (chars[i].sideways && c == 0x5341) {
      codes[i] = 0xFF0B;  // the kanji ten turned with Latin is the plus (GTK+)
    } else if (chars[i].sideways && c == 0xD7) {
      codes[i] = 0xFF38;  // turned with Latin, a cross is the letter; case below
    } else if ((IsBar(c) || IsStroke(c)) && chars[i].sideways) {
      // Turned letters keep their reading; only their case is settled below.
    } else if (IsBar(c) || IsStroke(c)) {
      // A bar along the line is the long vowel mark after kana, the kanji one among
      // kanji; across the line it is a stroke of Latin or a digit one.
      const bool along = vertical ? h > w : w > h;
      if (vertical && along && near(Script::kDigit)) {
        codes[i] = 0xFF11;  // a digit one set upright beside another digit
      } else if (along && (w > 2 * h || h > 2 * w)) {
        const int length = vertical ? h : w;
        if (length * 100 < em * 55 && before != Script::kKatakana)
          codes[i] = 0xFF0D;  // a hyphen is half as long as the long vowel mark
        else if (vertical && length * 100 < em * 80 && before != Script::kKatakana)
          codes[i] = 0xFF11;  // a digit one set upright, shorter than the mark
        else if (before == Script::kKatakana)
          codes[i] = 0x30FC;
        else if (near(Script::kKanji))
          // The kanji one lies across a vertical line: along it, a bar among
          // kanji is the vertical line.
          codes[i] = vertical ? 0xFF5C : 0x4E00;
        else if (before == Script::kHiragana)
          codes[i] = 0x30FC;
        else if (near(Script::kDigit) && !vertical)
          codes[i] = 0xFF0D;
        else if (vertical || before != Script::kLatin)
          codes[i] = 0x30FC;
      } else if (!along && (w > 2 * h || h > 2 * w)) {
        if (vertical &&
            (near(Script::kKanji) || near(Script::kHiragana) || near(Script::kKatakana)))
          codes[i] = 0x4E00;
        else if (near(Script::kDigit))
          codes[i] = 0xFF11;
        else if (near(Script::kLatin))
          codes[i] = (h * 100 < em * 62) ? 0xFF4C : 0xFF29;
      }
    } else if (IsCircle(c) && !vertical && !chars[i].sideways &&
               LetterCloseBy(chars, codes, i, -1, em) && LetterCloseBy(chars, codes, i, +1, em)) {
      // A circle set close between letters is an o (bassoon): a full stop
      // leaves the white of a full-width cell behind it.
      codes[i] = lower(i) ? 0xFF4F : 0xFF2F;
    } else if ((IsRound(c) || c == 0x3002 || c == 0xB0) && std::max(w, h) * 100 < em * 45 &&
               (!near(Script::kLatin) || std::max(w, h) * 100 < em * 35)) {
      // A small circle: the full stop sits low in a horizontal line (in a vertical
      // one at the top right of its cell); a degree sign high, after digits.
      const int middle = (lineBox.top + lineBox.bottom) / 2;
      if (vertical || (b.top + b.bottom) / 2 > middle)
        codes[i] = 0x3002;
      else if (near(Script::kDigit))
        codes[i] = 0xB0;
    } else if (IsDot(c) && std::max(w, h) * 100 < em * 25) {
      // A dot: low in a horizontal line it is a full stop of Latin or digits, else
      // the middle dot.
      const int middle = (lineBox.top + lineBox.bottom) / 2;
      if (!vertical && b.top > middle)
        codes[i] = 0xFF0E;
      else
        codes[i] = 0x30FB;
    } else if (IsRound(c)) {
      if (near(Script::kDigit))
        codes[i] = 0xFF10;
      else if (near(Script::kLatin))
        codes[i] = lower(i) ? 0xFF4F : 0xFF2F;
      else if (near(Script::kKanji) && std::max(w, h) * 100 >= em * 75)
        codes[i] = 0x3007;
    } else if (c == 0x2605 && (IsLetterOrDigit(ScriptOf(i > 0 ? codes[i - 1] : 0)) ||
                               IsLetterOrDigit(ScriptOf(i + 1 < n ? codes[i + 1] : 0)))) {
      // An asterisk set with letters or digits (R2*3) reads nearest as the
      // black star, which prose sets apart as a mark of its own.
      codes[i] = 0xFF0A;
    } else if (c == 0xFF0F && vertical && !chars[i].sideways &&
               ((i > 0 && chars[i - 1].sideways) || (i + 1 < n && chars[i + 1].sideways))) {
      // Turned with the Latin beside it, a backslash stands upright as a slash.
      codes[i] = kBackslash;
      chars[i].sideways = true;
    } else if (c == kYen && !chars[i].sideways && i + 1 < n &&
               ScriptOf(codes[i + 1]) == Script::kLatin &&
               (chars[i + 1].box.left - b.right) * 4 < em) {
      // Faces of the JIS Roman set draw the backslash as a yen sign; set close
      // before a letter it is code (\relative, C:\Windows), never money.
      codes[i] = kBackslash;
    } else if (c == 0x25A1 && (near(Script::kKatakana) || near(Script::kKanji))) {
      codes[i] = near(Script::kKatakana) ? 0x30ED : 0x53E3;
    } else if (InPair(kKanaKanji, std::size(kKanaKanji), c, &p)) {
      if (near(Script::kKatakana))
        codes[i] = p.a;
      else if (near(Script::kKanji))
        codes[i] = p.b;
    }
  }
  // Runs of look-alikes with no kanji beside them are katakana words (ノート, カー).
  for (int i = 0; i < n;) {
    Pair p;
    // The vertical line a bar along a vertical line became beside a look-alike
    // kanji (力ー) is a bar too.
    auto barAt = [&](int k) { return IsBar(codes[k]) || (vertical && codes[k] == 0xFF5C); };
    auto ambiguousAt = [&](int k) {
      return InPair(kKanaKanji, std::size(kKanaKanji), codes[k], &p) || barAt(k);
    };
    if (!ambiguousAt(i)) {
      ++i;
      continue;
    }
    int j = i;
    bool pairSeen = false;
    while (j < n && ambiguousAt(j)) pairSeen = pairSeen || !barAt(j), ++j;
    const bool kanjiBeside = (i > 0 && ScriptOf(codes[i - 1]) == Script::kKanji) ||
                             (j < n && ScriptOf(codes[j]) == Script::kKanji);
    if (j - i >= 2 && pairSeen && !kanjiBeside)
      for (int k = i; k < j; ++k) {
        if (barAt(k))
          codes[k] = 0x30FC;
        else if (InPair(kKanaKanji, std::size(kKanaKanji), codes[k], &p))
          codes[k] = p.a;
      }
    i = j;
  }
  // The line's own kana size: faces set their kana larger or smaller within
  // the em (Mincho smaller than Gothic), and a scan's threshold thins them.
  // The median of the upright kana that have no small form; flat and thin
  // ones (へ, ノ) left out.
  std::vector<int> kanaSizes;
  for (int i = 0; i < n; ++i) {
    const uint32_t c = codes[i];
    Pair p;
    if (!chars[i].sideways && ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA)) &&
        !InPair(kSmallKana, std::size(kSmallKana), c, &p) && c != 0x3078 && c != 0x30D8 &&
        c != 0x30CE)
      kanaSizes.push_back(chars[i].box.right - chars[i].box.left + chars[i].box.bottom -
                          chars[i].box.top);
  }
  const int kanaSize = kanaSizes.size() >= 4 ? Median(kanaSizes) : 0;
  for (int i = 0; i < n; ++i) {
    const Box& b = chars[i].box;
    const int w = b.right - b.left, h = b.bottom - b.top;
    const uint32_t c = codes[i];
    Pair p;
    if (InPair(kSmallKana, std::size(kSmallKana), c, &p)) {
      // Small kana hold ink about four fifths of the size of the large ones
      // (width plus height, which keeps flat forms such as つ and ェ comparable),
      // against the line's kana. A line of few kana goes by the character size:
      // there, after a kana of the i row, a ya, yu or yo is nearly always the
      // small one of a contracted sound (シャ, きょ), and small up to a larger
      // size, for faces that draw their small kana large.
      const bool contracted = i > 0 && IsIRow(codes[i - 1]) && IsYaYuYo(p.a);
      const int below = SmallKanaBelow(p.a);
      bool small = kanaSize > 0 ? (w + h) * 100 < kanaSize * below
                                : (w + h) * 100 < em * (contracted ? 160 : 144);
      if (kanaSize > 0 && (w + h) * 100 >= kanaSize * (below - 3) &&
          (w + h) * 100 <= kanaSize * (below + 1)) {
        const int place = SmallKanaPlace(chars, i, kanaSize, vertical);
        if (place != INT_MIN) small = place * 100 >= kanaSize * (vertical ? 4 : 8);
      }
      codes[i] = small ? p.b : p.a;
    } else if (InPair(kCase, std::size(kCase), c, &p)) {
      // Where the faces draw the two cases apart (k with its ascender against
      // K) the recognizer sees it; size decides only between near equals.
      constexpr int kClearlyApart = 40;  // distance units
      int upper = -1, lowerCase = -1;
      for (const Candidate& k : chars[i].candidates) {
        if (k.code == p.a && upper < 0) upper = k.distance;
        if (k.code == p.b && lowerCase < 0) lowerCase = k.distance;
      }
      if (upper >= 0 && lowerCase >= 0 && std::abs(upper - lowerCase) >= kClearlyApart)
        codes[i] = upper < lowerCase ? p.a : p.b;
      else
        codes[i] = lower(i) ? p.b : p.a;
    }
  }
  StrokeCase(&codes);
  if (ngram) {
    std::vector<uint32_t> none;
    ChooseByNgram(*ngram, chars, &codes, history ? history : &none);
  }
  for (int i = 0; i < n; ++i) chars[i].text = CodeText(codes[i]);
}

}  // namespace mojird::page::internal
