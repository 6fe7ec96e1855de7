// Measuring a dictionary: renders a validation set from one or more fonts under
// up to three protocols (clean, the degraded look, the scan model at its widest
// ranges), recognises it through RecogJapaneseChar and counts top-1, top-9 and
// coarse recall by face, size and group, and the one-mark pairs apart.
#ifndef MOJIRD_TOOLS_TRAIN_EVALUATE_H
#define MOJIRD_TOOLS_TRAIN_EVALUATE_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "mojird.h"

namespace mojird::train {

struct EvaluateOptions {
  std::string data;                // dictionary folder
  std::vector<std::string> fonts;  // faces to render from
  std::string fontsDir = "/usr/share/fonts";
  std::string classes;     // class table
  std::string lookalikes;  // pairs identical by design; missing file: none
  std::vector<int> sizes{24, 32, 48};
  int mode = 3;
  uint64_t seed = 7;  // seed of the degraded renders
  int errors = 0;     // misrecognised clean characters to list
  std::vector<std::string> protocols{"clean", "degraded", "scan"};
  std::string missesOut;  // non-empty: the base classes' scan misses go to this file
};

// The protocols' names: clean, degraded, scan.
std::vector<std::string> ProtocolNames();

// Pairs of codes identical by design, read from a tab-separated file whose first
// two fields are codes (U+XXXX or the character itself); other lines are skipped.
bool ReadLookalikes(const std::string& path, std::set<std::pair<uint16_t, uint16_t>>* pairs);

// True when a reported code counts for the expected one: equal, or its twin
// form (the pairs that the library adds behind each other).
bool SameOrTwin(uint16_t reported, uint16_t expected);

// Recognises an ink image through the public export, after the library has been
// loaded. Returns the export's status.
int32_t RecogniseInk(const tools::BitImage& ink, uint8_t flags, int mode,
                     JapaneseCharResult* result);

// Loads the dictionary, runs the evaluation and prints the figures. Returns the
// process exit code.
int RunEvaluate(const EvaluateOptions& options);

}  // namespace mojird::train

#endif
