// The optional character n-gram model (scripts/build-ngram.py) and the choice
// it makes where the glyph distances cannot decide between readings.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "internal.h"

namespace mojird::page::internal {
namespace {

// Full-width ASCII as ASCII, as the model's text is folded.
uint32_t Fold(uint32_t c) { return c >= 0xFF01 && c <= 0xFF5E ? c - 0xFF01 + 0x21 : c; }

bool IsAsciiAlnum(uint32_t c) {
  c = Fold(c);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The key of an n-gram's UTF-8 text, of 1 to maxLength code points; false on
// a malformed sequence, a NUL, or a length outside that.
bool GramKey(std::string_view s, int maxLength, uint64_t* key) {
  uint64_t k = 0;
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = s[i];
    const int extra = b < 0x80         ? 0
                      : (b >> 5) == 6  ? 1
                      : (b >> 4) == 14 ? 2
                      : (b >> 3) == 30 ? 3
                                       : -1;
    if (extra < 0 || i + size_t(extra) >= s.size()) return false;
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int j = 1; j <= extra; ++j) {
      const unsigned char t = s[i + j];
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (c == 0 || c > 0x10FFFF || ++n > maxLength) return false;
    k = (k << 21) | (Fold(c) & 0x1FFFFF);
    i += extra + 1;
  }
  *key = k;
  return n > 0;
}

uint64_t Key(const uint32_t* codes, int n) {
  uint64_t key = 0;
  for (int i = 0; i < n; ++i) key = (key << 21) | (Fold(codes[i]) & 0x1FFFFF);
  return key;
}

const NgramEntry* Find(const Ngram& model, uint64_t key) {
  const auto it = std::lower_bound(model.entries.begin(), model.entries.end(), key,
                                   [](const NgramEntry& e, uint64_t k) { return e.key < k; });
  return it != model.entries.end() && it->key == key ? &*it : nullptr;
}

// A reading of one character and what it costs before the model speaks.
struct Option {
  uint32_t code;
  double cost;
};

// Members of the look-alike sets whose glyphs are one and the same in most faces.
constexpr uint32_t kBars[] = {0x30FC, 0x4E00};
constexpr uint32_t kRounds[] = {0xFF10, 0xFF2F, 0x3007};
constexpr uint32_t kKanaKanjiPairs[][2] = {{0x30AB, 0x529B}, {0x30ED, 0x53E3}, {0x30A8, 0x5DE5},
                                           {0x30CB, 0x4E8C}, {0x30CF, 0x516B}, {0x30BF, 0x5915},
                                           {0x30C8, 0x535C}, {0x30AA, 0x624D}, {0x30D2, 0x5315},
                                           {0x30E0, 0x53B6}, {0x30CE, 0x4E3F}};

std::vector<uint32_t> LookAlikes(uint32_t c) {
  std::vector<uint32_t> out;
  auto add = [&](const uint32_t* set, size_t n) {
    if (std::find(set, set + n, c) != set + n)
      for (size_t k = 0; k < n; ++k)
        if (set[k] != c) out.push_back(set[k]);
  };
  add(kBars, std::size(kBars));
  add(kRounds, std::size(kRounds));
  for (const auto& pair : kKanaKanjiPairs) add(pair, 2);
  return out;
}

}  // namespace

bool LoadNgram(const std::string& path, Ngram* model, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open the n-gram model " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  std::string text(size_t(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(text.data(), std::streamsize(text.size()));
  if (!in) {
    *error = "cannot read the n-gram model " + path;
    return false;
  }
  const std::string_view all(text);
  size_t at = all.find('\n');
  int order = 0;
  if (at == std::string_view::npos ||
      std::sscanf(std::string(all.substr(0, at)).c_str(), "mojird-ngram 1 %d", &order) != 1 ||
      order < 1 || order > 3) {
    *error = path + " is not a mojird n-gram model";
    return false;
  }
  *model = Ngram{};
  model->order = order;
  // Room for the builder's lines (over twenty bytes each); more grow as they come.
  model->entries.reserve(text.size() / 16);
  int lineNumber = 1;
  // A number filling its field exactly, whatever the locale.
  auto number = [](std::string_view field) {
    // The builder's fixed-point form parsed directly, the rest by from_chars.
    const auto digit = [](char c) { return unsigned(c - '0') < 10; };
    // The builder writes one figure and four decimals: the loop below's sum, unrolled.
    const size_t sign = !field.empty() && field[0] == '-';
    if (field.size() == sign + 6 && digit(field[sign]) && field[sign + 1] == '.' &&
        digit(field[sign + 2]) && digit(field[sign + 3]) && digit(field[sign + 4]) &&
        digit(field[sign + 5])) {
      const int64_t fraction = (field[sign + 2] - '0') * 1000 + (field[sign + 3] - '0') * 100 +
                               (field[sign + 4] - '0') * 10 + (field[sign + 5] - '0');
      const double v = double(field[sign] - '0') + double(fraction) / 10000.0;
      return sign ? -v : v;
    }
    if (!field.empty() && field.size() <= 12) {
      size_t i = field[0] == '-' ? 1 : 0;
      int64_t whole = 0, fraction = 0, scale = 1;
      bool digits = false, point = false, plain = i < field.size();
      for (; i < field.size() && plain; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
          digits = true;
          if (point)
            fraction = fraction * 10 + (c - '0'), scale *= 10;
          else
            whole = whole * 10 + (c - '0');
        } else if (c == '.' && !point) {
          point = true;
        } else {
          plain = false;
        }
      }
      if (plain && digits) {
        const double v = double(whole) + double(fraction) / double(scale);
        return field[0] == '-' ? -v : v;
      }
    }
    double v = NAN;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    return ec == std::errc() && end == field.data() + field.size() && !field.empty() ? v : NAN;
  };
  for (++at; at < all.size();) {
    size_t next = all.find('\n', at);
    if (next == std::string_view::npos) next = all.size();
    const std::string_view line = all.substr(at, next - at);
    at = next + 1;
    ++lineNumber;
    if (line.empty()) continue;
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    const double logProb =
        tab2 == std::string_view::npos ? NAN : number(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const double backoff = tab2 == std::string_view::npos ? NAN : number(line.substr(tab2 + 1));
    if (!std::isfinite(logProb) || !std::isfinite(backoff) || logProb > 0) {
      *error = path + ":" + std::to_string(lineNumber) + ": malformed line";
      return false;
    }
    const std::string_view gram = line.substr(0, tab1);
    if (gram == "<unk>") {
      model->unknown = float(logProb);
      continue;
    }
    uint64_t key = 0;
    if (!GramKey(gram, order, &key)) {
      *error = path + ":" + std::to_string(lineNumber) + ": malformed n-gram";
      return false;
    }
    model->entries.push_back({key, float(logProb), float(backoff)});
  }
  // Sorted for lookup (the builder writes them in that order already); of a
  // key given twice the later line stands.
  const auto byKey = [](const NgramEntry& a, const NgramEntry& b) { return a.key < b.key; };
  if (!std::is_sorted(model->entries.begin(), model->entries.end(), byKey))
    std::stable_sort(model->entries.begin(), model->entries.end(), byKey);
  std::vector<NgramEntry>& entries = model->entries;
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[kept - 1].key == entries[i].key)
      entries[kept - 1] = entries[i];
    else
      entries[kept++] = entries[i];
  }
  entries.resize(kept);
  if (model->entries.empty()) {
    *error = path + " holds no n-grams";
    return false;
  }
  return true;
}

