// QueuedThreadPool: a ThreadPool whose execute() never blocks; tasks that find
// no idle worker wait in a FIFO queue that the pool's own thread hands out.
#pragma once

#include "tessal/core/list.h"
#include "tessal/threads/runnable.h"
#include "tessal/threads/thread.h"
#include "tessal/threads/thread_pool.h"

namespace tessal {

// The queue thread is not started by the constructor: the owner calls
// start(). It hands queued tasks to workers as they report idle, and at the
// latest every second. Queued tasks are owned; those still queued when the
// pool is destroyed are deleted without being run.
class QueuedThreadPool : public ThreadPool, public Thread {
 public:
  explicit QueuedThreadPool(int size = 4);
  QueuedThreadPool(int size, int stack_size);
  ~QueuedThreadPool() override;

  // Hands `task` to an idle worker or queues it; returns at once. The pool
  // owns the task from this call on. A null task is ignored.
  void execute(Runnable* task) override;
  void idle_notification() override;
  // The queue thread's body.
  void run() override;

  int queue_length();
  // Lets the queue thread end at its next wake-up.
  void stop();

 private:
  // Called with the queue thread's monitor held.
  bool assign(Runnable* task);
  // Hands queued tasks to idle workers in arrival order, as long as one takes them.
  void drain_queue();

  List<Runnable> queue_;
  int go_ = 1;
};

}  // namespace tessal
