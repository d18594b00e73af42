/*
 * Measures expiry in whole wall-clock seconds counted from a stored timestamp.
 */
#include "tessal/threads/timer.h"

#include <climits>

namespace tessal {

void Timer::set_life(unsigned life) { life_ = life > INT_MAX ? INT_MAX : static_cast<int>(life); }

bool Timer::in_time() const { return in_time(1); }

bool Timer::in_time(int n) const {
  if (life_ <= 0) return true;
  if (n < 1) n = 1;
  // Integer division: life 10 with n 3 lasts 3 seconds, the third included.
  return timestamp_ + life_ / n >= std::time(nullptr);
}

std::time_t Timer::due_time() const {
  const std::time_t left = timestamp_ + life_ - std::time(nullptr);
  return left > 0 ? left : 0;
}

}  // namespace tessal
