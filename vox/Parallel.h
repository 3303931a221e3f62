#ifndef VOX_PARALLEL_H
#define VOX_PARALLEL_H

// A deterministic parallel loop for heavy calls.
//
// The work [0, n) is cut into fixed chunks of `chunk` items whose bounds never
// depend on the number of threads, so a loop whose chunks write disjoint
// output, or a reduction whose chunk results are combined in chunk order,
// gives the same bytes on one thread as on many.  The call is synchronous:
// it returns when every chunk is done, and the caller's thread takes chunks
// too.  A loop started from inside a chunk runs on the calling thread.
//
// Header-only and standard library only, so that code of any folder (the C
// libraries' C++ sources included) can use it without linking the voxel
// library.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__unix__)
#include <pthread.h>
#endif

namespace vox {

namespace parallel_detail {

inline std::atomic<int>& threadCountSetting()
{
  static std::atomic<int> setting{0};
  return setting;
}

inline bool& insideChunk()
{
  thread_local bool inside = false;
  return inside;
}

// One pool for the process, started on first use and grown on demand.  Runs
// are serialised: a second caller waits until the first run is over.
//
// A run is over when its last chunk is done, whoever did it: the caller
// never waits for a helper that has not yet woken (on a loaded machine a
// helper may wake long after the other threads took every chunk).  A helper
// that wakes late finds no chunk left in the run it holds and goes back to
// sleep; the run's record lives until the last holder lets it go.
//
// The pool is never destroyed: its threads end with the process.  So an exit
// waits for no thread and joins none, whatever the order in which static
// objects die (one that runs a loop in its destructor included), and a child
// made by fork, which holds none of its parent's threads, makes a pool of
// its own at its first loop instead of waiting for threads it does not have.
//
// Between runs a helper stays awake for a short while (kStayAwake) before it
// sleeps, and the caller likewise waits a short while for the last chunks
// before it sleeps: the runs of an iterative step follow one another closely,
// and waking a sleeping thread costs more than such a wait (tens of
// microseconds on a virtual machine).
class ThreadPool
{
public:
  static ThreadPool& instance()
  {
#if defined(__unix__)
    static const int forkHandler = ::pthread_atfork(nullptr, nullptr, [] { poolOfProcess().store(nullptr); });
    static_cast<void>(forkHandler);
#endif
    ThreadPool* pool = poolOfProcess().load(std::memory_order_acquire);
    if (pool == nullptr) {
      ThreadPool* made = new ThreadPool;
      if (poolOfProcess().compare_exchange_strong(pool, made, std::memory_order_acq_rel))
        pool = made;
      else
        delete made; // another thread's came first; this one started no thread
    }
    return *pool;
  }

  // Calls job(k) for every chunk k in [0, chunks) on up to `threads` threads
  // (the caller's included).  Rethrows the exception of the lowest chunk that
  // threw; chunks not yet started when a chunk throws are skipped.
  void run(std::size_t chunks, int threads, const std::function<void(std::size_t)>& job)
  {
    std::lock_guard<std::mutex> runLock(runMutex_);
    const int helpers = static_cast<int>(std::min<std::size_t>(chunks, static_cast<std::size_t>(threads))) - 1;
    auto current = std::make_shared<Run>(job, chunks);
    bool sleeping = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (static_cast<int>(workers_.size()) < helpers)
        workers_.emplace_back([this, index = static_cast<int>(workers_.size())] { workerLoop(index); });
      run_ = current;
      wanted_ = helpers;
      generation_.store(generation_.load() + 1);
      sleeping = sleepers_ > 0;
    }
    // Helpers still awake see the new generation by themselves.
    if (sleeping)
      wake_.notify_all();
    // A loop started from one of the caller's chunks runs on the caller.
    insideChunk() = true;
    current->work();
    insideChunk() = false;
    if (!stayAwakeUntil([&] { return current->done.load() == chunks; })) {
      std::unique_lock<std::mutex> lock(current->mutex);
      current->finished.wait(lock, [&] { return current->done.load() == chunks; });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run_.reset();
    }
    if (current->error)
      std::rethrow_exception(current->error);
  }

private:
  // One call's chunks.  The job is called only for chunks taken before the
  // last one is done, so never after run() has returned.
  struct Run
  {
    Run(const std::function<void(std::size_t)>& job_, std::size_t chunks_)
      : job(job_), chunks(chunks_), errorChunk(chunks_)
    {
    }

