// The fine distance: the quadratic discriminant over each candidate's 20
// principal directions.
#include "classify/fine.h"

#include "base/operations.h"
#include "base/simd.h"
#include "classify/candidates.h"
#include "classify/kernels.h"
#include "classify/work.h"
#include "dict/dictionary.h"

namespace mojird {

namespace {

constexpr double kProjectionWeightScale = 0.00006103515625;  // 2^-14, weights are fixed point

}  // namespace

double WeightedSquareSumPlain(const float* p, const float* w) {
  double s = 0.0;
  for (int k = 0; k < kEigenvectorCount; ++k) s += double(p[k]) * double(p[k]) * double(w[k]);
  return s;
}

double FineDistance(const float* projected, const Candidate* candidate, int classIndex) {
  const int16_t* mean = Dict.ClassMeans + classIndex * kProjectedDimCount;
  const int8_t* directions =
      Dict.ClassEigenvectors + classIndex * kEigenvectorCount * kProjectedDimCount;
  const float* w = Dict.ClassWeights + classIndex * (kEigenvectorCount + 1);
  const float* p = Work.EigenProjections;
  Ops.ProjectOnEigenvectors(projected, mean, directions, Work.EigenProjections);

  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  const double s =
      kernels != nullptr ? kernels->WeightedSquareSum(p, w) : WeightedSquareSumPlain(p, w);
  return (double(candidate->distance) - s * kProjectionWeightScale) /
             double(Dict.DiscriminantScale) +
         double(w[kEigenvectorCount]);
}

void ProjectOnEigenvectors(const float* projected, const int16_t* mean, const int8_t* directions,
                           float* out) {
  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  if (kernels == nullptr) return ProjectOnEigenvectorsPlain(projected, mean, directions, out);
  if (Work.ProjectionFusible && projected == Work.ProjectedVector)
    return kernels->ProjectOnEigenvectorsKnown(projected, mean, directions, true, out);
  kernels->ProjectOnEigenvectors(projected, mean, directions, out);
}

void ProjectOnEigenvectorsPlain(const float* projected, const int16_t* mean,
                                const int8_t* directions, float* out) {
  for (int k = 0; k < kEigenvectorCount; ++k, directions += kProjectedDimCount) {
    double sum = 0.0;
    for (int j = 0; j < kProjectedDimCount; ++j) {
      sum += (double(projected[j]) - double(mean[j])) * double(directions[j]);
    }
    out[k] = float(sum);
  }
}

}  // namespace mojird
