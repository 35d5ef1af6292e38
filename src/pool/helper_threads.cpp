#include "pool/helper_threads.hpp"

#include "capi/process_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#define QL_HAVE_FORK 1
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#endif

namespace ql::companion {

namespace {

// How long an idle helper, or the batch waiting for its helpers, keeps
// looking before it sleeps: long enough to span the gap between two
// batches of a loop, short enough not to matter to anyone else.
constexpr auto kSpin = std::chrono::microseconds(200);
// Pooled helpers at most; a batch asking for more starts the rest itself.
constexpr std::ptrdiff_t kMaxPooled = 256;

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A counter that threads wait on for a change, and how many sleep on it
// (so that a change wakes nobody, and costs no system call, while the
// waiters are still spinning).
struct alignas(64) Word {
  std::atomic<std::uint32_t> value{0};
  std::atomic<std::uint32_t> sleepers{0};
};

#if defined(__linux__)
// The futex itself: libstdc++'s atomic wait backs off with timed sleeps,
// which wakes a helper milliseconds late.
void sleep_on(std::atomic<std::uint32_t>& value, std::uint32_t seen) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void wake_all(std::atomic<std::uint32_t>& value) noexcept {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&value), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
}
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
#else
void sleep_on(std::atomic<std::uint32_t>& value, std::uint32_t seen) noexcept { value.wait(seen); }
void wake_all(std::atomic<std::uint32_t>& value) noexcept { value.notify_all(); }
#endif

// Waits until the word differs from `seen`, spinning first; returns it.
// The sleeper count and the value are both sequentially consistent: a
// waker that reads no sleeper changed the value before the sleeper looked.
std::uint32_t await_change(Word& w, std::uint32_t seen) noexcept {
  std::uint32_t now = w.value.load(std::memory_order_acquire);
  if (now != seen) return now;
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    relax();
    now = w.value.load(std::memory_order_acquire);
  } while (now == seen && std::chrono::steady_clock::now() < until);
  while (now == seen) {
    w.sleepers.fetch_add(1, std::memory_order_seq_cst);
    if (w.value.load(std::memory_order_seq_cst) == seen) sleep_on(w.value, seen);
    w.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    now = w.value.load(std::memory_order_acquire);
  }
  return now;
}

// After a change of the word's value.
void wake(Word& w) noexcept {
  if (w.sleepers.load(std::memory_order_seq_cst) != 0) wake_all(w.value);
}

// One helper's mailbox, on cache lines of its own.  The batch writes the
// task, posts it, then moves the ticket on to wake the helper.  A posted
// task is claimed once: by the helper, which then runs it, or by the batch,
// which withdraws it when it has finished its own share first (a helper
// that wakes late would only find the rows done, and waiting for it to
// wake would cost the batch the wake-up).  The task's fields are written
// only while nobody may claim it.
struct alignas(64) Slot {
  enum : std::uint32_t { Done, Posted, Running };
  Word ticket;
  std::atomic<std::uint32_t> state{Done};
  HelperThreads::Task task = nullptr;
  void* context = nullptr;
  std::ptrdiff_t worker = 0;

  bool claim(std::uint32_t as) noexcept {
    std::uint32_t posted = Posted;
    return state.compare_exchange_strong(posted, as, std::memory_order_seq_cst);
  }
};

}  // namespace

// The pool of the process.  It is never freed: its threads are detached
// and wait in it until the process ends.
class WorkerPool {
 public:
  // The pool for one batch, or null when another batch has it.  Called
  // with the interpreter lock held, which orders the callers.
  static WorkerPool* take() noexcept {
    WorkerPool*& pool = state.pool;
#if QL_HAVE_FORK
    // A child of fork() has none of its parent's threads: it gets a pool
    // of its own (the parent's is left as it was, never to be used).
    if (pool && state.pool_owner != getpid()) pool = nullptr;
#endif
    if (!pool) {
      pool = new (std::nothrow) WorkerPool;
      if (!pool) return nullptr;
#if QL_HAVE_FORK
      state.pool_owner = getpid();
#endif
    }
    bool expected = false;
    if (!pool->busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return nullptr;
    return pool;
  }

  // Starts task(context, t) for t = 1 .. up to count; returns how many.
  std::ptrdiff_t start(std::ptrdiff_t count, HelperThreads::Task task, void* context) noexcept {
    if (count > kMaxPooled) count = kMaxPooled;
    grow(count);
    const std::ptrdiff_t n = count < size_ ? count : size_;
    started_ = n;
    remaining_.value.store(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      Slot& s = *slots_[i];
      s.task = task;
      s.context = context;
      s.state.store(Slot::Posted, std::memory_order_seq_cst);
      s.ticket.value.fetch_add(1, std::memory_order_seq_cst);
      wake(s.ticket);
    }
    return n;
  }

  // Waits for the started tasks, then lets the next batch have the pool.
  void finish() noexcept {
    for (std::ptrdiff_t i = 0; i < started_; ++i) {
      if (slots_[i]->claim(Slot::Done)) remaining_.value.fetch_sub(1, std::memory_order_seq_cst);
    }
    std::uint32_t left = remaining_.value.load(std::memory_order_acquire);
    while (left != 0) left = await_change(remaining_, left);
    busy_.store(false, std::memory_order_release);
  }

 private:
  void grow(std::ptrdiff_t count) noexcept {
    while (size_ < count) {
      Slot* slot = new (std::nothrow) Slot;
      if (!slot) return;
      slot->worker = size_ + 1;
      try {
        std::thread(serve, this, slot).detach();
      } catch (...) {
        delete slot;
        return;
      }
      slots_[size_++] = slot;
    }
  }

  static void serve(WorkerPool* pool, Slot* slot) noexcept {
#if defined(__linux__)
    // A woken helper must not preempt the thread that woke it (the batch's
    // own thread, which has the next helpers to wake and its share to
    // run): batch threads are never scheduled ahead on wake-up.
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
#endif
    std::uint32_t seen = 0;
    for (;;) {
      seen = await_change(slot->ticket, seen);
      // A late wake may find its task withdrawn, or a newer one posted.
      if (!slot->claim(Slot::Running)) continue;
      slot->task(slot->context, slot->worker);
      slot->state.store(Slot::Done, std::memory_order_seq_cst);
      // The batch may return, and another start, as soon as the count is
      // zero; a wake is then spurious and harmless (the count lives as
      // long as the process).
      if (pool->remaining_.value.fetch_sub(1, std::memory_order_seq_cst) == 1) wake(pool->remaining_);
    }
  }

  std::atomic<bool> busy_{false};
  Word remaining_;
  // Written only by the batch that has the pool.
  alignas(64) Slot* slots_[kMaxPooled] = {};
  std::ptrdiff_t size_ = 0;
  std::ptrdiff_t started_ = 0;
};

void HelperThreads::start(std::ptrdiff_t count, Task task, void* context) noexcept {
  if (count <= 0) return;
  pool_ = WorkerPool::take();
  if (pool_) pooled_ = pool_->start(count, task, context);
  try {
    spawned_.reserve(static_cast<std::size_t>(count - pooled_));
    for (std::ptrdiff_t t = pooled_ + 1; t <= count; ++t) spawned_.emplace_back(task, context, t);
  } catch (...) {
    // A thread that cannot be started leaves its share to the others.
  }
}

void HelperThreads::join() noexcept {
  if (pool_) {
    pool_->finish();
    pool_ = nullptr;
    pooled_ = 0;
  }
  for (std::thread& t : spawned_) t.join();
  spawned_.clear();
}

}  // namespace ql::companion
