// Test helpers for the agent tests: a complete in-process agent on 127.0.0.1 (Snmpx, request
// list, Mib with a few scalars and a table, VACM, an SNMPv3 engine) and managers that talk to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "snmp/v3_test_peer.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/auth.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/priv.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/target.h"
#include "tessal/snmp/v3mp.h"
#include "tessal/threads/thread_pool.h"

namespace tessal::testing {

// ---- The test MIB (below 1.3.6.1.4.1.32473.100) ------------------------------------

inline const Oidx kInt("1.3.6.1.4.1.32473.100.1.0");      // Integer32, read-write, 42
inline const Oidx kText("1.3.6.1.4.1.32473.100.2.0");     // OCTET STRING, read-write, "hello"
inline const Oidx kBig("1.3.6.1.4.1.32473.100.3.0");      // Counter64, read-only
inline const Oidx kHidden("1.3.6.1.4.1.32473.100.4.0");   // Integer32, outside the "limited" view
inline const Oidx kLast("1.3.6.1.4.1.32473.100.5.0");     // Integer32, read-only, 5
inline const Oidx kTableEntry("1.3.6.1.4.1.32473.100.10.1");
// After everything the agent serves (the VACM MIB comes last).
inline const Oidx kBeyond("1.3.6.1.6.3.99");

// Column `col` (2 name, 3 value, 4 status) of row `row`.
inline Oidx cell(unsigned col, unsigned row) {
  Oidx o(kTableEntry);
  o += col;
  o += row;
  return o;
}

// Index: one Integer32 sub-identifier. Columns: 2 name (OCTET STRING), 3
// value (Integer32, default 0), 4 RowStatus; all read-create.
class TestTable : public MibTable {
 public:
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};

  explicit TestTable(unsigned rows) : MibTable(kTableEntry, kIndex, 1) {
    add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
    add_col(new MibLeaf(Oidx("3"), READCREATE, new SnmpInt32(0), VMODE_DEFAULT));
    add_col(new snmpRowStatus(Oidx("4")));
    for (unsigned r = 1; r <= rows; ++r) {
      Oidx index;
      index += r;
      MibTableRow* row = add_row(index);
      row->get_nth(0)->set_value(OctetStr(("row-" + std::to_string(r)).c_str()));
      row->get_nth(1)->set_value(SnmpInt32(static_cast<int32_t>(r * 10)));
      row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
    }
  }
};

// A leaf whose GET blocks until release() (at most 5 s): keeps a request in work.
class GateLeaf : public MibLeaf {
 public:
  explicit GateLeaf(const Oidx& oid) : MibLeaf(oid, READONLY, new SnmpInt32(7)) {}
  void get_request(Request* req, int index) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
    }
    MibLeaf::get_request(req, index);
  }
  // Waits until `n` GETs have entered (at most 5 s).
  bool wait_entered(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// Records answers and reports instead of sending them.
class RecordingList : public RequestList {
 public:
  void answer(Request* req) override {
    std::lock_guard<std::mutex> lock(mutex);
    answered.push_back(*req->get_pdu());
    changed.notify_all();
  }
  void report(Request* req) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      reported.push_back(*req->get_pdu());
      changed.notify_all();
    }
    delete req;
  }
  bool wait_answers(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return answered.size() >= n; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Pdux> answered;
  std::vector<Pdux> reported;
};

// ---- SNMPv3 users --------------------------------------------------------------------

inline const OctetStr kEngineId = v3MP::make_engine_id("tessal-agent-test");
constexpr const char* kAuthPass = "maplesyrup";
constexpr const char* kPrivPass = "maplesyrup-priv";
// "alice": SHA/AES, group with full access. "nobody": SHA/AES, no group.
constexpr const char* kUserAlice = "alice";
constexpr const char* kUserNobody = "nobody";

inline const PeerKeys& user_keys() {
  return peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, kAuthPass, kPrivPass, kEngineId);
}

struct AgentOptions {
  unsigned rows = 3;
  int threads = 4;
  bool gate = false;  // register a GateLeaf at kLast instead of the plain leaf
  // 0: one receive loop handing every request to the pool (process_request);
  // n: n loops that answer GETs themselves (serve_request).
  int serving_loops = 0;
};

