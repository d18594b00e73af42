#include "tessal/threads/task_manager.h"

#include "tessal/snmp/log.h"
#include "tessal/threads/thread_pool.h"

namespace tessal {

TaskManager::TaskManager(ThreadPool* pool, int stack_size) : thread_(*this), pool_(pool) {
  thread_.set_stack_size(stack_size);
  thread_.start();
  LOG_MESSAGE(DEBUG_LOG | 1, "TaskManager: thread started");
}

TaskManager::~TaskManager() {
  monitor_.lock();
  go_ = 0;
  monitor_.notify();
  monitor_.unlock();
  thread_.join();
  LOG_MESSAGE(DEBUG_LOG | 1, "TaskManager: thread stopped");
}

int TaskManager::set_task(Runnable* task) {
  Lock lock(monitor_);
  if (task_ || !go_) {
    LOG_MESSAGE(DEBUG_LOG | 2, "TaskManager: got already a task");
    return 0;
  }
  task_ = task;
  lock.notify();
  LOG_MESSAGE(DEBUG_LOG | 2, "TaskManager: after notify");
  return 1;
}

bool TaskManager::is_idle() {
  Lock lock(monitor_);
  return task_ == nullptr;
}

void TaskManager::stop() {
  Lock lock(monitor_);
  go_ = 0;
}

void TaskManager::run() {
  monitor_.lock();
  // A task accepted just before the stop is still run: the caller of
  // set_task() was promised that, and it would leak otherwise.
  while (go_ || task_) {
    if (!task_) {
      monitor_.wait();
      continue;
    }
    Runnable* task = task_;
    // The slot stays taken while the task runs, so the worker looks busy.
    monitor_.unlock();
    task->run();
    delete task;
    monitor_.lock();
    task_ = nullptr;
    monitor_.unlock();
    if (pool_) pool_->idle_notification();
    monitor_.lock();
  }
  monitor_.unlock();
}

}  // namespace tessal
