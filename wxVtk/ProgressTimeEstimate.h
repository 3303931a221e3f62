// Elapsed, estimated and remaining times of a long step, in whole seconds.
//
// The estimate is the elapsed time scaled by maximum / value.  Shown as is it
// would jump at every update, so it is smoothed: a higher or a lower estimate
// replaces the shown one only after it has been confirmed three times in a
// row, except in the first seconds, at the end, or once the elapsed time has
// overtaken the shown estimate.  It is recomputed at most once per elapsed
// second, and always at the end.
//
// No wx here: the clock is a function returning seconds, so that the model can
// be driven by a clock of the caller's choosing.
#ifndef WXVTK_PROGRESSTIMEESTIMATE_H
#define WXVTK_PROGRESSTIMEESTIMATE_H

#include <functional>
#include <string>

class ProgressTimeEstimate
{
public:
  // Seconds of some clock; only differences matter.
  using Clock = std::function<unsigned long()>;

  // A time that cannot be told (shown as "Unknown").
  static constexpr unsigned long Unknown = ~0UL;

  // Consecutive confirmations a changed estimate needs before it is shown.
  static constexpr int Delay = 3;

  struct Times
  {
    unsigned long elapsed;
    unsigned long estimated;
    unsigned long remaining;
  };

  // Seconds of the system clock.
  static unsigned long SystemClock();

  explicit ProgressTimeEstimate(Clock clock = SystemClock);

  // Elapsed time counts from now.
  void Start();

  // Times after progress value out of maximum; value must not be 0.  A
  // negative value tells nothing about the end: the estimate stays as shown.
  Times Update(int value, int maximum);

  // Times of work whose amount is unknown: the elapsed time only.
  Times Pulse() const;

  // The next recomputed estimate that is higher than the shown one is shown
  // at once (work goes on after a pause).
  void Resume();

  unsigned long Elapsed() const;
  unsigned long DisplayedEstimate() const { return m_displayedEstimate; }

  // "h:mm:ss", or "Unknown" for Unknown.
  static std::string Format(unsigned long seconds);

private:
  Clock m_clock;
  unsigned long m_start = 0;
  unsigned long m_lastTimeUpdate = 0;
  int m_delayCounter = 0;
  unsigned long m_displayedEstimate = 0;
};

#endif