    void work()
    {
      for (;;) {
        const std::size_t k = next.fetch_add(1);
        if (k >= chunks)
          return;
        if (!failed.load()) {
          try {
            job(k);
          } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (k < errorChunk) {
              errorChunk = k;
              error = std::current_exception();
            }
            failed.store(true);
          }
        }
        if (done.fetch_add(1) + 1 == chunks) {
          std::lock_guard<std::mutex> lock(mutex);
          finished.notify_one();
        }
      }
    }

    const std::function<void(std::size_t)>& job;
    const std::size_t chunks;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> done{0}; // chunks done or skipped
    std::exception_ptr error;
    std::size_t errorChunk;
  };

  ThreadPool() = default;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process's pool; none before the first loop and in a new child.
  static std::atomic<ThreadPool*>& poolOfProcess()
  {
    static std::atomic<ThreadPool*> pool{nullptr};
    return pool;
  }

  // How long a thread stays awake for what it waits for before it sleeps.
  static constexpr std::chrono::microseconds kStayAwake{200};

  // Waits for ready() for up to kStayAwake without sleeping; its last value.
  template <class Ready>
  static bool stayAwakeUntil(Ready&& ready)
  {
    const auto until = std::chrono::steady_clock::now() + kStayAwake;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (ready())
          return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      if (std::chrono::steady_clock::now() >= until)
        return ready();
    }
  }

  void workerLoop(int index)
  {
    insideChunk() = true;
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto news = [&] { return generation_.load() != seen; };
      if (!news()) {
        lock.unlock();
        stayAwakeUntil(news);
        lock.lock();
        // Counted as sleeping under the lock, so that a caller who makes a
        // new run after this check wakes this thread.
        ++sleepers_;
        wake_.wait(lock, news);
        --sleepers_;
      }
      seen = generation_;
      if (index >= wanted_ || !run_)
        continue;
      std::shared_ptr<Run> current = run_;
      lock.unlock();
      current->work();
      current.reset();
      lock.lock();
    }
  }

  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Run> run_;
  int wanted_ = 0;
  int sleepers_ = 0; // helpers waiting on wake_
  // Changed under mutex_; read without it by helpers staying awake.
  std::atomic<unsigned long> generation_{0};
};

} // namespace parallel_detail

// Number of threads the loops use: n, or the hardware's count for n <= 0
// (the default).
inline void setThreadCount(int n)
{
  parallel_detail::threadCountSetting().store(n);
}

inline int threadCount()
{
  int n = parallel_detail::threadCountSetting().load();
  if (n <= 0)
    n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 0 ? n : 1;
}

// Calls body(begin, end) for the chunks [k * chunk, min(n, (k + 1) * chunk)).
template <class Body>
void parallelFor(std::size_t n, std::size_t chunk, Body&& body)
{
  if (n == 0)
    return;
  if (chunk == 0)
    chunk = 1;
  const std::size_t chunks = (n - 1) / chunk + 1;
  auto runChunk = [&](std::size_t k) {
    const std::size_t begin = k * chunk;
    body(begin, std::min(n, begin + chunk));
  };
  const int threads = threadCount();
  if (chunks == 1 || threads == 1 || parallel_detail::insideChunk()) {
    for (std::size_t k = 0; k < chunks; ++k)
      runChunk(k);
    return;
  }
  const std::function<void(std::size_t)> job = runChunk;
  parallel_detail::ThreadPool::instance().run(chunks, threads, job);
}

// Returns init combined, in chunk order, with body(begin, end) of every chunk:
// combine(...combine(combine(init, r0), r1)..., rLast).
template <class T, class Body, class Combine>
T parallelReduce(std::size_t n, std::size_t chunk, T init, Body&& body, Combine&& combine)
{
  if (n == 0)
    return init;
  if (chunk == 0)
    chunk = 1;
  const std::size_t chunks = (n - 1) / chunk + 1;
  // One slot per chunk (a struct, so that T = bool gets separate bytes).
  struct Slot
  {
    T value;
  };
  std::vector<Slot> partial(chunks, Slot{init});
  parallelFor(chunks, 1, [&](std::size_t k, std::size_t) {
    const std::size_t begin = k * chunk;
    partial[k].value = body(begin, std::min(n, begin + chunk));
  });
  T result = std::move(init);
  for (std::size_t k = 0; k < chunks; ++k)
    result = combine(std::move(result), std::move(partial[k].value));
  return result;
}

} // namespace vox

#endif
