#include "vox/Random15.h"

#include <atomic>
#include <ctime>

namespace vox {

namespace {

// Bit 32 set: a fixed seed in the low 32 bits; 0: the clock.
std::atomic<std::uint64_t>& fixedSeedSetting()
{
  static std::atomic<std::uint64_t> setting{0};
  return setting;
}

}  // namespace

void Random15::jump(std::uint64_t draws)
{
  // The step x -> a x + c applied k times is x -> A x + C; squaring the
  // step (a, c) -> (a a, a c + c) doubles k, so the bits of `draws` pick the
  // powers to compose.  All arithmetic is modulo 2^32, as next()'s.
  std::uint32_t a = multiplier;
  std::uint32_t c = increment;
  std::uint32_t totalA = 1;
  std::uint32_t totalC = 0;
  while (draws != 0) {
    if (draws & 1u) {
      totalA = totalA * a;
      totalC = totalC * a + c;
    }
    c = a * c + c;
    a = a * a;
    draws >>= 1;
  }
  state_ = totalA * state_ + totalC;
}

std::uint32_t Random15::initialSeed()
{
  const std::uint64_t setting = fixedSeedSetting().load();
  if (setting & (std::uint64_t(1) << 32))
    return static_cast<std::uint32_t>(setting);
  return static_cast<std::uint32_t>(std::time(nullptr));
}

void Random15::useFixedSeed(std::uint32_t seed)
{
  fixedSeedSetting().store((std::uint64_t(1) << 32) | seed);
}

void Random15::useClockSeed()
{
  fixedSeedSetting().store(0);
}

}  // namespace vox
