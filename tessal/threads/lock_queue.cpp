#include "tessal/threads/lock_queue.h"

#include "tessal/snmp/log.h"

namespace tessal {

LockRequest::LockRequest(Synchronized* target) : target_(target) { lock(); }

LockRequest::~LockRequest() {
  if (held_by_caller()) unlock();
}

LockQueue::LockQueue() { start(); }

LockQueue::~LockQueue() {
  monitor().lock();
  go_ = 0;
  monitor().notify();
  monitor().unlock();
  LOG_MESSAGE(DEBUG_LOG | 1, "LockQueue: end queue");
  if (get_status() != Thread::IDLE) join();
  LOG_MESSAGE(DEBUG_LOG | 1, "LockQueue: queue stopped");
  pending_locks_.clear();
  pending_releases_.clear();
}

void LockQueue::enqueue(List<LockRequest>& list, LockRequest* request) {
  Lock lock(monitor());
  list.addLast(request);
  lock.notify();
}

void LockQueue::acquire(LockRequest* request) {
  if (!request) return;
  LOG_MESSAGE(DEBUG_LOG | 2, "LockQueue: adding lock request (ptr)", static_cast<const void*>(request->get_target()));
  enqueue(pending_locks_, request);
}

void LockQueue::release(LockRequest* request) {
  if (!request) return;
  LOG_MESSAGE(DEBUG_LOG | 2, "LockQueue: adding release request (ptr)",
              static_cast<const void*>(request->get_target()));
  enqueue(pending_releases_, request);
}

void LockQueue::wake_up() {
  Lock lock(monitor());
  lock.notify();
}

void LockQueue::monitor_released() {
  // The queue thread releasing a monitor goes on to its grants anyway; any
  // other thread signals the queue's event (no need to take the monitor:
  // a signal sent while the queue is busy makes its next wait return).
  if (monitor().held_by_caller()) return;
  monitor().notify();
}

void LockQueue::answer(LockRequest* request) {
  request->lock();
  request->notify();
  request->unlock();
}

void LockQueue::run() {
  monitor().lock();
  while (go_ || !pending_locks_.empty() || !pending_releases_.empty()) {
    while (LockRequest* release = pending_releases_.removeFirst()) {
      release->get_target()->unlock();
      answer(release);
    }
    // Each pending request is tried once per pass; one that cannot be
    // granted goes back to the end, behind the requests that came after it.
    for (int n = pending_locks_.size(); n > 0; --n) {
      LockRequest* request = pending_locks_.removeFirst();
      if (request->get_target()->trylock(this))
        answer(request);
      else
        pending_locks_.addLast(request);
    }
    LOG_MESSAGE(DEBUG_LOG | 8, "LockQueue: waiting for next event (pending)", pending_locks_.size());
    monitor().wait(5000);
  }
  monitor().unlock();
}

}  // namespace tessal
