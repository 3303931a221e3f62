// The deterministic parallel loop: every chunk once, bounds independent of
// the thread count, reductions in chunk order, exceptions carried back.
#include "vox/Parallel.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

struct ThreadCountGuard
{
  ~ThreadCountGuard() { vox::setThreadCount(0); }
};

// Float sum whose rounding depends on the order of the partial sums.
double chunkedSum(const std::vector<float>& values, int threads)
{
  vox::setThreadCount(threads);
  return vox::parallelReduce(
    values.size(), 1000, 0.0,
    [&](std::size_t begin, std::size_t end) {
      float s = 0.f;
      for (std::size_t i = begin; i < end; ++i)
        s += values[i];
      return static_cast<double>(s);
    },
    [](double a, double b) { return a + b; });
}

} // namespace

TEST(Parallel, EveryChunkOnceWithFixedBounds)
{
  ThreadCountGuard guard;
  struct Case
  {
    std::size_t n, chunk;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {4, 4}, {5, 4}, {1000, 7}, {100000, 1024}, {3, 0}};
  for (const Case& c : cases) {
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << " chunk " << c.chunk << " threads " << threads);
      vox::setThreadCount(threads);
      std::vector<int> hits(c.n, 0);
      std::vector<std::size_t> bounds(c.n, 0);
      vox::parallelFor(c.n, c.chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          ++hits[i];
          bounds[i] = begin;
        }
      });
      const std::size_t chunk = c.chunk ? c.chunk : 1;
      for (std::size_t i = 0; i < c.n; ++i) {
        ASSERT_EQ(hits[i], 1) << i;
        ASSERT_EQ(bounds[i], i / chunk * chunk) << i;
      }
    }
  }
}

TEST(Parallel, ReductionIsTheSameBytesForAnyThreadCount)
{
  ThreadCountGuard guard;
  std::vector<float> values(123457);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = 1.f / static_cast<float>(i + 1) + (i % 3 ? 1e-3f : 1e3f);
  const double one = chunkedSum(values, 1);
  for (int threads : {2, 3, 8, 16}) {
    const double many = chunkedSum(values, threads);
    EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0) << threads << " threads";
  }
}

TEST(Parallel, LowestThrowingChunkIsRethrownAndNestedLoopsRunInline)
{
  ThreadCountGuard guard;
  vox::setThreadCount(4);
  EXPECT_THROW(vox::parallelFor(100, 1,
                                [](std::size_t begin, std::size_t) {
                                  if (begin == 10)
                                    throw std::runtime_error("chunk 10");
                                }),
               std::runtime_error);
  // The pool works again after a failure, and a loop inside a chunk ends.
  std::vector<int> inner(64 * 64, 0);
  vox::parallelFor(64, 1, [&](std::size_t row, std::size_t) {
    vox::parallelFor(64, 8, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        inner[row * 64 + i] = 1;
    });
  });
  EXPECT_EQ(std::accumulate(inner.begin(), inner.end(), 0), 64 * 64);
}

TEST(Parallel, ThreadCountDefaultsToTheHardware)
{
  ThreadCountGuard guard;
  vox::setThreadCount(3);
  EXPECT_EQ(vox::threadCount(), 3);
  vox::setThreadCount(0);
  EXPECT_GE(vox::threadCount(), 1);
}

namespace {

// The sum of 0 .. 9999 by a loop on four threads.
std::int64_t loopSum()
{
  vox::setThreadCount(4);
  return vox::parallelReduce(
    std::size_t{10000}, 100, std::int64_t{0},
    [](std::size_t begin, std::size_t end) {
      std::int64_t s = 0;
      for (std::size_t i = begin; i < end; ++i)
        s += static_cast<std::int64_t>(i);
      return s;
    },
    [](std::int64_t a, std::int64_t b) { return a + b; });
}

constexpr std::int64_t kLoopSum = 9999 * 10000 / 2;

void loopAtExit()
{
  if (loopSum() != kLoopSum)
    std::_Exit(4);
}

} // namespace

// A process that used the loops ends cleanly, however it ends: while its
// helpers still stay awake after a loop, with a loop in an exit handler that
// runs after every static object made later has died, or as a child forked
// while its parent's helpers were awake (it has none of them).
TEST(Parallel, ProcessesThatUsedTheLoopsEndCleanly)
{
  ThreadCountGuard guard;
  const struct
  {
    const char* name;
    bool loopAtExit;   // registered before the child's first loop
    bool parentLoops;  // right before the fork
  } rows[] = {
    {"exit while the helpers stay awake", false, false},
    {"a loop in an exit handler", true, false},
    {"forked while the parent's helpers stay awake", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int run = 0; run < 30; ++run) {
      if (row.parentLoops) {
        ASSERT_EQ(loopSum(), kLoopSum);
      }
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (row.loopAtExit)
          std::atexit(loopAtExit);
        std::exit(loopSum() == kLoopSum ? 0 : 3);
      }
      ASSERT_EQ(lumivex_test::endOfChild(child, std::chrono::seconds(20)), "exit 0") << "run " << run;
    }
  }
}
