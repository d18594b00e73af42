// Reads hold the registry lock shared: GETs, GETNEXT and GETBULK walks run
// at the same time, side by side with registrations, removals and SETs
// that create and destroy rows, and every walk still sees a consistent,
// ordered sequence of the objects that were there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"

namespace tessal {
namespace {

using testing::cell;
using testing::GateLeaf;
using testing::kInt;
using testing::kLast;
using testing::kTableEntry;
using testing::TestTable;

const Oidx kWalkStart("1.3.6.1.4.1.32473");
// Leaves registered and removed during the walks: k.0 holds k.
const Oidx kChurnLeaves("1.3.6.1.4.1.32473.150");
// A table registered and removed during the walks: cell (col, row) holds
// row * 10 + col.
const Oidx kChurnTableEntry("1.3.6.1.4.1.32473.160.1");
constexpr int kChurnLeafCount = 8;
constexpr unsigned kStableRows = 5;
constexpr unsigned kFirstSetRow = 100;  // rows SETs create and destroy
constexpr auto kTimeLimit = std::chrono::seconds(60);

class ChurnTable : public MibTable {
 public:
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  ChurnTable() : MibTable(kChurnTableEntry, kIndex, 1) {
    add_col(new MibLeaf(Oidx("2"), READONLY, new SnmpInt32(0)));
    add_col(new MibLeaf(Oidx("3"), READONLY, new SnmpInt32(0)));
    for (unsigned r = 1; r <= 2; ++r) {
      Oidx index;
      index += r;
      MibTableRow* row = add_row(index);
      row->get_nth(0)->set_value(SnmpInt32(static_cast<int32_t>(r * 10 + 2)));
      row->get_nth(1)->set_value(SnmpInt32(static_cast<int32_t>(r * 10 + 3)));
    }
  }
};

Oidx churn_leaf(int k) {
  Oidx o(kChurnLeaves);
  o += static_cast<unsigned long>(k);
  o += 0ul;
  return o;
}

// The answers of the calling thread's reads; SET answers are counted.
class AnswerList : public RequestList {
 public:
  static thread_local Pdux* read_answer;

  void answer(Request* req) override {
    if (read_answer) {
      *read_answer = *req->get_pdu();
      return;
    }
    if (req->get_pdu()->get_error_status() != SNMP_ERROR_SUCCESS) failed_sets.fetch_add(1);
    answered_sets.fetch_add(1);
  }
  void report(Request* req) override { delete req; }

  std::atomic<int> answered_sets{0};
  std::atomic<int> failed_sets{0};
};
thread_local Pdux* AnswerList::read_answer = nullptr;

class ConcurrentReads : public ::testing::Test {
 protected:
  ConcurrentReads() : mib(OctetStr("")) {
    mib.set_persistent_objects_path(nullptr);
    mib.set_request_list(&list);
    mib.add(new MibLeaf(kInt, READWRITE, new SnmpInt32(42)));
    mib.add(new MibLeaf(kLast, READONLY, new SnmpInt32(5)));
    mib.add(new TestTable(kStableRows));
  }

  static Request* request(uint8_t type, const Pdux& bindings, int max_rep = 0) {
    Pdux pdu(bindings);
    pdu.set_type(type);
    if (type == sNMP_PDU_GETBULK) {
      pdu.set_non_repeaters(0);
      pdu.set_max_repetitions(max_rep);
    }
    UTarget t(UdpAddress("127.0.0.1/16100"), OctetStr("private"), SNMP_SECURITY_MODEL_V2);
    t.set_version(version2c);
    return new Request(pdu, t);
  }

  // Serves a read on this thread as a receive loop does; its answer.
  Pdux read(uint8_t type, const Oidx& from, int max_rep = 0) {
    Pdux bindings;
    bindings += Vbx(from);
    Pdux answer;
    AnswerList::read_answer = &answer;
    mib.serve_request(request(type, bindings, max_rep));
    AnswerList::read_answer = nullptr;
    return answer;
  }

