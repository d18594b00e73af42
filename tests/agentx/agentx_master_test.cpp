// The master against hand-written subagents on socket pairs: sessions,
// registrations as Mib entries, refusals with the RFC's errors, forwarding
// with timeouts, GETNEXT across the segments of two sessions, and
// notifications.
#include "tessal/agentx/agentx_master.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"
#include "tessal/agentx/agentx_subtree_entry.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

const Oidx kEnterprise("1.3.6.1.4.1.99999");
const Oidx kNested("1.3.6.1.4.1.99999.5");
constexpr auto kTimeout = std::chrono::milliseconds(200);

// One subagent connection, spoken to PDU by PDU.
class Subagent {
 public:
  explicit Subagent(AgentxMaster& master) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fd_ = fds[1];
    master.adopt(fds[0]);
  }
  ~Subagent() { hang_up(); }
  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(AgentxPdu pdu) {
    if (pdu.type() != AgentxType::kOpen) pdu.header.session_id = session_;
    pdu.header.packet_id = ++packet_;
    send_raw_pdu(pdu);
  }
  void send_raw_pdu(const AgentxPdu& pdu) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(encode_agentx_pdu(pdu, out));
    send_bytes(out);
  }
  void send_bytes(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // The next PDU from the master; false at end of stream or after `ms`.
  bool receive(AgentxPdu& pdu, int ms = 2000) {
    for (;;) {
      size_t consumed = 0;
      if (decode_agentx_pdu(buf_.data(), buf_.size(), pdu, &consumed) == AgentxDecode::kOk) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(consumed));
        return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      uint8_t chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf_.insert(buf_.end(), chunk, chunk + n);
    }
  }
  // Sends `pdu` and returns the error of the master's response (-1: none).
  int ask(AgentxPdu pdu) {
    send(std::move(pdu));
    AgentxPdu response;
    if (!receive(response) || response.type() != AgentxType::kResponse) return -1;
    if (response.header.packet_id != packet_) return -2;
    return response.error;
  }
  void open() {
    AgentxPdu pdu;
    pdu.header.type = AgentxType::kOpen;
    pdu.timeout = 1;
    pdu.id = Oid("1.3.6.1.4.1.99999.1");
    pdu.descr = OctetStr("test subagent");
    send(pdu);
    AgentxPdu response;
    ASSERT_TRUE(receive(response));
    ASSERT_EQ(response.error, kAgentxNoError);
    ASSERT_NE(response.header.session_id, 0u);
    session_ = response.header.session_id;
  }
  int register_subtree(const Oidx& subtree, uint8_t priority = 127, AgentxType type = AgentxType::kRegister) {
    AgentxPdu pdu;
    pdu.header.type = type;
    pdu.subtree = subtree;
    pdu.priority = priority;
    return ask(pdu);
  }
  uint32_t session() const { return session_; }

 private:
  int fd_ = -1;
  uint32_t session_ = 0;
  uint32_t packet_ = 0;
  std::vector<uint8_t> buf_;
};

// Keeps the notifications the master hands to the Mib.
class RecordingSender : public NotificationSender {
 public:
  int notify(const OctetStr& context, const Oidx& id, Vbx* vbs, int count, unsigned int timestamp) override {
    const std::lock_guard<std::mutex> guard(lock);
    this->context = context;
    trap = id;
    objects.assign(vbs, vbs + count);
    this->timestamp = timestamp;
    ++received;
    return 0;
  }
  std::mutex lock;
  OctetStr context;
  Oidx trap;
  std::vector<Vbx> objects;
  unsigned int timestamp = 0;
  int received = 0;
};

class AgentxMasterTest : public ::testing::Test {
 protected:
  AgentxMasterTest() {
    mib.set_persistent_objects_path(nullptr);
    mib.add(new sysGroup("master under test", Oidx("1.3.6.1.4.1.1"), 72));
    sender = new RecordingSender();
    mib.set_notification_sender(sender);
  }
  ~AgentxMasterTest() override { master.reset(); }

