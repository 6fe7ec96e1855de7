// Reading and writing the misses that hard-example mining starts from.
#include "need.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "class_table.h"

namespace mojird::train {

bool WriteMisses(const std::string& path, const std::vector<ClassMisses>& misses,
                 std::string* error) {
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  out << "# code\tmisses\trenders (scan model, look-alike tolerant top-1)\n";
  char line[64];
  for (const ClassMisses& m : misses) {
    std::snprintf(line, sizeof line, "U+%04X\t%d\t%d\n", unsigned(m.code), m.misses, m.renders);
    out << line;
  }
  // Closing flushes what is still buffered, so a write that fails only now, as on a full disk,
  // shows in the check below.
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool ReadNeedShares(const std::string& path, std::vector<std::pair<uint16_t, double>>* shares,
                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  // A failed open leaves the caller's list untouched; a malformed line leaves it holding the rows
  // before it, unsorted.
  shares->clear();
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    std::string code;
    long misses = -1, renders = -1;
    uint32_t value = 0;
    std::string rest;
    // The read into rest must fail, which rejects a fourth field. Requiring renders above 0 and
    // misses no greater keeps each share within 0 to 1.
    if (!(fields >> code >> misses >> renders) || (fields >> rest) ||
        !ParseCodePoint(code, &value) || value > 0xFFFF || misses < 0 || renders <= 0 ||
        misses > renders) {
      *error = path + ":" + std::to_string(number) + ": takes U+XXXX, misses, renders";
      return false;
    }
    shares->push_back({uint16_t(value), double(misses) / double(renders)});
  }
  // NeedExtra's binary search relies on this order; a repeated code keeps all its rows, smallest
  // share first.
  std::sort(shares->begin(), shares->end());
  return true;
}

int NeedExtra(const TrainConfig& config, uint16_t code, int size) {
  if (config.needVariants <= 0 || size > config.needSize) return 0;
  const auto& shares = config.needShares;
  // No share read from a file is below 0, so -1.0 lands the search on the code's first entry.
  const auto at = std::lower_bound(shares.begin(), shares.end(), std::make_pair(code, -1.0));
  if (at == shares.end() || at->first != code) return 0;
  // Halves round away from zero: 10 variants at 3 misses in 12 renders give 2.5, so 3.
  return int(std::lround(config.needVariants * at->second));
}

}  // namespace mojird::train
