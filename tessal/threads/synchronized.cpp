#include "tessal/threads/synchronized.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "tessal/snmp/log.h"

namespace tessal {

// The monitor is a small state machine under one internal mutex: who holds
// it, and whether the event is signalled. Keeping the owner explicitly (in
// place of a recursive OS mutex) lets re-entry and foreign unlocks be
// detected and refused without undefined behaviour.
struct Synchronized::State {
  std::atomic<unsigned> sharers{1};     // the Synchronized objects sharing this state
  std::mutex guard;
  std::condition_variable became_free;  // the monitor was released
  std::condition_variable event;        // notify() / notify_all()
  std::thread::id owner;                // default id: nobody holds it
  std::atomic<bool> held{false};        // owner != nobody, for takers that look without the guard
  unsigned entering = 0;                // threads blocked taking the monitor
  bool signalled = false;               // auto-reset event state
  std::uint64_t broadcasts = 0;         // notify_all() count, to release every current waiter
  MonitorWatcher* watcher = nullptr;     // told at the next release, then forgotten

  // Blocks (guard held) until nobody holds the monitor, then takes it.
  void acquire(std::unique_lock<std::mutex>& held_guard, std::thread::id self) {
    if (owner != std::thread::id{}) {
      ++entering;
      became_free.wait(held_guard, [this] { return owner == std::thread::id{}; });
      --entering;
    }
    take_over(self);
  }
  void take_over(std::thread::id self) {
    owner = self;
    held.store(true, std::memory_order_relaxed);
  }
  // Gives the monitor up (guard held) and wakes one thread waiting to take
  // it. Returns the watcher to tell, once the guard is released.
  [[nodiscard]] MonitorWatcher* release() {
    owner = std::thread::id{};
    held.store(false, std::memory_order_relaxed);
    if (entering) became_free.notify_one();
    return std::exchange(watcher, nullptr);
  }
};

namespace {

using Guard = std::unique_lock<std::mutex>;

// About a few microseconds of looking, far beyond the sections monitors
// usually guard and far below what a sleeping taker waits.
constexpr int kLooksBeforeSleeping = 100;

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}
const std::thread::id kNobody{};

// std::mutex reports an operating-system failure by exception; the library
// never lets one escape, the caller logs and gives up instead.
[[nodiscard]] bool take(Guard& guard) noexcept {
  try {
    guard.lock();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Synchronized::State& Synchronized::state() const {
  State* st = state_.load(std::memory_order_acquire);
  if (st) return *st;
  // The first use: two threads may get here at once, one state wins.
  auto* made = new State();
  if (state_.compare_exchange_strong(st, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
  delete made;
  return *st;
}

void Synchronized::release_state(State* st) {
  if (st && st->sharers.fetch_sub(1, std::memory_order_acq_rel) == 1) delete st;
}

Synchronized::Synchronized(const Synchronized& other) {
  State& shared = other.state();
  shared.sharers.fetch_add(1, std::memory_order_relaxed);
  state_.store(&shared, std::memory_order_relaxed);
}

Synchronized& Synchronized::operator=(const Synchronized& other) {
  if (this == &other) return *this;
  State& shared = other.state();
  shared.sharers.fetch_add(1, std::memory_order_relaxed);
  release_state(state_.exchange(&shared, std::memory_order_acq_rel));
  return *this;
}

Synchronized::~Synchronized() { release_state(state_.load(std::memory_order_acquire)); }

void Synchronized::lock() {
  State& st = state();
  const auto self = std::this_thread::get_id();
  // Monitors mostly guard short sections: a thread that finds one held looks
  // again for a little while before it sleeps on the condition variable,
  // which costs a futex wait here and a wake-up on the releasing side.
  for (int i = 0; i < kLooksBeforeSleeping && st.held.load(std::memory_order_relaxed); ++i) pause_briefly();
  Guard guard(st.guard, std::defer_lock);
  if (!take(guard)) {
    LOG_MESSAGE(ERROR_LOG | 1, "Synchronized: lock failed");
    return;
  }
  if (st.owner == self) {
    guard.unlock();
    LOG_MESSAGE(WARNING_LOG | 0, "Synchronized: recursive locking detected!");
    return;
  }
  st.acquire(guard, self);
}

void Synchronized::unlock() {
  State& st = state();
  Guard guard(st.guard, std::defer_lock);
  if (take(guard) && st.owner == std::this_thread::get_id()) {
    MonitorWatcher* watcher = st.release();
    guard.unlock();
    if (watcher) watcher->monitor_released();
    return;
  }
  if (guard.owns_lock()) guard.unlock();
  LOG_MESSAGE(WARNING_LOG | 1, "Synchronized: unlock failed");
}

int Synchronized::trylock() { return trylock(nullptr); }

int Synchronized::trylock(MonitorWatcher* watcher) {
  State& st = state();
  const auto self = std::this_thread::get_id();
  Guard guard(st.guard, std::defer_lock);
  if (take(guard)) {
    if (st.owner == self) return 0;  // re-entry never succeeds
    if (st.owner == kNobody) {
      st.take_over(self);
      if (watcher && st.watcher == watcher) st.watcher = nullptr;
      return 1;
    }
    if (watcher) st.watcher = watcher;
    guard.unlock();
  }
  LOG_MESSAGE(DEBUG_LOG | 9, "Synchronized: try lock failed");
  return 0;
}

int Synchronized::wait(unsigned long ms) {
  State& st = state();
  const auto self = std::this_thread::get_id();
  Guard guard(st.guard, std::defer_lock);
  if (!take(guard) || st.owner != self) {
    if (guard.owns_lock()) guard.unlock();
    LOG_MESSAGE(ERROR_LOG | 2, "Synchronized: releasing mutex failed");
    return 1;
  }
  // Released by a notify() (consumed here) or by a notify_all() issued
  // after this wait began (which leaves the event signalled for others).
  const std::uint64_t seen = st.broadcasts;
  if (MonitorWatcher* watcher = st.release()) {
    guard.unlock();
    watcher->monitor_released();
    if (!take(guard)) {
      LOG_MESSAGE(ERROR_LOG | 1, "Synchronized: lock failed");
      return 1;
    }
  }
  auto released = [&] { return st.signalled || st.broadcasts != seen; };
  bool woken = true;
  if (ms >= WAIT_FOREVER) {
    st.event.wait(guard, released);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    woken = st.event.wait_until(guard, deadline, released);
  }
  if (woken && st.broadcasts == seen) st.signalled = false;

  st.acquire(guard, self);
  guard.unlock();
  if (!woken) {
    LOG_MESSAGE(EVENT_LOG | 8, "Synchronized: timeout on wait");
    return 1;
  }
  return 0;
}

void Synchronized::notify() {
  State& st = state();
  Guard guard(st.guard, std::defer_lock);
  if (!take(guard)) {
    LOG_MESSAGE(ERROR_LOG | 1, "Synchronized: notify failed");
    return;
  }
  st.signalled = true;
  st.event.notify_one();
}

void Synchronized::notify_all() {
  State& st = state();
  Guard guard(st.guard, std::defer_lock);
  if (!take(guard)) {
    LOG_MESSAGE(ERROR_LOG | 1, "Synchronized: notify failed");
    return;
  }
  ++st.broadcasts;
  st.signalled = true;
  st.event.notify_all();
}

bool Synchronized::held_by_caller() const {
  // A monitor that was never used is held by nobody.
  State* made = state_.load(std::memory_order_acquire);
  if (!made) return false;
  State& st = *made;
  Guard guard(st.guard, std::defer_lock);
  return take(guard) && st.owner == std::this_thread::get_id();
}

}  // namespace tessal