  AgentxSubtreeEntry* entry_at(const Oidx& oid) { return dynamic_cast<AgentxSubtreeEntry*>(mib.get(oid)); }
  // Opens both sessions: `outer` registers kEnterprise, `inner` kNested in it.
  static void open_nested(Subagent& outer, Subagent& inner) {
    outer.open();
    inner.open();
    ASSERT_EQ(outer.register_subtree(kEnterprise), kAgentxNoError);
    ASSERT_EQ(inner.register_subtree(kNested), kAgentxNoError);
  }
  // Polls (bounded) until `done` holds.
  template <class F> static bool eventually(F done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Mib mib;
  RecordingSender* sender;  // owned by the Mib
  std::unique_ptr<AgentxMaster> master = std::make_unique<AgentxMaster>(mib, kTimeout);
};

TEST_F(AgentxMasterTest, RegistrationsBecomeMibEntriesAndGoWithTheConnection) {
  Subagent sub(*master);
  sub.open();
  EXPECT_EQ(sub.register_subtree(kEnterprise), kAgentxNoError);
  ASSERT_NE(entry_at(kEnterprise), nullptr);
  // A nested registration is served by the entry of the wider one.
  EXPECT_EQ(sub.register_subtree(kNested, 50), kAgentxNoError);
  EXPECT_EQ(mib.get(kNested), nullptr);

  const struct {
    const char* subtree;
    uint8_t priority;
    AgentxType type;
    int error;
  } refused[] = {
      {"1.3.6.1.4.1.99999", 127, AgentxType::kRegister, kAgentxDuplicateRegistration},
      {"1.3.6.1.2.1.1", 127, AgentxType::kRegister, kAgentxRequestDenied},        // the agent's system group
      {"1.3.6.1.2.1", 127, AgentxType::kRegister, kAgentxRequestDenied},          // covers it
      {"1.3.6.1.2.1.1.1.0", 1, AgentxType::kRegister, kAgentxRequestDenied},      // one of its leaves
      {"1.3.6.1.4.1.99999", 1, AgentxType::kUnregister, kAgentxUnknownRegistration},
  };
  for (const auto& r : refused) EXPECT_EQ(sub.register_subtree(Oidx(r.subtree), r.priority, r.type), r.error) << r.subtree;
  EXPECT_NE(mib.get(Oidx("1.3.6.1.2.1.1.1.0")), nullptr);

  // Unregistering the wider subtree leaves the nested one its own entry.
  EXPECT_EQ(sub.register_subtree(kEnterprise, 127, AgentxType::kUnregister), kAgentxNoError);
  EXPECT_EQ(entry_at(kEnterprise), nullptr);
  EXPECT_NE(entry_at(kNested), nullptr);

  sub.hang_up();
  EXPECT_TRUE(eventually([&] { return master->session_count() == 0 && entry_at(kNested) == nullptr; }));
  // The subtree is free for the next subagent.
  Subagent next(*master);
  next.open();
  EXPECT_EQ(next.register_subtree(kNested, 50), kAgentxNoError);
}

TEST_F(AgentxMasterTest, BadPdusEndTheirConnectionWithTheRfcsReason) {
  // A PDU of a session that was never opened is answered notOpen; the
  // connection stays.
  {
    Subagent sub(*master);
    EXPECT_EQ(sub.register_subtree(kEnterprise), kAgentxNotOpen);
    sub.open();
    EXPECT_EQ(sub.register_subtree(kEnterprise), kAgentxNoError);
  }
  ASSERT_TRUE(eventually([&] { return master->session_count() == 0; }));

  AgentxPdu get;
  get.header.type = AgentxType::kGet;
  get.ranges.push_back(AgentxSearchRange{Oid("1.3.6.1.2.1.1.1.0"), false, Oid()});
  std::vector<uint8_t> bad_version;
  ASSERT_TRUE(encode_agentx_pdu(get, bad_version));
  bad_version[0] = 2;
  // A Register whose subtree claims more sub-identifiers than it carries.
  AgentxPdu reg;
  reg.header.type = AgentxType::kRegister;
  reg.subtree = Oid("1.3.6.1.4.1.99999");
  std::vector<uint8_t> bad_payload;
  ASSERT_TRUE(encode_agentx_pdu(reg, bad_payload));
  bad_payload[kAgentxHeaderSize + 4] = 60;  // n_subid

  const struct {
    const char* name;
    std::function<void(Subagent&)> send;
    uint8_t reason;
  } cases[] = {
      {"a master's PDU", [&](Subagent& s) { s.send(get); }, kAgentxReasonProtocolError},
      {"another version", [&](Subagent& s) { s.send_bytes(bad_version); }, kAgentxReasonParseError},
      {"a malformed payload", [&](Subagent& s) { s.send_bytes(bad_payload); }, kAgentxReasonParseError},
  };
  for (const auto& c : cases) {
    Subagent sub(*master);
    sub.open();
    ASSERT_EQ(sub.register_subtree(kEnterprise), kAgentxNoError) << c.name;
    c.send(sub);
    AgentxPdu close;
    ASSERT_TRUE(sub.receive(close)) << c.name;
    EXPECT_EQ(close.type(), AgentxType::kClose) << c.name;
    EXPECT_EQ(close.reason, c.reason) << c.name;
    EXPECT_FALSE(sub.receive(close)) << c.name << ": the connection stays open";
    EXPECT_TRUE(eventually([&] { return master->session_count() == 0 && entry_at(kEnterprise) == nullptr; }))
        << c.name;
  }
}

// Sends the response to `request` with `vbs`, however late.
void answer_late(Subagent& sub, const AgentxPdu& request, std::vector<Vb> vbs) {
  AgentxPdu response;
  response.header = request.header;
  response.header.type = AgentxType::kResponse;
  response.vbs = std::move(vbs);
  sub.send_raw_pdu(response);
}
void answer_late(Subagent& sub, const AgentxPdu& request, const Vb& vb) {
  answer_late(sub, request, std::vector<Vb>{vb});
}

// Answers the next request with `vb` (or not at all when `answer` is false);
// the request it read.
AgentxPdu serve_one(Subagent& sub, const Vb& vb, bool answer = true) {
  AgentxPdu request;
  EXPECT_TRUE(sub.receive(request));
  if (!answer) return request;
  answer_late(sub, request, vb);
  return request;
}

TEST_F(AgentxMasterTest, ReadsGoToTheOwningSessionAndTimeOut) {
  Subagent sub(*master);
  sub.open();
  ASSERT_EQ(sub.register_subtree(kEnterprise), kAgentxNoError);
  const AgentxRegion owner = *master->get_registry().owner(OctetStr(), Oidx("1.3.6.1.4.1.99999.1.0"));

  auto answered =
      std::async(std::launch::async, [&] { return master->get(owner, OctetStr(), {Oidx("1.3.6.1.4.1.99999.1.0")}); });
  const AgentxPdu request = serve_one(sub, Vb(Oid("1.3.6.1.4.1.99999.1.0"), SnmpInt32(42)));
  EXPECT_EQ(request.type(), AgentxType::kGet);
  EXPECT_EQ(request.header.session_id, sub.session());
  const AgentxAnswer a = answered.get();
  ASSERT_EQ(a.status, AgentxAnswer::Status::ok);
  int value = 0;
  ASSERT_EQ(a.vbs.size(), 1u);
  ASSERT_EQ(a.vbs[0].get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, 42);

  const auto get = [&] { return master->get(owner, OctetStr(), {Oidx("1.3.6.1.4.1.99999.1.0")}); };
  const auto timed_get = [&](std::chrono::steady_clock::duration& took) {
    const auto started = std::chrono::steady_clock::now();
    const AgentxAnswer answer = get();
    took = std::chrono::steady_clock::now() - started;
    return answer.status;
  };
  std::chrono::steady_clock::duration took{};

  // A silent subagent fails the read within the master's timeout. The
  // session is stalled then: reads fail at once without reaching it, so
  // that it holds up requests for one timeout only.
  auto first = std::async(std::launch::async, get);
  const AgentxPdu unanswered = serve_one(sub, Vb(), false);
  EXPECT_EQ(first.get().status, AgentxAnswer::Status::failed);
  EXPECT_EQ(timed_get(took), AgentxAnswer::Status::failed);
  EXPECT_LT(took, kTimeout / 2);
  AgentxPdu none;
  EXPECT_FALSE(sub.receive(none, 50)) << "a stalled session was sent a request";

  // Its late response shows it answers again: reads go to it as before.
  answer_late(sub, unanswered, Vb(Oid("1.3.6.1.4.1.99999.1.0"), SnmpInt32(1)));
  ASSERT_TRUE(eventually([&] {
    auto again = std::async(std::launch::async, get);
    AgentxPdu request;
    if (sub.receive(request, 100)) answer_late(sub, request, Vb(Oid("1.3.6.1.4.1.99999.1.0"), SnmpInt32(43)));
    return again.get().status == AgentxAnswer::Status::ok;
  }));

  // A subagent that stays silent is sent one probe per timeout; after
  // kMaxTimeoutsInRow of them in a row the master closes the session.
  for (int i = 0; i < AgentxMaster::kMaxTimeoutsInRow; ++i) {
    if (i > 0) {
      EXPECT_EQ(timed_get(took), AgentxAnswer::Status::failed);
      EXPECT_LT(took, kTimeout / 2);
      std::this_thread::sleep_for(kTimeout + kTimeout / 4);
    }
    const auto started = std::chrono::steady_clock::now();
    auto probe = std::async(std::launch::async, get);
    (void)serve_one(sub, Vb(), false);
    EXPECT_EQ(probe.get().status, AgentxAnswer::Status::failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeout * 5);
  }
  AgentxPdu close;
  ASSERT_TRUE(sub.receive(close));
  EXPECT_EQ(close.type(), AgentxType::kClose);
  EXPECT_EQ(close.reason, kAgentxReasonTimeouts);
  EXPECT_TRUE(eventually([&] { return entry_at(kEnterprise) == nullptr; }));
}

TEST_F(AgentxMasterTest, SuccessorCrossesFromOneSessionsSegmentIntoAnothers) {
  Subagent outer(*master);
  Subagent inner(*master);
  ASSERT_NO_FATAL_FAILURE(open_nested(outer, inner));
  AgentxSubtreeEntry* entry = entry_at(kEnterprise);
  ASSERT_NE(entry, nullptr);

  auto next = std::async(std::launch::async, [&] { return entry->find_succ(Oidx("1.3.6.1.4.1.99999.4.7"), nullptr); });
  // The outer session has nothing more before the nested subtree...
  Vb end_of_view(Oid("1.3.6.1.4.1.99999.4.7"));
  end_of_view.set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
  const AgentxPdu first = serve_one(outer, end_of_view);
  ASSERT_EQ(first.ranges.size(), 1u);
  EXPECT_EQ(first.ranges[0].start, Oid("1.3.6.1.4.1.99999.4.7"));
  EXPECT_FALSE(first.ranges[0].include);
  EXPECT_EQ(first.ranges[0].end, Oid("1.3.6.1.4.1.99999.5"));
  // ... so the nested one is asked from its start, included.
  const AgentxPdu second = serve_one(inner, Vb(Oid("1.3.6.1.4.1.99999.5.1.0"), SnmpInt32(5)));
  ASSERT_EQ(second.ranges.size(), 1u);
  EXPECT_EQ(second.ranges[0].start, Oid("1.3.6.1.4.1.99999.5"));
  EXPECT_TRUE(second.ranges[0].include);
  EXPECT_EQ(second.ranges[0].end, Oid("1.3.6.1.4.1.99999.6"));
  EXPECT_EQ(next.get(), Oidx("1.3.6.1.4.1.99999.5.1.0"));

  // An answer outside the search range is not believed: genErr's stand-in
  // OID just after the start.
  auto wrong = std::async(std::launch::async, [&] { return entry->find_succ(Oidx("1.3.6.1.4.1.99999.5.2"), nullptr); });
  (void)serve_one(inner, Vb(Oid("1.3.6.1.4.1.99999.1"), SnmpInt32(1)));
  EXPECT_EQ(wrong.get(), Oidx("1.3.6.1.4.1.99999.5.2.0"));
}

// Catches the answer of a request the Mib ran.
class CatchingList : public RequestList {
 public:
  void answer(Request* req) override { answered = *req->get_pdu(); }
  Pdux answered;
};

// The bindings of one GET or GETNEXT that one session owns reach it in one
// AgentX PDU (RFC 2741 7.2.1.1, 7.2.1.2), the others stay where they are.
TEST_F(AgentxMasterTest, TheBindingsOneSessionOwnsTravelInOnePdu) {
  CatchingList list;
  mib.set_request_list(&list);
  Subagent outer(*master);
  Subagent inner(*master);
  ASSERT_NO_FATAL_FAILURE(open_nested(outer, inner));
  const auto run = [&](uint8_t type, std::vector<Oidx> oids) {
    Pdux pdu;
    for (const Oidx& o : oids) pdu += Vbx(o);
    pdu.set_type(type);
    UTarget target(UdpAddress("127.0.0.1/16100"), OctetStr("public"), SNMP_SECURITY_MODEL_V2);
    target.set_version(version2c);
    auto* req = new Request(pdu, target);
    return std::async(std::launch::async, [this, req] { mib.do_process_request(req); });
  };
  const auto starts = [](const AgentxPdu& pdu) {
    std::vector<Oid> out;
    for (const AgentxSearchRange& r : pdu.ranges) out.push_back(r.start);
    return out;
  };
  const auto value = [](const Vb& vb) {
    int v = -1;
    return vb.get_value(v) == SNMP_CLASS_SUCCESS ? v : -1;
  };
  const auto integer = [](const char* oid, int v) { return Vb(Oid(oid), SnmpInt32(v)); };
  AgentxPdu none;

  // GET: outer, inner, outer, the agent's own sysDescr, inner.
  auto get = run(sNMP_PDU_GET, {Oidx("1.3.6.1.4.1.99999.1.0"), Oidx("1.3.6.1.4.1.99999.5.1.0"),
                                Oidx("1.3.6.1.4.1.99999.2.0"), Oidx("1.3.6.1.2.1.1.1.0"),
                                Oidx("1.3.6.1.4.1.99999.5.2.0")});
  AgentxPdu request;
  ASSERT_TRUE(outer.receive(request));
  EXPECT_EQ(request.type(), AgentxType::kGet);
  EXPECT_EQ(starts(request), (std::vector<Oid>{Oid("1.3.6.1.4.1.99999.1.0"), Oid("1.3.6.1.4.1.99999.2.0")}));
  answer_late(outer, request, {integer("1.3.6.1.4.1.99999.1.0", 1), integer("1.3.6.1.4.1.99999.2.0", 2)});
  ASSERT_TRUE(inner.receive(request));
  EXPECT_EQ(starts(request), (std::vector<Oid>{Oid("1.3.6.1.4.1.99999.5.1.0"), Oid("1.3.6.1.4.1.99999.5.2.0")}));
  answer_late(inner, request, {integer("1.3.6.1.4.1.99999.5.1.0", 51), integer("1.3.6.1.4.1.99999.5.2.0", 52)});
  ASSERT_EQ(get.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(outer.receive(none, 50));
  EXPECT_FALSE(inner.receive(none, 50));
  ASSERT_EQ(list.answered.get_vb_count(), 5);
  EXPECT_EQ(list.answered.get_error_status(), 0);
  EXPECT_EQ(value(list.answered[0]), 1);
  EXPECT_EQ(value(list.answered[1]), 51);
  EXPECT_EQ(value(list.answered[2]), 2);
  EXPECT_EQ(list.answered[3].get_syntax(), sNMP_SYNTAX_OCTETS);
  EXPECT_EQ(value(list.answered[4]), 52);

  // GETNEXT: each search range of the outer session ends where the
  // nested registration begins.
  auto next = run(sNMP_PDU_GETNEXT, {Oidx("1.3.6.1.4.1.99999.1"), Oidx("1.3.6.1.4.1.99999.5.1"),
                                     Oidx("1.3.6.1.4.1.99999.3")});
  ASSERT_TRUE(outer.receive(request));
  EXPECT_EQ(request.type(), AgentxType::kGetNext);
  EXPECT_EQ(starts(request), (std::vector<Oid>{Oid("1.3.6.1.4.1.99999.1"), Oid("1.3.6.1.4.1.99999.3")}));
  for (const AgentxSearchRange& r : request.ranges) EXPECT_EQ(r.end, Oid("1.3.6.1.4.1.99999.5"));
  answer_late(outer, request, {integer("1.3.6.1.4.1.99999.1.0", 1), integer("1.3.6.1.4.1.99999.3.0", 3)});
  ASSERT_TRUE(inner.receive(request));
  EXPECT_EQ(starts(request), (std::vector<Oid>{Oid("1.3.6.1.4.1.99999.5.1")}));
  answer_late(inner, request, integer("1.3.6.1.4.1.99999.5.1.0", 51));
  ASSERT_EQ(next.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(outer.receive(none, 50));
  ASSERT_EQ(list.answered.get_vb_count(), 3);
  EXPECT_EQ(list.answered[0].get_printable_oid(), std::string("1.3.6.1.4.1.99999.1.0"));
  EXPECT_EQ(list.answered[1].get_printable_oid(), std::string("1.3.6.1.4.1.99999.5.1.0"));
  EXPECT_EQ(list.answered[2].get_printable_oid(), std::string("1.3.6.1.4.1.99999.3.0"));
  EXPECT_EQ(value(list.answered[2]), 3);
  mib.set_request_list(nullptr);
}

TEST_F(AgentxMasterTest, IndexesAllocatedByASessionAreFreedWithIt) {
  AgentxPdu allocate;
  allocate.header.type = AgentxType::kIndexAllocate;
  allocate.vbs.push_back(Vb(Oid("1.3.6.1.4.1.99999.3.1.1"), SnmpInt32(9)));
  {
    Subagent first(*master);
    first.open();
    EXPECT_EQ(first.ask(allocate), kAgentxNoError);
    Subagent second(*master);
    second.open();
    EXPECT_EQ(second.ask(allocate), kAgentxIndexAlreadyAllocated);
  }
  ASSERT_TRUE(eventually([&] { return master->session_count() == 0; }));
  Subagent third(*master);
  third.open();
  EXPECT_EQ(third.ask(allocate), kAgentxNoError);
}

TEST_F(AgentxMasterTest, NotificationsLeaveThroughTheMibsSender) {
  Subagent sub(*master);
  sub.open();
  AgentxPdu notify;
  notify.header.type = AgentxType::kNotify;
  notify.vbs.push_back(Vb(Oid(oidSysUpTime), TimeTicks(1234)));
  notify.vbs.push_back(Vb(Oid("1.3.6.1.6.3.1.1.4.1.0"), Oid("1.3.6.1.4.1.99999.0.1")));
  notify.vbs.push_back(Vb(Oid("1.3.6.1.4.1.99999.2.0"), SnmpInt32(7)));
  EXPECT_EQ(sub.ask(notify), kAgentxNoError);
  {
    const std::lock_guard<std::mutex> guard(sender->lock);
    ASSERT_EQ(sender->received, 1);
    EXPECT_EQ(sender->trap, Oidx("1.3.6.1.4.1.99999.0.1"));
    EXPECT_EQ(sender->timestamp, 1234u);
    ASSERT_EQ(sender->objects.size(), 1u);
    EXPECT_EQ(sender->objects[0].get_oid(), Oid("1.3.6.1.4.1.99999.2.0"));
  }
  // Without snmpTrapOID.0 there is no notification to send.
  notify.vbs.erase(notify.vbs.begin() + 1);
  EXPECT_EQ(sub.ask(notify), kAgentxProcessingError);
  const std::lock_guard<std::mutex> guard(sender->lock);
  EXPECT_EQ(sender->received, 1);
}

}  // namespace
}  // namespace tessal
