// Seeded randomness that gives the same numbers on every platform: std::mt19937
// is the same everywhere by the C++ standard, its distributions are not, so
// the conversions are ours.
#ifndef MOJIRD_TOOLS_COMMON_RANDOM_H
#define MOJIRD_TOOLS_COMMON_RANDOM_H

#include <cmath>
#include <cstdint>
#include <random>

namespace mojird::tools {

// splitmix64 step: derives independent seeds from a base seed and a key.
inline uint64_t MixSeed(uint64_t seed, uint64_t key) {
  uint64_t z = seed + 0x9E3779B97F4A7C15ull * (key + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

inline std::mt19937 SeededGenerator(uint64_t seed) {
  std::seed_seq seq{uint32_t(seed), uint32_t(seed >> 32)};
  return std::mt19937(seq);
}

// Uniform in [0, 1) with 32 bits of resolution.
inline double Uniform01(std::mt19937& rng) { return rng() * (1.0 / 4294967296.0); }

inline double Uniform(std::mt19937& rng, double lo, double hi) {
  return lo + (hi - lo) * Uniform01(rng);
}

// Integer in [lo, hi], both inclusive.
inline int UniformInt(std::mt19937& rng, int lo, int hi) {
  return lo + static_cast<int>(Uniform01(rng) * (hi - lo + 1));
}

// Standard normal by Box-Muller (one value per call, the second discarded).
inline double Normal(std::mt19937& rng) {
  const double u1 = 1.0 - Uniform01(rng);  // (0, 1]
  const double u2 = Uniform01(rng);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace mojird::tools

#endif
