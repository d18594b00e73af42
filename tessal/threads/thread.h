// Thread: one operating-system thread running a Runnable with a chosen stack
// size (64 KiB by default); start and join cost one thread creation and one join.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "tessal/core/array.h"
#include "tessal/threads/runnable.h"
#include "tessal/threads/synchronized.h"

namespace tessal {

class Thread;

// The threads currently running: each adds itself when it starts and removes
// itself when its runnable has returned. The threads are not owned.
class ThreadList {
 public:
  ThreadList() = default;
  ~ThreadList();
  ThreadList(const ThreadList&) = delete;
  ThreadList& operator=(const ThreadList&) = delete;

  void add(Thread* thread);
  void remove(Thread* thread);
  // The thread added most recently, null if none runs.
  Thread* last();
  int size();

 private:
  Synchronized monitor_;
  Array<Thread> threads_;
};

// Status: IDLE (never started, or joined) -> RUNNING on start() -> FINISHED
// when the runnable returns -> IDLE on join(). Misuse (start twice, join
// before start, join from the thread itself) is logged and ignored.
//
// Destroying a started Thread joins it first. A subclass that overrides
// run() must stop and join its thread in its own destructor, because the
// thread runs the subclass's run() until then.
class Thread : public Runnable {
 public:
  static constexpr int IDLE = 0;
  static constexpr int RUNNING = 1;
  static constexpr int FINISHED = 2;
  static constexpr long DEFAULT_STACK_SIZE = 0x10000;

  // Runs this object's own run().
  Thread();
  // Runs `runnable.run()`; the runnable is not owned and must outlive the thread.
  explicit Thread(Runnable& runnable);
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A new, not yet started thread for the same runnable and stack size.
  [[nodiscard]] Thread* clone() const;

  // Default body: logs that nothing was given to run.
  void run() override;

  void start();
  void join();
  bool is_alive() const { return status_.load(std::memory_order_acquire) == RUNNING; }
  int get_status() const { return status_.load(std::memory_order_acquire); }
  Runnable* get_runnable() const { return runnable_; }
  // Takes effect at the next start(); sizes below the system minimum are raised to it.
  void set_stack_size(long size) { stack_size_ = size; }
  long get_stack_size() const { return stack_size_; }

  static void sleep(long ms);
  // The nanoseconds are ignored.
  static void sleep(long ms, int ns);

  // All threads currently running.
  static ThreadList threadList;

 protected:
  // For subclasses whose run() waits on the thread's own monitor.
  Synchronized& monitor() { return monitor_; }

 private:
  static void nsleep(int s, long ns);
  static void* body(void* self);
  long effective_stack_size() const;

  Synchronized monitor_;
  Runnable* runnable_;
  std::atomic<int> status_{IDLE};
  long stack_size_ = DEFAULT_STACK_SIZE;
  pthread_t handle_{};
  // Never held by the thread itself. start_mutex_ covers the short creation
  // (status and handle); join_mutex_ the possibly long join.
  std::mutex start_mutex_;
  std::mutex join_mutex_;
};

}  // namespace tessal
