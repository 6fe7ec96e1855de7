// The coarse clusters: k-means of the base class means in the leading
// projected dimensions, written as jptree.dat's three arrays.
#ifndef MOJIRD_TOOLS_TRAIN_CLUSTERS_H
#define MOJIRD_TOOLS_TRAIN_CLUSTERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary.h"

namespace mojird::train {

struct ClusterReport {
  int realClusters = 0;         // clusters of trained classes
  int placeholderClusters = 0;  // clusters holding the untrained placeholders
  int smallest = 0;             // members of the smallest non-empty cluster
  int largest = 0;              // members of the largest cluster
  int iterations = 0;           // Lloyd iterations run
};

// Clusters the classes by their means (dictionary.classMeans, dimensions 0 to
// kClusterDims - 1): trained classes by k-means++ and Lloyd iterations from a
// seeded generator; untrained classes (placeholders far from everything) in
// clusters of their own. Every class lands in exactly one list; lists hold
// ascending class indices. Fills clusterCentres, clusterMembers, clusterStarts.
bool BuildClusters(const std::vector<bool>& trained, uint64_t seed, int iterations,
                   Dictionary* dictionary, ClusterReport* report, std::string* error);

}  // namespace mojird::train

#endif
