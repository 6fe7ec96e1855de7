// Library state for the classification tests: work buffers and dictionary arrays
// pointed at owned vectors, the real classification operations installed, and
// the previous library state put back on destruction.
#ifndef MOJIRD_TESTS_SUPPORT_CLASSIFY_STATE_H
#define MOJIRD_TESTS_SUPPORT_CLASSIFY_STATE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "api/state.h"

namespace mojird_test {

class ClassifyState {
 public:
  ClassifyState();
  ~ClassifyState();
  ClassifyState(const ClassifyState&) = delete;
  ClassifyState& operator=(const ClassifyState&) = delete;

  int16_t* Mean(int classIndex) { return &means_[size_t(classIndex) * mojird::kProjectedDimCount]; }
  int8_t* Directions(int classIndex, int k) {
    return &eigenvectors_[(size_t(classIndex) * mojird::kEigenvectorCount + k) *
                          mojird::kProjectedDimCount];
  }
  float* Weights(int classIndex) {
    return &weights_[size_t(classIndex) * (mojird::kEigenvectorCount + 1)];
  }
  float* Projection(int row) { return &projection_[size_t(row) * mojird::kFeatureCount]; }

  // Stores the member lists of clusters 0..lists.size()-1 one after the other,
  // each with its end mark; the remaining clusters get empty lists.
  void SetClusterLists(const std::vector<std::vector<uint16_t>>& lists);

  // Ids of the list in the candidate buffer, up to its terminator.
  std::vector<uint16_t> ListIds() const;

 private:
  std::unique_ptr<mojird::LibraryState> saved_;
  std::vector<mojird::Candidate> candidates_;
  std::vector<float> projected_;
  std::vector<float> eigen_projections_;
  std::vector<float> projection_;
  std::vector<int16_t> means_;
  std::vector<int8_t> eigenvectors_;
  std::vector<float> weights_;
};

}  // namespace mojird_test

#endif
