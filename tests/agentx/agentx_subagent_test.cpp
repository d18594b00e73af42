// The subagent session against a master played by the test over a real
// Unix-domain socket in a temporary directory: what the subagent sends, how
// it answers each request from the Mib's entries, and how it survives bad
// input and a master that goes away.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/agent_fixture.h"
#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_subagent.h"
#include "tessal/mib/mib_leaf.h"

namespace tessal {
namespace {

using testing::cell;
using testing::kInt;
using testing::kLast;
using testing::kTableEntry;
using testing::kText;

constexpr uint32_t kSessionId = 77;
constexpr auto kWait = std::chrono::seconds(5);
const Oid kSubtree("1.3.6.1.4.1.32473.100");

// The master side of the socket, written with the codec.
class ScriptedMaster {
 public:
  enum class Transport { unix_socket, tcp };

  explicit ScriptedMaster(Transport transport = Transport::unix_socket) {
    if (transport == Transport::tcp) {
      listen_tcp();
      return;
    }
    char tmpl[] = "/tmp/tessal-agentx-XXXXXX";
    dir_ = ::mkdtemp(tmpl) ? tmpl : "";
    path_ = dir_ + "/master.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path_.data(), path_.size());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
  }
  ~ScriptedMaster() {
    drop();
    ::close(listener_);
    if (!dir_.empty()) {
      ::unlink(path_.c_str());
      ::rmdir(dir_.c_str());
    }
  }
  const std::string& path() const { return path_; }

  bool accept_subagent() {
    drop();
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    fd_ = ::accept(listener_, nullptr, nullptr);
    input_.clear();
    return fd_ >= 0;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send_raw(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void send(const AgentxPdu& pdu) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encode_agentx_pdu(pdu, bytes));
    send_raw(bytes);
  }
  // The next PDU from the subagent; a PDU of type 0 when none came in 5 s.
  AgentxPdu read() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      AgentxPdu pdu;
      size_t consumed = 0;
      const AgentxDecode d = decode_agentx_pdu(input_.data(), input_.size(), pdu, &consumed);
      if (d == AgentxDecode::kOk) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed));
        return pdu;
      }
      EXPECT_EQ(d, AgentxDecode::kIncomplete);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (d != AgentxDecode::kIncomplete || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
        break;
      uint8_t buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) break;
      input_.insert(input_.end(), buf, buf + n);
    }
    AgentxPdu none;
    none.header.type = static_cast<AgentxType>(0);
    return none;
  }
  // True when the subagent closed its end within 5 s (answers it still
  // sends before that are skipped).
  bool sees_end_of_stream() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      uint8_t buf[512];
      if (::recv(fd_, buf, sizeof(buf), 0) <= 0) return true;
    }
    return false;
  }

  void respond(const AgentxPdu& to, uint16_t error = kAgentxNoError, std::vector<Vb> vbs = {}) {
    AgentxPdu r;
    r.header.type = AgentxType::kResponse;
    r.header.session_id = to.type() == AgentxType::kOpen ? kSessionId : to.header.session_id;
    r.header.transaction_id = to.header.transaction_id;
    r.header.packet_id = to.header.packet_id;
    r.error = error;
    r.vbs = std::move(vbs);
    send(r);
  }
  // Accepts the subagent, answers its Open and its `registrations` Registers.
  std::vector<AgentxPdu> handshake(size_t registrations) {
    std::vector<AgentxPdu> seen;
    if (!accept_subagent()) return seen;
    for (size_t i = 0; i <= registrations; ++i) {
      AgentxPdu pdu = read();
      seen.push_back(pdu);
      respond(pdu);
    }
    return seen;
  }

  // A request of the master with the session's id and the given ids.
  static AgentxPdu request(AgentxType type, uint32_t transaction, uint32_t packet) {
    AgentxPdu pdu;
    pdu.header.type = type;
    pdu.header.session_id = kSessionId;
    pdu.header.transaction_id = transaction;
    pdu.header.packet_id = packet;
    return pdu;
  }
  AgentxPdu ask(const AgentxPdu& pdu) {
    send(pdu);
    return read();
  }

 private:
  // 127.0.0.1 on an ephemeral port; path() is then "tcp:127.0.0.1:PORT".
  void listen_tcp() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    path_ = "tcp:127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  }

  std::string dir_;
  std::string path_;
  int listener_ = -1;
  int fd_ = -1;
  std::vector<uint8_t> input_;
};

