#include "tessal/threads/lock_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/log_capture.h"
#include "test_helpers.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::elapsed_since;
using testing::eventually;
using testing::free_for_other_thread;
using testing::LogCapture;

// The requesting side: 0 once the queue answered, 1 if it did not within
// ten seconds (a failure, not a hang).
int lock_through(LockQueue& queue, Synchronized& target) {
  LockRequest request(&target);
  queue.acquire(&request);
  return request.wait(10000);
}

int release_through(LockQueue& queue, Synchronized& target) {
  LockRequest request(&target);
  queue.release(&request);
  return request.wait(10000);
}

TEST(LockRequest, TheConstructingThreadHoldsItsMonitorUntilItIsDestroyed) {
  LogCapture capture;
  Synchronized target;
  auto request = std::make_unique<LockRequest>(&target);
  EXPECT_EQ(request->get_target(), &target);
  EXPECT_TRUE(request->held_by_caller());
  EXPECT_TRUE(free_for_other_thread(target));  // the target is untouched
  request.reset();
  EXPECT_EQ(capture.count("Synchronized: unlock failed"), 0);
}

TEST(LockQueue, GrantedLocksAreHeldByTheQueueThreadAndReleasableFromAnyThread) {
  LogCapture capture;
  Synchronized target;
  {
    LockQueue queue;
    EXPECT_TRUE(queue.is_alive());
    ASSERT_EQ(lock_through(queue, target), 0);
    EXPECT_EQ(capture.count("LockQueue: adding lock request (ptr)", DEBUG_LOG | 2), 1);
    EXPECT_FALSE(target.held_by_caller());
    EXPECT_FALSE(free_for_other_thread(target));

    int released = -1;
    std::thread other([&] { released = release_through(queue, target); });
    other.join();
    EXPECT_EQ(released, 0);
    EXPECT_EQ(capture.count("LockQueue: adding release request (ptr)", DEBUG_LOG | 2), 1);
    EXPECT_TRUE(free_for_other_thread(target));
  }
  EXPECT_EQ(capture.count("LockQueue: end queue", DEBUG_LOG | 1), 1);
  EXPECT_EQ(capture.count("LockQueue: queue stopped", DEBUG_LOG | 1), 1);
}

TEST(LockQueue, ASecondRequestForAGrantedTargetWaitsForTheRelease) {
  Synchronized target;
  LockQueue queue;
  ASSERT_EQ(lock_through(queue, target), 0);

  std::atomic<int> second{-1};
  std::thread requester([&] { second = lock_through(queue, target); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(second, -1);  // still pending

  const auto released_at = std::chrono::steady_clock::now();
  ASSERT_EQ(release_through(queue, target), 0);
  requester.join();
  EXPECT_EQ(second, 0);
  // Granted at the pass that handled the release, not at the 5 s retry.
  EXPECT_LT(elapsed_since(released_at), 4s);
  EXPECT_FALSE(free_for_other_thread(target));  // now held for the second request
  ASSERT_EQ(release_through(queue, target), 0);
  EXPECT_TRUE(free_for_other_thread(target));
}

TEST(LockQueue, APendingRequestDoesNotHoldUpRequestsForOtherTargets) {
  LogCapture capture;
  Synchronized busy, other;
  LockQueue queue;
  ASSERT_EQ(lock_through(queue, busy), 0);
  std::atomic<int> waiting{-1};
  std::thread blocked([&] { waiting = lock_through(queue, busy); });
  // The blocked request is queued before the one for the other target.
  ASSERT_TRUE(eventually([&] { return capture.count("LockQueue: adding lock request (ptr)") == 2; }));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lock_through(queue, other), 0);
  EXPECT_LT(elapsed_since(start), 4s);
  EXPECT_EQ(waiting, -1);

  ASSERT_EQ(release_through(queue, busy), 0);
  blocked.join();
  EXPECT_EQ(waiting, 0);
  ASSERT_EQ(release_through(queue, busy), 0);
  ASSERT_EQ(release_through(queue, other), 0);
  EXPECT_TRUE(free_for_other_thread(busy));
  EXPECT_TRUE(free_for_other_thread(other));
}

// A monitor taken without the queue (a GET on a worker, the application
// configuring a table) is released by its holder, not through the queue: the
// request waiting for it is granted then, not at the queue's 5 s retry.
TEST(LockQueue, ARequestForATargetHeldOutsideTheQueueIsGrantedWhenTheHolderLetsGo) {
  struct Case {
    const char* name;
    bool by_wait;  // the holder lets go by waiting on the monitor, not by unlocking it
  };
  for (const Case& c : {Case{"unlock", false}, Case{"wait", true}}) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    Synchronized target;
    LockQueue queue;
    std::atomic<bool> holding{false};
    std::atomic<bool> let_go{false};
    std::chrono::steady_clock::time_point released_at{};
    std::thread holder([&] {
      target.lock();
      holding = true;
      while (!let_go.load()) std::this_thread::sleep_for(1ms);
      released_at = std::chrono::steady_clock::now();
      if (c.by_wait)
        (void)target.wait(200);  // takes the monitor back once the queue has let it go
      target.unlock();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));

    std::atomic<int> granted{-1};
    std::chrono::steady_clock::time_point granted_at{};
    std::thread requester([&] {
      granted = lock_through(queue, target);
      granted_at = std::chrono::steady_clock::now();
    });
    // The queue has tried and failed, and now sleeps until its next event.
    ASSERT_TRUE(eventually([&] { return capture.count("LockQueue: waiting for next event (pending)") >= 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(granted, -1);

    let_go = true;
    requester.join();
    EXPECT_EQ(granted, 0);
    EXPECT_LT(granted_at - released_at, std::chrono::milliseconds(2500));
    ASSERT_EQ(release_through(queue, target), 0);
    holder.join();
    EXPECT_TRUE(free_for_other_thread(target));
  }
}

TEST(LockQueue, AnswersAReleaseOfALockItNeverGranted) {
  LogCapture capture;
  Synchronized target;
  LockQueue queue;
  EXPECT_EQ(release_through(queue, target), 0);
  EXPECT_EQ(capture.count("Synchronized: unlock failed", WARNING_LOG | 1), 1);
  EXPECT_TRUE(free_for_other_thread(target));
}

TEST(LockQueue, ManyThreadsTakingTurnsOnOneTargetNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  Synchronized target;
  LockQueue queue;
  int inside = 0;  // guarded only by the lock the queue grants
  bool overlap = false;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (lock_through(queue, target) != 0) {
          ++failures;
          return;
        }
        if (++inside != 1) overlap = true;
        --inside;
        if (release_through(queue, target) != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(overlap);
  EXPECT_TRUE(free_for_other_thread(target));
}

}  // namespace
}  // namespace tessal
