#include "tessal/threads/shared_monitor.h"

#include <cstddef>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

enum class Hold : unsigned char { none, shared, exclusive };

// The shared monitors the calling thread holds. A thread holds very few at
// once (one per agent it is serving), so a small fixed table does, and
// asking costs no lock and no allocation.
struct HeldMonitors {
  static constexpr std::size_t kSlots = 8;
  const SharedMonitor* monitor[kSlots] = {};
  Hold hold[kSlots] = {};

  Hold of(const SharedMonitor* m) const {
    for (std::size_t i = 0; i < kSlots; ++i)
      if (monitor[i] == m) return hold[i];
    return Hold::none;
  }
  // False when every slot is taken.
  bool add(const SharedMonitor* m, Hold h) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (monitor[i]) continue;
      monitor[i] = m;
      hold[i] = h;
      return true;
    }
    return false;
  }
  void remove(const SharedMonitor* m) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (monitor[i] != m) continue;
      monitor[i] = nullptr;
      hold[i] = Hold::none;
      return;
    }
  }
};
thread_local HeldMonitors held_monitors;

// Records a hold just taken; a thread holding more monitors than the table
// has slots cannot be told apart later, so the hold is given back.
bool record(const SharedMonitor* m, Hold h, pthread_rwlock_t* lock) {
  if (held_monitors.add(m, h)) return true;
  pthread_rwlock_unlock(lock);
  LOG_MESSAGE(ERROR_LOG | 0, "SharedMonitor: too many monitors held by one thread");
  return false;
}

}  // namespace

SharedMonitor::SharedMonitor() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
#if defined(__GLIBC__)
  // glibc prefers readers unless told otherwise; writers would starve
  // under a steady read load.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

SharedMonitor::~SharedMonitor() {
  // A thread destroying a monitor it holds gives the hold up first.
  if (held_by_caller()) {
    held_monitors.remove(this);
    pthread_rwlock_unlock(&lock_);
  }
  pthread_rwlock_destroy(&lock_);
}

bool SharedMonitor::lock() {
  switch (held_monitors.of(this)) {
    case Hold::exclusive:
      LOG_MESSAGE(WARNING_LOG | 0, "SharedMonitor: recursive locking detected!");
      return false;
    case Hold::shared:
      LOG_MESSAGE(ERROR_LOG | 0, "SharedMonitor: exclusive lock refused while held shared");
      return false;
    case Hold::none:
      break;
  }
  if (pthread_rwlock_wrlock(&lock_) != 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "SharedMonitor: lock failed");
    return false;
  }
  return record(this, Hold::exclusive, &lock_);
}

void SharedMonitor::lock_shared() {
  if (held_monitors.of(this) != Hold::none) {
    LOG_MESSAGE(WARNING_LOG | 0, "SharedMonitor: recursive locking detected!");
    return;
  }
  if (pthread_rwlock_rdlock(&lock_) != 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "SharedMonitor: lock failed");
    return;
  }
  (void)record(this, Hold::shared, &lock_);
}

void SharedMonitor::unlock() {
  if (held_monitors.of(this) != Hold::exclusive) {
    LOG_MESSAGE(WARNING_LOG | 1, "SharedMonitor: unlock failed");
    return;
  }
  held_monitors.remove(this);
  pthread_rwlock_unlock(&lock_);
}

void SharedMonitor::unlock_shared() {
  if (held_monitors.of(this) != Hold::shared) {
    LOG_MESSAGE(WARNING_LOG | 1, "SharedMonitor: unlock failed");
    return;
  }
  held_monitors.remove(this);
  pthread_rwlock_unlock(&lock_);
}

bool SharedMonitor::held_by_caller() const { return held_monitors.of(this) != Hold::none; }

bool SharedMonitor::held_exclusively_by_caller() const { return held_monitors.of(this) == Hold::exclusive; }

}  // namespace tessal
