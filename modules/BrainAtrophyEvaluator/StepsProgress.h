// Progress of the atrophy steps, without any window: the steps talk to a
// ProgressDisplay that the interactor implements with its "Please wait"
// dialogs (and the tests with a recorder).
//
// StepsProgress is one dialog for the length of a step: it opens the
// display, keeps every position inside the range (a range of 0 becomes 1;
// positions before the last update stay below the range, so that a dialog
// that hides at its range stays up until Finish), and, as a
// tarn::ProgressSink installed for its lifetime, re-sends the current
// position at each pulse of a long registration, EM or bias fit so the
// dialog repaints.  Dialogs nest (the atlas registration inside the skull
// stripping).
#pragma once

#include "tarn/Progress.h"

#include <string>

// In a namespace of the module's own: the other modules have step classes
// and interfaces of the same plain names.
namespace bae {

class ProgressDisplay
{
public:
  virtual ~ProgressDisplay();
  // A new "Please wait" dialog above those already open; range >= 1.
  virtual void Open(const std::string& message, int range) = 0;
  // The newest dialog to position (0 .. range); an empty message keeps the text shown.
  virtual void Update(int position, const std::string& message) = 0;
  // Destroys the newest dialog.
  virtual void Close() = 0;
};

// Shows nothing.
class NoProgressDisplay : public ProgressDisplay
{
public:
  void Open(const std::string&, int) override {}
  void Update(int, const std::string&) override {}
  void Close() override {}
};

class StepsProgress : public tarn::ProgressSink
{
public:
  StepsProgress(ProgressDisplay& display, const std::string& message, int range);
  ~StepsProgress() override;  // closes the dialog
  StepsProgress(const StepsProgress&) = delete;
  StepsProgress& operator=(const StepsProgress&) = delete;

  // Position clamped to 0 .. range - 1.
  void Update(int position, const std::string& message);
  // The last update: the range itself.
  void Finish(const std::string& message);
  void pulse() override;

  int Range() const { return m_Range; }
  int Position() const { return m_Position; }

private:
  ProgressDisplay& m_Display;
  int m_Range;
  int m_Position = 0;
  tarn::ProgressScope m_Scope;
};

}  // namespace bae
