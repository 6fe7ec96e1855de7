// Slow references of the feature stages, written straight from their
// definitions in another form than the library's, to compare against.
#ifndef MOJIRD_TESTS_SUPPORT_FEATURE_REFERENCE_H
#define MOJIRD_TESTS_SUPPORT_FEATURE_REFERENCE_H

#include <cstdint>
#include <random>
#include <vector>

#include "api/state.h"

namespace mojird::test {

// Eight 52 x 52 planes: the region copied into a zero-padded image, Sobel
// without any bounds tests, and each vector solved exactly as a non-negative
// combination of two neighbouring chain-code steps.
std::vector<int32_t> ReferenceDirectionPlanes(const uint8_t* image, const NormRegion& region);

// Gather form: max(2 S(x, y), S of every neighbour inside the plane).
std::vector<int32_t> ReferenceSpread(const int32_t* plane);

// 13 x 13 sums of 4 x 4 blocks, one block at a time.
std::vector<int32_t> ReferencePool(const int32_t* plane);

// 7 x 7 weighted samples over a 13 x 13 plane, weights typed in again.
std::vector<int32_t> ReferenceSample(const int32_t* pooled);

// All 392 raw features assembled from the references above.
std::vector<int32_t> ReferenceRawFeatures(const uint8_t* image, const NormRegion& region);

// An image of ink, background and grey stroke edges inside the region, and
// noise outside it so that reading past the region shows.
std::vector<uint8_t> RandomNormImage(std::mt19937& random, const NormRegion& region);

// A region as normalisation makes them (one axis spanning the image, the other
// a centred band) or any non-empty box, one-pixel ones included.
NormRegion RandomNormRegion(std::mt19937& random);

}  // namespace mojird::test

#endif
