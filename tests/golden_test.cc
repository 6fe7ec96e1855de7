// Golden results: fixed glyphs through RecogJapaneseChar against a fixed
// pseudo-random dictionary, every byte of each result record compared with
// tests/data/golden_results.txt. MOJIRD_REGENERATE_GOLDEN=1 rewrites that file
// instead of comparing.
//
// How the golden values were checked: every mode 3 record without user classes
// is recomputed by ReferenceResult below, a straightforward re-statement of the
// classification and the result writing (full stable sorts, a vector insert for
// the twins, nothing shared with the library beyond the compressed features),
// and agrees with the library byte for byte; the records with user classes and
// the second set were taken as the library produced them once that agreement
// held, the merges' worked examples being checked in their own tests; the
// zero-projection requests of the driver tests were worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/driver.h"
#include "api/state.h"
#include "mojird.h"
#include "support/dict_files.h"
#include "support/glyphs.h"
#include "support/result_difference.h"

namespace {

using namespace mojird;

const std::string kGoldenPath =
    std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/data/golden_results.txt";
constexpr uint32_t kSeed = 20240611u;
constexpr int kUserClasses = 6;
constexpr int kPlacedSecondClass = 11;

struct NamedGlyph {
  const char* name;
  glyphs::BitImage image;
};

std::vector<NamedGlyph> Glyphs() {
  std::vector<NamedGlyph> g;
  g.push_back({"box", glyphs::Box()});
  g.push_back({"cross", glyphs::Cross()});
  g.push_back({"diagonal", glyphs::Diagonal()});
  g.push_back({"wide", glyphs::WideBar()});
  g.push_back({"tall", glyphs::TallBar()});
  g.push_back({"blank", glyphs::BitImage(30, 30)});
  return g;
}

struct Config {
  const char* name;
  int32_t mode;
  bool users;
};
const Config kConfigs[] = {{"mode3", MOJIRD_MODE_BASE, false},
                           {"mode3-user", MOJIRD_MODE_BASE, true},
                           {"mode9-user", MOJIRD_MODE_SECOND_SET, true}};

JapaneseCharResult Untouched() {
  JapaneseCharResult r;
  std::memset(&r, 0xA5, sizeof r);
  return r;
}

// What the library makes of a glyph: its projected vector and the euclids of
// the first main records (after a mode 9 load, where twins carry their source's).
struct Probe {
  std::vector<float> projected;
  std::vector<float> euclids;
};

Probe ProbeGlyph(const glyphs::BitImage& image) {
  const JapaneseCharImage request = image.Request(MOJIRD_MODE_SECOND_SET);
  JapaneseCharResult result = Untouched();
  Probe probe;
  if (RecogJapaneseChar(&request, &result) != MOJIRD_STATUS_OK) return probe;
  probe.projected.assign(Library.ProjectedVector, Library.ProjectedVector + kProjectedDimCount);
  for (int k = 0; k < 5; ++k) probe.euclids.push_back(Library.CandidateBuffer[k].euclid);
  return probe;
}

int16_t Clamp16(double v) {
  return int16_t(std::max(-32768.0, std::min(32767.0, std::nearbyint(v))));
}

// A mean at about the given squared distance from a projected vector: the
// vector rounded, moved along the last dimension.
void PlaceMean(const std::vector<float>& projected, double squared, int16_t* mean) {
  for (int j = 0; j < kProjectedDimCount; ++j) mean[j] = Clamp16(projected[j]);
  const int last = kProjectedDimCount - 1;
  mean[last] = Clamp16(projected[last] + (projected[last] > 0 ? -1 : 1) * std::sqrt(squared));
}

// The golden dictionary: pseudo-random, with small eigen weights and a scale that
// bring distances into the reported range, and twin kana among the codes; user classes and one
// second-set class placed where the merges take them, from what the base finds.
mojird_test::SyntheticDictionary GoldenDictionary() {
  mojird_test::SyntheticDictionary d;
  d.FillPseudoRandom(kSeed);
  for (size_t i = 0; i < d.classWeights.size(); ++i)
    if (i % (kEigenvectorCount + 1) != kEigenvectorCount) d.classWeights[i] *= 0.0025f;
  d.discriminantScale = 24000.0f;
  for (int c = 0; c < kClassCount; c += 7) d.classCodes[c] = TwinSourceCodes[(c / 7) % kTwinCount];

  Probe box, cross, diagonal;
  {
    mojird_test::DictionaryDir dir(d);
    mojird_test::LoadedLibrary lib(MOJIRD_MODE_SECOND_SET);
    if (!dir.ok || lib.status != MOJIRD_STATUS_OK) return d;
    box = ProbeGlyph(glyphs::Box());
    cross = ProbeGlyph(glyphs::Cross());
    diagonal = ProbeGlyph(glyphs::Diagonal());
  }
  if (box.euclids.empty() || cross.euclids.empty() || diagonal.euclids.empty()) return d;
  d.SetUserClasses(kUserClasses, kSeed + 1);
  // User 0 (あ, a twin source) right on the cross: first, at the least distance.
  PlaceMean(cross.projected, 0.0, &d.userMeans[0]);
  // User 2 (い) between the diagonal's second and third candidates.
  PlaceMean(diagonal.projected, 0.5 * (double(diagonal.euclids[1]) + diagonal.euclids[2]),
            &d.userMeans[2 * kProjectedDimCount]);
  // A second-set class that, penalised by 1.4, falls between the box's first two.
  PlaceMean(box.projected, 0.5 * (double(box.euclids[0]) + box.euclids[1]) / 1.4,
            &d.secondSetMeans[size_t(kPlacedSecondClass) * kProjectedDimCount]);
  return d;
}

std::string Hex(const void* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(data)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// One line per request: name, status, the 242 bytes of the result.
std::string RecordLine(const std::string& name, int32_t status, const JapaneseCharResult& result) {
  return name + " " + std::to_string(status) + " " + Hex(&result, sizeof result);
}

// The status and result of a line that RecordLine wrote; false if malformed.
bool ParseRecordLine(const std::string& line, int32_t* status, JapaneseCharResult* result) {
  std::istringstream in(line);
  std::string name, hex;
  if (!(in >> name >> *status >> hex) || hex.size() != 2 * sizeof *result) return false;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(result);
  for (size_t i = 0; i < sizeof *result; ++i) {
    const std::string pair = hex.substr(2 * i, 2);
    if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    bytes[i] = uint8_t(std::stoi(pair, nullptr, 16));
  }
  return true;
}

// Runs every glyph with both values of bit 0 in one configuration; calls
// check(name, request) after each request with the library still loaded.
template <typename Check>
std::vector<std::string> RunConfig(const mojird_test::SyntheticDictionary& golden,
                                   const Config& config, Check check) {
  mojird_test::SyntheticDictionary d = golden;
  if (!config.users) d.userCodes.clear();
  mojird_test::DictionaryDir dir(d);
  mojird_test::LoadedLibrary lib(config.mode);
  EXPECT_TRUE(dir.ok);
  EXPECT_EQ(lib.status, MOJIRD_STATUS_OK) << config.name;
  std::vector<std::string> lines;
  if (lib.status != MOJIRD_STATUS_OK) return lines;
  for (const NamedGlyph& glyph : Glyphs()) {
    for (uint8_t flags : {0, 1}) {
      const JapaneseCharImage request = glyph.image.Request(config.mode, flags);
      JapaneseCharResult result = Untouched();
      const int32_t status = RecogJapaneseChar(&request, &result);
      const std::string name =
          std::string(config.name) + "/" + glyph.name + "/flags" + std::to_string(flags);
      lines.push_back(RecordLine(name, status, result));
      check(name, request, status, result);
    }
  }
  return lines;
}

// The reference: classification and result writing restated plainly.

struct RefCandidate {
  int id;
  float key;     // the ranking distance of the current stage
  float euclid;  // over all 96 dimensions, once known
};

double SquaredDiff(const float* p, const int16_t* m, int from, int to) {
  double s = 0.0;
  for (int j = from; j < to; ++j)
    s += (double(p[j]) - double(m[j])) * (double(p[j]) - double(m[j]));
  return s;
}

// Stable sort by key, keeping the first n. Sets *tied when two kept neighbours,
// or the last kept and the first dropped, share a key: the library's partial
// quicksort orders such ties its own way, which this reference does not restate.
void KeepBest(std::vector<RefCandidate>* list, size_t n, bool* tied) {
  std::stable_sort(list->begin(), list->end(),
                   [](const RefCandidate& a, const RefCandidate& b) { return a.key < b.key; });
  for (size_t i = 1; i < list->size() && i <= n; ++i)
    if ((*list)[i].key == (*list)[i - 1].key) *tied = true;
  if (list->size() > n) list->resize(n);
}

bool ShutOut(int c, bool vertical) {
  if (!vertical) return (c >= 697 && c <= 699) || (c >= 3241 && c <= 3258);
  return c == 694 || c == 695 || (c >= 3205 && c <= 3221) || c == 3227 || c == 3228;
}

std::vector<int> FixedSet(int shape, bool vertical) {
  std::vector<int> set;
  if (shape == 1 && !vertical) set = {755, 3027, 3190, 3191, 3205, 3227, 3228};
  if (shape == 1 && vertical) {
    set = {755, 3027, 697, 698, 699};
    for (int c = 3242; c <= 3256; ++c) set.push_back(c);
  }
  if (shape == 2 && !vertical) {
    set = {2987, 3049, 3087, 3112, 3126, 3152, 3155, 3171, 3189, 3192, 694, 695};
    for (int c = 3206; c <= 3221; ++c) set.push_back(c);
  }
  if (shape == 2 && vertical)
    set = {2987, 3049, 3087, 3112, 3126, 3152, 3155, 3171, 3192, 3257, 3258};
  return set;
}

int16_t RefReported(float d) { return d > 254.0f ? 254 : int16_t(std::trunc(d)); }

// The expected result record of a mode 3 request without user classes; *tied
// when equal distances leave the order to the library's sort.
JapaneseCharResult ReferenceResult(const JapaneseCharImage& request, bool* tied) {
  JapaneseCharResult r = Untouched();
  float f[kFeatureCount];
  const int shape = ExtractCharFeatures(&request, f);
  if (shape < 0) {
    r.codes[0] = 0x0020;
    r.distances[0] = 254;
    r.codes[1] = 0xFFFF;
    r.distances[1] = 0x7FFF;
    r.fourthApart = r.secondApart = 0;
    return r;
  }
  const bool vertical = (request.flags & 1) != 0;
  float p[kProjectedDimCount];
  for (int i = 0; i < kProjectedDimCount; ++i) {
    double s = 0.0;
    for (int j = 0; j < kFeatureCount; ++j)
      s += double(Library.ProjectionMatrix[i * kFeatureCount + j]) * f[j];
    p[i] = float(s);
  }
  auto mean = [](int c) { return Library.ClassMeans + size_t(c) * kProjectedDimCount; };

  std::vector<RefCandidate> list;
  if (shape == 0) {
    std::vector<RefCandidate> clusters;
    for (int c = 0; c < kClusterCount; ++c)
      clusters.push_back({c, float(SquaredDiff(p, Library.ClusterCentres[c], 0, 20)), 0.0f});
    KeepBest(&clusters, kClusterCount - 1, tied);
    for (const RefCandidate& cluster : clusters) {
      for (int at = Library.ClusterListStarts[cluster.id]; Library.ClusterMembers[at] != 0xFFFF;
           ++at) {
        const int c = Library.ClusterMembers[at];
        if (!ShutOut(c, vertical)) list.push_back({c, float(SquaredDiff(p, mean(c), 0, 20)), 0.0f});
      }
      if (list.size() >= 800) break;
    }
    KeepBest(&list, 300, tied);
    for (RefCandidate& c : list)
      c.key = c.euclid = float(SquaredDiff(p, mean(c.id), 20, 96) + double(c.key));
    KeepBest(&list, 20, tied);
  } else {
    for (int c : FixedSet(shape, vertical)) {
      const float e = float(SquaredDiff(p, mean(c), 0, 96));
      list.push_back({c, e, e});
    }
    KeepBest(&list, 10, tied);
  }
  for (RefCandidate& c : list) {
    const int8_t* e =
        Library.ClassEigenvectors + size_t(c.id) * kEigenvectorCount * kProjectedDimCount;
    const float* w = Library.ClassWeights + size_t(c.id) * (kEigenvectorCount + 1);
    double weighted = 0.0;
    for (int k = 0; k < kEigenvectorCount; ++k) {
      double t = 0.0;
      for (int j = 0; j < kProjectedDimCount; ++j)
        t += (double(p[j]) - double(mean(c.id)[j])) * double(e[k * kProjectedDimCount + j]);
      const double pk = float(t);
      weighted += pk * pk * double(w[k]);
    }
    const double fine =
        (double(c.euclid) - weighted / 16384.0) / double(Library.DiscriminantScale) + double(w[20]);
    c.key = float(fine * double(0.33333334f));
  }
  KeepBest(&list, 10, tied);
  if (!list.empty() && list[0].key < 5.0f) {
    const double lift = 5.0 - double(list[0].key);
    for (RefCandidate& c : list) c.key = float(double(c.key) + lift);
  }

  // Codes, twins inserted behind their sources, nine slots at most.
  std::vector<std::pair<uint16_t, float>> slots;
  for (size_t i = 0; i < list.size() && i < 9; ++i)
    slots.push_back({Library.ClassCodes[list[i].id], list[i].key});
  size_t k = 0;
  while (k < slots.size() && k < 9) {
    const uint16_t* source =
        std::find(TwinSourceCodes, TwinSourceCodes + kTwinCount, slots[k].first);
    if (source == TwinSourceCodes + kTwinCount || k == 8) {
      ++k;
      continue;
    }
    double d = std::min(double(slots[k].second) + 8.0, 254.0);
    if (k + 1 < slots.size()) d = std::min(d, double(slots[k + 1].second));
    slots.insert(slots.begin() + k + 1, {TwinTargetCodes[source - TwinSourceCodes], float(d)});
    k += 2;
  }
  if (slots.size() > 9) slots.resize(9);
  for (size_t i = 0; i < slots.size(); ++i) {
    r.codes[i] = slots[i].first;
    r.distances[i] = RefReported(slots[i].second);
  }
  r.codes[slots.size()] = 0xFFFF;
  r.distances[slots.size()] = 0x7FFF;
  for (int j = 0; j < kProjectedDimCount; ++j)
    r.features[j] = int16_t(uint16_t(static_cast<long long>(std::trunc(double(p[j]))) & 0xFFFF));
  const double b = slots[0].second > 0.0f ? slots[0].second : 1.0;
  r.secondApart = slots.size() < 2 || slots[1].second / b > double(1.08f);
  r.fourthApart = slots.size() < 4 || slots[3].second / b > double(1.4f);
  return r;
}

std::map<std::string, std::string> ReadGolden() {
  std::map<std::string, std::string> records;
  std::ifstream in(kGoldenPath);
  std::string name, rest;
  while (in >> name && std::getline(in, rest)) records[name] = name + rest;
  return records;
}

TEST(Golden, ResultsMatchTheStoredRecords) {
  const mojird_test::SyntheticDictionary golden = GoldenDictionary();
  std::vector<std::string> lines;
  for (const Config& config : kConfigs) {
    const std::vector<std::string> some = RunConfig(
        golden, config,
        [](const std::string&, const JapaneseCharImage&, int32_t, const JapaneseCharResult&) {});
    lines.insert(lines.end(), some.begin(), some.end());
  }
  ASSERT_EQ(lines.size(), 3u * 6u * 2u);

  const char* regenerate = std::getenv("MOJIRD_REGENERATE_GOLDEN");
  if (regenerate != nullptr && std::strcmp(regenerate, "1") == 0) {
    std::ofstream out(kGoldenPath);
    for (const std::string& line : lines) out << line << "\n";
    ASSERT_TRUE(out.good()) << kGoldenPath;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  const std::map<std::string, std::string> stored = ReadGolden();
  ASSERT_EQ(stored.size(), lines.size()) << "missing or unreadable " << kGoldenPath;
  for (const std::string& line : lines) {
    const std::string name = line.substr(0, line.find(' '));
    const auto it = stored.find(name);
    ASSERT_NE(it, stored.end()) << name;
    int32_t status = 0, storedStatus = 0;
    JapaneseCharResult result, storedResult;
    ASSERT_TRUE(ParseRecordLine(line, &status, &result)) << line;
    ASSERT_TRUE(ParseRecordLine(it->second, &storedStatus, &storedResult))
        << "malformed record in " << kGoldenPath << ": " << it->second;
    EXPECT_EQ(mojird_test::ResultDifference(status, result, storedStatus, storedResult), "")
        << name;
  }
}

TEST(Golden, BaseResultsAgreeWithAStraightforwardReference) {
  const mojird_test::SyntheticDictionary golden = GoldenDictionary();
  int verified = 0;
  RunConfig(golden, kConfigs[0],
            [&](const std::string& name, const JapaneseCharImage& request, int32_t status,
                const JapaneseCharResult& result) {
              bool tied = false;
              const JapaneseCharResult expected = ReferenceResult(request, &tied);
              if (tied) return;
              ++verified;
              EXPECT_EQ(status, MOJIRD_STATUS_OK) << name;
              EXPECT_EQ(mojird_test::ResultDifference(result, expected), "") << name;
            });
  EXPECT_EQ(verified, 12);  // no ties in this dictionary
}

}  // namespace
