#include "tessal/threads/thread_pool.h"

#include <algorithm>

#include "tessal/snmp/log.h"

namespace tessal {

ThreadPool::ThreadPool(int size) : ThreadPool(size, static_cast<int>(Thread::DEFAULT_STACK_SIZE)) {}

ThreadPool::ThreadPool(int size, int stack_size) : stack_size_(stack_size) {
  // A pool without workers would block every execute() for ever.
  for (int i = std::max(size, 1); i > 0; --i) workers_.addLast(new TaskManager(this, stack_size));
}

ThreadPool::~ThreadPool() { delete_task_managers(); }

bool ThreadPool::offer_to_idle_worker(Runnable* task, Synchronized& held) {
  for (int i = 0; i < workers_.size(); ++i) {
    TaskManager* worker = workers_[i];
    if (!worker->is_idle()) continue;
    LOG_MESSAGE(DEBUG_LOG | 1, "TaskManager: task manager found");
    held.unlock();
    const int accepted = worker->set_task(task);
    held.lock();
    if (accepted) return true;
  }
  return false;
}

void ThreadPool::execute(Runnable* task) {
  if (!task) return;
  Lock lock(monitor_);
  // A worker finishing meanwhile notifies the pool; the one-second limit
  // only covers a notification that came before this wait.
  while (!offer_to_idle_worker(task, monitor_)) lock.wait(1000);
}

void ThreadPool::idle_notification() {
  Lock lock(monitor_);
  lock.notify();
}

bool ThreadPool::is_idle() {
  Lock lock(monitor_);
  for (int i = 0; i < workers_.size(); ++i)
    if (!workers_[i]->is_idle()) return false;
  return true;
}

}  // namespace tessal
