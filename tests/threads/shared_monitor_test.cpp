/*
 * Checks the rules of a monitor that readers share and a writer holds alone. The first test runs a
 * table of forbidden calls, using the Mode helpers to set up, read back and release a hold, and a
 * second thread to show that the monitor ends up free. The others steer threads with atomic flags:
 * readers inside together, a waiting writer ahead of a later reader, and a stream of readers that
 * must let 50 writes through.
 */
#include "tessal/threads/shared_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "test_helpers.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;

// The hold the calling thread has or should take; with none, take() and give_back() do nothing.
enum class Mode { none, shared, exclusive };

void take(SharedMonitor& m, Mode mode) {
  if (mode == Mode::shared) m.lock_shared();
  if (mode == Mode::exclusive) (void)m.lock();
}

void give_back(SharedMonitor& m, Mode mode) {
  if (mode == Mode::shared) m.unlock_shared();
  if (mode == Mode::exclusive) m.unlock();
}

// Asks for the exclusive hold first, because held_by_caller() by itself does not tell the two
// kinds apart.
Mode held_as(const SharedMonitor& m) {
  if (m.held_exclusively_by_caller()) return Mode::exclusive;
  return m.held_by_caller() ? Mode::shared : Mode::none;
}

// Whether another thread takes `m` alone within `limit` (and releases it).
// A monitor left held for ever makes the join hang: the test's time limit
// reports it.
bool writer_gets_in(SharedMonitor& m, std::chrono::milliseconds limit) {
  std::atomic<bool> in{false};
  std::thread writer([&] {
    (void)m.lock();
    in.store(true);
    m.unlock();
  });
  // Read before the join: a writer that gets in only after the limit still lets join() return, but
  // counts as a failure.
  const bool got = eventually([&] { return in.load(); }, limit);
  writer.join();
  return got;
}

TEST(SharedMonitor, MisuseIsRefusedLoggedAndLeavesTheHoldAsItWas) {
  struct Case {
    const char* name;
    Mode held;
    std::function<void(SharedMonitor&)> misuse;
    const char* logged;
  };
  const Case cases[] = {
      {"exclusive twice", Mode::exclusive, [](SharedMonitor& m) { EXPECT_FALSE(m.lock()); },
       "SharedMonitor: recursive locking detected!"},
      {"shared twice", Mode::shared, [](SharedMonitor& m) { m.lock_shared(); },
       "SharedMonitor: recursive locking detected!"},
      {"shared inside exclusive", Mode::exclusive, [](SharedMonitor& m) { m.lock_shared(); },
       "SharedMonitor: recursive locking detected!"},
      // Two readers raising their holds at once would wait for each other.
      {"exclusive inside shared", Mode::shared, [](SharedMonitor& m) { EXPECT_FALSE(m.lock()); },
       "SharedMonitor: exclusive lock refused while held shared"},
      {"unlock without a hold", Mode::none, [](SharedMonitor& m) { m.unlock(); }, "SharedMonitor: unlock failed"},
      {"unlock of a shared hold", Mode::shared, [](SharedMonitor& m) { m.unlock(); }, "SharedMonitor: unlock failed"},
      {"unlock_shared of an exclusive hold", Mode::exclusive, [](SharedMonitor& m) { m.unlock_shared(); },
       "SharedMonitor: unlock failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    SharedMonitor m;
    take(m, c.held);
    c.misuse(m);
    EXPECT_EQ(capture.count(c.logged), 1);
    EXPECT_EQ(held_as(m), c.held);
    // One release of the original hold frees the monitor completely.
    give_back(m, c.held);
    EXPECT_EQ(held_as(m), Mode::none);
    // held_as() sees only this thread's holds; a second thread shows whether anything else still
    // keeps the monitor.
    EXPECT_TRUE(writer_gets_in(m, 5s));
  }
}

TEST(SharedMonitor, ReadersHoldItTogetherAndAWriterWaitsForTheLastOne) {
  SharedMonitor m;
  constexpr int kReaders = 3;
  std::atomic<int> inside{0};
  std::atomic<int> leave{0};  // readers allowed to leave
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      m.lock_shared();
      EXPECT_TRUE(m.held_by_caller());
      EXPECT_FALSE(m.held_exclusively_by_caller());
      inside.fetch_add(1);
      while (leave.load() <= r) std::this_thread::sleep_for(1ms);
      m.unlock_shared();
      inside.fetch_sub(1);
    });
  }
  // Every reader is inside at the same time.
  ASSERT_TRUE(eventually([&] { return inside.load() == kReaders; }));
  EXPECT_FALSE(m.held_by_caller());  // holds are the holder's own

  std::atomic<bool> writing{false};
  std::thread writer([&] {
    (void)m.lock();
    EXPECT_EQ(inside.load(), 0);
    writing.store(true);
    m.unlock();
  });
  // Reader r leaves once leave exceeds r, and the check comes before each release: at r = 2
  // readers 0 and 1 have been told to go, reader 2 still holds the monitor, and the writer must
  // still be out.
  for (int r = 0; r < kReaders; ++r) {
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writing.load()) << "writer got in beside " << kReaders - r << " readers";
    leave.store(r + 1);
  }
  EXPECT_TRUE(eventually([&] { return writing.load(); }));
  writer.join();
  for (std::thread& t : readers) t.join();
}

