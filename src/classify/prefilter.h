// Float approximations of the coarse distances, used only to decide which exact
// distances must be computed. A sum of n squared differences of a float and an
// int16, computed in float with any order of additions (fused or not), differs
// from the real sum D by at most gamma(n + 2) D, u = 2^-24, plus the underflow of
// at most 3 n operations; the plain value, the double sum rounded to float (once
// more when a stage adds its earlier stage's float), by at most 2.01 u D. So an
// approximation f of the plain value v satisfies |f - v| <= r f + a with r and a
// below: r is twice that bound, which also covers the few double roundings of
// PrefilterCut, and a is far above any underflow.
#ifndef MOJIRD_CLASSIFY_PREFILTER_H
#define MOJIRD_CLASSIFY_PREFILTER_H

#include <cmath>

namespace mojird {

constexpr double kPrefilterUnit = 1.0 / 16777216.0;  // 2^-24
constexpr double kPrefilterFloor = 0x1p-120;         // absolute slack
// Projected values must be below this in magnitude: every distance is then
// below 2^87, so no approximation and no plain value overflows.
constexpr float kPrefilterMagnitude = 0x1p40f;

// Whether the approximations may be used for these projected values.
inline bool InPrefilterRange(const float* projected, int n) {
  for (int j = 0; j < n; ++j) {
    if (!(std::fabs(projected[j]) < kPrefilterMagnitude)) return false;
  }
  return true;
}

inline double PrefilterRelative(int terms) { return 2.0 * (terms + 8) * kPrefilterUnit; }

// With at least k approximations at or below t, every plain value whose
// approximation is above the cut is strictly greater than k plain values, so it
// can never be among the nearest k, whatever the tie rule.
inline float PrefilterCut(float t, int terms) {
  const double r = PrefilterRelative(terms);
  const double highest = double(t) * (1.0 + r) + kPrefilterFloor;  // of those k plain values
  // f - (r f + a) <= highest for every f up to the cut; the last factor covers
  // the rounding to float.
  return float((highest + kPrefilterFloor) / (1.0 - r) * (1.0 + 0x1p-20));
}

// With fewer than k approximations below t, every plain value whose
// approximation is below the floor is strictly smaller than the k-th smallest
// plain value, so it is always among the nearest k.
inline float PrefilterFloor(float t, int terms) {
  const double r = PrefilterRelative(terms);
  const double lowest = double(t) * (1.0 - r) - kPrefilterFloor;  // the k-th plain value or less
  // f + (r f + a) < lowest for every f below the floor.
  return float((lowest - 2.0 * kPrefilterFloor) / (1.0 + r) * (1.0 - 0x1p-20));
}

}  // namespace mojird

#endif
