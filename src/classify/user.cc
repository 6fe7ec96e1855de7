// User dictionary matching: user classes compete with the base candidates and
// are inserted into the main list on its distance scale.
#include <cstdlib>

#include "classify/candidates.h"
#include "classify/distance.h"
#include "classify/merge.h"
#include "classify/work.h"
#include "dict/dictionary.h"

namespace mojird {

namespace {

constexpr int kThresholdRecord = 4;  // fifth main record
// Double constants: only the confidence ratios are single-precision values.
constexpr double kUserThresholdFactor = 1.2;
constexpr int kUserMerged = 5;
constexpr int kMainScanned = 9;    // positions 0..8
constexpr int kMainShiftEnd = 10;  // a shift writes positions up to 10
constexpr float kLeastUserDistance = 1.0f;

// Position in front of which u goes, or -1 when it beats no main record.
int UserInsertPosition(const Candidate* main, float distance) {
  for (int l = 0; l < kMainScanned; ++l) {
    if (main[l].id == kListEnd) return -1;
    if (distance < main[l].euclid) return l;
  }
  return -1;
}

}  // namespace

int SelectMergeCandidates(Candidate* list, double factor, int k, const uint16_t* codes) {
  // A main list shorter than five takes its last record, so that the threshold
  // never comes from an earlier request's left-overs behind the terminator.
  const Candidate* main = Work.CandidateBuffer;
  int reference = 0;
  while (reference < kThresholdRecord && main[reference + 1].id != kListEnd) ++reference;
  // Formed in double, rounded once to single precision.
  const int kept = FilterCandidates(list, float(factor * double(main[reference].euclid)));
  if (kept == 0) return 0;
  SortBestCandidates(list, kept, k);
  int selected = 0;
  for (; list[selected].id != kListEnd; ++selected) {
    list[selected].id = codes[list[selected].id];
    list[selected].euclid = list[selected].distance;
  }
  return selected;
}

int MergeUserDictionary() {
  const int n = Dict.UserClassCount;
  if (n <= 0) return MOJIRD_STATUS_OK;
  Candidate* users = static_cast<Candidate*>(std::malloc((size_t(n) + 1) * sizeof(Candidate)));
  if (users == nullptr) return MOJIRD_STATUS_NO_MEMORY;

  const float* p = Work.ProjectedVector;
  for (int i = 0; i < n; ++i) {
    users[i].id = uint16_t(i);
    users[i].euclid = 0.0f;
    users[i].distance = float(
        SquaredDistance(p, Dict.UserMeans + size_t(i) * kProjectedDimCount, 0, kProjectedDimCount));
  }
  users[n].id = kListEnd;

  if (SelectMergeCandidates(users, kUserThresholdFactor, kUserMerged, Dict.UserCodes) == 0) {
    std::free(users);
    return MOJIRD_STATUS_OK;
  }

  // Converts user distances to the main list's scale; taken before any insertion.
  Candidate* main = Work.CandidateBuffer;
  const double ratio = double(main[0].euclid) / double(main[0].distance);

  for (int k = 0; users[k].id != kListEnd; ++k) {
    const Candidate& u = users[k];
    const int l = UserInsertPosition(main, u.distance);
    if (l < 0) continue;
    for (int m = kMainShiftEnd; m > l; --m) main[m] = main[m - 1];
    main[l].id = u.id;
    main[l].euclid = u.euclid;
    main[l].distance = float(double(u.distance) / ratio);
    // Ranked worse than the candidate it displaced: halfway between its neighbours.
    if (l > 0 && main[l + 1].distance < main[l].distance) {
      main[l].distance = float((double(main[l - 1].distance) + double(main[l + 1].distance)) * 0.5);
    }
    if (main[l].distance < kLeastUserDistance) main[l].distance = kLeastUserDistance;
  }

  std::free(users);
  return MOJIRD_STATUS_OK;
}

}  // namespace mojird
