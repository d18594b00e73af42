#include "tessal/threads/thread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// The Thread object whose body runs on this thread, and whether its run()
// deleted that object: then the body must not touch it any more.
thread_local Thread* running_here = nullptr;
thread_local bool deleted_by_its_own_run = false;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSAL_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSAL_SANITIZED_STACKS 1
#endif
#endif

#ifdef TESSAL_SANITIZED_STACKS
// Sanitizer builds grow every frame with redzones and run their own runtime
// on the thread's stack; 64 KiB is not enough there.
constexpr long kSanitizerStackMinimum = 1L << 20;
#else
constexpr long kSanitizerStackMinimum = 0;
#endif

}  // namespace

// Constructed before ordinary static objects and destroyed after them, so a
// static Thread anywhere can still deregister itself at exit.
ThreadList Thread::threadList __attribute__((init_priority(101)));

ThreadList::~ThreadList() { threads_.clear(); }

void ThreadList::add(Thread* thread) {
  Lock lock(monitor_);
  threads_.addLast(thread);
}

void ThreadList::remove(Thread* thread) {
  Lock lock(monitor_);
  threads_.remove(thread);
}

Thread* ThreadList::last() {
  Lock lock(monitor_);
  return threads_.last();
}

int ThreadList::size() {
  Lock lock(monitor_);
  return threads_.size();
}

Thread::Thread() : runnable_(this) {}

Thread::Thread(Runnable& runnable) : runnable_(&runnable) {}

Thread::~Thread() {
  if (running_here == this) {
    // run() deletes its own thread object: a thread cannot join itself, so
    // it is detached and ends on its own once run() returns.
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: join failed");
    threadList.remove(this);
    pthread_detach(pthread_self());
    deleted_by_its_own_run = true;
    // start() may still be returning on the starting thread.
    std::lock_guard<std::mutex> wait_for_start(start_mutex_);
    return;
  }
  if (get_status() != IDLE) join();
}

Thread* Thread::clone() const {
  auto* copy = new Thread(*runnable_);
  copy->set_stack_size(stack_size_);
  return copy;
}

void Thread::run() { LOG_MESSAGE(ERROR_LOG | 1, "Thread: empty run method!"); }

long Thread::effective_stack_size() const {
  const long system_minimum = sysconf(_SC_THREAD_STACK_MIN);
  return std::max({stack_size_, system_minimum, kSanitizerStackMinimum});
}

void Thread::start() {
  if (running_here == this) {
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: thread already running!");
    return;
  }
  std::lock_guard<std::mutex> guard(start_mutex_);
  if (get_status() != IDLE) {
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: thread already running!");
    return;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: cannot start thread");
    return;
  }
  pthread_attr_setstacksize(&attributes, static_cast<size_t>(effective_stack_size()));
  // Set before the thread exists: a short runnable may finish (and set
  // FINISHED) before pthread_create returns.
  status_.store(RUNNING, std::memory_order_release);
  const int result = pthread_create(&handle_, &attributes, &Thread::body, this);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    status_.store(IDLE, std::memory_order_release);
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: cannot start thread");
  }
}

void* Thread::body(void* self) {
  auto* thread = static_cast<Thread*>(self);
  running_here = thread;
  deleted_by_its_own_run = false;
  const long tid = static_cast<long>(gettid());
  threadList.add(thread);
  LOG_MESSAGE(DEBUG_LOG | 1, "Thread: started (tid)", tid);
  thread->runnable_->run();
  LOG_MESSAGE(DEBUG_LOG | 1, "Thread: ended (tid)", tid);
  if (!deleted_by_its_own_run) {
    threadList.remove(thread);
    thread->status_.store(FINISHED, std::memory_order_release);
  }
  running_here = nullptr;
  return nullptr;
}

void Thread::join() {
  if (running_here == this) {
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: join failed");
    return;
  }
  std::lock_guard<std::mutex> joining(join_mutex_);
  pthread_t handle;
  {
    std::lock_guard<std::mutex> started(start_mutex_);
    if (get_status() == IDLE) {
      LOG_MESSAGE(WARNING_LOG | 1, "Thread: thread not running");
      return;
    }
    handle = handle_;
  }
  if (pthread_join(handle, nullptr) != 0) {
    LOG_MESSAGE(ERROR_LOG | 1, "Thread: join failed");
    return;
  }
  status_.store(IDLE, std::memory_order_release);
  LOG_MESSAGE(DEBUG_LOG | 4, "Thread: joined thread successfully");
}

void Thread::sleep(long ms) {
  if (ms <= 0) return;
  nsleep(static_cast<int>(ms / 1000), (ms % 1000) * 1000000L);
}

void Thread::sleep(long ms, int /*ns*/) { sleep(ms); }

void Thread::nsleep(int s, long ns) {
  const long ms = s * 1000L + ns / 1000000L;
  if (ms <= 0) return;
  timespec remaining{ms / 1000, (ms % 1000) * 1000000L};
  // Signals interrupt nanosleep; carry on with the time left.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace tessal
