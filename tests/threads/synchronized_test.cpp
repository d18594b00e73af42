#include "tessal/threads/synchronized.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "test_helpers.h"
#include "tessal/threads/thread_manager.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::elapsed_since;
using testing::eventually;
using testing::free_for_other_thread;
using testing::LogCapture;
using Clock = std::chrono::steady_clock;

TEST(Synchronized, ReentryIsUndoneLoggedOnceAndOneUnlockFreesTheMonitor) {
  LogCapture capture;
  Synchronized sync;
  sync.lock();
  sync.lock();
  EXPECT_EQ(capture.count("Synchronized: recursive locking detected!", WARNING_LOG | 0), 1);
  EXPECT_TRUE(sync.held_by_caller());
  EXPECT_FALSE(free_for_other_thread(sync));
  sync.unlock();
  EXPECT_FALSE(sync.held_by_caller());
  EXPECT_TRUE(free_for_other_thread(sync));
  EXPECT_EQ(capture.count("Synchronized: unlock failed"), 0);
}

TEST(Synchronized, TrylockNeverSucceedsOnAHeldMonitor) {
  LogCapture capture;
  Synchronized sync;
  ASSERT_EQ(sync.trylock(), 1);
  // By the owner: refused, and the monitor is still held exactly once.
  EXPECT_EQ(sync.trylock(), 0);
  EXPECT_TRUE(sync.held_by_caller());
  // By another thread: refused and logged.
  EXPECT_FALSE(free_for_other_thread(sync));
  EXPECT_EQ(capture.count("Synchronized: try lock failed", DEBUG_LOG | 9), 1);
  sync.unlock();
  EXPECT_TRUE(free_for_other_thread(sync));
}

TEST(Synchronized, WaitWithoutNotificationTimesOutAndHoldsTheMonitorAgain) {
  LogCapture capture;
  Synchronized sync;
  sync.lock();
  const auto start = Clock::now();
  EXPECT_EQ(sync.wait(10), 1);
  const auto waited = elapsed_since(start);
  EXPECT_GE(waited, 9ms);
  EXPECT_LT(waited, 2s);
  EXPECT_TRUE(sync.held_by_caller());
  EXPECT_FALSE(free_for_other_thread(sync));
  EXPECT_EQ(capture.count("Synchronized: timeout on wait", EVENT_LOG | 8), 1);
  sync.unlock();
}

TEST(Synchronized, WaitReleasesTheMonitorWhileWaiting) {
  Synchronized sync;
  std::atomic<bool> taken_meanwhile{false};
  sync.lock();
  std::thread other([&] {
    sync.lock();  // only possible while the main thread waits
    taken_meanwhile = true;
    sync.notify();
    sync.unlock();
  });
  int result = 1;
  for (int i = 0; i < 100 && !taken_meanwhile; ++i) result = sync.wait(100);
  EXPECT_TRUE(taken_meanwhile);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(sync.held_by_caller());
  sync.unlock();
  other.join();
}

TEST(Synchronized, NotifyBeforeAnyWaitReleasesTheNextWaitOnlyOnce) {
  Synchronized sync;
  sync.notify();
  sync.notify();  // does not accumulate
  sync.lock();
  const auto start = Clock::now();
  EXPECT_EQ(sync.wait(5000), 0);
  EXPECT_LT(elapsed_since(start), 2s);
  EXPECT_EQ(sync.wait(10), 1);
  sync.unlock();
}

TEST(Synchronized, NotifyReleasesExactlyOneOfTwoWaiters) {
  Synchronized sync;
  std::atomic<int> waiting{0};
  std::atomic<int> signalled{0};
  std::atomic<int> timed_out{0};
  auto waiter = [&] {
    sync.lock();
    ++waiting;
    (sync.wait(400) == 0 ? signalled : timed_out)++;
    sync.unlock();
  };
  std::thread a(waiter), b(waiter);
  // Both have entered wait() once the main thread can take the monitor with
  // both counted (the count is raised under the monitor, before waiting).
  ASSERT_TRUE(eventually([&] {
    Lock lock(sync);
    return waiting == 2;
  }));
  sync.notify();
  a.join();
  b.join();
  EXPECT_EQ(signalled, 1);
  EXPECT_EQ(timed_out, 1);
}