  void set(const std::vector<Vbx>& vbs) {
    Pdux bindings;
    for (const Vbx& vb : vbs) bindings += vb;
    mib.do_process_request(request(sNMP_PDU_SET, bindings));
  }

  AnswerList list;
  Mib mib;
};

// What the value of a binding a walk met must be; empty when it is right.
std::string wrong_value(const Vb& vb) {
  const Oidx oid(vb.get_oid());
  std::ostringstream out;
  out << oid.get_printable() << ": ";
  int value = -1;
  const bool is_int = vb.get_value(value) == SNMP_CLASS_SUCCESS;
  if (oid == kInt) return is_int && value == 42 ? "" : out.str() + "not 42";
  if (oid == kLast) return is_int && value == 5 ? "" : out.str() + "not 5";
  if (kTableEntry.is_root_of(oid) && oid.len() == kTableEntry.len() + 2) {
    const unsigned long col = oid[kTableEntry.len()];
    const unsigned long row = oid[kTableEntry.len() + 1];
    if (col == 2) {
      OctetStr name;
      const bool ok =
          vb.get_value(name) == SNMP_CLASS_SUCCESS && name == OctetStr(("row-" + std::to_string(row)).c_str());
      return ok ? "" : out.str() + "wrong name";
    }
    if (col == 3) return is_int && value == static_cast<int>(row * 10) ? "" : out.str() + "wrong value";
    if (col == 4) return is_int && value == rowActive ? "" : out.str() + "row not active";
  }
  if (kChurnTableEntry.is_root_of(oid) && oid.len() == kChurnTableEntry.len() + 2) {
    const auto expected = static_cast<int>(oid[kChurnTableEntry.len() + 1] * 10 + oid[kChurnTableEntry.len()]);
    return is_int && value == expected ? "" : out.str() + "wrong churn cell";
  }
  if (kChurnLeaves.is_root_of(oid) && oid.len() == kChurnLeaves.len() + 2) {
    return is_int && value == static_cast<int>(oid[kChurnLeaves.len()]) ? "" : out.str() + "wrong churn leaf";
  }
  return out.str() + "not an object of this agent";
}

// A walk: the bindings met in order, until endOfMibView.
struct Walk {
  std::vector<Vb> met;
  std::string fault;  // empty when every step was sound

  // Takes the next answer's bindings; false when the walk is over.
  bool take(const Pdux& answer) {
    if (answer.get_error_status() != SNMP_ERROR_SUCCESS || answer.get_vb_count() == 0) {
      fault = "error status " + std::to_string(answer.get_error_status());
      return false;
    }
    for (const Vb& vb : answer.vbs()) {
      if (vb.get_exception_status() == sNMP_SYNTAX_ENDOFMIBVIEW) return false;
      if (!met.empty() && !(Oidx(met.back().get_oid()) < Oidx(vb.get_oid()))) {
        fault = "out of order at " + Oidx(vb.get_oid()).get_printable();
        return false;
      }
      const std::string wrong = wrong_value(vb);
      if (!wrong.empty()) {
        fault = wrong;
        return false;
      }
      met.push_back(vb);
    }
    return true;
  }
  // The objects that stay registered all the time, all met.
  int stable_met() const {
    int n = 0;
    for (const Vb& vb : met) {
      const Oidx oid(vb.get_oid());
      if (oid == kInt || oid == kLast) ++n;
      if (kTableEntry.is_root_of(oid) && oid[oid.len() - 1] <= kStableRows) ++n;
    }
    return n;
  }
};

TEST_F(ConcurrentReads, WalksStayOrderedAndCompleteWhileEntriesAndRowsComeAndGo) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
  const auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  std::atomic<int> writers_running{2};