// A running agent: receive loops on their own threads, requests processed on
// a pool (or GETs on the loops, see AgentOptions::serving_loops). Communities (SNMPv1 and SNMPv2c): "public" reads the view "full",
// "private" reads and writes it, "limited" reads the view "limited" (all but
// kHidden), "noview" is in a group whose access entry has no read view.
class TestAgent {
 public:
  explicit TestAgent(const AgentOptions& options = AgentOptions()) {
    int status = SNMP_CLASS_ERROR;
    session = std::make_unique<Snmpx>(status, UdpAddress("127.0.0.1/0"));
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
    engine = std::make_unique<v3MP>(kEngineId, 1, status);
    EXPECT_EQ(status, SNMPv3_MP_OK);
    for (const char* user : {kUserAlice, kUserNobody}) {
      EXPECT_EQ(engine->get_usm()->add_usm_user(OctetStr(user), SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                                OctetStr(kAuthPass), OctetStr(kPrivPass)),
                SNMPv3_USM_OK);
    }
    list = std::make_unique<RequestList>();
    list->set_snmp(session.get());
    list->set_v3mp(engine.get());
    mib = std::make_unique<Mib>(OctetStr(""));
    mib->set_persistent_objects_path(nullptr);
    mib->set_request_list(list.get());
    mib->add(new snmpGroup());
    mib->add(new MibLeaf(kInt, READWRITE, new SnmpInt32(42)));
    mib->add(new MibLeaf(kText, READWRITE, new OctetStr("hello")));
    mib->add(new MibLeaf(kBig, READONLY, new Counter64(1ull << 40)));
    mib->add(new MibLeaf(kHidden, READONLY, new SnmpInt32(4)));
    if (options.gate) {
      gate = new GateLeaf(kLast);
      mib->add(gate);
    } else {
      mib->add(new MibLeaf(kLast, READONLY, new SnmpInt32(5)));
    }
    table = new TestTable(options.rows);
    mib->add(table);
    vacm = std::make_unique<Vacm>(*mib);
    list->set_vacm(vacm.get());
    configure_access();
    mib->set_thread_pool(new ThreadPool(options.threads));
    EXPECT_EQ(mib->init(), 1);
    if (options.serving_loops == 0) {
      loops.emplace_back([this] {
        while (!stopping.load()) {
          if (Request* req = list->receive(1)) mib->process_request(req);
        }
      });
    }
    for (int i = 0; i < options.serving_loops; ++i) {
      loops.emplace_back([this] {
        while (!stopping.load()) {
          if (Request* req = list->receive(1)) mib->serve_request(req);
        }
      });
    }
  }

  ~TestAgent() {
    if (gate) gate->release();
    stopping.store(true);
    // One undecodable byte ends the wait at once (counted as a parse error).
    int status = SNMP_CLASS_ERROR;
    Snmp waker(status, UdpAddress("127.0.0.1/0"));
    const unsigned char garbage = 0;
    for (std::size_t i = 0; i < loops.size(); ++i) (void)waker.send_raw(&garbage, 1, address());
    for (std::thread& loop : loops) loop.join();
    mib.reset();  // joins the workers, which answer through the list
    vacm.reset();
    list.reset();
    session.reset();
    engine.reset();
  }

  TestAgent(const TestAgent&) = delete;
  TestAgent& operator=(const TestAgent&) = delete;

  UdpAddress address() const { return session->get_listen_address(); }

  std::unique_ptr<Snmpx> session;
  std::unique_ptr<v3MP> engine;
  std::unique_ptr<RequestList> list;
  std::unique_ptr<Mib> mib;
  std::unique_ptr<Vacm> vacm;
  TestTable* table = nullptr;  // owned by the Mib
  GateLeaf* gate = nullptr;    // owned by the Mib

 private:
  void configure_access() {
    const int v1 = SNMP_SECURITY_MODEL_V1;
    const int v2 = SNMP_SECURITY_MODEL_V2;
    const int usm = SNMP_SECURITY_MODEL_USM;
    const int noauth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
    const int nv = storageType_nonVolatile;
    for (int model : {v1, v2}) {
      EXPECT_EQ(vacm->addNewGroup(model, "public", "readers", nv), 1);
      EXPECT_EQ(vacm->addNewGroup(model, "private", "writers", nv), 1);
      EXPECT_EQ(vacm->addNewGroup(model, "limited", "limited", nv), 1);
      EXPECT_EQ(vacm->addNewGroup(model, "noview", "noview", nv), 1);
    }
    EXPECT_EQ(vacm->addNewGroup(usm, kUserAlice, "writers", nv), 1);
    EXPECT_EQ(vacm->addNewAccessEntry("readers", "", 0, noauth, vacmContextMatch_exact, "full", "", "full", nv), 1);
    EXPECT_EQ(vacm->addNewAccessEntry("writers", "", 0, noauth, vacmContextMatch_exact, "full", "full", "full", nv),
              1);
    EXPECT_EQ(vacm->addNewAccessEntry("limited", "", 0, noauth, vacmContextMatch_exact, "limited", "limited", "", nv),
              1);
    EXPECT_EQ(vacm->addNewAccessEntry("noview", "", 0, noauth, vacmContextMatch_exact, "", "", "", nv), 1);
    EXPECT_EQ(vacm->addNewView("full", "1.3.6.1", "", 1, nv), 1);
    EXPECT_EQ(vacm->addNewView("limited", "1.3.6.1", "", 1, nv), 1);
    EXPECT_EQ(vacm->addNewView("limited", kHidden, "", 2, nv), 1);
  }