class SubagentTest : public ::testing::Test {
 protected:
  SubagentTest() : mib(OctetStr("")), subagent(&mib, master.path()) {
    mib.set_persistent_objects_path(nullptr);
    mib.add(new MibLeaf(kInt, READWRITE, new SnmpInt32(42)));
    mib.add(new MibLeaf(kText, READWRITE, new OctetStr("hello")));
    mib.add(new MibLeaf(kLast, READONLY, new SnmpInt32(5)));
    mib.add(new testing::TestTable(3));
    subagent.set_backoff({std::chrono::milliseconds(20), std::chrono::milliseconds(100)});
    AgentxSubagent::Registration r;
    r.subtree = kSubtree;
    (void)subagent.add_registration(r);
  }
  ~SubagentTest() override { subagent.stop(); }

  // Starts the session and completes the handshake.
  void open() {
    ASSERT_TRUE(subagent.start());
    ASSERT_EQ(master.handshake(1).size(), 2u);
    ASSERT_TRUE(subagent.wait_ready(kWait));
  }
  static AgentxPdu get_of(AgentxType type, std::vector<AgentxSearchRange> ranges, uint32_t packet) {
    AgentxPdu pdu = ScriptedMaster::request(type, packet, packet);
    pdu.ranges = std::move(ranges);
    return pdu;
  }
  static AgentxPdu set_phase(AgentxType type, uint32_t transaction, uint32_t packet, std::vector<Vb> vbs = {}) {
    AgentxPdu pdu = ScriptedMaster::request(type, transaction, packet);
    pdu.vbs = std::move(vbs);
    return pdu;
  }
  // Transaction 5 sets kInt to 8 and commits (packets 50, 52) while a Get
  // of kInt (packet 51) waits for the transaction's lock.
  void commit_with_a_read_waiting() {
    AgentxPdu r = master.ask(set_phase(AgentxType::kTestSet, 5, 50, {Vb(kInt, SnmpInt32(8))}));
    ASSERT_EQ(r.error, kAgentxNoError);
    master.send(get_of(AgentxType::kGet, {{kInt, false, Oid()}}, 51));
    r = master.ask(set_phase(AgentxType::kCommitSet, 5, 52));
    EXPECT_EQ(r.header.packet_id, 52u);
    EXPECT_EQ(r.error, kAgentxNoError);
  }
  int value_of_int() {
    const AgentxPdu r = master.ask(get_of(AgentxType::kGet, {{kInt, false, Oid()}}, 900 + ++asked));
    int v = -1;
    EXPECT_EQ(r.vbs.at(0).get_value(v), SNMP_CLASS_SUCCESS);
    return v;
  }

  ScriptedMaster master;
  Mib mib;
  AgentxSubagent subagent;
  int asked = 0;
};

