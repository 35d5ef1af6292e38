#pragma once
// The helper threads of a batch.  Starting threads anew for every batch
// costs small batches most (tens of microseconds each, more when the
// cores are asleep), so the helpers come from a pool kept for the
// process: threads that wait, spinning a little before they sleep, for
// the next batch.  One batch has the pool at a time; a batch that finds it
// taken (another Python thread's, at the same time) starts threads of its
// own, as does a child process after fork().  Helpers never touch
// interpreter objects.
#include <cstddef>
#include <thread>
#include <vector>

namespace ql::companion {

class WorkerPool;

class HelperThreads {
 public:
  using Task = void (*)(void* context, std::ptrdiff_t worker);

  HelperThreads() noexcept = default;
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads() { join(); }

  // Runs task(context, t) for t = 1 .. count on helper threads.  Some may
  // not start (no memory, no threads left): their share falls to the
  // others, so a task must not depend on every t running.
  void start(std::ptrdiff_t count, Task task, void* context) noexcept;
  // Waits until every started task has returned.
  void join() noexcept;

 private:
  WorkerPool* pool_ = nullptr;
  std::ptrdiff_t pooled_ = 0;
  std::vector<std::thread> spawned_;
};

}  // namespace ql::companion
