// A counter-based generator: every value is a pure function of (seed,
// sequence, counter), so a voxel's random numbers depend on its index only,
// never on which thread draws them or in which order, nor on the standard
// library's distributions (Box-Muller is written out).
#ifndef PHANTOM_COUNTERRANDOM_H
#define PHANTOM_COUNTERRANDOM_H

#include <cmath>
#include <cstdint>

namespace phantom {

class CounterRandom {
public:
  CounterRandom(uint64_t seed, uint64_t sequence) : key_(mix(mix(seed) ^ (sequence * 0xD1B54A32D192ED03ull))) {}

  // 64 random bits for one counter value.
  uint64_t bits(uint64_t counter) const { return mix(key_ + counter * 0x9E3779B97F4A7C15ull); }

  // Uniform in (0, 1]: 53 bits, never 0, so that log() is finite.
  double uniform(uint64_t counter) const
  {
    return static_cast<double>((bits(counter) >> 11) + 1) * (1.0 / 9007199254740992.0);
  }

  // Two independent standard normal values from counters 2c and 2c + 1.
  void normalPair(uint64_t counter, double& n0, double& n1) const
  {
    const double u0 = uniform(2 * counter), u1 = uniform(2 * counter + 1);
    const double radius = std::sqrt(-2.0 * std::log(u0));
    const double angle = 6.283185307179586476925 * u1;
    n0 = radius * std::cos(angle);
    n1 = radius * std::sin(angle);
  }

private:
  // The finaliser of SplitMix64: a bijection that spreads every input bit.
  static uint64_t mix(uint64_t z)
  {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  uint64_t key_;
};

}  // namespace phantom

#endif