double NgramLogProb(const Ngram& model, const uint32_t* history, int n, uint32_t code) {
  if (n > model.order - 1) {  // only the last order - 1 characters count
    history += n - (model.order - 1);
    n = model.order - 1;
  }
  // Backing off: the longest history the model knows, with the weights of the
  // longer ones it had to drop.
  double backoff = 0.0;
  for (int start = 0; start <= n; ++start) {
    const int length = n - start;
    uint32_t gram[3];
    std::copy(history + start, history + n, gram);
    gram[length] = code;
    if (const NgramEntry* hit = Find(model, Key(gram, length + 1))) return backoff + hit->logProb;
    if (length > 0) {
      if (const NgramEntry* context = Find(model, Key(history + start, length)))
        backoff += context->backoff;
    }
  }
  return backoff + model.unknown;
}

void ChooseByNgram(const Ngram& model, const std::vector<Char>& chars,
                   std::vector<uint32_t>* codesIn, std::vector<uint32_t>* history,
                   const NgramWeights& weights) {
  std::vector<uint32_t>& codes = *codesIn;
  const int n = int(codes.size());
  // The readings open at each place: the context rules' choice, candidates
  // nearly as near, and the look-alikes of the choice.
  std::vector<std::vector<Option>> options(n);
  for (int i = 0; i < n; ++i) {
    const uint32_t chosen = codes[i];
    options[i].push_back({chosen, 0.0});
    if (chars[i].sideways || chars[i].candidates.empty()) continue;
    // Marks the reader made from a shape and place no candidate holds stay:
    // the model, which seldom saw them, would take them back.
    if (chosen == kLowLine || chosen == kBackslash) continue;
    int base = chars[i].candidates[0].distance;
    for (const Candidate& k : chars[i].candidates)
      if (k.code == chosen) base = k.distance;
    auto add = [&](uint32_t code, double cost) {
      if (SizePair(chosen, code)) return;  // size has settled those
      // Open for more than one reason: the cheapest counts.
      for (Option& o : options[i])
        if (Fold(o.code) == Fold(code)) {
          o.cost = std::min(o.cost, cost);
          return;
        }
      options[i].push_back({code, cost});
    };
    // A letter or digit stays one: the model knows Japanese prose, not the
    // code and names Latin runs hold.
    const bool latin = IsAsciiAlnum(chosen);
    for (const Candidate& k : chars[i].candidates)
      if (k.distance <= chars[i].candidates[0].distance + weights.margin &&
          (!latin || IsAsciiAlnum(k.code)))
        add(k.code, weights.change + weights.perDistance * std::max(0, k.distance - base));
    // A look-alike costs what its glyph is behind: in a face that draws the
    // two apart the recognizer has already told them apart (八 5 against ハ
    // 90). One the list lacks is at least as far as the list's last.
    for (const uint32_t code : LookAlikes(chosen)) {
      int distance = chars[i].candidates.back().distance;
      for (const Candidate& k : chars[i].candidates)
        if (k.code == code) distance = k.distance;
      add(code, weights.change + weights.perDistance * std::max(0, distance - base));
    }
    // A kana read only roughly may carry voicing marks the recognizer did not
    // see (touching the kana in some faces, ず): its marked forms are open
    // too, whatever their distance.
    constexpr int kRough = 90;  // distance units
    const Voiced v = VoicingOf(chosen);
    if (v.base == chosen && chars[i].candidates[0].distance >= kRough) {
      add(v.voiced, weights.change);
      if (v.semi) add(v.semi, weights.change);
    }
  }
  // Viterbi over the last two readings (the model's trigram history).
  struct State {
    double cost;
    int back;  // index of the state at the place before
    uint32_t prev1, prev2;
  };
  std::vector<std::vector<State>> lattice(n);
  const uint32_t h2 = history->size() >= 2 ? (*history)[history->size() - 2] : 0;
  const uint32_t h1 = history->empty() ? 0 : history->back();
  for (int i = 0; i < n; ++i) {
    std::vector<State> before;
    if (i == 0) before.push_back({0.0, -1, h1, h2});
    const std::vector<State>& from = i == 0 ? before : lattice[i - 1];
    for (const Option& o : options[i]) {
      // One state per (this reading, previous reading): keep the cheapest.
      std::vector<State> best;
      for (size_t s = 0; s < from.size(); ++s) {
        uint32_t h[2];
        int length = 0;
        if (from[s].prev1) {
          if (from[s].prev2) h[length++] = from[s].prev2;
          h[length++] = from[s].prev1;
        }
        const double lp = NgramLogProb(model, h, length, o.code);
        const double cost = from[s].cost + o.cost - weights.model * lp;
        bool merged = false;
        for (State& b : best)
          if (b.prev2 == from[s].prev1 && cost < b.cost) {
            b = {cost, int(s), o.code, from[s].prev1};
            merged = true;
          } else if (b.prev2 == from[s].prev1) {
            merged = true;
          }
        if (!merged) best.push_back({cost, int(s), o.code, from[s].prev1});
      }
      lattice[i].insert(lattice[i].end(), best.begin(), best.end());
    }
  }
  if (n == 0) return;
  int s = int(std::min_element(lattice[n - 1].begin(), lattice[n - 1].end(),
                               [](const State& a, const State& b) { return a.cost < b.cost; }) -
              lattice[n - 1].begin());
  for (int i = n - 1; i >= 0; --i) {
    codes[i] = lattice[i][s].prev1;
    s = lattice[i][s].back;
  }
  for (const uint32_t c : codes) history->push_back(c);
  if (history->size() > 2) history->erase(history->begin(), history->end() - 2);
}

}  // namespace mojird::page::internal
