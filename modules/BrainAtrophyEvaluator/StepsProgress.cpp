/*
 * Relays a step's progress to its display and keeps the last position, so that a pulse can send it
 * again during a long computation.
 */
#include "modules/BrainAtrophyEvaluator/StepsProgress.h"

#include <algorithm>

namespace bae {

ProgressDisplay::~ProgressDisplay() = default;

StepsProgress::StepsProgress(ProgressDisplay& display, const std::string& message, int range)
    : m_Display(display), m_Range(std::max(range, 1)), m_Scope(this)
{
  m_Display.Open(message, m_Range);
}

StepsProgress::~StepsProgress()
{
  m_Display.Close();
}

void StepsProgress::Update(int position, const std::string& message)
{
  // With a range of 10, position 12 goes out as 9 and -1 as 0.
  m_Position = std::clamp(position, 0, m_Range - 1);
  m_Display.Update(m_Position, message);
}

void StepsProgress::Finish(const std::string& message)
{
  m_Position = m_Range;
  m_Display.Update(m_Position, message);
}

void StepsProgress::pulse()
{
  m_Display.Update(m_Position, std::string());
}

}  // namespace bae
