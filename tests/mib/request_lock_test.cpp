// Locking managed objects for a SET through the lock queue. Every wait is
// bounded: a request that never gets its lock fails the test, it does not hang it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "request_fixture.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "threads/test_helpers.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::free_for_other_thread;
using testing::make_pdu;
using testing::make_target;
using testing::test_oid;

// Exposes an entry's monitor to see whether a lock is held.
class ProbeEntry : public MibEntry {
 public:
  explicit ProbeEntry(const Oidx& oid) : MibEntry(oid, READWRITE) {}
  // A snapshot of one moment. Tests that expect a release poll it through eventually, so they do
  // not rely on the monitor being free as soon as set_unlocked returns.
  bool locked_elsewhere() { return !free_for_other_thread(monitor()); }
};

class ProbeTable : public MibTable {
 public:
  explicit ProbeTable(const Oidx& oid) : MibTable(oid) {}
  bool locked_elsewhere() { return !free_for_other_thread(monitor()); }
};

// Held by pointer so that a test can destroy the request at a chosen point with reset() and watch
// its locks go.
std::unique_ptr<Request> set_request(int bindings) {
  return std::make_unique<Request>(make_pdu(sNMP_PDU_SET, bindings), make_target(version2c));
}

TEST(RequestLock, ASecondRequestWaitsUntilTheFirstUnlocks) {
  // The entry is declared before the requests, here and in the tests below. Locals are destroyed
  // in reverse order, so a request gives back its locks while the entry still exists.
  ProbeEntry entry(test_oid(1));
  auto first = set_request(1);
  auto second = set_request(1);
  first->set_locked(0, &entry);
  EXPECT_EQ(first->get_locked(0), &entry);
  EXPECT_TRUE(entry.locked_elsewhere());

  std::atomic<bool> granted{false};
  std::thread other([&] {
    // Blocks inside set_locked; granted turns true only once the call has returned with the lock.
    second->set_locked(0, &entry);
    granted = true;
  });
  // A thread that starts late leaves granted false as well, so a slow machine cannot make the next
  // check fail.
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(granted.load()) << "the second request must wait for the first";
  first->set_unlocked(0);
  EXPECT_EQ(first->get_locked(0), nullptr);
  EXPECT_TRUE(eventually([&] { return granted.load(); }, 10s));
  other.join();
  // Read only after the join, when the other thread no longer touches the second request.
  EXPECT_EQ(second->get_locked(0), &entry);
  EXPECT_TRUE(entry.locked_elsewhere());
  second.reset();  // the destructor releases the lock
  EXPECT_TRUE(eventually([&] { return !entry.locked_elsewhere(); }, 10s));
}