TEST(Synchronized, NotifyAllReleasesEveryWaiterAndLeavesTheEventSignalledOnce) {
  constexpr int kWaiters = 6;
  Synchronized sync;
  std::atomic<int> waiting{0};
  std::atomic<int> signalled{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      sync.lock();
      ++waiting;
      if (sync.wait(10000) == 0) ++signalled;
      sync.unlock();
    });
  }
  ASSERT_TRUE(eventually([&] {
    Lock lock(sync);
    return waiting == kWaiters;
  }));
  const auto start = Clock::now();
  sync.notify_all();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(signalled, kWaiters);
  EXPECT_LT(elapsed_since(start), 5s);
  // The surplus signals collapse into one: the next wait returns at once,
  // the one after it times out.
  sync.lock();
  EXPECT_EQ(sync.wait(5000), 0);
  EXPECT_EQ(sync.wait(10), 1);
  sync.unlock();
}

TEST(Synchronized, MisuseIsLoggedAndIgnored) {
  LogCapture capture;
  Synchronized sync;

  sync.unlock();  // never locked
  EXPECT_EQ(capture.count("Synchronized: unlock failed", WARNING_LOG | 1), 1);

  const auto start = Clock::now();
  EXPECT_EQ(sync.wait(5000), 1);  // not held: no waiting at all
  EXPECT_LT(elapsed_since(start), 2s);
  EXPECT_EQ(capture.count("Synchronized: releasing mutex failed", ERROR_LOG | 2), 1);
  EXPECT_FALSE(sync.held_by_caller());

  // An unlock by a thread that does not hold the monitor leaves the holder's lock alone.
  sync.lock();
  std::thread intruder([&] { sync.unlock(); });
  intruder.join();
  EXPECT_EQ(capture.count("Synchronized: unlock failed", WARNING_LOG | 1), 2);
  EXPECT_TRUE(sync.held_by_caller());
  EXPECT_FALSE(free_for_other_thread(sync));
  sync.unlock();
  EXPECT_TRUE(free_for_other_thread(sync));
}

// The state of a monitor is made by its first use: threads that all use a
// fresh monitor for the first time at once must still exclude each other.
TEST(Synchronized, ThreadsRacingToFirstUseShareOneMonitor) {
  constexpr int kRounds = 50;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto fresh = std::make_unique<Synchronized>();
    std::atomic<int> ready{0};
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        fresh->lock();
        const int now = inside.fetch_add(1) + 1;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        inside.fetch_sub(1);
        fresh->unlock();
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(most_inside.load(), 1) << "round " << round;
  }
}

// Assignment joins the assigned monitor to another one; what shared the old
// state keeps it, and a monitor never used is held by nobody.
TEST(Synchronized, AssignmentLeavesFormerSharersTheirMonitor) {
  Synchronized first;
  Synchronized sharer(first);
  Synchronized other;
  EXPECT_FALSE(first.held_by_caller());
  EXPECT_FALSE(other.held_by_caller());

  first.lock();
  sharer = other;  // leaves `first`'s state, which `first` still holds
  EXPECT_TRUE(first.held_by_caller());
  EXPECT_FALSE(sharer.held_by_caller());
  EXPECT_TRUE(free_for_other_thread(sharer));
  other.lock();
  EXPECT_TRUE(sharer.held_by_caller());
  EXPECT_FALSE(free_for_other_thread(sharer));
  other.unlock();
  first.unlock();
  EXPECT_TRUE(free_for_other_thread(first));
}

