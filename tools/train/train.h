// Training: renders every class from the training faces, measures the library's
// own features, and derives the projection, the class statistics, the fine
// distance's weights, the second-set means and the coarse clusters.
#ifndef MOJIRD_TOOLS_TRAIN_TRAIN_H
#define MOJIRD_TOOLS_TRAIN_TRAIN_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "class_table.h"
#include "clusters.h"
#include "config.h"
#include "dictionary.h"
#include "fonts.h"
#include "refine.h"

namespace mojird::train {

struct TrainInputs {
  TrainConfig config;
  ClassTable table;
  std::vector<tools::FontFace> faces;    // training faces, in this order
  std::vector<uint16_t> userCodes;       // optional user classes, rendered like the second set
  std::vector<uint16_t> identicalCodes;  // sorted: classes identical to another by design
  std::vector<std::pair<uint16_t, uint16_t>> lookalikePairs;  // both ways: identical by design
  bool quiet = false;                                         // no progress display
};

struct TrainReport {
  int baseTrained = 0;    // base classes with samples
  int secondTrained = 0;  // second-set classes with samples
  int userTrained = 0;
  int jis90Classes = 0;       // base classes with a 1990 JIS form in some face (asked for)
  uint64_t jis90Samples = 0;  // their samples, in the class statistics alone
  uint64_t baseSamples = 0;
  uint64_t secondSamples = 0;
  uint64_t skippedSamples = 0;           // glyph missing from a face, or nothing to recognise
  uint64_t shapeCounts[3] = {0, 0, 0};   // base samples by ShapeClass (normal, wide, tall)
  std::vector<uint16_t> untrainedCodes;  // table rows that got no sample at all
  double scale = 0.0;                    // projected units per unit of within-class deviation
  double largestMean = 0.0;              // largest |class mean| in projected units
  std::vector<double> power;             // discriminant power of the kept directions, leading first
  double residual = 0.0;                 // d, the common small eigenvalue
  int margin = 0;                        // M, the base means' value in the margin channel (0: none)
  double distanceScale = 0.0;            // A
  double distanceOffset = 0.0;           // the common constant taken off w_20
  double calibrationMedian = 0.0;  // reported distance of the median training sample of its class
  ClusterReport clusters;
  RefineReport refinement;
  std::vector<std::pair<std::string, double>> seconds;  // time per step
};

bool TrainDictionary(const TrainInputs& inputs, Dictionary* dictionary, TrainReport* report,
                     std::string* error);

}  // namespace mojird::train

#endif
