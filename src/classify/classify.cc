// The classification step: projection, coarse search, then the fine distance
// of each coarse candidate, through the operation table.
#include "classify/classify.h"

#include "base/operations.h"
#include "classify/candidates.h"
#include "classify/fine.h"
#include "classify/work.h"

namespace mojird {

namespace {

constexpr float kFineScale = 0.33333334f;  // float nearest to one third
constexpr int kFineKeep = 10;
constexpr float kLeastBestDistance = 5.0f;

}  // namespace

void ClassifyFeatures(const float* features) {
  Ops.ProjectFeatures(features, Work.ProjectedVector);
  Ops.ClassifyCoarse();

  Candidate* list = Work.CandidateBuffer;
  int scored = 0;
  BeginFineDistances();
  for (; scored < Work.CoarseCandidateCount && list[scored].id != kListEnd; ++scored) {
    Candidate* c = &list[scored];
    const double fine = Ops.FineDistance(Work.ProjectedVector, c, c->id);
    c->distance = float(fine * double(kFineScale));
  }
  EndFineDistances();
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

}  // namespace mojird
