// k-means of the class means.
#include "clusters.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "module.h"
#include "random.h"

namespace mojird::train {
namespace {

using Point = std::array<double, kClusterDims>;

// Groups the base classes into coarse clusters by the leading dimensions of their means and writes
// the result into the dictionary's cluster arrays. BuildClusters separates trained classes from
// placeholders, seeds centres for the trained ones with SeedCentres, refines them with Lloyd and
// spreads the placeholders over clusters of their own. Distances are squared throughout, which is
// enough for comparing and is the weight the seeding needs.
double Distance(const Point& a, const Point& b) {
  double sum = 0.0;
  for (int j = 0; j < kClusterDims; ++j) {
    const double d = a[j] - b[j];
    sum += d * d;
  }
  return sum;
}

// Greedy k-means++ seeding: of a few candidates drawn by squared distance, the
// one that lowers the total most. Stops early when every point sits on a centre.
std::vector<Point> SeedCentres(const std::vector<Point>& points, int k, std::mt19937& rng) {
  // More centres earn slightly more trials: k = 100 gives 2 + int(4.6) = 6.
  const int trials = 2 + int(std::log(double(k)));
  std::vector<Point> centres;
  centres.push_back(
      points[std::min<size_t>(points.size() - 1, size_t(tools::Uniform01(rng) * points.size()))]);
  std::vector<double> nearest(points.size());
  for (size_t i = 0; i < points.size(); ++i) nearest[i] = Distance(points[i], centres[0]);
  std::vector<double> candidate(points.size()), best(points.size());
  while (int(centres.size()) < k) {
    double total = 0.0;
    for (double d : nearest) total += d;
    // A further centre would only duplicate an existing one, so the result may be shorter than k
    // and callers must use its size.
    if (total <= 0.0) break;
    double bestTotal = -1.0;
    size_t bestPick = 0;
    for (int t = 0; t < trials; ++t) {
      // Draws a point with probability proportional to its distance. With distances 4, 0, 6 and a
      // target of 5, the remainder runs 1, 1, -5 and picks the third point. If rounding never
      // takes it below zero, the last point stands.
      double target = tools::Uniform01(rng) * total;
      size_t pick = points.size() - 1;
      for (size_t i = 0; i < points.size(); ++i) {
        target -= nearest[i];
        if (target < 0.0 && nearest[i] > 0.0) {
          pick = i;
          break;
        }
      }
      double sum = 0.0;
      for (size_t i = 0; i < points.size(); ++i)
        sum += candidate[i] = std::min(nearest[i], Distance(points[i], points[pick]));
      if (bestTotal < 0.0 || sum < bestTotal) {
        bestTotal = sum;
        bestPick = pick;
        // Keeps the distances that go with the best pick, so they need not be computed again when
        // they become nearest. The buffer swapped out is fully overwritten by the next trial.
        best.swap(candidate);
      }
    }
    centres.push_back(points[bestPick]);
    nearest.swap(best);
  }
  return centres;
}

// Lloyd iterations; an emptied cluster takes the point farthest from its centre.
int Lloyd(const std::vector<Point>& points, int iterations, std::vector<Point>* centres,
          std::vector<int>* assignment) {
  const int k = int(centres->size());
  // -1 matches no cluster, so the first pass always counts as a change.
  assignment->assign(points.size(), -1);
  int run = 0;
  for (; run < iterations; ++run) {
    bool changed = false;
    std::vector<double> own(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      int best = 0;
      double bestDistance = Distance(points[i], (*centres)[0]);
      for (int c = 1; c < k; ++c) {
        const double d = Distance(points[i], (*centres)[c]);
        if (d < bestDistance) best = c, bestDistance = d;
      }
      own[i] = bestDistance;
      if ((*assignment)[i] != best) changed = true, (*assignment)[i] = best;
    }
    std::vector<int> counts(k, 0);
    for (int a : *assignment) ++counts[a];
    // Only a cluster with more than one member may give up a point, otherwise filling one gap
    // would open another.
    for (int c = 0; c < k; ++c) {
      if (counts[c] > 0) continue;
      size_t far = 0;
      for (size_t i = 1; i < points.size(); ++i)
        if (own[i] > own[far] && counts[(*assignment)[i]] > 1) far = i;
      // The search starts at point 0 without testing its cluster's size, so the donor is checked
      // here; a cluster that finds none stays empty and keeps its old centre.
      if (counts[(*assignment)[far]] <= 1) continue;
      --counts[(*assignment)[far]];
      (*assignment)[far] = c;
      counts[c] = 1;
      // A distance of zero keeps the next empty cluster from preferring this same point.
      own[far] = 0.0;
      changed = true;
    }
    std::vector<Point> sums(k, Point{});
    for (size_t i = 0; i < points.size(); ++i)
      for (int j = 0; j < kClusterDims; ++j) sums[(*assignment)[i]][j] += points[i][j];
    for (int c = 0; c < k; ++c)
      if (counts[c] > 0)
        for (int j = 0; j < kClusterDims; ++j) (*centres)[c][j] = sums[c][j] / counts[c];
    // Tested after the centres are updated, so they are the means of the final assignment. The
    // confirming pass is not counted in run.
    if (!changed) break;
  }
  return run;
}

int16_t RoundToInt16(double v) {
  // Clamping comes before rounding, so the cast cannot overflow; -32768 is never produced.
  return static_cast<int16_t>(std::lround(std::max(-32767.0, std::min(32767.0, v))));
}

}  // namespace

bool BuildClusters(const std::vector<bool>& trained, uint64_t seed, int iterations,
                   Dictionary* dictionary, ClusterReport* report, std::string* error) {
  std::vector<int> real, placeholders;
  for (int c = 0; c < kClassCount; ++c) (trained[c] ? real : placeholders).push_back(c);
  if (real.empty()) {
    *error = "no trained class to cluster";
    return false;
  }
  auto pointOf = [&](int c) {
    Point p;
    for (int j = 0; j < kClusterDims; ++j)
      p[j] = dictionary->classMeans[size_t(c) * kProjectedDimCount + j];
    return p;
  };

  // Division rounded up: with a list limit of 10, 25 placeholders would need (25 + 9) / 10 = 3
  // clusters.
  const int placeholderClusters =
      placeholders.empty()
          ? 0
          : int((placeholders.size() + kMaxClusterListLength - 1) / kMaxClusterListLength);
  const int realLimit = std::min<int>(kClusterCount - placeholderClusters, int(real.size()));
  std::vector<Point> points;
  for (int c : real) points.push_back(pointOf(c));
  std::mt19937 rng = tools::SeededGenerator(tools::MixSeed(seed, 0xC1u));
  std::vector<Point> centres = SeedCentres(points, realLimit, rng);
  std::vector<int> assignment;
  report->iterations = Lloyd(points, iterations, &centres, &assignment);

  std::vector<std::vector<int>> lists(kClusterCount);
  // Points were built in the order of real, so index i means the same class in both.
  for (size_t i = 0; i < real.size(); ++i) lists[assignment[i]].push_back(real[i]);
  report->realClusters = int(centres.size());
  // Seeding may stop early, so placeholders follow the centres actually made, not realLimit.
  const int firstPlaceholder = int(centres.size());
  for (size_t i = 0; i < placeholders.size(); ++i)
    lists[firstPlaceholder + int(i % placeholderClusters)].push_back(placeholders[i]);
  report->placeholderClusters = placeholderClusters;

  // Rounded centroids; a cluster without trained members sits on the placeholders.
  const Point away = placeholders.empty() ? centres[0] : pointOf(placeholders[0]);
  report->smallest = kClassCount;
  report->largest = 0;
  size_t position = 0;
  for (int c = 0; c < kClusterCount; ++c) {
    std::sort(lists[c].begin(), lists[c].end());
    // Clusters from firstPlaceholder on, including unused empty ones, share one centre.
    const Point& centre = c < firstPlaceholder ? centres[c] : away;
    for (int j = 0; j < kClusterDims; ++j)
      dictionary->clusterCentres[size_t(c) * kClusterDims + j] = RoundToInt16(centre[j]);
    if (lists[c].size() > size_t(kMaxClusterListLength)) {
      *error = "a cluster holds more than 2268 classes";
      return false;
    }
    if (!lists[c].empty()) report->smallest = std::min<int>(report->smallest, int(lists[c].size()));
    report->largest = std::max<int>(report->largest, int(lists[c].size()));
    // Lists lie back to back, each closed by a terminator: lists of two and three members start at
    // 0 and 3, and the next at 7.
    dictionary->clusterStarts[c] = static_cast<int16_t>(position);
    for (int member : lists[c])
      dictionary->clusterMembers[position++] = static_cast<uint16_t>(member);
    dictionary->clusterMembers[position++] = kListEnd;
  }
  // Each class is written once and each cluster adds one terminator, so the total does not depend
  // on how the classes were grouped.
  if (position != size_t(kClusterMemberEntries)) {
    *error = "internal error: the cluster lists do not fill the member array";
    return false;
  }
  return true;
}

}  // namespace mojird::train
