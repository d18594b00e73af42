#include "tessal/threads/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "support/log_capture.h"
#include "test_helpers.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::elapsed_since;
using testing::eventually;
using testing::Gate;
using testing::LogCapture;

// Counts its runs and, if given a gate, waits there before returning.
class CountingRunnable : public Runnable {
 public:
  explicit CountingRunnable(Gate* gate = nullptr) : gate_(gate) {}
  void run() override {
    ++runs;
    if (gate_) passed_gate = gate_->pass();
    finished = true;
  }
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<bool> passed_gate{false};

 private:
  Gate* gate_;
};

TEST(Thread, LifecycleGoesIdleRunningFinishedIdleWithItsLogMessages) {
  LogCapture capture;
  Gate gate;
  CountingRunnable work(&gate);
  Thread thread(work);
  EXPECT_EQ(thread.get_status(), Thread::IDLE);
  EXPECT_EQ(thread.get_runnable(), &work);

  thread.start();
  EXPECT_TRUE(thread.is_alive());
  ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
  EXPECT_EQ(Thread::threadList.last(), &thread);

  gate.open();
  ASSERT_TRUE(eventually([&] { return thread.get_status() == Thread::FINISHED; }));
  EXPECT_FALSE(thread.is_alive());
  EXPECT_TRUE(work.passed_gate);
  EXPECT_NE(Thread::threadList.last(), &thread);

  thread.join();
  EXPECT_EQ(thread.get_status(), Thread::IDLE);
  EXPECT_EQ(capture.count("Thread: started (tid)", DEBUG_LOG | 1), 1);
  EXPECT_EQ(capture.count("Thread: ended (tid)", DEBUG_LOG | 1), 1);
  EXPECT_EQ(capture.count("Thread: joined thread successfully", DEBUG_LOG | 4), 1);

  // A joined thread may be started again.
  thread.start();
  thread.join();
  EXPECT_EQ(work.runs, 2);
}

TEST(Thread, StartTwiceStartsOneThreadOnly) {
  LogCapture capture;
  Gate gate;
  CountingRunnable work(&gate);
  Thread thread(work);
  thread.start();
  thread.start();
  EXPECT_EQ(capture.count("Thread: thread already running!", ERROR_LOG | 1), 1);
  gate.open();
  thread.join();
  EXPECT_EQ(work.runs, 1);
  EXPECT_EQ(capture.count("Thread: started (tid)"), 1);
}

TEST(Thread, JoinOfANeverStartedThreadIsLoggedAndHarmless) {
  LogCapture capture;
  CountingRunnable work;
  Thread thread(work);
  thread.join();
  EXPECT_EQ(capture.count("Thread: thread not running", WARNING_LOG | 1), 1);
  EXPECT_EQ(thread.get_status(), Thread::IDLE);
  EXPECT_EQ(work.runs, 0);
}

TEST(Thread, DefaultRunLogsThatThereIsNothingToRun) {
  LogCapture capture;
  Thread thread;
  thread.start();
  thread.join();
  EXPECT_EQ(capture.count("Thread: empty run method!", ERROR_LOG | 1), 1);
}