TEST_F(SubagentTest, OpensAndRegistersWithItsIdentityPriorityRangeAndContext) {
  subagent.set_identity(Oid("1.3.6.1.4.1.32473.1.9"), OctetStr("under test"));
  subagent.set_timeout(7);
  AgentxSubagent::Registration ranged;
  ranged.context = OctetStr("ctx");
  ranged.subtree = Oid("1.3.6.1.4.1.32473.100.10.1.2.1");
  ranged.priority = 50;
  ranged.range_subid = 12;  // the last arc: rows 1 to 3
  ranged.upper_bound = 3;
  (void)subagent.add_registration(ranged);
  ASSERT_TRUE(subagent.start());
  const std::vector<AgentxPdu> seen = master.handshake(2);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type(), AgentxType::kOpen);
  EXPECT_EQ(seen[0].id, Oid("1.3.6.1.4.1.32473.1.9"));
  EXPECT_EQ(seen[0].descr, OctetStr("under test"));
  EXPECT_EQ(seen[0].timeout, 7);
  EXPECT_EQ(seen[1].type(), AgentxType::kRegister);
  EXPECT_EQ(seen[1].header.session_id, kSessionId);
  EXPECT_EQ(seen[1].subtree, kSubtree);
  EXPECT_EQ(seen[1].priority, kAgentxDefaultPriority);
  EXPECT_FALSE(seen[1].has_context());
  EXPECT_EQ(seen[2].subtree, ranged.subtree);
  EXPECT_EQ(seen[2].priority, 50);
  EXPECT_EQ(seen[2].range_subid, 12);
  EXPECT_EQ(seen[2].upper_bound, 3u);
  EXPECT_EQ(seen[2].context, OctetStr("ctx"));
  ASSERT_TRUE(subagent.wait_ready(kWait));
  EXPECT_EQ(subagent.session_id(), kSessionId);

  // Unregister names the same registration; a second removal knows there is none.
  std::future<uint16_t> removed = std::async(std::launch::async, [&] { return subagent.remove_registration(ranged); });
  const AgentxPdu unregister = master.read();
  EXPECT_EQ(unregister.type(), AgentxType::kUnregister);
  EXPECT_EQ(unregister.subtree, ranged.subtree);
  EXPECT_EQ(unregister.range_subid, 12);
  master.respond(unregister);
  EXPECT_EQ(removed.get(), kAgentxNoError);
  EXPECT_EQ(subagent.remove_registration(ranged), kAgentxUnknownRegistration);
}

