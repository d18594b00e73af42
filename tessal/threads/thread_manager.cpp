#include "tessal/threads/thread_manager.h"

namespace tessal {

// Priority 101 runs before every object without a priority, so code in
// other static constructors and destructors may use the global lock.
Synchronized ThreadManager::global_lock __attribute__((init_priority(101)));

ThreadManager::~ThreadManager() {
  if (monitor_.held_by_caller()) monitor_.unlock();
}

}  // namespace tessal
