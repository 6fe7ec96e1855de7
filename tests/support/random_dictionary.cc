/*
 * Builds a whole dictionary from one seed, then draws projected vectors around its class means.
 * Centres come first because class means are offsets from them, and the member lists collected
 * along the way are installed once all classes are placed. The odd kind damages those installed
 * lists afterwards, so its means and weights are as in the realistic kind. RandomProjected reads
 * the means and therefore needs a filled state.
 */
#include "support/random_dictionary.h"

#include <algorithm>

#include "api/state.h"

namespace mojird_test {

using namespace mojird;

void FillRandomDictionary(ClassifyState& state, DictionaryKind kind, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_int_distribution<int> component(-128, 127);
  const bool tied = kind == DictionaryKind::kTied;
  auto value = [&](float spread) {
    const float v = normal(random) * spread;
    // The cast truncates towards zero, so 130 gives 128, -100 gives -64, and anything strictly
    // between -64 and 64 gives 0.
    return tied ? float(int(v / 64) * 64) : v;
  };

  for (int i = 0; i < kProjectedDimCount; ++i) {
    for (int j = 0; j < kFeatureCount; ++j) state.Projection(i)[j] = normal(random) * 0.05f;
  }
  for (int c = 0; c < kClusterCount; ++c) {
    for (int j = 0; j < kClusterDims; ++j) {
      // Tied: clusters c and c + 100 share their centre.
      Library.ClusterCentres[c][j] = tied && c >= kClusterCount / 2
                                         ? Library.ClusterCentres[c - kClusterCount / 2][j]
                                         : int16_t(value(300));
    }
  }
  // Each class near one centre in the leading dimensions; lists of uneven length.
  std::vector<std::vector<uint16_t>> lists(kClusterCount);
  std::uniform_int_distribution<int> anyCluster(0, kClusterCount - 1);
  int previousCluster = 0;
  for (int c = 0; c < kClassCount; ++c) {
    // Tied: every fifth class repeats the mean of the one before, in the twin cluster.
    const bool twin = tied && c % 5 == 1;
    // The twin cluster has the same centre: after cluster 20 comes 120, after 120 comes 20 again.
    // Sending other classes to c % 17 crowds the first 17 clusters, which makes the list lengths
    // uneven.
    const int cluster = twin                 ? (previousCluster + kClusterCount / 2) % kClusterCount
                        : tied && c % 3 == 0 ? c % 17
                                             : anyCluster(random);
    previousCluster = cluster;
    lists[cluster].push_back(uint16_t(c));
    int16_t* mean = state.Mean(c);
    for (int j = 0; j < kProjectedDimCount; ++j) {
      const float centre = j < kClusterDims ? float(Library.ClusterCentres[cluster][j]) : 0.0f;
      // Clamped first, since converting a float outside the range of int16_t is undefined.
      mean[j] = int16_t(
          std::max(-32768.0f, std::min(32767.0f, centre + value(j < kClusterDims ? 60 : 200))));
    }
    // Replaces the mean just drawn; directions and weights stay the class's own, so twins tie on
    // distance to the mean but can still differ in the finer measure.
    if (twin) std::copy(state.Mean(c - 1), state.Mean(c - 1) + kProjectedDimCount, mean);
    for (int k = 0; k < kEigenvectorCount; ++k) {
      for (int j = 0; j < kProjectedDimCount; ++j)
        state.Directions(c, k)[j] = int8_t(component(random));
    }
    for (int k = 0; k < kEigenvectorCount; ++k)
      state.Weights(c)[k] = std::abs(normal(random)) * 3.0f;
    state.Weights(c)[kEigenvectorCount] = normal(random) * 50.0f;
  }
  state.SetClusterLists(lists);
  Library.DiscriminantScale = 7.5f;

  // Has to follow SetClusterLists, which would otherwise be working on the damaged starts.
  // Clusters are drawn independently, so a later start may replace an earlier one.
  if (kind == DictionaryKind::kOdd) {
    std::uniform_int_distribution<int> entry(0, kClusterMemberEntries - 1);
    for (int i = 0; i < 12; ++i)
      Library.ClusterListStarts[anyCluster(random)] = int16_t(entry(random));
    Library.ClusterListStarts[anyCluster(random)] = -5;
    for (int i = 0; i < 30; ++i) Library.ClusterMembers[entry(random)] = uint16_t(kClassCount + i);
    // The last list runs off the end of the array.
    Library.ClusterMembers[kClusterMemberEntries - 1] = 17;
    Library.ClusterListStarts[anyCluster(random)] = int16_t(kClusterMemberEntries - 40);
  }
}

std::vector<float> RandomProjected(ClassifyState& state, DictionaryKind kind,
                                   std::mt19937& random) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const int c = std::uniform_int_distribution<int>(0, kClassCount - 1)(random);
  // One spread for the whole vector: near 0 it almost coincides with the class mean, near 120 it
  // strays well away.
  const float spread = std::uniform_real_distribution<float>(0.0f, 120.0f)(random);
  std::vector<float> projected(kProjectedDimCount);
  for (int j = 0; j < kProjectedDimCount; ++j) {
    const float v = float(state.Mean(c)[j]) + normal(random) * spread;
    projected[j] = kind == DictionaryKind::kTied ? float(int(v / 64) * 64) : v;
  }
  return projected;
}

}  // namespace mojird_test