// Each answer as (OID, printed value); endOfMibView is named after the
// range's start (RFC 2741 7.2.3.2), in a GetBulk row after the start of
// that repetition.
TEST_F(SubagentTest, ReadsAnswerWithinTheirSearchRanges) {
  open();
  const Oid table_end("1.3.6.1.4.1.32473.100.10.1.3");
  struct Case {
    const char* what;
    AgentxPdu pdu;
    std::vector<std::pair<Oid, std::string>> expected;
  };
  AgentxPdu bulk = get_of(AgentxType::kGetBulk, {{kInt, false, Oid()}, {cell(2, 0), false, table_end}}, 7);
  bulk.non_repeaters = 1;
  bulk.max_repetitions = 5;
  const std::vector<Case> cases = {
      {"get", get_of(AgentxType::kGet, {{kInt, false, Oid()}, {Oid("1.3.6.1.4.1.32473.100.1.7"), false, Oid()}}, 1),
       {{kInt, "42"}, {Oid("1.3.6.1.4.1.32473.100.1.7"), "noSuchInstance"}}},
      {"getnext from an object", get_of(AgentxType::kGetNext, {{Oid("1.3.6.1.4.1.32473.100.1"), false, Oid()}}, 2),
       {{kInt, "42"}}},
      {"getnext with include answers the start", get_of(AgentxType::kGetNext, {{kInt, true, Oid()}}, 3),
       {{kInt, "42"}}},
      {"getnext without include goes past it", get_of(AgentxType::kGetNext, {{kInt, false, Oid()}}, 4),
       {{kText, "hello"}}},
      {"getnext stops at the range's end",
       get_of(AgentxType::kGetNext, {{kText, false, Oid("1.3.6.1.4.1.32473.100.5")}}, 5), {{kText, "endOfMibView"}}},
      {"getnext with include of a missing instance", get_of(AgentxType::kGetNext, {{cell(2, 0), true, table_end}}, 6),
       {{cell(2, 1), "row-1"}}},
      {"getbulk: a non-repeater, then rows up to the range's end", bulk,
       {{kText, "hello"}, {cell(2, 1), "row-1"}, {cell(2, 2), "row-2"}, {cell(2, 3), "row-3"},
        {cell(2, 3), "endOfMibView"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentxPdu r = master.ask(c.pdu);
    ASSERT_EQ(r.type(), AgentxType::kResponse);
    EXPECT_EQ(r.header.packet_id, c.pdu.header.packet_id);
    EXPECT_EQ(r.error, kAgentxNoError);
    ASSERT_EQ(r.vbs.size(), c.expected.size());
    for (size_t i = 0; i < r.vbs.size(); ++i) {
      EXPECT_EQ(r.vbs[i].get_oid(), c.expected[i].first) << i;
      EXPECT_EQ(r.vbs[i].get_printable_value(), c.expected[i].second) << i;
    }
  }
}

TEST_F(SubagentTest, SetPhasesCommitUndoAndRefuseAsTheDispatcherDoes) {
  open();
  // Test, commit, cleanup: the value changes; CleanupSet has no answer.
  AgentxPdu r = master.ask(set_phase(AgentxType::kTestSet, 1, 10, {Vb(kInt, SnmpInt32(7))}));
  EXPECT_EQ(r.error, kAgentxNoError);
  r = master.ask(set_phase(AgentxType::kCommitSet, 1, 11));
  EXPECT_EQ(r.error, kAgentxNoError);
  master.send(set_phase(AgentxType::kCleanupSet, 1, 12));
  EXPECT_EQ(value_of_int(), 7);

  // Test, commit, undo: the old value is back.
  r = master.ask(set_phase(AgentxType::kTestSet, 2, 20, {Vb(kInt, SnmpInt32(99))}));
  EXPECT_EQ(r.error, kAgentxNoError);
  r = master.ask(set_phase(AgentxType::kCommitSet, 2, 21));
  EXPECT_EQ(r.error, kAgentxNoError);
  r = master.ask(set_phase(AgentxType::kUndoSet, 2, 22));
  EXPECT_EQ(r.error, kAgentxNoError);
  EXPECT_EQ(value_of_int(), 7);

  // A refused binding: its error and 1-based index; nothing changes.
  struct Refusal {
    Vb vb;
    uint16_t error;
  };
  const std::vector<Refusal> refusals = {
      {Vb(kText, SnmpInt32(1)), SNMP_ERROR_WRONG_TYPE},
      {Vb(kLast, SnmpInt32(1)), SNMP_ERROR_NOT_WRITEABLE},
      {Vb(Oid("1.3.6.1.4.1.32473.100.77.0"), SnmpInt32(1)), SNMP_ERROR_NO_CREATION},
  };
  uint32_t tid = 30;
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.error);
    ++tid;
    r = master.ask(set_phase(AgentxType::kTestSet, tid, tid, {Vb(kInt, SnmpInt32(55)), c.vb}));
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.index, 2);
    master.send(set_phase(AgentxType::kCleanupSet, tid, tid + 100));
    EXPECT_EQ(value_of_int(), 7);
  }
}

// A read of an entry a SET of this session holds locked waits for that SET;
// the SET's later phases are still read and the read then sees its result.
TEST_F(SubagentTest, AReadOfALockedEntryDoesNotHoldUpTheSetThatLocksIt) {
  open();
  commit_with_a_read_waiting();
  master.send(set_phase(AgentxType::kCleanupSet, 5, 53));
  const AgentxPdu r = master.read();
  EXPECT_EQ(r.header.packet_id, 51u);
  int v = -1;
  ASSERT_EQ(r.vbs.size(), 1u);
  EXPECT_EQ(r.vbs[0].get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 8);
}

