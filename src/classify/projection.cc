// Projection of the features by the dictionary's 96 x 392 matrix.
#include "classify/projection.h"

#include "base/simd.h"
#include "classify/kernels.h"
#include "classify/layouts.h"
#include "classify/work.h"
#include "dict/dictionary.h"

namespace mojird {

void ProjectFeaturesPlain(const float* features, float* projected) {
  const float* row = Dict.ProjectionMatrix;
  for (int i = 0; i < kProjectedDimCount; ++i, row += kFeatureCount) {
    double sum = 0.0;
    for (int j = 0; j < kFeatureCount; ++j) sum += double(row[j]) * double(features[j]);
    projected[i] = float(sum);
  }
}

void ProjectFeatures(const float* features, float* projected) {
  const ClassifyKernels* kernels = KernelsFor(ActiveSimdLevel());
  const FastLayouts* layouts = Work.Layouts;
  if (kernels == nullptr || layouts == nullptr) return ProjectFeaturesPlain(features, projected);
  // With a finite matrix a zero feature adds +-0 to a sum that starts at +0 and
  // so can never be -0: skipping it changes no bit.
  kernels->Project(layouts->projectionColumns, layouts->projectionFloatColumns, features,
                   layouts->projectionFinite, projected);
}

}  // namespace mojird
