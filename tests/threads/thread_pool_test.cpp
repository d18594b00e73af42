/*
 * Holds workers at a closed Gate so that busy, blocked and queued states last long enough to
 * check, then opens it and checks what ran. RecordingTask writes its start, its completion and its
 * deletion into a TaskRecord shared by the test thread and the workers. Since those steps happen
 * on other threads, tests poll with eventually, or let the worker or pool go out of scope, before
 * checking final counts. The same tasks drive a single TaskManager, the blocking ThreadPool and
 * the QueuedThreadPool.
 */
#include "tessal/threads/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "test_helpers.h"
#include "tessal/threads/queued_thread_pool.h"
#include "tessal/threads/task_manager.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Gate;
using testing::LogCapture;

// What the tasks of one test did: how many ran, how many were deleted, in
// which order they started.
struct TaskRecord {
  // Atomic because workers increment it while the test thread polls it without taking the mutex.
  std::atomic<int> runs{0};
  std::atomic<int> deletions{0};
  // Guards order only; the two counters do without it.
  std::mutex mutex;
  std::vector<int> order;
};

// A task that records itself and, if given a gate, waits there.
class RecordingTask : public Runnable {
 public:
  // The record and the gate are borrowed, so both must outlive the task; a null gate lets run() go
  // straight through.
  RecordingTask(TaskRecord& record, int id = 0, Gate* gate = nullptr)
      : record_(record), id_(id), gate_(gate) {}
  ~RecordingTask() override { ++record_.deletions; }
  void run() override {
    {
      // Released before the gate wait: a task waiting with it held would keep other workers from
      // recording their start and the test from reading order.
      std::lock_guard<std::mutex> guard(record_.mutex);
      record_.order.push_back(id_);
    }
    // The result is ignored, so a gate that is never opened delays the task by the default 10
    // seconds instead of hanging the test.
    if (gate_) gate_->pass();
    // Counted after the gate, so an entry in order with runs still 0 means started but not
    // finished.
    ++record_.runs;
  }

 private:
  TaskRecord& record_;
  int id_;
  Gate* gate_;
};

TEST(TaskManager, ABusyWorkerRefusesASecondTaskAndDoesNotRunIt) {
  LogCapture capture;
  TaskRecord record;
  Gate gate;
  {
    TaskManager worker(nullptr);
    EXPECT_EQ(capture.count("TaskManager: thread started", DEBUG_LOG | 1), 1);
    EXPECT_TRUE(worker.is_idle());
    ASSERT_EQ(worker.set_task(new RecordingTask(record, 1, &gate)), 1);
    EXPECT_EQ(capture.count("TaskManager: after notify", DEBUG_LOG | 2), 1);
    EXPECT_FALSE(worker.is_idle());

    // A return of 0 leaves ownership with the caller, so the unique_ptr deletes this task when the
    // block ends, giving the second deletion counted below.
    auto refused = std::make_unique<RecordingTask>(record, 2);
    EXPECT_EQ(worker.set_task(refused.get()), 0);
    EXPECT_EQ(capture.count("TaskManager: got already a task", DEBUG_LOG | 2), 1);
    gate.open();
    ASSERT_TRUE(eventually([&] { return worker.is_idle(); }));
  }
  EXPECT_EQ(capture.count("TaskManager: thread stopped", DEBUG_LOG | 1), 1);
  EXPECT_EQ(record.runs, 1);
  EXPECT_EQ(record.order, std::vector<int>{1});
  // The worker deleted the task it ran; the refused one stayed ours.
  EXPECT_EQ(record.deletions, 2);
}

TEST(TaskManager, ATaskAcceptedRightBeforeDestructionStillRunsAndIsDeleted) {
  TaskRecord record;
  constexpr int kRounds = 30;
  // The worker is destroyed right after each hand-over, whether or not its thread has picked up
  // the task yet; repeating this gives different timings a chance to occur.
  for (int i = 0; i < kRounds; ++i) {
    TaskManager worker(nullptr);
    ASSERT_EQ(worker.set_task(new RecordingTask(record)), 1);
  }
  EXPECT_EQ(record.runs, kRounds);
  EXPECT_EQ(record.deletions, kRounds);
}