// A second transaction while one is open would wait for the first's locks
// on the thread that must read the first's CleanupSet: it is refused.
TEST_F(SubagentTest, ASecondOpenTransactionIsRefusedUntilTheFirstEnds) {
  open();
  AgentxPdu r = master.ask(set_phase(AgentxType::kTestSet, 6, 60, {Vb(kInt, SnmpInt32(1))}));
  ASSERT_EQ(r.error, kAgentxNoError);
  r = master.ask(set_phase(AgentxType::kTestSet, 7, 61, {Vb(kInt, SnmpInt32(2))}));
  EXPECT_EQ(r.header.packet_id, 61u);
  EXPECT_EQ(r.error, SNMP_ERROR_RESOURCE_UNAVAIL);
  master.send(set_phase(AgentxType::kCleanupSet, 7, 62));  // nothing to clean up
  master.send(set_phase(AgentxType::kCleanupSet, 6, 63));
  r = master.ask(set_phase(AgentxType::kTestSet, 8, 64, {Vb(kInt, SnmpInt32(3))}));
  EXPECT_EQ(r.error, kAgentxNoError);
  r = master.ask(set_phase(AgentxType::kCommitSet, 8, 65));
  EXPECT_EQ(r.error, kAgentxNoError);
  master.send(set_phase(AgentxType::kCleanupSet, 8, 66));
  EXPECT_EQ(value_of_int(), 3);
}

TEST_F(SubagentTest, UndoAndFailedTestsAlsoReleaseAReadWaitingForTheirLock) {
  open();
  commit_with_a_read_waiting();
  // The undo releases the read, which may answer before the undo does.
  master.send(set_phase(AgentxType::kUndoSet, 5, 53));
  AgentxPdu first = master.read();
  AgentxPdu second = master.read();
  if (first.header.packet_id == 51u) std::swap(first, second);
  EXPECT_EQ(first.header.packet_id, 53u);
  EXPECT_EQ(first.error, kAgentxNoError);
  EXPECT_EQ(second.header.packet_id, 51u);
  ASSERT_EQ(second.vbs.size(), 1u);
  EXPECT_EQ(second.vbs[0].get_printable_value(), "42");

  // The first binding locked, the second refused: the read waits until CleanupSet.
  AgentxPdu r = master.ask(set_phase(AgentxType::kTestSet, 6, 60,
                           {Vb(kInt, SnmpInt32(9)), Vb(Oid("1.3.6.1.4.1.32473.100.77.0"), SnmpInt32(1))}));
  EXPECT_EQ(r.error, SNMP_ERROR_NO_CREATION);
  master.send(get_of(AgentxType::kGet, {{kInt, false, Oid()}}, 61));
  master.send(set_phase(AgentxType::kCleanupSet, 6, 62));
  r = master.read();
  EXPECT_EQ(r.header.packet_id, 61u);
  ASSERT_EQ(r.vbs.size(), 1u);
  EXPECT_EQ(r.vbs[0].get_printable_value(), "42");
}

TEST_F(SubagentTest, AMalformedPayloadIsAnsweredWithParseErrorAndTheSessionGoesOn) {
  open();
  // A Get whose search range ends in the middle of an OID.
  std::vector<uint8_t> bytes = {1, 5, kAgentxNetworkByteOrder, 0, 0, 0, 0, kSessionId, 0, 0, 0, 1, 0, 0, 0, 9,
                                0, 0, 0, 8, 3, 0, 0, 0, 0, 0, 0, 1};
  master.send_raw(bytes);
  AgentxPdu r = master.read();
  EXPECT_EQ(r.type(), AgentxType::kResponse);
  EXPECT_EQ(r.header.packet_id, 9u);
  EXPECT_EQ(r.error, kAgentxParseError);
  EXPECT_EQ(value_of_int(), 42);

  // A Ping of the master is answered as well.
  r = master.ask(ScriptedMaster::request(AgentxType::kPing, 0, 60));
  EXPECT_EQ(r.header.packet_id, 60u);
  EXPECT_EQ(r.error, kAgentxNoError);
}

TEST_F(SubagentTest, AnUnusableHeaderClosesTheSessionWithParseErrorAndTheSubagentComesBack) {
  open();
  master.send_raw({9, 5, kAgentxNetworkByteOrder, 0, 0, 0, 0, kSessionId, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0});
  const AgentxPdu close = master.read();
  EXPECT_EQ(close.type(), AgentxType::kClose);
  EXPECT_EQ(close.reason, kAgentxReasonParseError);
  EXPECT_TRUE(master.sees_end_of_stream());
  // A new session, registrations included.
  const std::vector<AgentxPdu> seen = master.handshake(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type(), AgentxType::kOpen);
  EXPECT_EQ(seen[1].subtree, kSubtree);
  ASSERT_TRUE(subagent.wait_ready(kWait));
  EXPECT_EQ(subagent.sessions_opened(), 2u);
}