// The application (or a GET on a worker) holds the entry's monitor by
// itself, not through the lock queue: the SET waiting for it goes on as soon
// as the monitor is free, not at the queue's 5 s retry.
TEST(RequestLock, ASetWaitingForAMonitorTheApplicationHoldsGoesOnWhenItIsReleased) {
  ProbeEntry entry(test_oid(1));
  auto req = set_request(1);
  // Taken directly by this thread, so the queue has no record of a holder that will unlock.
  entry.start_synch();
  std::atomic<bool> granted{false};
  std::chrono::steady_clock::time_point granted_at{};
  std::thread other([&] {
    req->set_locked(0, &entry);
    // Stamped by the waiting thread itself, so the polling interval of eventually does not count
    // towards the measured time.
    granted_at = std::chrono::steady_clock::now();
    granted = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(granted.load());
  // Taken before the release, so the measured span cannot come out too short.
  const auto released_at = std::chrono::steady_clock::now();
  entry.end_synch();
  EXPECT_TRUE(eventually([&] { return granted.load(); }, 10s));
  other.join();
  // The wait starts about 300 ms before the release, so a grant that came from the 5 s retry would
  // show up roughly 4.7 s after it, well over this bound.
  EXPECT_LT(granted_at - released_at, 2500ms);
  EXPECT_TRUE(entry.locked_elsewhere());
  req.reset();
  EXPECT_TRUE(eventually([&] { return !entry.locked_elsewhere(); }, 10s));
}

TEST(RequestLock, DestroyingTheHolderLetsTheWaiterIn) {
  ProbeEntry entry(test_oid(1));
  auto first = set_request(2);
  auto second = set_request(1);
  // Locked at position 1 with position 0 left empty, so the destructor has to look past the first
  // position.
  first->set_locked(1, &entry);
  std::atomic<bool> granted{false};
  std::thread other([&] {
    second->set_locked(0, &entry);
    granted = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(granted.load());
  first.reset();
  EXPECT_TRUE(eventually([&] { return granted.load(); }, 10s));
  other.join();
  second.reset();
  EXPECT_TRUE(eventually([&] { return !entry.locked_elsewhere(); }, 10s));
}

TEST(RequestLock, AnEntryHeldAtSeveralPositionsIsReleasedWithTheLast) {
  ProbeEntry entry(test_oid(1));
  auto req = set_request(3);
  req->set_locked(0, &entry);
  req->set_locked(2, &entry);  // already held: no second acquisition (would block)
  EXPECT_EQ(req->lock_index(&entry), 0);
  // lock_index gives the lowest position holding the entry, so it moves from 0 to 2 here while the
  // monitor stays held; only the last position releases it.
  req->set_unlocked(0);
  EXPECT_EQ(req->lock_index(&entry), 2);
  EXPECT_TRUE(entry.locked_elsewhere());
  req->set_unlocked(2);
  EXPECT_EQ(req->lock_index(&entry), -1);
  EXPECT_TRUE(eventually([&] { return !entry.locked_elsewhere(); }, 10s));
}

TEST(RequestLock, OutOfRangeAndEmptyPositionsAreIgnored) {
  ProbeEntry entry(test_oid(1));
  auto req = set_request(2);
  // Two bindings make 0 and 1 the valid positions. A rejected position must not acquire the entry
  // either, since no position would be left to release it from.
  req->set_locked(2, &entry);
  req->set_locked(-1, &entry);
  req->set_locked(0, nullptr);
  EXPECT_EQ(req->lock_index(&entry), -1);
  EXPECT_FALSE(entry.locked_elsewhere());
  // Position 0 is valid but holds nothing, so there is nothing to release.
  req->set_unlocked(0);
  req->set_unlocked(5);
  EXPECT_EQ(req->get_locked(5), nullptr);
  EXPECT_EQ(req->get_locked(-1), nullptr);
  // Null does not match an empty position: the answer is -1, not 0.
  EXPECT_EQ(req->lock_index(nullptr), -1);
}

TEST(RequestLock, ReplacingTheEntryOfAPositionReleasesTheOldOne) {
  ProbeEntry a(test_oid(1));
  ProbeEntry b(test_oid(2));
  auto req = set_request(1);
  req->set_locked(0, &a);
  // The old entry has to be released as part of the replacement, because afterwards no position
  // refers to it.
  req->set_locked(0, &b);
  EXPECT_EQ(req->get_locked(0), &b);
  EXPECT_TRUE(eventually([&] { return !a.locked_elsewhere(); }, 10s));
  EXPECT_TRUE(b.locked_elsewhere());
}

TEST(RequestLock, ATableIsLockedWithItsListeners) {
  ProbeTable table(test_oid(10));
  ProbeTable listener(test_oid(20));
  // Registered before the table is locked, so that one set_locked call takes both monitors.
  table.add_listener(&listener);
  auto req = set_request(2);
  req->set_locked(0, &table);
  EXPECT_TRUE(table.locked_elsewhere());
  EXPECT_TRUE(listener.locked_elsewhere());
  // The listener is held only through the table.
  EXPECT_EQ(req->lock_index(&listener), 0);
  EXPECT_EQ(req->get_locked(1), nullptr);

  // Locking the listener itself takes nothing more (it would block otherwise).
  req->set_locked(1, &listener);
  EXPECT_EQ(req->get_locked(1), &listener);
  // The table goes, but the listener is now also named by position 1 and must outlast it.
  req->set_unlocked(0);
  EXPECT_TRUE(eventually([&] { return !table.locked_elsewhere(); }, 10s));
  EXPECT_TRUE(listener.locked_elsewhere()) << "still held at position 1";
  req->set_unlocked(1);
  EXPECT_TRUE(eventually([&] { return !listener.locked_elsewhere(); }, 10s));
}

TEST(RequestLock, AListenerLockedFirstStaysUntilTheTableIsReleased) {
  ProbeTable table(test_oid(10));
  ProbeTable listener(test_oid(20));
  table.add_listener(&listener);
  auto req = set_request(2);
  req->set_locked(0, &listener);
  // The reverse order of the test above: locking the table has to leave out the listener this
  // request already holds, or it would wait for itself.
  req->set_locked(1, &table);
  req->set_unlocked(0);
  EXPECT_TRUE(listener.locked_elsewhere()) << "the table at position 1 still needs it";
  req.reset();
  EXPECT_TRUE(eventually([&] { return !listener.locked_elsewhere() && !table.locked_elsewhere(); }, 10s));
}

TEST(RequestLock, ASecondRequestOnAListenerWaitsForTheTablesHolder) {
  ProbeTable table(test_oid(10));
  ProbeTable listener(test_oid(20));
  table.add_listener(&listener);
  auto first = set_request(1);
  auto second = set_request(1);
  // The first request names only the table; its hold on the listener is implied, and the second
  // request must wait for it all the same.
  first->set_locked(0, &table);
  std::atomic<bool> granted{false};
  std::thread other([&] {
    second->set_locked(0, &listener);
    granted = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(granted.load());
  // Destroying the table's holder has to free the listener too, or the waiting thread would not
  // get in.
  first.reset();
  EXPECT_TRUE(eventually([&] { return granted.load(); }, 10s));
  other.join();
}

}  // namespace
}  // namespace tessal