TEST(TaskManager, AStoppedWorkerTakesNoNewTask) {
  TaskRecord record;
  TaskManager worker(nullptr);
  worker.stop();
  // Can live on the stack only because the task is refused; an accepted one would be deleted by
  // the worker.
  RecordingTask task(record);
  EXPECT_EQ(worker.set_task(&task), 0);
  EXPECT_EQ(record.runs, 0);
}

TEST(ThreadPool, SizeAndStackSize) {
  struct Case {
    int size, stack_size, expected_size;
  };
  // Sizes below 1 become one worker: both 0 and -3 give 1.
  const Case cases[] = {{4, 65536, 4}, {2, 131072, 2}, {0, 65536, 1}, {-3, 65536, 1}};
  for (const auto& c : cases) {
    ThreadPool pool(c.size, c.stack_size);
    EXPECT_EQ(pool.size(), c.expected_size) << c.size;
    EXPECT_EQ(pool.stack_size(), c.stack_size) << c.size;
    EXPECT_TRUE(pool.is_idle());
  }
  ThreadPool defaults;
  EXPECT_EQ(defaults.size(), 4);
  EXPECT_EQ(defaults.stack_size(), 65536);
}

TEST(ThreadPool, ExecuteBlocksUntilTheOnlyWorkerHasFinishedItsTask) {
  LogCapture capture;
  TaskRecord record;
  Gate gate;
  ThreadPool pool(1);
  pool.execute(new RecordingTask(record, 1, &gate));
  EXPECT_EQ(capture.count("TaskManager: task manager found", DEBUG_LOG | 1), 1);
  EXPECT_FALSE(pool.is_idle());

  std::atomic<bool> returned{false};
  // A plain int is enough, as it is read only after join(); the -1 fails the check below if the
  // caller never stored a value.
  int runs_when_returned = -1;
  std::thread caller([&] {
    pool.execute(new RecordingTask(record, 2));
    runs_when_returned = record.runs;
    returned = true;
  });
  // Gives the caller time to reach execute(). A slow start cannot fail the check, since returned
  // is then still false.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned);
  gate.open();
  caller.join();
  EXPECT_GE(runs_when_returned, 1);  // the first task had finished
  ASSERT_TRUE(eventually([&] { return record.runs == 2; }));
  EXPECT_EQ(record.order, (std::vector<int>{1, 2}));
}

TEST(ThreadPool, WorkersRunTasksConcurrently) {
  constexpr int kWorkers = 4;
  ThreadPool pool(kWorkers);
  TaskRecord record;
  Gate gate;
  // With fewer than four workers, one of these calls would block, because no task can finish while
  // the gate is closed.
  for (int i = 0; i < kWorkers; ++i) pool.execute(new RecordingTask(record, i, &gate));
  // All four started before any may finish: each worker holds one.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(record.mutex);
    return record.order.size() == kWorkers;
  }));
  EXPECT_EQ(record.runs, 0);
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.is_idle() && record.runs == kWorkers; }));
}

TEST(ThreadPool, EveryTaskRunsOnceAndIsDeletedByTheTimeThePoolIsGone) {
  constexpr int kTasks = 300;
  // Declared outside the block so that it outlives the pool, whose destructor may still be
  // finishing and deleting tasks.
  TaskRecord record;
  {
    ThreadPool pool(4);
    std::vector<std::thread> callers;
    // Three callers with 100 tasks each compete for four workers, 300 in all.
    for (int c = 0; c < 3; ++c)
      callers.emplace_back([&] {
        for (int i = 0; i < kTasks / 3; ++i) pool.execute(new RecordingTask(record));
      });
    for (auto& t : callers) t.join();
    pool.execute(nullptr);  // ignored
  }
  EXPECT_EQ(record.runs, kTasks);
  EXPECT_EQ(record.deletions, kTasks);
}

