// Rows of a batch in blocks, on worker threads without the interpreter
// lock.  Workers take blocks from a shared counter, so a worker on a busy
// core takes fewer of them instead of holding up the batch.  The calling
// thread is one of the workers; now and then, between its blocks, it takes
// the interpreter lock back to run the signal handlers (Ctrl-C), and a
// handler that raises stops the batch.  The other workers are helper
// threads (pool/helper_threads.hpp).
#include <Python.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "pool/helper_threads.hpp"

namespace ql::companion {

inline constexpr std::ptrdiff_t kBlockRows = 1024;
inline constexpr std::ptrdiff_t kSmallestBlockRows = 64;
inline constexpr auto kSignalInterval = std::chrono::milliseconds(20);

// The counters every worker writes once per block, on cache lines of their
// own, on the heap (away from the calling thread's stack, which it writes
// as a worker).
struct alignas(64) BlockCounter {
  alignas(64) std::atomic<std::ptrdiff_t> next{0};
  alignas(64) std::atomic<bool> stop{false};
};

// Rows per block: kBlockRows, or fewer for a small batch, so that each
// worker has about four blocks and the last one to finish waits little.
// A multiple of kSmallestBlockRows, which keeps the four-row lanes whole.
inline std::ptrdiff_t block_rows(std::ptrdiff_t rows, std::ptrdiff_t workers) noexcept {
  if (workers <= 1) return kBlockRows;
  const std::ptrdiff_t quarter = (rows + 4 * workers - 1) / (4 * workers);
  const std::ptrdiff_t rounded = (quarter + kSmallestBlockRows - 1) / kSmallestBlockRows * kSmallestBlockRows;
  return rounded < kSmallestBlockRows ? kSmallestBlockRows : (rounded > kBlockRows ? kBlockRows : rounded);
}

// Calls block(worker, begin, end) for every block of `step` of [0,
// count), worker 0 on the calling thread.  Must be entered with the
// interpreter lock held; releases it for the batch.  False, with the
// exception set, when a signal handler raised or memory ran out; every
// helper has then returned.  `block` must not throw and must not touch
// interpreter objects.
template <class Block>
bool for_steps(std::ptrdiff_t count, std::ptrdiff_t step, std::ptrdiff_t workers, Block&& block) noexcept {
  std::unique_ptr<BlockCounter> counter(new (std::nothrow) BlockCounter);
  if (!counter) {
    PyErr_NoMemory();
    return false;
  }
  BlockCounter& c = *counter;
  auto work = [&](std::ptrdiff_t worker, auto&& between_blocks) {
    while (!c.stop.load(std::memory_order_relaxed)) {
      const std::ptrdiff_t begin = c.next.fetch_add(step, std::memory_order_relaxed);
      if (begin >= count) break;
      block(worker, begin, begin + step < count ? begin + step : count);
      if (!between_blocks()) {
        c.stop.store(true, std::memory_order_relaxed);
        break;
      }
    }
  };
  auto helper = [&work](std::ptrdiff_t worker) { work(worker, [] { return true; }); };
  using Helper = decltype(helper);
  HelperThreads helpers;
  helpers.start(workers - 1, [](void* h, std::ptrdiff_t worker) { (*static_cast<Helper*>(h))(worker); }, &helper);
  PyThreadState* saved = PyEval_SaveThread();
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
  helpers.join();
  PyEval_RestoreThread(saved);
  return !interrupted;
}

// for_steps over the rows of a batch, in blocks of block_rows().
template <class Block>
bool for_blocks(std::ptrdiff_t rows, std::ptrdiff_t workers, Block&& block) noexcept {
  return for_steps(rows, block_rows(rows, workers), workers, static_cast<Block&&>(block));
}

// Calls item(worker, i) for every i in [0, count), one item at a time:
// items are pieces of work of their own (hundreds of rows), so a worker
// that takes several at once leaves the others waiting at the end, while
// the shared counter costs next to nothing at that size.
template <class Item>
bool for_items(std::ptrdiff_t count, std::ptrdiff_t workers, Item&& item) noexcept {
  return for_steps(count, 1, workers < count ? workers : (count > 0 ? count : 1),
                   [&](std::ptrdiff_t worker, std::ptrdiff_t begin, std::ptrdiff_t) { item(worker, begin); });
}

// Each worker's scratch, written for every row.  The regions start a whole
// number of pages apart: then every worker's scratch lies at the same
// offset within a page, so that no worker's stores alias its loads from
// the shared tables (by the low address bits the processor compares first)
// more than the calling thread's do, and no two workers share a cache line
// or its neighbour.  Measured: regions packed line by line left some
// workers at 60% of the others' pace.
class WorkerScratch {
 public:
  // Room for `doubles` doubles per worker; false, with MemoryError set,
  // when there is no memory for it.
  bool allocate(std::ptrdiff_t workers, std::ptrdiff_t doubles) noexcept {
    constexpr std::ptrdiff_t kPage = 4096 / sizeof(double);
    stride_ = (doubles + kPage - 1) / kPage * kPage;
    if (stride_ == 0) stride_ = kPage;
    if (workers < 1 || stride_ > (PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(double)) - kPage) / workers) {
      PyErr_NoMemory();
      return false;
    }
    block_.reset(static_cast<double*>(PyMem_RawMalloc(static_cast<std::size_t>(workers * stride_ + 8) * sizeof(double))));
    if (!block_) {
      PyErr_NoMemory();
      return false;
    }
    base_ = reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(block_.get()) + 63) & ~std::uintptr_t{63});
    return true;
  }
  double* of(std::ptrdiff_t worker) const noexcept { return base_ + worker * stride_; }

 private:
  struct Free {
    void operator()(double* p) const noexcept { PyMem_RawFree(p); }
  };
  std::unique_ptr<double[], Free> block_;
  double* base_ = nullptr;
  std::ptrdiff_t stride_ = 0;
};

// Workers for `rows` rows: at most `threads`, and no more than blocks.
inline std::ptrdiff_t workers_for(std::ptrdiff_t rows, std::ptrdiff_t threads) noexcept {
  const std::ptrdiff_t blocks = (rows + kBlockRows - 1) / kBlockRows;
  return threads < blocks ? threads : (blocks > 0 ? blocks : 1);
}

}  // namespace ql::companion