TEST(SharedMonitor, AWaitingWriterGoesBeforeNewReaders) {
  SharedMonitor m;
  std::mutex order_lock;
  std::vector<std::string> order;
  const auto note = [&](const char* who) {
    const std::lock_guard<std::mutex> guard(order_lock);
    order.emplace_back(who);
  };
  std::atomic<bool> first_may_leave{false};
  std::atomic<bool> first_in{false};
  std::thread first([&] {
    m.lock_shared();
    first_in.store(true);
    while (!first_may_leave.load()) std::this_thread::sleep_for(1ms);
    m.unlock_shared();
  });
  // The writer may start only once the first reader is in; otherwise it could take the free
  // monitor without waiting.
  ASSERT_TRUE(eventually([&] { return first_in.load(); }));
  std::thread writer([&] {
    (void)m.lock();
    // Noted while the monitor is held, so the entries follow the order of the grants; after
    // unlock() the late reader could write first.
    note("writer");
    m.unlock();
  });
  std::this_thread::sleep_for(50ms);  // the writer is waiting now
  std::atomic<bool> late_in{false};
  std::thread late([&] {
    m.lock_shared();
    late_in.store(true);
    note("late reader");
    m.unlock_shared();
  });
  std::this_thread::sleep_for(50ms);
  // The only hold at this point is a shared one, which a new reader could join; it is the waiting
  // writer that keeps the late one out.
  EXPECT_FALSE(late_in.load()) << "a new reader overtook the waiting writer";
  first_may_leave.store(true);
  first.join();
  writer.join();
  late.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

// Readers that keep the lock busy all the time still let writers in.
TEST(SharedMonitor, AStreamOfReadersDoesNotStarveWriters) {
  SharedMonitor m;
  std::atomic<bool> stop{false};
  long shared_value = 0;  // changed only under the exclusive hold
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      // Outlasts the 15 s allowed for the writes, so the load lasts as long as the check, yet the
      // readers end by themselves.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
        m.lock_shared();
        const long seen = shared_value;
        // Gives the writer a chance to run between the two reads, where a broken lock would show
        // as a changed value.
        std::this_thread::yield();
        EXPECT_EQ(shared_value, seen);  // no writer inside a read
        m.unlock_shared();
      }
    });
  }
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      (void)m.lock();
      ++shared_value;
      m.unlock();
      writes.fetch_add(1);
    }
  });
  EXPECT_TRUE(eventually([&] { return writes.load() == 50; }, 15s));
  // Comes before the join, so a writer still short of 50 writes gets the monitor once the readers
  // are gone.
  stop.store(true);
  writer.join();
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(shared_value, 50);
}

}  // namespace
}  // namespace tessal
