// SharedMonitor: a lock that many readers hold at once and a writer holds
// alone, and that tells the calling thread whether (and how) it holds it.
#pragma once

#include <pthread.h>

namespace tessal {

// A readers-writer lock for state that is read far more often than changed
// (the agent's registry). Writers are preferred: once a writer waits, new
// readers wait behind it, so that a steady stream of reads cannot keep a
// registration or a SET out for ever.
//
// Neither mode is re-entrant. The calling thread can ask whether it holds
// the lock (held_by_caller), so that code which may run inside a hold skips
// taking it. Misuse is logged and refused without blocking: taking the lock
// again in either mode while holding it, taking it exclusively while
// holding it shared (an upgrade could deadlock two readers doing the same),
// and releasing a hold the caller does not have.
class SharedMonitor {
 public:
  SharedMonitor();
  ~SharedMonitor();
  SharedMonitor(const SharedMonitor&) = delete;
  SharedMonitor& operator=(const SharedMonitor&) = delete;

  // Blocks until the caller holds the lock alone: true, or false when the
  // lock was refused (logged) and the caller does not hold it alone.
  bool lock();
  void unlock();
  // Blocks until the caller holds the lock together with other readers.
  void lock_shared();
  void unlock_shared();

  // Whether the calling thread holds the lock, in either mode.
  [[nodiscard]] bool held_by_caller() const;
  // Whether the calling thread holds the lock alone.
  [[nodiscard]] bool held_exclusively_by_caller() const;

 private:
  pthread_rwlock_t lock_;
};

// Holds a SharedMonitor shared for a scope, unless the calling thread holds
// it already (in either mode).
class SharedHold {
 public:
  explicit SharedHold(SharedMonitor& m) : monitor_(m), taken_(!m.held_by_caller()) {
    if (taken_) monitor_.lock_shared();
  }
  ~SharedHold() {
    if (taken_) monitor_.unlock_shared();
  }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  SharedMonitor& monitor_;
  bool taken_;
};

// Holds a SharedMonitor alone for a scope, unless the calling thread holds
// it so already. Inside a shared hold it is refused (logged by lock) and the
// scope runs without it.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(SharedMonitor& m) : monitor_(m), taken_(!m.held_exclusively_by_caller() && m.lock()) {}
  ~ExclusiveHold() {
    if (taken_) monitor_.unlock();
  }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  SharedMonitor& monitor_;
  bool taken_;
};

}  // namespace tessal
