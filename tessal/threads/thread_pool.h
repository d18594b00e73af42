// ThreadPool: a fixed set of TaskManager workers (4 by default); execute()
// blocks the caller until an idle worker takes the task, scanning the workers in order.
#pragma once

#include "tessal/core/array.h"
#include "tessal/threads/runnable.h"
#include "tessal/threads/synchronized.h"
#include "tessal/threads/task_manager.h"
#include "tessal/threads/thread.h"

namespace tessal {

// The pool owns its workers and every task handed to execute(). Destroying
// the pool lets running tasks finish and joins every worker.
class ThreadPool {
 public:
  // `size` workers (at least 1) with 64 KiB stacks.
  explicit ThreadPool(int size = 4);
  ThreadPool(int size, int stack_size);
  virtual ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `task` on a worker; the pool owns it from this call on. Blocks
  // until a worker has taken it. A null task is ignored.
  virtual void execute(Runnable* task);
  // Called by a worker each time it has finished a task.
  virtual void idle_notification();

  // Whether no worker holds a task.
  bool is_idle();
  int size() const { return workers_.size(); }
  int stack_size() const { return stack_size_; }

 protected:
  // Offers `task` to the idle workers in order, with `held` (locked by the
  // caller) released around each offer. True if one took it.
  bool offer_to_idle_worker(Runnable* task, Synchronized& held);
  // Stops and joins every worker; for subclasses whose idle_notification()
  // must not be called once their own destructor has begun.
  void delete_task_managers() { workers_.clearAll(); }

 private:
  Synchronized monitor_;
  Array<TaskManager> workers_;
  int stack_size_;
};

}  // namespace tessal
