#ifndef LUMIVEX_ITKIMAGEIO_ITKTHREADS_H
#define LUMIVEX_ITKIMAGEIO_ITKTHREADS_H

// How ITK's filters get their threads in Lumivex's processes.
//
// ITK's default threader keeps a pool of threads for the whole process and
// registers fork handlers that join the pool's threads before every fork and
// start them again after it, in the parent and in the child.  GTK's settings
// thread forks by itself (to start a session bus when none is running, as
// under a virtual display): when that fork comes while the process exits,
// the handler joins threads that the exit is joining or has freed, and the
// process ends with an exception or a crash after its work is done.  Filters
// therefore start their threads per call and join them before the call
// returns: nothing of ITK's threading outlives a call, and a fork finds
// nothing to do.

namespace lumivex {

// Makes every ITK filter made afterwards start and join its own threads.
// Called once at start, before the first filter is made.
void UseItkThreadsPerCall();

} // namespace lumivex

#endif
