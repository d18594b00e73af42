// Entries that wait for a peer process: while one waits, the registry lock
// is free (other requests and registrations go on), the entry stays alive
// when it is removed meanwhile and goes when its last request is done, and
// a read reaching it from a receiving thread is handed to the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent/agent_fixture.h"

namespace tessal {
namespace {

using testing::kInt;
using testing::RecordingList;

const Oidx kPeerSubtree("1.3.6.1.4.1.32473.200");
const Oidx kPeerObject("1.3.6.1.4.1.32473.200.1.0");
const Oidx kLocalAfter("1.3.6.1.4.1.32473.300.0");
constexpr auto kPromptly = std::chrono::seconds(2);

// What the test lets the peer do: its threads wait at the gate until it opens.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;  // threads inside the entry, at the gate
  std::atomic<bool> deleted{false};

  void pass() {
    std::unique_lock<std::mutex> guard(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(guard, [&] { return open; });
    --waiting;
  }
  bool wait_for_waiters(int n) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, kPromptly, [&] { return waiting >= n; });
  }
  void release() {
    const std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
  }
};

// A subtree answered by a "peer" behind the gate: its one instance holds 7.
class GatedPeerEntry : public MibEntry {
 public:
  GatedPeerEntry(const OctetStr& context, Gate& gate) : MibEntry(kPeerSubtree, READONLY), gate(gate) {
    (void)context;
  }
  ~GatedPeerEntry() override { gate.deleted.store(true); }
  mib_type type() const override { return static_cast<mib_type>(1); }
  Oidx* max_key() override { return &end; }
  bool waits_for_peer() const override { return true; }
  Oidx find_succ(const Oidx& o, Request*) override {
    gate.pass();
    return o < kPeerObject ? kPeerObject : Oidx();
  }
  void get_request(Request* req, int index) override {
    gate.pass();
    req->finish(index, Vbx(req->get_oid(index), SnmpInt32(7)));
  }
  void get_next_request(Request* req, int index) override {
    req->finish(index, Vbx(req->get_oid(index), SnmpInt32(7)));
  }
  int prepare_set_request(Request*, int&) override {
    gate.pass();
    return SNMP_ERROR_SUCCESS;
  }
  int commit_set_request(Request*, int) override { return SNMP_ERROR_SUCCESS; }
  void cleanup_set_request(Request*, int&) override {}

 private:
  Gate& gate;
  Oidx end{kPeerSubtree.next_peer()};
};

class PeerEntryTest : public ::testing::Test {
 protected:
  PeerEntryTest() : mib(OctetStr("")) {
    mib.set_persistent_objects_path(nullptr);
    mib.set_request_list(&list);
    mib.add(new MibLeaf(kInt, READONLY, new SnmpInt32(42)));
    mib.add(new MibLeaf(kLocalAfter, READONLY, new SnmpInt32(3)));
    peer = new GatedPeerEntry(OctetStr(), gate);
    mib.add(peer);
  }
  ~PeerEntryTest() override {
    gate.release();  // nothing may stay at the gate when the Mib goes
    for (std::thread& t : threads) t.join();
  }

  static Request* request(uint8_t type, std::initializer_list<Oidx> oids, const OctetStr& context = OctetStr()) {
    Pdux pdu;
    for (const Oidx& oid : oids) pdu += Vbx(oid);
    pdu.set_type(type);
    pdu.set_context_name(context);
    if (type == sNMP_PDU_GETBULK) {
      pdu.set_non_repeaters(0);
      pdu.set_max_repetitions(2);
    }
    UTarget t(UdpAddress("127.0.0.1/16100"), OctetStr("public"), SNMP_SECURITY_MODEL_V2);
    t.set_version(version2c);
    return new Request(pdu, t);
  }
  // Runs the request on its own thread, as a worker would.
  void start(uint8_t type, const Oidx& oid, const OctetStr& context = OctetStr()) {
    Request* req = request(type, {oid}, context);
    threads.emplace_back([this, req] { mib.do_process_request(req); });
  }
  // Runs a request on this thread and returns its answer's first binding;
  // fails the test when that is not prompt.
  Vbx answer_now(uint8_t type, const Oidx& oid) {
    const std::size_t before = answered();
    const auto started = std::chrono::steady_clock::now();
    mib.do_process_request(request(type, {oid}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    const std::lock_guard<std::mutex> guard(list.mutex);
    EXPECT_EQ(list.answered.size(), before + 1);
    Vbx vb;
    if (!list.answered.empty()) {
      EXPECT_TRUE(list.answered.back().get_vb(vb, 0));
    }
    return vb;
  }
  std::size_t answered() {
    const std::lock_guard<std::mutex> guard(list.mutex);
    return list.answered.size();
  }
  // The value of the answer that carries `oid`, or -1.
  int value_answered_for(const Oidx& oid) {
    const std::lock_guard<std::mutex> guard(list.mutex);
    for (const Pdux& pdu : list.answered) {
      Vbx vb;
      if (!pdu.get_vb(vb, 0)) continue;
      int v = -1;
      if (Oidx(vb.get_oid()) == oid && vb.get_value(v) == SNMP_CLASS_SUCCESS) return v;
    }
    return -1;
  }

  RecordingList list;
  Mib mib;
  Gate gate;
  GatedPeerEntry* peer = nullptr;  // owned by the Mib
  std::vector<std::thread> threads;
};

TEST_F(PeerEntryTest, WhileThePeerWaitsTheAgentServesAndTheRemovedEntryLivesOn) {
  struct Case {
    const char* name;
    uint8_t type;
    Oidx oid;
  };
  // GET waits in get_request, GETNEXT in find_succ.
  const Case cases[] = {{"get", sNMP_PDU_GET, kPeerObject}, {"getnext", sNMP_PDU_GETNEXT, kPeerSubtree}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.type, c.oid);
    start(c.type, c.oid);
    ASSERT_TRUE(gate.wait_for_waiters(2));

    // Nothing else waits for the peer: reads of the agent's own objects
    // before and after the peer's subtree, registering another entry.
    const Case own[] = {{"get", sNMP_PDU_GET, kInt},
                        {"getnext before", sNMP_PDU_GETNEXT, Oidx("1.3.6.1.4.1.32473.100")},
                        {"getnext after", sNMP_PDU_GETNEXT, kPeerSubtree.next_peer()}};
    for (const Case& o : own) {
      const Vbx vb = answer_now(o.type, o.oid);
      EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_INT32) << o.name;
    }
    const Oidx other("1.3.6.1.4.1.32473.400.0");
    ASSERT_NE(mib.add(new MibLeaf(other, READONLY, new SnmpInt32(1))), nullptr);
    EXPECT_EQ(mib.remove(other), 1);
    // The entry goes from the registry at once; both requests still use it.
    EXPECT_EQ(mib.remove(kPeerSubtree), 1);
    EXPECT_EQ(mib.get(kPeerSubtree), nullptr);
    EXPECT_FALSE(gate.deleted.load());

    gate.release();
    for (std::thread& t : threads) t.join();
    threads.clear();
    EXPECT_TRUE(gate.deleted.load()) << "the removed entry outlived its last request";
    EXPECT_EQ(value_answered_for(kPeerObject), 7);

    // The next case with a fresh entry.
    gate.open = false;
    gate.deleted.store(false);
    peer = new GatedPeerEntry(OctetStr(), gate);
    ASSERT_NE(mib.add(peer), nullptr);
    const std::lock_guard<std::mutex> guard(list.mutex);
    list.answered.clear();
  }
}