  std::vector<std::thread> loops;
  std::atomic<bool> stopping{false};
};

// ---- Managers -------------------------------------------------------------------------

// A community manager using the library's own session.
class Manager {
 public:
  Manager() {
    int status = SNMP_CLASS_ERROR;
    snmp = std::make_unique<Snmp>(status, UdpAddress("127.0.0.1/0"));
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
  }

  static CTarget target(const UdpAddress& agent, snmp_version version, const char* community = "public") {
    CTarget t(agent, community, community);
    t.set_version(version);
    t.set_timeout(300);  // 3 s: the agent answers at once, but sanitizers are slow
    t.set_retry(0);
    return t;
  }

  static Pdu pdu_of(std::initializer_list<Oidx> oids) {
    Pdu pdu;
    for (const Oidx& o : oids) pdu += Vb(o);
    return pdu;
  }

  std::unique_ptr<Snmp> snmp;
};

// Raw datagrams to the agent and back: for messages a session would not
// send (duplicates, garbage) and for looking at the bytes of answers.
class RawManager {
 public:
  RawManager() {
    int status = SNMP_CLASS_ERROR;
    snmp = std::make_unique<Snmp>(status, UdpAddress("127.0.0.1/0"));
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
  }

  // An encoded SNMPv1/v2c message.
  static Bytes encode(const Pdu& pdu, const char* community, snmp_version version) {
    SnmpMessage m;
    EXPECT_EQ(m.load(pdu, OctetStr(community), version), SNMP_CLASS_SUCCESS);
    return Bytes(m.data(), m.data() + m.len());
  }

  void send(const Bytes& bytes, const UdpAddress& to) {
    EXPECT_EQ(snmp->send_raw(bytes.data(), static_cast<int>(bytes.size()), to), SNMP_CLASS_SUCCESS);
  }

  // The next datagram within `ms`; false when none came.
  bool receive(Bytes& out, int ms = 3000) {
    UdpAddress from;
    return snmp->receive_raw(out, from, ms) == SNMP_CLASS_SUCCESS;
  }

  // Decodes an SNMPv1/v2c answer.
  static bool decode(const Bytes& bytes, Pdu& pdu) {
    SnmpMessage m;
    if (m.load(bytes.data(), static_cast<int>(bytes.size())) != SNMP_CLASS_SUCCESS) return false;
    OctetStr community;
    snmp_version version = version1;
    return m.unload(pdu, community, version) == SNMP_CLASS_SUCCESS;
  }

  std::unique_ptr<Snmp> snmp;
};

// What a remote manager that knows the agent's engine id, boots and time
// puts into a request from `user`.
inline PeerMessage v3_peer_message(const TestAgent& agent, const Pdu& pdu, const char* user, int32_t msg_id,
                                   int level = SNMP_SECURITY_LEVEL_AUTH_PRIV) {
  PeerMessage m;
  m.msg_id = msg_id;
  m.engine_id = kEngineId;
  unsigned int boots = 0;
  unsigned int time = 0;
  agent.engine->get_usm()->get_local_time(boots, time);
  m.engine_boots = boots;
  m.engine_time = time;
  m.user_name = OctetStr(user);
  m.context_engine_id = kEngineId;
  m.security_level = level;
  m.pdu = pdu;
  return m;
}

// An SNMPv3 request from `user` (with alice's keys) at authPriv.
inline Bytes v3_request(const TestAgent& agent, const Pdu& pdu, const char* user, int32_t msg_id,
                        const OctetStr& context = OctetStr(), int32_t max_size = 1500) {
  PeerMessage m = v3_peer_message(agent, pdu, user, msg_id);
  m.msg_max_size = max_size;
  m.context_name = context;
  return encode_as_peer(m, user_keys());
}

}  // namespace tessal::testing