TEST(Synchronized, CopiesShareOneMonitorAndOutliveTheOriginal) {
  LogCapture capture;
  auto original = std::make_unique<Synchronized>();
  Synchronized copy(*original);
  Synchronized assigned;
  assigned = *original;

  original->lock();
  EXPECT_TRUE(copy.held_by_caller());
  EXPECT_FALSE(free_for_other_thread(assigned));
  copy.lock();
  EXPECT_EQ(capture.count("Synchronized: recursive locking detected!"), 1);
  assigned.unlock();
  EXPECT_TRUE(free_for_other_thread(*original));

  original.reset();
  copy.lock();
  copy.notify();
  EXPECT_EQ(assigned.wait(10), 0);  // the event is shared too
  assigned.unlock();
  EXPECT_TRUE(free_for_other_thread(copy));
}

TEST(Synchronized, ContendedLockGivesMutualExclusion) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Synchronized sync;
  long counter = 0;  // deliberately not atomic: only the monitor protects it
  int inside = 0;
  bool overlap = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Lock lock(sync);
        if (++inside != 1) overlap = true;
        ++counter;
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  EXPECT_FALSE(overlap);
}

TEST(Lock, HoldsForItsScopeAndNegativeWaitHasNoLimit) {
  Synchronized sync;
  {
    Lock lock(sync);
    EXPECT_FALSE(free_for_other_thread(sync));
    EXPECT_EQ(lock.wait(10), 1);
  }
  EXPECT_TRUE(free_for_other_thread(sync));

  std::atomic<int> result{-1};
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    Lock lock(sync);
    waiting = true;
    result = lock.wait(-1);
  });
  ASSERT_TRUE(eventually([&] {
    Lock lock(sync);
    return waiting.load();
  }));
  // Well past any short limit a negative value could be mistaken for.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(result, -1);
  {
    Lock lock(sync);
    lock.notify();
  }
  waiter.join();
  EXPECT_EQ(result, 0);
}

// Exposes the protected monitor so tests can probe it.
class ProbedManager : public ThreadManager {
 public:
  using ThreadManager::monitor;
};

TEST(ThreadManager, DestroyingAHeldObjectReleasesItsMonitor) {
  LogCapture capture;
  ProbedManager original;
  auto* copy = new ProbedManager(original);  // shares the monitor
  copy->start_synch();
  EXPECT_FALSE(free_for_other_thread(original.monitor()));
  delete copy;
  EXPECT_TRUE(free_for_other_thread(original.monitor()));
  // Destroying an object whose monitor is not held logs nothing.
  { ProbedManager idle; }
  EXPECT_EQ(capture.count("Synchronized: unlock failed"), 0);
}

TEST(ThreadManager, ThreadSynchronizeAndTheGlobalLockHoldForTheirScope) {
  ProbedManager manager;
  {
    ThreadSynchronize scope(manager);
    EXPECT_TRUE(manager.monitor().held_by_caller());
    EXPECT_FALSE(free_for_other_thread(manager.monitor()));
  }
  EXPECT_TRUE(free_for_other_thread(manager.monitor()));

  ThreadManager::start_global_synch();
  EXPECT_FALSE(free_for_other_thread(ThreadManager::global_lock));
  ThreadManager::end_global_synch();
  EXPECT_TRUE(free_for_other_thread(ThreadManager::global_lock));
}

class ProbedSingleThreadObject : public SingleThreadObject {
 public:
  using SingleThreadObject::monitor;
};

TEST(SingleThreadObject, TheConstructingThreadHoldsItUntilDestruction) {
  LogCapture capture;
  auto object = std::make_unique<ProbedSingleThreadObject>();
  EXPECT_TRUE(object->monitor().held_by_caller());
  EXPECT_FALSE(free_for_other_thread(object->monitor()));
  Synchronized shared = object->monitor();  // observe the monitor past the object
  object.reset();
  EXPECT_TRUE(free_for_other_thread(shared));
  EXPECT_EQ(capture.count("Synchronized: unlock failed"), 0);
}

}  // namespace
}  // namespace tessal
