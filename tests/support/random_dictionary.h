// Random dictionaries of the real shape in a ClassifyState, and projected
// vectors near their classes, for comparing the fast paths with the plain code.
#ifndef MOJIRD_TESTS_SUPPORT_RANDOM_DICTIONARY_H
#define MOJIRD_TESTS_SUPPORT_RANDOM_DICTIONARY_H

#include <cstdint>
#include <random>
#include <vector>

#include "support/classify_state.h"

namespace mojird_test {

enum class DictionaryKind {
  kRealistic,  // classes scattered around 200 centres, distinct distances almost always
  kTied,       // few distinct mean values and duplicated classes: many equal distances
  kOdd,        // realistic, then lists that overlap, run off the array or hold bad indices
};

// Fills every array the classification reads: projection matrix, centres and
// member lists, means, eigenvectors, weights and scale.
void FillRandomDictionary(ClassifyState& state, DictionaryKind kind, uint32_t seed);

// A projected vector: near a random class mean in most dimensions, with
// fractional float values (integers for the tied kind, so that ties survive).
std::vector<float> RandomProjected(ClassifyState& state, DictionaryKind kind, std::mt19937& random);

}  // namespace mojird_test

#endif
