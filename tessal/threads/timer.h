// Timer: an expiry check on a wall-clock timestamp and a life in seconds;
// every query reads the clock once (time()).
#pragma once

#include <ctime>

namespace tessal {

// A life of 0 or less never expires.
class Timer {
 public:
  explicit Timer(int life = 0) : life_(life) {}

  // Starts the life now.
  void set_timestamp() { timestamp_ = std::time(nullptr); }
  std::time_t get_timestamp() const { return timestamp_; }
  int get_life() const { return life_; }
  // Lives beyond the int range are capped.
  void set_life(unsigned life);

  // Whether the life has not yet run out.
  bool in_time() const;
  // Whether the n-th part of the life has not yet run out (n < 1 counts as 1).
  bool in_time(int n) const;
  // Seconds left until the life runs out, 0 once it has.
  std::time_t due_time() const;

 private:
  std::time_t timestamp_ = 0;
  int life_;
};

}  // namespace tessal
