// Costs of the concurrency layer: an uncontended monitor round trip, and how
// long a task takes to reach an idle pool worker.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tessal/threads/synchronized.h"
#include "tessal/threads/thread_pool.h"

namespace {

using tessal::Lock;
using tessal::Runnable;
using tessal::Synchronized;
using tessal::ThreadPool;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void BM_SynchronizedLockUnlock(benchmark::State& state) {
  Synchronized sync;
  for (auto _ : state) {
    sync.lock();
    sync.unlock();
  }
}
BENCHMARK(BM_SynchronizedLockUnlock);

void BM_SynchronizedTrylockUnlock(benchmark::State& state) {
  Synchronized sync;
  for (auto _ : state) {
    if (sync.trylock()) sync.unlock();
  }
}
BENCHMARK(BM_SynchronizedTrylockUnlock);

// The floor the monitor is built on, for comparison.
void BM_StdMutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock);

// Records when a worker started it.
class StampTask : public Runnable {
 public:
  explicit StampTask(std::atomic<std::int64_t>& started) : started_(started) {}
  void run() override { started_.store(now_ns(), std::memory_order_release); }

 private:
  std::atomic<std::int64_t>& started_;
};

// Time from the call of execute() until the task runs on an idle worker
// (the worker sleeps in its monitor's wait, so this includes its wake-up).
void BM_ThreadPoolHandOffToIdleWorker(benchmark::State& state) {
  ThreadPool pool(static_cast<int>(state.range(0)));
  std::atomic<std::int64_t> started{0};
  for (auto _ : state) {
    while (!pool.is_idle()) std::this_thread::yield();
    started.store(0, std::memory_order_relaxed);
    const std::int64_t begin = now_ns();
    pool.execute(new StampTask(started));
    std::int64_t at = 0;
    while ((at = started.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    state.SetIterationTime(static_cast<double>(at - begin) / 1e9);
  }
}
BENCHMARK(BM_ThreadPoolHandOffToIdleWorker)->Arg(1)->Arg(4)->UseManualTime();

// Tells the waiting caller through a monitor that it has run.
class SignalTask : public Runnable {
 public:
  SignalTask(Synchronized& sync, bool& done) : sync_(sync), done_(done) {}
  void run() override {
    Lock lock(sync_);
    done_ = true;
    lock.notify();
  }

 private:
  Synchronized& sync_;
  bool& done_;
};

// execute() plus the answer back to the caller, both through monitors: the
// round trip of handing one request to the pool and learning it is done.
void BM_ThreadPoolRoundTrip(benchmark::State& state) {
  ThreadPool pool(1);
  Synchronized sync;
  bool done = false;
  for (auto _ : state) {
    done = false;
    pool.execute(new SignalTask(sync, done));
    Lock lock(sync);
    while (!done) lock.wait(1000);
  }
}
BENCHMARK(BM_ThreadPoolRoundTrip);

}  // namespace

BENCHMARK_MAIN();
