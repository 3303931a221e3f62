// A small pseudo-random generator of 15-bit values, 0 to 32767.
//
// The classification steps draw their samples and their starting points as
// value / 32768, a ratio that only makes sense for a generator whose values
// stop at 32767.  The C library's rand() here goes up to 2^31 - 1, so the
// steps use this generator instead: the linear congruential one of the C
// standard's example (32-bit state; state = state * 1103515245 + 12345;
// value = (state >> 16) & 0x7FFF).  Seeded with 1 it gives 16838, 5758,
// 10113, 17515, 31051, ...
//
// A generator is a plain value: each step owns its own, so no state is shared
// between calls or threads.  jump() advances the state by any number of draws
// in logarithmic time, so a loop cut into chunks can give every chunk the
// generator it would have had in a serial run.
//
// initialSeed() is the seed a step starts from: the current time, as the
// steps are meant to vary from run to run, unless useFixedSeed() has fixed it
// (tests, reproducible runs).
#ifndef VOX_RANDOM15_H
#define VOX_RANDOM15_H

#include <cstdint>

namespace vox {

class Random15 {
public:
  // The largest value next() gives.
  static constexpr int max = 32767;

  // Seeded with 1, as the C library's generator is before any seeding.
  Random15() = default;
  explicit Random15(std::uint32_t seed) : state_(seed) {}

  void seed(std::uint32_t seed) { state_ = seed; }

  // The next value, 0 to 32767.
  int next()
  {
    state_ = state_ * multiplier + increment;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }

  // next() / 32768: a value in [0, 1) with 15 bits.
  double nextFraction() { return next() / 32768.0; }

  // Advances the state as `draws` calls of next() would.
  void jump(std::uint64_t draws);

  // The 32-bit state: the generator continues from Random15(state()).
  std::uint32_t state() const { return state_; }

  // The seed a run starts from: time(nullptr) (truncated to 32 bits, as
  // srand(time(NULL)) would), or the value given to useFixedSeed().
  static std::uint32_t initialSeed();

  // Makes initialSeed() give `seed` from now on, in every thread.
  static void useFixedSeed(std::uint32_t seed);

  // Returns initialSeed() to the clock.
  static void useClockSeed();

private:
  static constexpr std::uint32_t multiplier = 1103515245u;
  static constexpr std::uint32_t increment = 12345u;

  std::uint32_t state_ = 1;
};

}  // namespace vox

#endif
