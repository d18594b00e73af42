// Synchronized: the monitor behind all locking in the library, one mutex with
// one auto-reset event; lock, unlock and notify each cost one internal mutex round trip.
// The state is made on first use: an object that is never locked costs no allocation.
#pragma once

#include <atomic>

namespace tessal {

// Told when a monitor it failed to take is released (see
// Synchronized::trylock(MonitorWatcher*)). Called on the releasing thread
// with no monitor state locked; must be quick and must not block on the
// released monitor.
class MonitorWatcher {
 public:
  virtual void monitor_released() = 0;

 protected:
  ~MonitorWatcher() = default;
};

// Re-entry by the owning thread is an error: the second lock() is undone and
// logged, trylock() refuses, and one unlock() releases the monitor. Misuse
// (unlock or wait without holding the monitor) is logged and ignored.
//
// The event resets automatically: notify() releases one waiting thread, or,
// when nobody waits, lets the next wait() return at once. notify_all()
// releases every thread waiting at that moment and leaves the event signalled
// once more. Signals do not accumulate, so waiters re-test their condition.
//
// A copy shares the original's monitor and event: locking either locks both.
// The monitor's state is created by the first operation that needs it (a
// copy needs it too, to share it), so that the many objects that are never
// locked, such as most requests, allocate nothing for it.
class Synchronized {
 public:
  // wait() limit meaning "no limit"; larger values mean no limit as well.
  static constexpr unsigned long WAIT_FOREVER = 0xFFFFFFFFul;

  Synchronized() = default;
  Synchronized(const Synchronized& other);
  Synchronized& operator=(const Synchronized& other);
  ~Synchronized();

  // Blocks until the calling thread holds the monitor.
  void lock();
  // Releases the monitor; logged and ignored if the caller does not hold it.
  void unlock();
  // 1 if the monitor was free and is now held by the caller, else 0 (also
  // when the caller already holds it).
  [[nodiscard]] int trylock();
  // trylock(); when another thread holds the monitor, `watcher` is told once
  // when it is next released (by unlock or wait), so that the caller need
  // not poll. One watcher per monitor: a later one replaces an earlier one.
  // A watcher must outlive its watch: it ends with that release or with a
  // successful trylock by the same watcher.
  [[nodiscard]] int trylock(MonitorWatcher* watcher);

  // Called with the monitor held: releases it, waits up to `ms` milliseconds
  // for the event, takes the monitor again. 0 when signalled, 1 when the time
  // ran out (or, logged, when the caller did not hold the monitor: then it
  // returns at once without waiting).
  int wait(unsigned long ms);
  int wait() { return wait(WAIT_FOREVER); }

  void notify();
  void notify_all();

  // Whether the calling thread holds the monitor.
  [[nodiscard]] bool held_by_caller() const;

 private:
  struct State;
  // The shared state, created on first use; counted by the monitors sharing it.
  State& state() const;
  static void release_state(State* st);
  mutable std::atomic<State*> state_{nullptr};
};

// Scoped lock on a Synchronized, with wait and notify on the same monitor.
class Lock {
 public:
  explicit Lock(Synchronized& sync) : sync_(sync) { sync_.lock(); }
  ~Lock() { sync_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // A negative `ms` waits without limit. Same results as Synchronized::wait.
  int wait(long ms) { return ms < 0 ? sync_.wait() : sync_.wait(static_cast<unsigned long>(ms)); }
  void notify() { sync_.notify(); }

 private:
  Synchronized& sync_;
};

}  // namespace tessal
