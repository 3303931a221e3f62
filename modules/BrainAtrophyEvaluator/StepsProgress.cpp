#include "modules/BrainAtrophyEvaluator/StepsProgress.h"

#include <algorithm>

namespace bae {

ProgressDisplay::~ProgressDisplay() = default;

StepsProgress::StepsProgress(ProgressDisplay& display, const std::string& message, int range)
    : display_(display), range_(std::max(range, 1)), scope_(this)
{
  display_.Open(message, range_);
}

StepsProgress::~StepsProgress()
{
  display_.Close();
}

void StepsProgress::Update(int position, const std::string& message)
{
  position_ = std::clamp(position, 0, range_ - 1);
  display_.Update(position_, message);
}

void StepsProgress::Finish(const std::string& message)
{
  position_ = range_;
  display_.Update(position_, message);
}

void StepsProgress::pulse()
{
  display_.Update(position_, std::string());
}

}  // namespace bae
