// Small helpers shared by the concurrency tests: probing a monitor from
// another thread, measuring elapsed time, and polling with a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tessal/threads/synchronized.h"

namespace tessal::testing {

// Whether a thread other than the caller can take `sync` right now (it is
// released again at once).
inline bool free_for_other_thread(Synchronized& sync) {
  bool got = false;
  std::thread probe([&] {
    got = sync.trylock() == 1;
    if (got) sync.unlock();
  });
  probe.join();
  return got;
}

inline std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Polls `condition` every millisecond for at most `limit`; its last result.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto start = std::chrono::steady_clock::now();
  while (!condition()) {
    if (elapsed_since(start) > limit) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A gate that test tasks wait at until the test opens it (bounded wait).
class Gate {
 public:
  void open() {
    Lock lock(sync_);
    open_ = true;
    sync_.notify_all();
  }
  // True once the gate is open, false if `limit_ms` passed first.
  bool pass(long limit_ms = 10000) {
    const auto start = std::chrono::steady_clock::now();
    Lock lock(sync_);
    while (!open_) {
      const long left = limit_ms - static_cast<long>(elapsed_since(start).count());
      if (left <= 0) return false;
      lock.wait(left);
    }
    return true;
  }

 private:
  Synchronized sync_;
  bool open_ = false;
};

}  // namespace tessal::testing
