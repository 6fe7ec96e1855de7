// The fine distance: the quadratic discriminant over each candidate's 20
// principal directions.
#include "classify/fine.h"

#include "base/operations.h"
#include "base/simd.h"
#include "classify/candidates.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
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

void BeginFineDistances() {
  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  FastLayouts* layouts = Work.Layouts;
  if (kernels != nullptr && layouts != nullptr &&
      kernels->SplitProjection(Work.ProjectedVector, layouts->meanMagnitudes, &layouts->exact)) {
    Work.ExactFine = &layouts->exact;
  } else {
    Work.ProjectionFusible =
        kernels != nullptr && kernels->FusibleProjections(Work.ProjectedVector);
  }
}

void EndFineDistances() {
  Work.ProjectionFusible = false;
  Work.ExactFine = nullptr;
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

// The plain sum s_k = sum over j of (p_j - m_j) e_kj, in double and in order, is
// often exact. Let Q >= 0 be such that every P_j = p_j 2^Q is an integer; each
// m_j is one. Then every difference, product and partial sum is an integer
// times 2^-Q of magnitude at most W 2^-Q, W = sum over j of |e_kj| (|P_j| +
// 2^Q |m_j|) <= 128 (sum |P_j| + 2^Q sum |m_j|). A double holds every such
// multiple below 2^53 2^-Q, so for W < 2^53 no step rounds, and s_k = S 2^-Q
// with S = sum e_kj (P_j - 2^Q m_j) exactly. That S can be had in any order:
// with P_j = w_j 2^Q + F_j (w_j the integer part of p_j, F_j = F0_j + 2^15 F1_j,
// all of p_j's sign and below 2^15) and w_j - m_j within int16, the sums A =
// sum e_kj (w_j - m_j), A0 = sum e_kj F0_j and A1 = sum e_kj F1_j are int32
// (each at most 96 x 128 x 32768 < 2^31), and A + A0 2^-Q + A1 2^(15 - Q) in
// double is s_k: every partial sum is again a multiple of 2^-Q below W 2^-Q,
// as |w_j - m_j| 2^Q + |F0_j| + 2^15 |F1_j| <= |P_j| + 2^Q |m_j|. The float of
// s_k is then that of the plain code, bit for bit.
void ProjectOnEigenvectors(const float* projected, const int16_t* mean, const int8_t* directions,
                           float* out) {
  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  if (kernels == nullptr) return ProjectOnEigenvectorsPlain(projected, mean, directions, out);
  if (projected == Work.ProjectedVector) {
    if (Work.ExactFine != nullptr)
      return kernels->ProjectOnEigenvectorsExact(*Work.ExactFine, mean, directions, out);
    if (Work.ProjectionFusible)
      return kernels->ProjectOnEigenvectorsKnown(projected, mean, directions, true, out);
  }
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
