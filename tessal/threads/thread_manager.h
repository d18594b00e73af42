// ThreadManager: base class giving an object its own monitor, plus the
// class-wide global lock; ThreadSynchronize and SingleThreadObject hold it by scope.
#pragma once

#include "tessal/threads/synchronized.h"

namespace tessal {

// Every managed object, context and request is a ThreadManager. A copy shares
// the original's monitor (see Synchronized). Destroying an object whose
// monitor the destroying thread holds releases the monitor first.
class ThreadManager {
 public:
  ThreadManager() = default;
  ThreadManager(const ThreadManager&) = default;
  ThreadManager& operator=(const ThreadManager&) = default;
  virtual ~ThreadManager();

  void start_synch() { monitor_.lock(); }
  void end_synch() { monitor_.unlock(); }
  // Takes the monitor when it is free: 1, else 0 (also when the caller
  // holds it already).
  [[nodiscard]] int try_start_synch() { return monitor_.trylock(); }
  // Whether the calling thread holds the monitor.
  [[nodiscard]] bool synch_held_by_caller() const { return monitor_.held_by_caller(); }

  static void start_global_synch() { global_lock.lock(); }
  static void end_global_synch() { global_lock.unlock(); }

  // One lock for the whole library, alive before and after every ordinary
  // static object (constructed with raised initialisation priority).
  static Synchronized global_lock;

 protected:
  Synchronized& monitor() { return monitor_; }

 private:
  Synchronized monitor_;
};

// Holds a ThreadManager's monitor for the scope of this object.
class ThreadSynchronize {
 public:
  explicit ThreadSynchronize(ThreadManager& manager) : manager_(manager) { manager_.start_synch(); }
  ~ThreadSynchronize() { manager_.end_synch(); }
  ThreadSynchronize(const ThreadSynchronize&) = delete;
  ThreadSynchronize& operator=(const ThreadSynchronize&) = delete;

 private:
  ThreadManager& manager_;
};

// An object whose constructing thread holds its monitor from construction to
// destruction. Not copyable: a copy would share, and then release, that lock.
class SingleThreadObject : public ThreadManager {
 public:
  SingleThreadObject() { start_synch(); }
  ~SingleThreadObject() override { end_synch(); }
  SingleThreadObject(const SingleThreadObject&) = delete;
  SingleThreadObject& operator=(const SingleThreadObject&) = delete;
};

}  // namespace tessal