  std::thread registrar([&] {
    for (int i = 0; i < 300 && in_time(); ++i) {
      const int k = i % kChurnLeafCount + 1;
      if (mib.get(churn_leaf(k))) {
        EXPECT_EQ(mib.remove(churn_leaf(k)), 1);
      } else {
        auto* leaf = new MibLeaf(churn_leaf(k), READONLY, new SnmpInt32(k));
        EXPECT_EQ(mib.add(leaf), leaf);
      }
      if (i % 10 == 0) {
        if (mib.get(kChurnTableEntry))
          EXPECT_EQ(mib.remove(kChurnTableEntry), 1);
        else
          EXPECT_NE(mib.add(new ChurnTable()), nullptr);
      }
      std::this_thread::yield();
    }
    writers_running.fetch_sub(1);
  });
  // Two rows per SET: the second binding is looked up while the lock queue
  // holds the table for the first.
  std::thread setter([&] {
    const auto created = [](unsigned row) {
      return std::vector<Vbx>{Vbx(cell(2, row), OctetStr(("row-" + std::to_string(row)).c_str())),
                              Vbx(cell(3, row), SnmpInt32(static_cast<int32_t>(row * 10))),
                              Vbx(cell(4, row), SnmpInt32(rowCreateAndGo))};
    };
    for (int i = 0; i < 200 && in_time(); ++i) {
      const unsigned row = kFirstSetRow + static_cast<unsigned>(i / 2 % 4);
      std::vector<Vbx> vbs;
      if (i % 2 == 0) {
        vbs = created(row);
        for (const Vbx& vb : created(row + 10)) vbs.push_back(vb);
      } else {
        vbs = {Vbx(cell(4, row), SnmpInt32(rowDestroy)), Vbx(cell(4, row + 10), SnmpInt32(rowDestroy))};
      }
      set(vbs);
    }
    writers_running.fetch_sub(1);
  });

