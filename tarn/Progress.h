// Progress of the long processing steps.
//
// A step that runs for seconds (a registration, a classification, a bias
// fit) calls pulseProgress() from the calling thread at each of its
// iterations, passes or planes.  Whoever started the step can install a sink
// for the duration of the call with a ProgressScope, so that a "Please wait"
// dialog repaints between pulses; without a sink a pulse does nothing.
// Pulses change no result, and a step cannot be cancelled through them.
//
//   struct Repaint : tarn::ProgressSink { void pulse() override { dialog.Pulse(); } };
//   Repaint sink;
//   tarn::ProgressScope scope(&sink);
//   tarn::registerKes(...);
//
// The installed sink belongs to the thread that installed it: worker threads
// of a parallel loop never see it, so a sink is only ever called from the
// thread that owns the dialog.
#ifndef TARN_PROGRESS_H
#define TARN_PROGRESS_H

namespace tarn {

class ProgressSink {
public:
  virtual ~ProgressSink();
  // One more iteration, pass or plane of the running step is done.
  virtual void pulse() = 0;
};

// Installs a sink for the calling thread until the scope ends; scopes nest,
// and the end of one gives back the sink installed before it.  A null sink
// silences the steps called inside the scope.
class ProgressScope {
public:
  explicit ProgressScope(ProgressSink* sink);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

private:
  ProgressSink* previous_;
};

// Pulses the sink installed for the calling thread, if any.
void pulseProgress();

}  // namespace tarn

#endif
