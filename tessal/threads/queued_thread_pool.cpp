#include "tessal/threads/queued_thread_pool.h"

namespace tessal {

QueuedThreadPool::QueuedThreadPool(int size) : ThreadPool(size) {}

QueuedThreadPool::QueuedThreadPool(int size, int stack_size) : ThreadPool(size, stack_size) {}

QueuedThreadPool::~QueuedThreadPool() {
  monitor().lock();
  go_ = 0;
  monitor().notify();
  monitor().unlock();
  if (get_status() != Thread::IDLE) join();
  monitor().lock();
  queue_.clearAll();
  monitor().unlock();
  // Workers call idle_notification() of this class; they must be gone
  // before the base classes are destroyed.
  delete_task_managers();
}

bool QueuedThreadPool::assign(Runnable* task) { return offer_to_idle_worker(task, monitor()); }

void QueuedThreadPool::execute(Runnable* task) {
  if (!task) return;
  Lock lock(monitor());
  if (assign(task)) return;
  queue_.addLast(task);
  lock.notify();
}

void QueuedThreadPool::idle_notification() {
  monitor().lock();
  monitor().notify();
  monitor().unlock();
  ThreadPool::idle_notification();
}

void QueuedThreadPool::drain_queue() {
  while (Runnable* task = queue_.removeFirst()) {
    if (!assign(task)) {
      // Every worker is busy: the task keeps its place at the head, and the
      // thread sleeps until a worker reports idle (no self-notify, no spin).
      queue_.addFirst(task);
      return;
    }
  }
}

void QueuedThreadPool::run() {
  monitor().lock();
  while (go_) {
    drain_queue();
    monitor().wait(1000);
  }
  monitor().unlock();
}

int QueuedThreadPool::queue_length() {
  Lock lock(monitor());
  return queue_.size();
}

void QueuedThreadPool::stop() {
  Lock lock(monitor());
  go_ = 0;
}

}  // namespace tessal
