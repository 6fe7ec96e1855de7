// The validation run.
#include "evaluate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "augment.h"
#include "class_table.h"
#include "config.h"
#include "fonts.h"
#include "glyph.h"
#include "mark_pairs.h"
#include "module.h"
#include "need.h"
#include "random.h"
#include "utf8.h"

namespace mojird::train {
namespace {

// Renders the characters of the class table from chosen fonts, has the recognition library read
// them back and prints how often it was right. RunEvaluate loads the tables, fonts and library,
// then for each face calls measure once per item, size and protocol. The Tally that comes back is
// added to several tables at once (by group, set, face and scan parameter), and the reports are
// printed from those. The library works in global state, so calls must run one after another,
// after it is loaded and before it is freed.
constexpr int kBoxMargin = 2;

// The values index kGroupNames, so both lists must keep the same order.
enum Group { kKana, kKanji1, kKanji2, kSymbols, kGroupCount };
const char* const kGroupNames[kGroupCount] = {"kana", "kanji-1", "kanji-2", "symbols"};

// U+3005, U+3006 and U+3007 lie outside the unified ideograph block but count as kanji, and the
// set decides which kanji group applies. U+30FB, the middle dot, is skipped between the two
// katakana ranges and so falls among the symbols.
Group GroupOf(uint16_t code, ClassSet set) {
  const bool kanji =
      (code >= 0x4E00 && code <= 0x9FFF) || code == 0x3005 || code == 0x3006 || code == 0x3007;
  if (kanji) return set == ClassSet::kBase ? kKanji1 : kKanji2;
  const bool kana = (code >= 0x3041 && code <= 0x3096) || code == 0x309D || code == 0x309E ||
                    (code >= 0x30A1 && code <= 0x30FA) || (code >= 0x30FC && code <= 0x30FE);
  return kana ? kKana : kSymbols;
}

// Accepts the "U+" notation or the character itself; false for anything outside 16 bits.
bool ParseLookalikeCode(const std::string& field, uint16_t* code) {
  uint32_t value = 0;
  if (ParseCodePoint(field, &value)) {
    if (value > 0xFFFF) return false;
    *code = uint16_t(value);
    return true;
  }
  // A single character in UTF-8.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(field.data());
  // The lead byte must agree with the field's length, which also rules out fields of several
  // characters. The bytes E3 82 A2 give 0x3000 | 0x80 | 0x22 = 0x30A2. Four-byte sequences are
  // refused, since their characters do not fit one 16-bit code.
  if (field.size() == 1 && s[0] < 0x80)
    value = s[0];
  else if (field.size() == 2 && (s[0] & 0xE0) == 0xC0)
    value = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
  else if (field.size() == 3 && (s[0] & 0xF0) == 0xE0)
    value = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
  else
    return false;
  *code = uint16_t(value);
  return true;
}

// Counts of one or more renders. n includes renders that failed or were not recognised, so these
// weigh as misses. The coarse search is measured for base classes alone and therefore has its own
// denominator, coarseN.
struct Tally {
  int n = 0, strict = 0, tolerant = 0, top9 = 0;
  int coarseN = 0, coarse = 0;
  void Add(const Tally& t) {
    n += t.n, strict += t.strict, tolerant += t.tolerant, top9 += t.top9;
    coarseN += t.coarseN, coarse += t.coarse;
  }
};

std::string Percent(int part, int whole) {
  // Nothing measured shows as a dash, padded to the width of a number so that the columns stay
  // aligned.
  if (whole == 0) return "     -";
  char text[16];
  std::snprintf(text, sizeof text, "%6.2f", 100.0 * part / whole);
  return text;
}

// Indexes kProtocolNames, the per-protocol arrays and run, so a new protocol needs a name at the
// same position.
enum Protocol { kClean, kDegraded, kScan, kProtocolCount };
constexpr int kScanParameterCount = 6;
const char* const kScanParameterNames[kScanParameterCount] = {"oversample", "blur",  "threshold",
                                                              "stroke",     "noise", "salt-pepper"};
const char* const kProtocolNames[kProtocolCount] = {"clean", "degraded", "scan"};

void PrintRow(const char* render, const std::string& size, const char* group, const Tally& t) {
  std::printf("%-9s %-5s %-8s %6d  %s  %s  %s  %s\n", render, size.c_str(), group, t.n,
              Percent(t.strict, t.n).c_str(), Percent(t.tolerant, t.n).c_str(),
              Percent(t.top9, t.n).c_str(), Percent(t.coarse, t.coarseN).c_str());
}

// A table row the current font can draw. index is the row's position in its own set, so it
// identifies a class only together with set.
struct Item {
  ClassSet set;
  int index;
  uint16_t code;
  bool vertical;
};

}  // namespace

std::vector<std::string> ProtocolNames() {
  return {std::begin(kProtocolNames), std::end(kProtocolNames)};
}

// False only when the file cannot be opened. Lines with fewer than two fields or an unreadable
// code are skipped without a message.
bool ReadLookalikes(const std::string& path, std::set<std::pair<uint16_t, uint16_t>>* pairs) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("a\tb\t", 0) == 0)
      continue;  // comment, header
    std::stringstream fields(line);
    std::string a, b;
    if (!std::getline(fields, a, '\t') || !std::getline(fields, b, '\t')) continue;
    uint16_t x, y;
    if (!ParseLookalikeCode(a, &x) || !ParseLookalikeCode(b, &y)) continue;
    // Stored both ways round, so a lookup need not care which character was read and which was
    // expected.
    pairs->insert({x, y});
    pairs->insert({y, x});
  }
  return true;
}