// A SET waits for the peer in its prepare phase with the entry locked but
// the registry free.
TEST_F(PeerEntryTest, ASetWaitingForThePeerLeavesTheRegistryFree) {
  Request* set = request(sNMP_PDU_SET, {kPeerObject});
  threads.emplace_back([this, set] { mib.do_process_request(set); });
  ASSERT_TRUE(gate.wait_for_waiters(1));
  int value = 0;
  EXPECT_EQ(answer_now(sNMP_PDU_GET, kInt).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(answer_now(sNMP_PDU_GETNEXT, kPeerSubtree.next_peer()).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, 3);
  const Oidx other("1.3.6.1.4.1.32473.400.0");
  ASSERT_NE(mib.add(new MibLeaf(other, READONLY, new SnmpInt32(1))), nullptr);
  EXPECT_EQ(mib.remove(other), 1);
  EXPECT_EQ(answered(), 2u);
  gate.release();
  ASSERT_TRUE(list.wait_answers(3));
  const std::lock_guard<std::mutex> guard(list.mutex);
  EXPECT_EQ(list.answered.back().get_error_status(), SNMP_ERROR_SUCCESS);
}

TEST_F(PeerEntryTest, AContextRemovedWhileAPeerWaitsKeepsItsEntryUntilTheRequestIsDone) {
  const OctetStr context("other");
  ASSERT_NE(mib.add(context, new GatedPeerEntry(context, gate)), nullptr);
  start(sNMP_PDU_GET, kPeerObject, context);
  ASSERT_TRUE(gate.wait_for_waiters(1));
  EXPECT_EQ(mib.remove_context(context), 1);
  EXPECT_FALSE(gate.deleted.load());
  gate.release();
  for (std::thread& t : threads) t.join();
  threads.clear();
  EXPECT_TRUE(gate.deleted.load());
  EXPECT_EQ(value_answered_for(kPeerObject), 7);
}

TEST_F(PeerEntryTest, AReadReachingAPeerOnAReceivingThreadGoesOnInThePool) {
  ASSERT_EQ(mib.init(), 1);
  struct Case {
    const char* name;
    uint8_t type;
    std::initializer_list<Oidx> oids;
  };
  const Case cases[] = {
      {"get", sNMP_PDU_GET, {kInt, kPeerObject}},
      {"getnext", sNMP_PDU_GETNEXT, {kPeerSubtree}},
      {"getbulk", sNMP_PDU_GETBULK, {kPeerSubtree}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      const std::lock_guard<std::mutex> guard(gate.lock);
      gate.open = false;
    }
    Request* req = request(c.type, c.oids);
    // The receiving thread is free again before the peer answers.
    auto served = std::async(std::launch::async, [&] { mib.serve_request(req); });
    ASSERT_EQ(served.wait_for(kPromptly), std::future_status::ready);
    ASSERT_TRUE(gate.wait_for_waiters(1));
    EXPECT_EQ(answered(), 0u);
    gate.release();
    ASSERT_TRUE(list.wait_answers(1));
    const std::lock_guard<std::mutex> guard(list.mutex);
    const Pdux& answer = list.answered.back();
    EXPECT_EQ(answer.get_error_status(), 0);
    // Every binding answered once, the peer's by the peer.
    EXPECT_EQ(answer.get_vb_count(), c.type == sNMP_PDU_GETBULK ? 2 : static_cast<int>(c.oids.size()));
    Vbx vb;
    ASSERT_TRUE(answer.get_vb(vb, static_cast<int>(c.oids.size()) - 1));
    EXPECT_EQ(Oidx(vb.get_oid()), kPeerObject);
    int value = 0;
    EXPECT_EQ(vb.get_value(value), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(value, 7);
    list.answered.clear();
  }
}

}  // namespace
}  // namespace tessal
