// Discriminative refinement of the base class means: after the statistics are
// fitted, the training samples (in projected space) move their own class's
// mean towards them and the nearest rival's away, weighted by a sigmoid of
// the margin between the two fine distances (minimum classification error).
// Samples far on either side of the boundary weigh nothing; only those near it
// move the means.
#ifndef MOJIRD_TOOLS_TRAIN_REFINE_H
#define MOJIRD_TOOLS_TRAIN_REFINE_H

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary.h"

namespace mojird::train {

struct RefineOptions {
  int epochs = 0;         // 0: no refinement
  double step = 1.0;      // share of a class's mean pull per epoch, over its sample count
  double width = 4.0;     // sigmoid width in reported distance units
  double biasStep = 0.0;  // step of the per-class constant, in widths per epoch (0: fixed)
  // A class's step is over its sample count plus this share of the pulls it
  // takes as a rival, so the plain shapes (dots, bars) that many a degraded
  // glyph comes near are not driven far off by them.
  double rivalDamping = 4.0;
  int rivals = 8;  // nearest other classes kept per sample, found once before the epochs
  int jobs = 1;
  bool quiet = true;
};

// Projected training samples, as the library forms them (float), class by class.
struct RefineSamples {
  const float* values = nullptr;  // [sample][kProjectedDimCount]
  std::vector<int64_t> start;     // first sample of each base class; back() is the end
  std::vector<int64_t> count;     // samples stored of each base class (from start)
  // Per base class, the classes identical to it by design: no rivals, as
  // the evaluation and the page reader do not tell them apart either.
  std::vector<std::vector<int>> alike;
};

struct RefineReport {
  uint64_t samples = 0;
  // Training samples whose own class is not the nearest among it and its
  // kept rivals, before the first epoch and after each.
  std::vector<uint64_t> errors;
};

// The library's fine distance of projected sample y to class c, before the
// factor of one third, with the class mean given in double (the dictionary's
// int16 means rounded from it), plus a constant bias.
double FineDistanceOf(const Dictionary& dictionary, const double* mean, const float* y, int c,
                      double bias);

// Refines the means of the trained base classes: means (kClassCount x
// kProjectedDimCount, double) start from the dictionary's and come back moved;
// bias (kClassCount, in fine-distance units) starts at 0 and comes back moved
// when biasStep > 0. Dimension `fixedDim` (the margin channel, -1: none) stays.
// The result depends neither on jobs nor on how classes are spread over them.
bool RefineMeans(const Dictionary& dictionary, const std::vector<bool>& trained,
                 const RefineSamples& samples, const RefineOptions& options, int fixedDim,
                 std::vector<double>* means, std::vector<double>* bias, RefineReport* report,
                 std::string* error);

}  // namespace mojird::train

#endif
