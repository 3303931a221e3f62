/*
 * Estimates total and remaining time from elapsed whole seconds and the fraction of work done,
 * holding back small swings so the displayed figure stays steady.
 */
#include "wxVtk/ProgressTimeEstimate.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

unsigned long ProgressTimeEstimate::SystemClock()
{
  const std::time_t now = std::time(nullptr);
  return now < 0 ? 0UL : static_cast<unsigned long>(now);
}

ProgressTimeEstimate::ProgressTimeEstimate(Clock clock) : m_clock(std::move(clock))
{
  Start();
}

void ProgressTimeEstimate::Start()
{
  m_start = m_clock();
}

unsigned long ProgressTimeEstimate::Elapsed() const
{
  // A clock set back while the work runs gives 0, not a huge unsigned time.
  const unsigned long now = m_clock();
  return now > m_start ? now - m_start : 0UL;
}

ProgressTimeEstimate::Times ProgressTimeEstimate::Update(int value, int maximum)
{
  const unsigned long elapsed = Elapsed();
  // Recalculates when the elapsed time has grown or the work is complete; a value of 0 or less is
  // skipped, which also avoids dividing by zero.
  if ((m_lastTimeUpdate < elapsed || value == maximum) && value > 0) {
    m_lastTimeUpdate = elapsed;
    // elapsed * maximum / value stays below 2^63 for any int maximum and a
    // 64-bit elapsed time that a real clock can give; clamp all the same.
    const double scaled = std::floor(static_cast<double>(elapsed) * maximum / value);
    const unsigned long estimate =
        scaled <= 0. ? 0UL : scaled >= 1.8e19 ? Unknown - 1 : static_cast<unsigned long>(scaled);
    // The counter's sign records the direction of change; a reversal or an equal estimate resets
    // it, so normally only Delay successive moves the same way change the display.
    if (estimate > m_displayedEstimate && m_delayCounter >= 0)
      ++m_delayCounter;
    else if (estimate < m_displayedEstimate && m_delayCounter <= 0)
      --m_delayCounter;
    else
      m_delayCounter = 0;
    if (m_delayCounter >= Delay || m_delayCounter <= -Delay || value == maximum ||
        elapsed > m_displayedEstimate || (elapsed > 0 && elapsed < 4)) {
      m_displayedEstimate = estimate;
      m_delayCounter = 0;
    }
  }
  const unsigned long remaining =
      m_displayedEstimate > elapsed ? m_displayedEstimate - elapsed : 0UL;
  return {elapsed, m_displayedEstimate, remaining};
}

ProgressTimeEstimate::Times ProgressTimeEstimate::Pulse() const
{
  return {Elapsed(), Unknown, Unknown};
}

void ProgressTimeEstimate::Resume()
{
  // A full counter lets a higher estimate at the next recalculation show without the usual wait.
  m_delayCounter = Delay;
}

std::string ProgressTimeEstimate::Format(unsigned long seconds)
{
  if (seconds == Unknown) return "Unknown";
  char text[64];
  // Hours are not padded or wrapped: 3725 seconds gives 1:02:05.
  std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", seconds / 3600, (seconds % 3600) / 60,
                seconds % 60);
  return text;
}
