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
