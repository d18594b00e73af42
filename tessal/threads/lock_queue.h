// LockQueue: one thread that takes and releases monitors on behalf of other
// threads, granting waiting lock requests in arrival order on each pass.
#pragma once

#include "tessal/core/list.h"
#include "tessal/threads/synchronized.h"
#include "tessal/threads/thread.h"

namespace tessal {

// A request to lock or release `target` through the LockQueue. Its own
// monitor is held by the constructing thread until it waits; the queue
// thread notifies it when the operation is done:
//   LockRequest r(&target); queue->acquire(&r); r.wait();
class LockRequest : public Synchronized {
 public:
  explicit LockRequest(Synchronized* target);
  ~LockRequest();
  LockRequest(const LockRequest&) = delete;
  LockRequest& operator=(const LockRequest&) = delete;

  Synchronized* get_target() const { return target_; }

 private:
  Synchronized* target_;
};

// Every lock the queue grants is held by the queue thread, so a lock taken
// for one thread may be released for another. Requests that cannot be
// granted stay pending, in order, and are retried whenever a request
// arrives, whenever a monitor one of them waits for is released (also by a
// thread that took it without the queue, such as a GET or the
// application), and at the latest every 5 seconds. The lists do not own
// requests.
class LockQueue : public Thread, private MonitorWatcher {
 public:
  // Starts the queue thread.
  LockQueue();
  // Ends the thread once no request is pending, and joins it.
  ~LockQueue() override;

  void acquire(LockRequest* request);
  void release(LockRequest* request);
  // Makes the queue thread retry its pending requests now.
  void wake_up();

  void run() override;

 private:
  // A monitor a pending request waits for was released: retry now.
  void monitor_released() override;
  // Locks the request's monitor (so its requester is inside wait()) and notifies it.
  static void answer(LockRequest* request);
  void enqueue(List<LockRequest>& list, LockRequest* request);

  List<LockRequest> pending_locks_;
  List<LockRequest> pending_releases_;
  int go_ = 1;
};

}  // namespace tessal
