/*
 * Sends progress pulses to the calling thread's current sink, which nested scopes install and
 * restore.
 */
#include "tarn/Progress.h"

namespace tarn {

namespace {

ProgressSink*& installedSink()
{
  thread_local ProgressSink* sink = nullptr;
  return sink;
}

}  // namespace

ProgressSink::~ProgressSink() = default;

ProgressScope::ProgressScope(ProgressSink* sink) : previous_(installedSink())
{
  installedSink() = sink;
}

ProgressScope::~ProgressScope()
{
  // Scopes must end in reverse order, on their creating thread.
  installedSink() = previous_;
}

void pulseProgress()
{
  if (ProgressSink* sink = installedSink()) sink->pulse();
}

}  // namespace tarn