// The session ends inside a SET while a read waits for the SET's lock: the
// locks go, the read finishes, and the subagent comes back.
TEST_F(SubagentTest, ASessionEndingInsideASetWithAWaitingReadComesBack) {
  open();
  AgentxPdu r = master.ask(set_phase(AgentxType::kTestSet, 9, 90, {Vb(kInt, SnmpInt32(5))}));
  ASSERT_EQ(r.error, kAgentxNoError);
  master.send(get_of(AgentxType::kGet, {{kInt, false, Oid()}}, 91));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  master.send_raw({9, 5, kAgentxNetworkByteOrder, 0, 0, 0, 0, kSessionId, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0});
  for (AgentxPdu pdu = master.read(); pdu.type() != AgentxType::kClose; pdu = master.read())
    ASSERT_EQ(pdu.type(), AgentxType::kResponse);
  EXPECT_TRUE(master.sees_end_of_stream());
  ASSERT_EQ(master.handshake(1).size(), 2u);
  ASSERT_TRUE(subagent.wait_ready(kWait));
  EXPECT_EQ(value_of_int(), 42);
}

// The master goes away in the middle of a SET: the subagent releases the
// SET's locks, connects again, restores its registrations, and the value
// the SET committed stays.
TEST_F(SubagentTest, AMasterThatGoesAwayIsReconnectedAndItsOpenSetCleanedUp) {
  open();
  AgentxPdu r = master.ask(set_phase(AgentxType::kTestSet, 3, 30, {Vb(kInt, SnmpInt32(11))}));
  ASSERT_EQ(r.error, kAgentxNoError);
  r = master.ask(set_phase(AgentxType::kCommitSet, 3, 31));
  ASSERT_EQ(r.error, kAgentxNoError);
  master.drop();
  const std::vector<AgentxPdu> seen = master.handshake(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].type(), AgentxType::kRegister);
  ASSERT_TRUE(subagent.wait_ready(kWait));
  // Were the locks still held, this SET would wait for them forever.
  r = master.ask(set_phase(AgentxType::kTestSet, 4, 40, {Vb(kInt, SnmpInt32(12))}));
  EXPECT_EQ(r.error, kAgentxNoError);
  master.send(set_phase(AgentxType::kCleanupSet, 4, 41));
  EXPECT_EQ(value_of_int(), 11);
}