TEST(Thread, DestroyingARunningThreadJoinsItFirst) {
  Gate gate;
  CountingRunnable work(&gate);
  auto thread = std::make_unique<Thread>(work);
  thread->start();
  ASSERT_TRUE(eventually([&] { return work.runs == 1; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  thread.reset();
  EXPECT_TRUE(work.finished);  // the destructor waited for run() to return
  opener.join();
}

// Calls join() and start() on its own thread object from inside run().
class SelfJoining : public Thread {
 public:
  ~SelfJoining() override { join(); }
  void run() override {
    join();
    start();
    survived = true;
  }
  std::atomic<bool> survived{false};
};

TEST(Thread, JoinAndStartFromTheThreadItselfAreRefusedWithoutDeadlock) {
  LogCapture capture;
  SelfJoining thread;
  thread.start();
  ASSERT_TRUE(eventually([&] { return thread.survived.load(); }));
  thread.join();
  EXPECT_EQ(capture.count("Thread: join failed", ERROR_LOG | 1), 1);
  EXPECT_EQ(capture.count("Thread: thread already running!", ERROR_LOG | 1), 1);
  EXPECT_EQ(thread.get_status(), Thread::IDLE);
}

// Deletes its own thread object from run(), then carries on.
class SelfDeleting : public Thread {
 public:
  explicit SelfDeleting(std::atomic<bool>& done) : done_(done) {}
  void run() override {
    std::atomic<bool>& done = done_;
    delete this;
    done = true;
  }

 private:
  std::atomic<bool>& done_;
};

TEST(Thread, DeletingItselfFromRunIsSurvived) {
  LogCapture capture;
  std::atomic<bool> done{false};
  const int before = Thread::threadList.size();
  auto* thread = new SelfDeleting(done);
  thread->start();
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(Thread::threadList.size(), before);
  EXPECT_EQ(capture.count("Thread: join failed", ERROR_LOG | 1), 1);
  // The detached thread ends on its own; give it a moment so the log line
  // of its end does not fall into a later test.
  ASSERT_TRUE(eventually([&] { return capture.count("Thread: ended (tid)") == 1; }));
}

// Records the stack size the running thread really got.
class StackProbe : public Runnable {
 public:
  void run() override {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &size);
      pthread_attr_destroy(&attributes);
    }
  }
  size_t size = 0;
};

TEST(Thread, StackSizeIsHonoured) {
  StackProbe probe;
  Thread thread(probe);
  EXPECT_EQ(thread.get_stack_size(), 65536);
  thread.start();
  thread.join();
  // Far below the 8 MiB an unconfigured thread gets.
  EXPECT_GE(probe.size, 65536u);
  EXPECT_LE(probe.size, 2u << 20);

  thread.set_stack_size(3L << 20);
  thread.start();
  thread.join();
  // The C library may hand out a cached, somewhat larger stack: only the
  // lower bound is exact.
  EXPECT_GE(probe.size, 3u << 20);

  // Below the system minimum: raised to it, and the thread still runs.
  thread.set_stack_size(1);
  probe.size = 0;
  thread.start();
  thread.join();
  EXPECT_GT(probe.size, 0u);
}

TEST(Thread, ACreationFailureIsLoggedAndLeavesTheThreadIdle) {
  LogCapture capture;
  CountingRunnable work;
  Thread thread(work);
  thread.set_stack_size(1L << 50);  // more than the address space
  thread.start();
  EXPECT_EQ(capture.count("Thread: cannot start thread", ERROR_LOG | 1), 1);
  EXPECT_EQ(thread.get_status(), Thread::IDLE);
  thread.set_stack_size(Thread::DEFAULT_STACK_SIZE);
  thread.start();
  thread.join();
  EXPECT_EQ(work.runs, 1);
}

TEST(Thread, CloneIsANewIdleThreadForTheSameRunnable) {
  CountingRunnable work;
  Thread thread(work);
  thread.set_stack_size(1L << 20);
  std::unique_ptr<Thread> copy(thread.clone());
  EXPECT_EQ(copy->get_runnable(), &work);
  EXPECT_EQ(copy->get_stack_size(), 1L << 20);
  EXPECT_EQ(copy->get_status(), Thread::IDLE);
  copy->start();
  copy->join();
  EXPECT_EQ(work.runs, 1);
}

TEST(Thread, SleepWaitsAboutTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  Thread::sleep(20);
  auto slept = elapsed_since(start);
  EXPECT_GE(slept, 19ms);
  EXPECT_LT(slept, 2s);

  start = std::chrono::steady_clock::now();
  Thread::sleep(1, 999999);  // the nanoseconds are ignored
  Thread::sleep(-5);
  EXPECT_LT(elapsed_since(start), 1s);
}

TEST(ThreadList, AddRemoveLastAndSizeWithoutOwningTheThreads) {
  ThreadList list;
  Thread a, b;
  EXPECT_EQ(list.last(), nullptr);
  list.add(&a);
  list.add(&b);
  EXPECT_EQ(list.size(), 2);
  EXPECT_EQ(list.last(), &b);
  list.remove(&b);
  EXPECT_EQ(list.last(), &a);
  list.remove(&b);  // absent: nothing happens
  EXPECT_EQ(list.size(), 1);
  // `list` is destroyed with `a` still in it: `a` must not be deleted
  // (the sanitizer build would report a double delete).
}

}  // namespace
}  // namespace tessal