TEST(QueuedThreadPool, ExecuteReturnsAtOnceAndQueuesUntilAWorkerIsFree) {
  TaskRecord record;
  Gate gate;
  QueuedThreadPool pool(1);
  pool.start();
  pool.execute(new RecordingTask(record, 1, &gate));
  // Until the worker holds task 1, that task could still be in the queue and the length below
  // would be 2.
  ASSERT_TRUE(eventually([&] { return !pool.is_idle(); }));
  pool.execute(new RecordingTask(record, 2));  // returns while the worker is busy
  EXPECT_EQ(pool.queue_length(), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.queue_length(), 1);
  EXPECT_EQ(record.runs, 0);
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.queue_length() == 0 && record.runs == 2; }));
}

TEST(QueuedThreadPool, QueuedTasksRunInArrivalOrder) {
  TaskRecord record;
  Gate gate;
  QueuedThreadPool pool(1);
  pool.start();
  // Task 0 occupies the only worker, so tasks 1 to 6 pile up; with a single worker, start order is
  // also queue order.
  pool.execute(new RecordingTask(record, 0, &gate));
  ASSERT_TRUE(eventually([&] { return !pool.is_idle(); }));
  for (int id = 1; id <= 6; ++id) pool.execute(new RecordingTask(record, id));
  EXPECT_EQ(pool.queue_length(), 6);
  gate.open();
  ASSERT_TRUE(eventually([&] { return record.runs == 7; }));
  EXPECT_EQ(record.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// User plus system time of the whole process, so work done by any pool thread counts: 1 s and
// 250000 microseconds give 1.25.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(QueuedThreadPool, TheQueueThreadSleepsWhileEveryWorkerIsBusy) {
  TaskRecord record;
  Gate gate;
  QueuedThreadPool pool(2);
  pool.start();
  for (int id = 0; id < 2; ++id) pool.execute(new RecordingTask(record, id, &gate));
  // Two recorded starts show that both workers are taken, so the next three tasks have to stay
  // queued.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(record.mutex);
    return record.order.size() == 2;
  }));
  for (int id = 2; id < 5; ++id) pool.execute(new RecordingTask(record, id));
  // Everything is blocked now; a queue thread retrying in a loop would burn
  // a whole core for the half second.
  const double cpu_before = process_cpu_seconds();
  std::this_thread::sleep_for(500ms);
  // Half of what one spinning thread would use in 0.5 s, which leaves room for unrelated work.
  EXPECT_LT(process_cpu_seconds() - cpu_before, 0.25);
  EXPECT_EQ(pool.queue_length(), 3);
  gate.open();
  EXPECT_TRUE(eventually([&] { return record.runs == 5; }));
}

TEST(QueuedThreadPool, DestructionDeletesQueuedTasksAndWorksWithoutStart) {
  TaskRecord record;
  Gate gate;
  {
    QueuedThreadPool pool(1);  // queue thread never started
    pool.execute(new RecordingTask(record, 0, &gate));
    ASSERT_TRUE(eventually([&] { return !pool.is_idle(); }));
    for (int id = 1; id <= 3; ++id) pool.execute(new RecordingTask(record, id));
    EXPECT_EQ(pool.queue_length(), 3);
    // Task 0 has to get past the gate for the pool to finish with its worker; left closed, it
    // would hold that up until the wait timed out.
    gate.open();
  }
  EXPECT_EQ(record.deletions, 4);
  EXPECT_EQ(record.runs + 3, 4);  // the queued three were deleted without running

  TaskRecord started_record;
  {
    QueuedThreadPool pool(2, 131072);
    EXPECT_EQ(pool.stack_size(), 131072);
    pool.start();
    // How many of the 50 start before destruction depends on timing, so runs has only an upper
    // bound while deletions must be exact.
    for (int i = 0; i < 50; ++i) pool.execute(new RecordingTask(started_record));
  }
  EXPECT_EQ(started_record.deletions, 50);
  EXPECT_LE(started_record.runs, 50);
}

}  // namespace
}  // namespace tessal
