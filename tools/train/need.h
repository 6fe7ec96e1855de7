// Hard-example mining: how often a first dictionary misses each base class
// under the scan model on the training faces, and the samples that follow.
#ifndef MOJIRD_TOOLS_TRAIN_NEED_H
#define MOJIRD_TOOLS_TRAIN_NEED_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config.h"

namespace mojird::train {

// Misses of one class: renders read wrong (look-alike tolerant top-1) of renders made.
struct ClassMisses {
  uint16_t code = 0;
  int misses = 0;
  int renders = 0;
};

// Writes one line per class, "U+XXXX<TAB>misses<TAB>renders", after a comment line.
bool WriteMisses(const std::string& path, const std::vector<ClassMisses>& misses,
                 std::string* error);

// Reads such a file into shares of renders missed, sorted by code; lines that
// start with '#' are skipped. False with the line in error on a malformed one.
bool ReadNeedShares(const std::string& path, std::vector<std::pair<uint16_t, double>>* shares,
                    std::string* error);

// Extra scan-model samples per face of a base class at a size: the class's
// share of misses times needVariants, rounded, at sizes up to needSize.
int NeedExtra(const TrainConfig& config, uint16_t code, int size);

}  // namespace mojird::train

#endif
