// The classification step: projection, coarse search, then the quadratic
// discriminant over each candidate's 20 principal directions.
#include "classify/fine.h"

#include "base/operations.h"
#include "base/simd.h"
#include "classify/candidates.h"
#include "classify/coarse.h"
#include "classify/kernels.h"
#include "classify/work.h"
#include "dict/dictionary.h"

namespace mojird {

namespace {

constexpr double kProjectionWeightScale = 0.00006103515625;  // 2^-14, weights are fixed point
constexpr float kFineScale = 0.33333334f;                    // float nearest to one third
constexpr int kFineKeep = 10;
constexpr float kLeastBestDistance = 5.0f;

}  // namespace

void ClassifyFeatures(const float* features) {
  Ops.ProjectFeatures(features, Work.ProjectedVector);
  Ops.ClassifyCoarse();

  Candidate* list = Work.CandidateBuffer;
  int scored = 0;
  for (; scored < Work.CoarseCandidateCount && list[scored].id != kListEnd; ++scored) {
    Candidate* c = &list[scored];
    const double fine = Ops.FineDistance(Work.ProjectedVector, c, c->id);
    c->distance = float(fine * double(kFineScale));
  }
  SortBestCandidates(list, scored, kFineKeep);
  const int kept = scored < kFineKeep ? scored : kFineKeep;
  if (kept == 0) return;

  // Lift the best to 5 when it is below; the offset in double so that the best
  // lands on 5 exactly. A best that is not a number compares false: no shift.
  const float best = list[0].distance;
  if (!(best < kLeastBestDistance)) return;
  const double offset = double(kLeastBestDistance) - double(best);
  for (int i = 0; i < kept; ++i) list[i].distance = float(double(list[i].distance) + offset);
}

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
  if (kernels != nullptr) return kernels->ProjectOnEigenvectors(projected, mean, directions, out);
  ProjectOnEigenvectorsPlain(projected, mean, directions, out);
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