  struct Reader {
    uint8_t type;
    int max_rep;
  };
  const Reader readers[] = {{sNMP_PDU_GETNEXT, 0}, {sNMP_PDU_GETBULK, 7}, {sNMP_PDU_GETBULK, 50}};
  std::vector<std::future<std::string>> results;
  for (const Reader& r : readers) {
    results.push_back(std::async(std::launch::async, [&, r]() -> std::string {
      int walks = 0;
      while ((walks < 5 || writers_running.load() > 0) && in_time()) {
        Walk walk;
        Oidx from = kWalkStart;
        for (int step = 0; step < 10000 && walk.take(read(r.type, from, r.max_rep)); ++step)
          from = walk.met.back().get_oid();
        if (!walk.fault.empty()) return walk.fault;
        const int expected = 2 + static_cast<int>(kStableRows) * 3;
        if (walk.stable_met() != expected)
          return "walk " + std::to_string(walks) + " met " + std::to_string(walk.stable_met()) + " of " +
                 std::to_string(expected) + " stable objects";
        ++walks;
      }
      return in_time() ? "" : "out of time";
    }));
  }
  registrar.join();
  setter.join();
  for (auto& result : results) EXPECT_EQ(result.get(), "");
  EXPECT_EQ(list.answered_sets.load(), 200);
  EXPECT_EQ(list.failed_sets.load(), 0);
}

// Before, a read held the registry alone while its entry answered; now two
// reads are inside their entries at once, and a registration waits for both.
TEST_F(ConcurrentReads, ReadsAnswerTogetherAndARegistrationWaitsForThem) {
  const Oidx first_gate("1.3.6.1.4.1.32473.170.1.0");
  const Oidx second_gate("1.3.6.1.4.1.32473.170.2.0");
  auto* first = new GateLeaf(first_gate);
  auto* second = new GateLeaf(second_gate);
  mib.add(first);
  mib.add(second);
  auto get_first = std::async(std::launch::async, [&] { return read(sNMP_PDU_GET, first_gate); });
  auto get_second =
      std::async(std::launch::async, [&] { return read(sNMP_PDU_GETNEXT, Oidx("1.3.6.1.4.1.32473.170.2")); });
  ASSERT_TRUE(first->wait_entered(1));
  ASSERT_TRUE(second->wait_entered(1));

  auto registration =
      std::async(std::launch::async, [&] { return mib.add(new MibLeaf(churn_leaf(1), READONLY, new SnmpInt32(1))); });
  EXPECT_EQ(registration.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  first->release();
  second->release();
  for (auto* answer : {&get_first, &get_second}) {
    const Pdux pdu = answer->get();
    ASSERT_EQ(pdu.get_vb_count(), 1);
    int value = 0;
    EXPECT_EQ(pdu.vb(0).get_value(value), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(value, 7);
  }
  EXPECT_NE(registration.get(), nullptr);
}

// A table that counts its refreshes, and those made without its monitor.
class RefreshedTable : public ChurnTable {
 public:
  void update(Request*) override {
    updates.fetch_add(1);
    if (!synch_held_by_caller()) unlocked_updates.fetch_add(1);
  }
  std::atomic<int> updates{0};
  std::atomic<int> unlocked_updates{0};
};

// Reads running together may refresh one table at once: the refresh holds
// the table's monitor, and a read that walks down the table refreshes it
// once, not at every binding.
TEST_F(ConcurrentReads, AReadRefreshesATableOnceUnderItsMonitor) {
  auto* table = new RefreshedTable();
  ASSERT_EQ(mib.add(table), table);
  const Pdux bulk = read(sNMP_PDU_GETBULK, kChurnTableEntry, 10);
  ASSERT_GE(bulk.get_vb_count(), 4);
  EXPECT_EQ(Oidx(bulk.vb(3).get_oid()), Oidx("1.3.6.1.4.1.32473.160.1.3.2"));
  EXPECT_EQ(table->updates.load(), 1);
  (void)read(sNMP_PDU_GETNEXT, kChurnTableEntry);
  (void)read(sNMP_PDU_GET, Oidx("1.3.6.1.4.1.32473.160.1.2.1"));
  EXPECT_EQ(table->updates.load(), 3);  // every read refreshes anew
  EXPECT_EQ(table->unlocked_updates.load(), 0);
}

// A leaf that, while it answers a GET, tries to change the registry: to
// register a leaf and to remove a registered one.
class RegisteringLeaf : public MibLeaf {
 public:
  RegisteringLeaf(Mib& mib, const Oidx& oid) : MibLeaf(oid, READONLY, new SnmpInt32(9)), mib_(mib) {}
  void get_request(Request* req, int ind) override {
    auto* extra = new MibLeaf(churn_leaf(2), READONLY, new SnmpInt32(2));
    added = mib_.add(extra);
    if (!added) delete extra;
    removed = mib_.remove(kLast);
    MibLeaf::get_request(req, ind);
  }
  MibEntry* added = nullptr;
  int removed = -1;

 private:
  Mib& mib_;
};

// Other reads beside it count on nothing registered changing while they
// hold the registry lock shared, so both changes are refused and the read
// itself is still answered.
TEST_F(ConcurrentReads, ARegistrationFromInsideAReadIsRefused) {
  const Oidx oid("1.3.6.1.4.1.32473.180.0");
  auto* leaf = new RegisteringLeaf(mib, oid);
  ASSERT_EQ(mib.add(leaf), leaf);
  const Pdux answer = read(sNMP_PDU_GET, oid);
  ASSERT_EQ(answer.get_vb_count(), 1);
  int value = 0;
  EXPECT_EQ(answer.vb(0).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(leaf->added, nullptr);
  EXPECT_EQ(leaf->removed, 0);
  EXPECT_EQ(mib.get(churn_leaf(2)), nullptr);
  EXPECT_NE(mib.get(kLast), nullptr);
  // Outside a read the same calls go through.
  EXPECT_EQ(mib.remove(kLast), 1);
  EXPECT_EQ(mib.get(kLast), nullptr);
}

}  // namespace
}  // namespace tessal
