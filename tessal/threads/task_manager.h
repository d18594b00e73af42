// TaskManager: one worker of a ThreadPool, a thread that runs one task at a
// time; handing it a task costs one monitor lock and one notify.
#pragma once

#include "tessal/threads/runnable.h"
#include "tessal/threads/synchronized.h"
#include "tessal/threads/thread.h"

namespace tessal {

class ThreadPool;

// The worker owns a task from set_task() until it has run and deleted it.
// A task once accepted is always run, also when the worker is being stopped.
class TaskManager : public Runnable {
 public:
  // Starts the worker thread at once. `pool` (may be null) is told each time
  // a task has finished.
  explicit TaskManager(ThreadPool* pool, int stack_size = static_cast<int>(Thread::DEFAULT_STACK_SIZE));
  // Lets a held task finish, stops and joins the worker thread.
  ~TaskManager() override;
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  // 1: the worker took `task` and owns it. 0: it already has a task or was
  // stopped; the caller keeps `task`.
  [[nodiscard]] int set_task(Runnable* task);
  bool is_idle();
  void start() { thread_.start(); }
  // Lets the worker end after its current task; it takes no new one.
  void stop();

 protected:
  void run() override;

 private:
  Synchronized monitor_;
  Thread thread_;
  ThreadPool* pool_;
  Runnable* task_ = nullptr;
  int go_ = 1;
};

}  // namespace tessal
