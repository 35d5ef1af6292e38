#pragma once
// Rows of a batch in blocks, on worker threads without the interpreter
// lock.  Workers take blocks from a shared counter, so a worker on a busy
// core takes fewer of them instead of holding up the batch.  The calling
// thread is one of the workers; now and then, between its blocks, it takes
// the interpreter lock back to run the signal handlers (Ctrl-C), and a
// handler that raises stops the batch.
#include <Python.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace ql::companion {

inline constexpr std::ptrdiff_t kBlockRows = 1024;
inline constexpr auto kSignalInterval = std::chrono::milliseconds(20);

// The counters every worker writes once per block, on cache lines of their
// own, on the heap (away from the calling thread's stack, which it writes
// as a worker).
struct alignas(64) BlockCounter {
  alignas(64) std::atomic<std::ptrdiff_t> next{0};
  alignas(64) std::atomic<bool> stop{false};
};

// Calls block(worker, begin, end) for every block of `rows`, worker 0 on
// the calling thread.  Must be entered with the interpreter lock held;
// releases it for the batch.  False, with the exception set, when a signal
// handler raised or memory ran out; every started thread has then been
// joined.  `block` must not throw and must not touch interpreter objects.
template <class Block>
bool for_blocks(std::ptrdiff_t rows, std::ptrdiff_t workers, Block&& block) noexcept {
  std::unique_ptr<BlockCounter> counter(new (std::nothrow) BlockCounter);
  if (!counter) {
    PyErr_NoMemory();
    return false;
  }
  BlockCounter& c = *counter;
  auto work = [&](std::ptrdiff_t worker, auto&& between_blocks) {
    while (!c.stop.load(std::memory_order_relaxed)) {
      const std::ptrdiff_t begin = c.next.fetch_add(kBlockRows, std::memory_order_relaxed);
      if (begin >= rows) break;
      block(worker, begin, begin + kBlockRows < rows ? begin + kBlockRows : rows);
      if (!between_blocks()) {
        c.stop.store(true, std::memory_order_relaxed);
        break;
      }
    }
  };
  PyThreadState* saved = PyEval_SaveThread();
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(workers > 1 ? workers - 1 : 0));
    for (std::ptrdiff_t t = 1; t < workers; ++t) {
      pool.emplace_back([&work, t] { work(t, [] { return true; }); });
    }
  } catch (...) {
    // A thread that cannot be started leaves its share to the others.
  }
  bool interrupted = false;
  auto last = std::chrono::steady_clock::now();
  work(0, [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kSignalInterval) return true;
    last = now;
    PyEval_RestoreThread(saved);
    interrupted = PyErr_CheckSignals() < 0;
    saved = PyEval_SaveThread();
    return !interrupted;
  });
  for (std::thread& th : pool) th.join();
  PyEval_RestoreThread(saved);
  return !interrupted;
}

// Workers for `rows` rows: at most `threads`, and no more than blocks.
inline std::ptrdiff_t workers_for(std::ptrdiff_t rows, std::ptrdiff_t threads) noexcept {
  const std::ptrdiff_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  return threads < blocks ? threads : (blocks > 0 ? blocks : 1);
}

}  // namespace ql::companion