// The PDUs the subagent originates: each waits for the master's answer.
TEST_F(SubagentTest, NotifyPingIndexAllocationAndAgentCapsReachTheMaster) {
  open();
  std::future<uint16_t> notified = std::async(std::launch::async, [&] {
    return subagent.notify(OctetStr(), {Vb(Oid("1.3.6.1.6.3.1.1.4.1.0"), Oid("1.3.6.1.6.3.1.1.5.1"))});
  });
  AgentxPdu pdu = master.read();
  EXPECT_EQ(pdu.type(), AgentxType::kNotify);
  ASSERT_EQ(pdu.vbs.size(), 1u);
  EXPECT_EQ(pdu.vbs[0].get_printable_value(), "1.3.6.1.6.3.1.1.5.1");
  master.respond(pdu);
  EXPECT_EQ(notified.get(), kAgentxNoError);

  std::future<uint16_t> pinged = std::async(std::launch::async, [&] { return subagent.ping(OctetStr("ctx")); });
  pdu = master.read();
  EXPECT_EQ(pdu.type(), AgentxType::kPing);
  EXPECT_EQ(pdu.context, OctetStr("ctx"));
  master.respond(pdu, kAgentxUnsupportedContext);
  EXPECT_EQ(pinged.get(), kAgentxUnsupportedContext);

  std::vector<Vb> allocated;
  std::future<uint16_t> indexed = std::async(std::launch::async, [&] {
    return subagent.index_allocate(OctetStr(), {Vb(cell(1, 0), SnmpInt32(0))}, kAgentxAnyIndex, &allocated);
  });
  pdu = master.read();
  EXPECT_EQ(pdu.type(), AgentxType::kIndexAllocate);
  EXPECT_NE(pdu.header.flags & kAgentxAnyIndex, 0);
  master.respond(pdu, kAgentxNoError, {Vb(cell(1, 0), SnmpInt32(17))});
  EXPECT_EQ(indexed.get(), kAgentxNoError);
  ASSERT_EQ(allocated.size(), 1u);
  EXPECT_EQ(allocated[0].get_printable_value(), "17");

  std::future<uint16_t> caps = std::async(std::launch::async, [&] {
    return subagent.add_agent_caps(OctetStr(), Oid("1.3.6.1.4.1.32473.5"), OctetStr("caps"));
  });
  pdu = master.read();
  EXPECT_EQ(pdu.type(), AgentxType::kAddAgentCaps);
  EXPECT_EQ(pdu.descr, OctetStr("caps"));
  master.respond(pdu);
  EXPECT_EQ(caps.get(), kAgentxNoError);

  // Mib::notify goes the same way, sysUpTime.0 and snmpTrapOID.0 first.
  mib.set_notification_sender(subagent.make_notification_sender());
  std::future<int> sent = std::async(std::launch::async, [&] {
    Vbx extra(kInt, SnmpInt32(1));
    return mib.notify(OctetStr(), Oidx("1.3.6.1.6.3.1.1.5.4"), &extra, 1, 1234);
  });
  pdu = master.read();
  ASSERT_EQ(pdu.vbs.size(), 3u);
  EXPECT_EQ(pdu.vbs[0].get_oid(), Oid("1.3.6.1.2.1.1.3.0"));
  EXPECT_EQ(pdu.vbs[0].get_syntax(), sNMP_SYNTAX_TIMETICKS);
  EXPECT_EQ(pdu.vbs[1].get_printable_value(), "1.3.6.1.6.3.1.1.5.4");
  EXPECT_EQ(pdu.vbs[2].get_oid(), kInt);
  master.respond(pdu);
  EXPECT_EQ(sent.get(), SNMP_CLASS_SUCCESS);
}

TEST(SubagentOverTcp, ServesAMasterOnALoopbackPort) {
  ScriptedMaster master(ScriptedMaster::Transport::tcp);
  Mib mib{OctetStr("")};
  mib.set_persistent_objects_path(nullptr);
  mib.add(new MibLeaf(kInt, READWRITE, new SnmpInt32(42)));
  AgentxSubagent subagent(&mib, master.path());
  AgentxSubagent::Registration r;
  r.subtree = kSubtree;
  (void)subagent.add_registration(r);
  ASSERT_TRUE(subagent.start());
  ASSERT_EQ(master.handshake(1).size(), 2u);
  ASSERT_TRUE(subagent.wait_ready(kWait));
  AgentxPdu get = ScriptedMaster::request(AgentxType::kGet, 1, 1);
  get.ranges = {{kInt, false, Oid()}};
  const AgentxPdu answer = master.ask(get);
  ASSERT_EQ(answer.vbs.size(), 1u);
  EXPECT_EQ(answer.vbs[0].get_printable_value(), "42");
  subagent.stop();
}

TEST_F(SubagentTest, WithoutAMasterCallsReportNotOpenAndStopEndsTheRetries) {
  // Nobody accepts: the connection succeeds at the socket level only
  // after accept, so the session never opens.
  ASSERT_TRUE(subagent.start());
  EXPECT_FALSE(subagent.wait_ready(std::chrono::milliseconds(200)));
  EXPECT_EQ(subagent.ping(), kAgentxNotOpen);
  const auto begin = std::chrono::steady_clock::now();
  subagent.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(6));
}

}  // namespace
}  // namespace tessal
