/*
 * Drives ProgressTimeEstimate with a clock set by hand, so that each test decides how many seconds
 * have passed before it asks for times. Tables of steps go through one estimator in order, because
 * the shown estimate and the count of confirmations carry over from one update to the next. The
 * other cases check the text form, restarting, resuming and extreme inputs.
 */
#include "wxVtk/ProgressTimeEstimate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock the test sets by hand.
struct ManualClock {
  unsigned long now = 1000;
  ProgressTimeEstimate::Clock function()
  {
    // The lambda holds a pointer to this clock, so the clock must outlive the estimator and stay
    // in place; the tests declare it first.
    return [this] { return now; };
  }
};

struct Step {
  const char* what;
  unsigned long clock;  // seconds since the start
  int value;            // out of 100
  unsigned long displayed, remaining;
};

// start must be the clock value at which the estimator began counting, here the 1000 that
// ManualClock holds at construction.
void runSteps(ProgressTimeEstimate& times, ManualClock& clock, unsigned long start,
              const std::vector<Step>& steps)
{
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock.now = start + step.clock;
    const ProgressTimeEstimate::Times t = times.Update(step.value, 100);
    EXPECT_EQ(step.clock, t.elapsed);
    EXPECT_EQ(step.displayed, t.estimated);
    EXPECT_EQ(step.remaining, t.remaining);
  }
}

}  // namespace

TEST(ProgressTimeEstimate, FormatsHoursMinutesSeconds)
{
  // The last row needs a 64-bit unsigned long: 2^64 - 2 seconds, one below Unknown, must still be
  // formatted as a time.
  const struct {
    unsigned long seconds;
    const char* text;
  } cases[] = {
      {0, "0:00:00"},       {59, "0:00:59"},         {60, "0:01:00"},
      {3725, "1:02:05"},    {360000, "100:00:00"},   {ProgressTimeEstimate::Unknown, "Unknown"},
      {ProgressTimeEstimate::Unknown - 1, "5124095576030431:00:14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(c.text, ProgressTimeEstimate::Format(c.seconds));
  }
}

TEST(ProgressTimeEstimate, ShowsAChangedEstimateAfterThreeConfirmations)
{
  ManualClock clock;
  ProgressTimeEstimate times(clock.function());
  // At second 4, 4 * 100 / 20 = 20 is above the shown 15 and has to wait; seconds 5 and 6 give 20
  // again, so it is shown at 6, with 20 - 6 = 14 remaining. At second 10 the estimate is 25, which
  // starts the count of lower ones anew.
  runSteps(times, clock, 1000,
           {
               {"first seconds: shown at once", 1, 10, 10, 9},
               {"same estimate", 2, 20, 10, 8},
               {"first seconds, a higher one", 3, 20, 15, 12},
               {"higher, once", 4, 20, 15, 11},
               {"higher, twice", 5, 25, 15, 10},
               {"higher, three times: shown", 6, 30, 20, 14},
               {"same second: not recomputed", 6, 90, 20, 14},
               {"lower, once", 9, 60, 20, 11},
               {"higher breaks the run", 10, 40, 20, 10},
               {"lower, once again", 11, 60, 20, 9},
               {"lower, twice", 12, 70, 20, 8},
               {"lower, three times: shown", 13, 70, 18, 5},
               {"overtaken: shown at once", 19, 95, 20, 1},
               {"the end: shown at once", 19, 100, 19, 0},
           });
}

TEST(ProgressTimeEstimate, ResumeShowsTheNextHigherEstimateAtOnce)
{
  ManualClock clock;
  ProgressTimeEstimate times(clock.function());
  runSteps(times, clock, 1000, {{"shown", 2, 10, 20, 18}, {"settled", 5, 25, 20, 15}});
  times.Resume();
  runSteps(times, clock, 1000, {{"higher after a pause", 20, 50, 40, 20}});
}

TEST(ProgressTimeEstimate, StartRestartsTheClockAndOddInputsStaySane)
{
  ManualClock clock;
  ProgressTimeEstimate times(clock.function());
  clock.now = 1100;
  times.Start();
  clock.now = 1102;
  EXPECT_EQ(2u, times.Elapsed());
  EXPECT_EQ(2u, times.Pulse().elapsed);
  EXPECT_EQ(ProgressTimeEstimate::Unknown, times.Pulse().estimated);
  EXPECT_EQ(ProgressTimeEstimate::Unknown, times.Pulse().remaining);

  // A negative value tells nothing about the end.
  ProgressTimeEstimate::Times t = times.Update(-5, 100);
  // Nothing has been shown since Start, so the kept estimate is 0, and the remaining time stops at
  // 0 instead of wrapping below it.
  EXPECT_EQ(0u, t.estimated);
  EXPECT_EQ(0u, t.remaining);

  // A clock set back gives no elapsed time rather than a huge one.
  clock.now = 1000;
  t = times.Update(50, 100);
  EXPECT_EQ(0u, t.elapsed);
  EXPECT_EQ(0u, t.remaining);

  // The largest int maximum over the smallest value does not overflow.
  clock.now = 1100 + 3600;
  t = times.Update(1, 2147483647);
  EXPECT_EQ(3600ul * 2147483647ul, t.estimated);
}
