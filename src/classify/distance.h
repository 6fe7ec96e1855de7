// The squared Euclidean distance every plain stage ranks by.
#ifndef MOJIRD_CLASSIFY_DISTANCE_H
#define MOJIRD_CLASSIFY_DISTANCE_H

#include <cstdint>

namespace mojird {

// Sum over dimensions from .. to - 1, in increasing order from +0, of (p - m)^2:
// difference, square and sum each rounded to double, never fused.
inline double SquaredDistance(const float* p, const int16_t* m, int from, int to) {
  double sum = 0.0;
  for (int j = from; j < to; ++j) {
    const double d = double(p[j]) - double(m[j]);
    sum += d * d;
  }
  return sum;
}

}  // namespace mojird

#endif