// Twins are pairs of codes that count as the same answer in either direction, so reading one for
// the other is still strictly correct.
bool SameOrTwin(uint16_t reported, uint16_t expected) {
  if (reported == expected) return true;
  for (int t = 0; t < kTwinCount; ++t) {
    // A source of 0 marks an entry without a pair; it must not match a reported or expected code
    // of 0.
    if (TwinSourceCodes[t] == 0) continue;
    if ((TwinSourceCodes[t] == expected && TwinTargetCodes[t] == reported) ||
        (TwinTargetCodes[t] == expected && TwinSourceCodes[t] == reported))
      return true;
  }
  return false;
}

int32_t RecogniseInk(const tools::BitImage& ink, uint8_t flags, int mode,
                     JapaneseCharResult* result) {
  tools::CharImageBuffer buffer;
  tools::MakeCharImage(ink, kBoxMargin, flags, &buffer);
  // Set after MakeCharImage so that the caller's mode is the one in force. The buffer holds the
  // image and has to live until the call returns.
  buffer.image.mode = mode;
  return RecogJapaneseChar(&buffer.image, result);
}

// Returns 0 when the run completes, 1 when a table, font, the library or the misses file fails,
// and 2 when the options contradict each other. Figures go to stdout and messages to stderr, so
// the report can be redirected alone.
int RunEvaluate(const EvaluateOptions& options) {
  ClassTable table;
  std::string error;
  if (!ReadClassTable(options.classes, &table, &error)) {
    std::fprintf(stderr, "mojird-train evaluate: %s\n", error.c_str());
    return 1;
  }
  std::set<std::pair<uint16_t, uint16_t>> lookalikes;
  // Not fatal: with an empty set the tolerant score simply equals the strict one.
  if (!ReadLookalikes(options.lookalikes, &lookalikes))
    std::fprintf(stderr, "mojird-train evaluate: no look-alike table at %s; tolerant = strict\n",
                 options.lookalikes.c_str());
  bool run[kProtocolCount] = {false, false, false};
  // A protocol runs when its name appears among the options; an unknown name switches nothing on.
  for (int p = 0; p < kProtocolCount; ++p)
    run[p] = std::find(options.protocols.begin(), options.protocols.end(), kProtocolNames[p]) !=
             options.protocols.end();
  // Checked before the fonts and the library are loaded, so a contradictory request fails at once
  // instead of after a long run.
  if (!options.missesOut.empty() && !run[kScan]) {
    std::fputs("mojird-train evaluate: --misses-out counts the scan protocol's misses\n", stderr);
    return 2;
  }

  // The faces: for each name an exact match first, else the first that matches.
  const std::vector<tools::FontFace> allowed = tools::FindAllowedFonts(options.fontsDir);
  std::vector<const tools::FontFace*> faces;
  for (const std::string& name : options.fonts) {
    const tools::FontFace* face = nullptr;
    for (const tools::FontFace& f : allowed)
      if (f.name == tools::FoldFontName(name)) face = &f;
    for (const tools::FontFace& f : allowed)
      if (face == nullptr && tools::FontMatches(f, name)) face = &f;
    if (face == nullptr) {
      std::fprintf(stderr, "mojird-train evaluate: no allowed font matches '%s'\n", name.c_str());
      return 1;
    }
    faces.push_back(face);
  }
  if (faces.empty()) {
    std::fputs("mojird-train evaluate: no font named\n", stderr);
    return 1;
  }

  // The data directory reaches the library through the environment, so it has to be set before
  // loading.
  setenv("MOJIRD_DATA_DIR", options.data.c_str(), 1);
  JapaneseLibraryParams params{};
  params.mode = options.mode;
  const int32_t status = LoadJapaneseLibrary(&params);
  if (status != MOJIRD_STATUS_OK) {
    std::fprintf(stderr, "mojird-train evaluate: loading %s in mode %d failed with status %d\n",
                 options.data.c_str(), options.mode, status);
    return 1;
  }

  const tools::AugmentRanges ranges;   // the degraded look as it always was
  const tools::ScanRanges scanRanges;  // the scan model over its whole ranges
  const std::vector<std::pair<uint16_t, uint16_t>> markPairs = DakutenHandakutenPairs();
  std::map<uint16_t, uint16_t> partnerOf;
  // Entered in both directions, so either member of a pair finds the other.
  for (const auto& [a, b] : markPairs) partnerOf[a] = b, partnerOf[b] = a;
  // Per face, protocol and size: tolerant top-1 of all items.
  std::vector<std::map<std::pair<int, int>, Tally>> faceTallies(faces.size());
  double recogSeconds = 0.0;
  long recognised = 0;
  int listed = 0;
  // Clean results by (secondApart, fourthApart) and outcome: [flag][correct].
  int second[2][2] = {{0, 0}, {0, 0}}, fourth[2][2] = {{0, 0}, {0, 0}};
  std::vector<double> correctDistances;
  std::map<int, ClassMisses> scanMisses;  // base classes by index, over every face and size

  for (size_t f = 0; f < faces.size(); ++f) {
    const tools::FontFace& face = *faces[f];
    tools::GlyphRenderer renderer;
    if (!renderer.Open(face, &error)) {
      std::fprintf(stderr, "mojird-train evaluate: %s\n", error.c_str());
      FreeJapaneseLibrary(&params);
      return 1;
    }
    std::vector<Item> items;
    int missing = 0;
    auto addItems = [&](const std::vector<ClassRow>& rows, ClassSet set) {
      for (int c = 0; c < int(rows.size()); ++c) {
        if (!rows[c].present) continue;
        const bool vertical = rows[c].direction == Direction::kVertical;
        // Glyph 0 is the font's missing-glyph entry. Such characters are counted apart and not
        // rendered, otherwise gaps in a font would look like recognition errors.
        if (renderer.Choose(rows[c].code, vertical, vertical).glyph == 0) {
          ++missing;
          continue;
        }
        items.push_back({set, c, rows[c].code, vertical});
      }
    };
    addItems(table.base, ClassSet::kBase);
    // The second set takes part in mode 9 alone; in other modes its characters would add nothing
    // but misses.
    if (options.mode == 9) addItems(table.second, ClassSet::kSecond);
    std::printf("font %s (%s %s), %zu characters (%d not in the font), sizes", face.name.c_str(),
                face.family.c_str(), face.style.c_str(), items.size(), missing);
    for (int s : options.sizes) std::printf(" %d", s);
    std::printf(", mode %d\n", options.mode);

    std::map<std::pair<int, int>, Tally> tallies[kProtocolCount];  // [protocol][(size, group)]
    Tally setTallies[kProtocolCount][2];                           // [protocol][base, second]
    // The pairs: [protocol][code][small (< 20 px)]: tally, and reads as the partner.
    std::map<uint16_t, Tally> pairTallies[kProtocolCount][2];
    // The scan model's parameters in thirds of their ranges (oversampling: 1 to 4),
    // at 24 and 32 px: which of them the errors follow.
    std::map<std::tuple<int, int, int>, Tally> scanBins;
    std::map<uint16_t, int> pairSwaps[kProtocolCount][2];
    // One rendering of one item, recognised and scored.
    tools::Variation lastVariation;
    // sweep: a render of the pair table alone, kept out of the other figures.
    auto measure = [&](const Item& item, int size, int protocol, bool sweep) {
      // The seed depends on the item, the size and the scan offset, not on the face or on what was
      // measured before, so adding fonts or sizes leaves the other renders' random draws
      // unchanged. The parts occupy separate bits: base index 5 at 24 px gives 5 << 16 | 24 =
      // 327704. The offset gives scan a different random stream from the degraded protocol.
      std::mt19937 rng = tools::SeededGenerator(
          tools::MixSeed(options.seed + (protocol == kScan ? 0x5CA9ull : 0ull),
                         (uint64_t(item.set == ClassSet::kBase ? 0 : 1) << 40) |
                             (uint64_t(item.index) << 16) | uint64_t(size)));
      const tools::Variation variation =
          protocol == kDegraded ? tools::DrawDegradedVariation(size, ranges, rng)
          : protocol == kScan   ? tools::DrawScanVariation(size, scanRanges, rng)
                                : tools::CleanVariation(size);
      // Left for the scan bins in the main loop, which read it right after this call; the next
      // call overwrites it.
      lastVariation = variation;
      const tools::GlyphChoice glyph = renderer.Choose(item.code, item.vertical, item.vertical);
      tools::BitImage ink;
      Tally tally;
      tally.n = 1;
      // An empty or failed render returns with n = 1 and no hits, so it counts as a miss.
      if (!tools::RenderVariation(renderer, glyph, variation, rng, &ink)) return tally;
      const uint8_t flags = item.vertical ? MOJIRD_FLAG_VERTICAL : 0;
      JapaneseCharResult result{};
      // The clock starts once the ink exists, so font rendering and degradation do not affect the
      // speed figure.
      const auto start = std::chrono::steady_clock::now();
      const int32_t rc = RecogniseInk(ink, flags, options.mode, &result);
      recogSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ++recognised;
      if (rc != MOJIRD_STATUS_OK) return tally;

      const uint16_t top = result.codes[0];
      const bool strict = SameOrTwin(top, item.code);
      // Strict implies tolerant, so the tolerant rate can never be the lower one.
      const bool tolerant = strict || lookalikes.count({top, item.code}) > 0;
      bool top9 = false;
      // The result may hold fewer than nine codes; the terminator ends the search before stale
      // entries are read.
      for (int k = 0; k < 9 && result.codes[k] != kListEnd; ++k)
        top9 = top9 || SameOrTwin(result.codes[k], item.code);
      tally.strict += strict;
      tally.tolerant += tolerant;
      tally.top9 += top9;
      const auto partner = partnerOf.find(item.code);
      // The pair sweep leaves here, so its extra renders touch neither the distances, the error
      // list, the flag counts nor the coarse figures. A swap is filed under the character that was
      // drawn, not the one that was read.
      if (sweep) {
        if (partner != partnerOf.end())
          pairSwaps[protocol][size < 20][item.code] += SameOrTwin(top, partner->second);
        return tally;
      }
      if (protocol == kClean) {
        // The outcome is used as an index: [1][0] counts results with the flag set and a wrong
        // answer.
        ++second[result.secondApart != 0][tolerant];
        ++fourth[result.fourthApart != 0][tolerant];
        // Strict hits only, because the distance of a look-alike belongs to another class.
        if (strict) correctDistances.push_back(result.distances[0]);
        // listed is not reset between faces, so options.errors limits the whole run and the first
        // faces can use it up.
        if (!tolerant && listed < options.errors) {
          ++listed;
          std::printf("  error: %s %d px %s U+%04X read as", face.name.c_str(), size,
                      tools::EncodeUtf8(item.code).c_str(), item.code);
          for (int k = 0; k < 3 && result.codes[k] != kListEnd; ++k)
            std::printf(" %s(%d)", tools::EncodeUtf8(result.codes[k]).c_str(), result.distances[k]);
          std::printf("\n");
        }
      }
      // Coarse recall: the base class among the candidates the cluster search hands on.
      if (item.set == ClassSet::kBase) {
        // Runs the library's early stages by hand on a fresh image, since the finished result does
        // not show what the coarse search passed on. RequestFlags and ProjectedVector are set
        // before ClassifyCoarse, which takes no arguments and works from the global Library. This
        // overwrites the state left by the recognition above, whose outcome is already in result.
        tools::CharImageBuffer buffer;
        tools::MakeCharImage(ink, kBoxMargin, flags, &buffer);
        float features[kFeatureCount];
        // Counted before the extraction is tried, so a failed extraction lowers the recall.
        ++tally.coarseN;
        if (ExtractCharFeatures(&buffer.image, features) >= 0) {
          Library.RequestFlags = flags;
          ProjectFeatures(features, Library.ProjectedVector);
          ClassifyCoarse();
          for (int k = 0; k < Library.CoarseCandidateCount; ++k)
            if (Library.CandidateBuffer[k].id == item.index) {
              ++tally.coarse;
              break;
            }
        }
      }
      return tally;
    };
    for (int size : options.sizes) {
      for (const Item& item : items) {
        for (int protocol = 0; protocol < kProtocolCount; ++protocol) {
          if (!run[protocol]) continue;
          const Tally tally = measure(item, size, protocol, false);
          tallies[protocol][{size, GroupOf(item.code, item.set)}].Add(tally);
          setTallies[protocol][item.set == ClassSet::kBase ? 0 : 1].Add(tally);
          faceTallies[f][{protocol, size}].Add(tally);
          if (protocol == kScan && item.set == ClassSet::kBase) {
            ClassMisses& m = scanMisses[item.index];
            m.code = item.code;
            ++m.renders;
            // A tally here covers one render, so this adds 1 when even the tolerant reading
            // failed.
            m.misses += tally.tolerant == 0;
          }
          if (protocol == kScan && (size == 24 || size == 32)) {
            const tools::Variation& v = lastVariation;
            // Cuts a range into thirds. A value halfway along gives int(1.5) = 1, and one at the
            // upper end gives 3, clamped to 2. The small floor on the width avoids dividing by
            // zero when a range is a single value.
            auto bin = [](double x, double lo, double hi) {
              return std::clamp(int(3.0 * (x - lo) / std::max(hi - lo, 1e-9)), 0, 2);
            };
            // The order must follow kScanParameterNames. Oversampling is a whole number from 1 to
            // 4 and is its own bin, 0 to 3; the stroke change is divided by the size because its
            // range is relative to it.
            const int bins[kScanParameterCount] = {
                v.oversample - 1,
                bin(v.degradation.blurSigma, scanRanges.blurMin, scanRanges.blurMax),
                bin(v.degradation.thresholdShare, scanRanges.thresholdMin, scanRanges.thresholdMax),
                bin(v.render.embolden / size, scanRanges.strokeMin, scanRanges.strokeMax),
                bin(v.degradation.noiseSigma, 0.0, scanRanges.noiseMax),
                bin(v.degradation.saltPepper, 0.0, scanRanges.saltPepperMax)};
            for (int k = 0; k < kScanParameterCount; ++k) scanBins[{size, k, bins[k]}].Add(tally);
          }
        }
      }
    }
    // The pairs at every pixel size over the range measured, for counts that
    // tell 99 % from 100 %.
    const auto [smallest, largest] =
        std::minmax_element(options.sizes.begin(), options.sizes.end());
    // Takes each whole pixel size between the extremes: options of 20 and 32 give 13 sizes, where
    // the main loop measured two. The options must name at least one size, since both ends are
    // dereferenced. Sizes that occur in both loops are rendered again with the same seed, which is
    // one reason to keep these tallies apart.
    for (const Item& item : items) {
      if (item.set != ClassSet::kBase || partnerOf.count(item.code) == 0) continue;
      for (int size = *smallest; size <= *largest; ++size)
        for (int protocol = 0; protocol < kProtocolCount; ++protocol)
          if (run[protocol])
            pairTallies[protocol][size < 20][item.code].Add(measure(item, size, protocol, true));
    }

    std::printf("\n%-9s %-5s %-8s %6s  %6s  %6s  %6s  %6s\n", "render", "size", "group", "n",
                "top-1", "toler.", "top-9", "coarse");
    for (int protocol = 0; protocol < kProtocolCount; ++protocol) {
      if (!run[protocol]) continue;
      const char* render = kProtocolNames[protocol];
      Tally all;
      for (int size : options.sizes) {
        Tally sizeAll;
        for (int g = 0; g < kGroupCount; ++g) {
          auto it = tallies[protocol].find({size, g});
          // Looked up with find so that a group the font has no characters for is left out instead
          // of printed as an empty row.
          if (it == tallies[protocol].end()) continue;
          PrintRow(render, std::to_string(size), kGroupNames[g], it->second);
          sizeAll.Add(it->second);
        }
        PrintRow(render, std::to_string(size), "all", sizeAll);
        all.Add(sizeAll);
      }
      for (int g = 0; g < kGroupCount; ++g) {
        Tally group;
        for (int size : options.sizes) {
          auto it = tallies[protocol].find({size, g});
          if (it != tallies[protocol].end()) group.Add(it->second);
        }
        if (group.n > 0) PrintRow(render, "all", kGroupNames[g], group);
      }
      if (options.mode == 9) {
        PrintRow(render, "all", "base set", setTallies[protocol][0]);
        PrintRow(render, "all", "2nd set", setTallies[protocol][1]);
      }
      PrintRow(render, "all", "all", all);
      std::printf("\n");
    }

    if (run[kScan]) {
      std::printf("%-9s %-5s %-12s %14s %14s %14s %14s\n", "scan by", "size", "parameter",
                  "low third", "middle", "high third", "(4x)");
      for (int size : {24, 32})
        for (int k = 0; k < kScanParameterCount; ++k) {
          if (scanBins.count({size, k, 0}) == 0) continue;
          std::printf("%-9s %-5d %-12s", "scan", size, kScanParameterNames[k]);
          // Oversampling has four columns, one for each value; the other parameters have three.
          for (int b = 0; b < (k == 0 ? 4 : 3); ++b) {
            const Tally& t = scanBins[{size, k, b}];
            std::printf(" %6d %s", t.n, Percent(t.tolerant, t.n).c_str());
          }
          std::printf("\n");
        }
      std::printf("\n");
    }

    // The dakuten/handakuten pairs: tolerant top-1 of either member and how
    // often one reads as the other, from 20 px up and below, every size.
    std::printf("%-9s %-7s  %22s  %22s\n", "pairs", "", "20 px and up", "below 20 px");
    std::printf("%-9s %-7s  %5s %6s %4s %4s  %5s %6s %4s %4s\n", "render", "pair", "n", "toler.",
                "a>b", "b>a", "n", "toler.", "a>b", "b>a");
    for (int protocol = 0; protocol < kProtocolCount; ++protocol) {
      if (!run[protocol]) continue;
      for (const auto& [a, b] : markPairs) {
        std::printf("%-9s %s/%s  ", kProtocolNames[protocol], tools::EncodeUtf8(a).c_str(),
                    tools::EncodeUtf8(b).c_str());
        for (int small = 0; small < 2; ++small) {
          // A copy, so pooling both members of the pair leaves the stored tallies alone. The swaps
          // are printed unpooled, because the two directions can differ widely.
          Tally t = pairTallies[protocol][small][a];
          t.Add(pairTallies[protocol][small][b]);
          std::printf(" %5d %s %4d %4d ", t.n, Percent(t.tolerant, t.n).c_str(),
                      pairSwaps[protocol][small][a], pairSwaps[protocol][small][b]);
        }
        std::printf("\n");
      }
    }
    std::printf("\n");
  }
  // Nothing below calls the library; the remaining figures come from what the loop collected.
  FreeJapaneseLibrary(&params);

  // Tolerant top-1 by face (and so by weight) and size.
  std::printf("%-28s %-11s %-9s", "face", "weight", "render");
  for (int size : options.sizes) std::printf(" %6d", size);
  std::printf(" %6s\n", "all");
  for (size_t f = 0; f < faces.size(); ++f)
    for (int protocol = 0; protocol < kProtocolCount; ++protocol) {
      if (!run[protocol]) continue;
      std::printf("%-28s %-11s %-9s", faces[f]->name.c_str(), faces[f]->style.c_str(),
                  kProtocolNames[protocol]);
      Tally all;
      for (int size : options.sizes) {
        const Tally& t = faceTallies[f][{protocol, size}];
        std::printf(" %s", Percent(t.tolerant, t.n).c_str());
        all.Add(t);
      }
      std::printf(" %s\n", Percent(all.tolerant, all.n).c_str());
    }
  std::printf("\n");

  // Sorting lets the median and quartiles be read by position: of eight distances, entries 2, 4
  // and 6, counted from 0.
  std::sort(correctDistances.begin(), correctDistances.end());
  if (!correctDistances.empty())
    std::printf("clean, correct: median distance %.0f (quartiles %.0f, %.0f)\n",
                correctDistances[correctDistances.size() / 2],
                correctDistances[correctDistances.size() / 4],
                correctDistances[correctDistances.size() * 3 / 4]);
  for (int f = 0; f < 2 && run[kClean]; ++f) {
    // Both tables are laid out as [flag][correct]. With counts {10, 30} for flag 0 and {5, 55} for
    // flag 1, the line reads 1 on 60 % of results, 91.67 % of them right, and 0 on 40 %, 75 %
    // right.
    const int(*flag)[2] = f == 0 ? second : fourth;
    std::printf(
        "clean, %s: 1 on %s%% of results (%s%% of them right), 0 on %s%% (%s%% right)\n",
        f == 0 ? "secondApart" : "fourthApart",
        Percent(flag[1][0] + flag[1][1], flag[0][0] + flag[0][1] + flag[1][0] + flag[1][1]).c_str(),
        Percent(flag[1][1], flag[1][0] + flag[1][1]).c_str(),
        Percent(flag[0][0] + flag[0][1], flag[0][0] + flag[0][1] + flag[1][0] + flag[1][1]).c_str(),
        Percent(flag[0][1], flag[0][0] + flag[0][1]).c_str());
  }
  std::printf("speed: %.0f characters per second (RecogJapaneseChar alone)\n",
              recogSeconds > 0.0 ? recognised / recogSeconds : 0.0);
  if (!options.missesOut.empty()) {
    std::vector<ClassMisses> misses;
    // The map is ordered by class index, so the entries come out in the same order whatever the
    // order of fonts and sizes. Each one sums a class over all of them.
    for (const auto& [index, m] : scanMisses) misses.push_back(m);
    if (!WriteMisses(options.missesOut, misses, &error)) {
      std::fprintf(stderr, "mojird-train evaluate: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace mojird::train
