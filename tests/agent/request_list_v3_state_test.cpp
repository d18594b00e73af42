// SNMPv3 answers over loopback carry the security state of their own request: msgID, level
// and keys, even while other requests alike in request id, user and context are in flight,
// and a request is a doubled message only when the same message comes from the same sender.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "support/log_capture.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::kInt;
using testing::kLast;
using testing::PeerKeys;
using testing::RawManager;
using testing::TestAgent;

constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
constexpr int kAuth = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
constexpr int kPriv = SNMP_SECURITY_LEVEL_AUTH_PRIV;

// "bob": keys of other protocols and passphrases than alice's.
constexpr const char* kUserBob = "bob";
const PeerKeys& bob_keys() {
  return testing::peer_keys(SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, "bob-auth-phrase", "bob-priv-phrase",
                            testing::kEngineId);
}

void add_bob(TestAgent& agent) {
  ASSERT_EQ(agent.engine->get_usm()->add_usm_user(OctetStr(kUserBob), SNMP_AUTHPROTOCOL_HMACMD5,
                                                  SNMP_PRIVPROTOCOL_DES, OctetStr("bob-auth-phrase"),
                                                  OctetStr("bob-priv-phrase")),
            SNMPv3_USM_OK);
  ASSERT_EQ(agent.vacm->addNewGroup(SNMP_SECURITY_MODEL_USM, kUserBob, "writers", storageType_nonVolatile), 1);
}

// One manager: a socket of its own, a user and a level.
struct Peer {
  const char* user;
  int level;
  const PeerKeys& keys() const { return std::string(user) == kUserBob ? bob_keys() : testing::user_keys(); }
};

Pdu get_of(const Oidx& oid, int32_t request_id) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(request_id);
  pdu += Vb(oid);
  return pdu;
}

Bytes message_of(const TestAgent& agent, const Peer& peer, const Pdu& pdu, int32_t msg_id) {
  return testing::encode_as_peer(testing::v3_peer_message(agent, pdu, peer.user, msg_id, peer.level), peer.keys());
}

// Checks that `bytes` answers `peer`'s request `msg_id`: that msgID, that
// level and user, authenticated and decrypted with the peer's own keys, a
// response with the request id. `answer` gets the opened message.
void expect_own_answer(const Bytes& bytes, const Peer& peer, int32_t msg_id, int32_t request_id,
                       testing::OpenedMessage& answer) {
  ASSERT_TRUE(testing::open_as_peer(bytes, peer.keys(), answer));
  EXPECT_EQ(answer.view.msg_id, msg_id);
  EXPECT_EQ(answer.view.security_level(), peer.level);
  EXPECT_EQ(OctetStr(answer.view.usm.user_name.data(), answer.view.usm.user_name.size()), OctetStr(peer.user));
  EXPECT_EQ(answer.pdu.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(answer.pdu.get_request_id(), request_id);
}

// The same, for an answer whose one binding holds the integer `expected`.
void expect_own_answer(const Bytes& bytes, const Peer& peer, int32_t msg_id, int32_t request_id, int expected) {
  testing::OpenedMessage answer;
  expect_own_answer(bytes, peer, msg_id, request_id, answer);
  ASSERT_EQ(answer.pdu.get_vb_count(), 1);
  int value = -1;
  EXPECT_EQ(answer.pdu.vb(0).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, expected);
}

// Waits up to 5 s for `n` log messages starting with `text`.
bool wait_logged(const testing::LogCapture& log, const char* text, int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log.count(text) < n && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return log.count(text) >= n;
}

// A request held in work by the gate, and a second one of the same user with
// the same request id answered meanwhile (the request list answers it tooBig
// at once: its bindings exceed the manager's msgMaxSize): each answer has
// its own msgID and level; an authPriv request is never answered in clear.
TEST(AgentV3State, AnAnswerUsesItsOwnRequestsStateWhileAnotherIsInWork) {
  testing::LogCapture log;
  struct Case {
    int held_level;
    int answered_level;
  };
  for (const Case c : {Case{kPriv, kAuth}, Case{kAuth, kPriv}, Case{kNoAuth, kPriv}, Case{kPriv, kNoAuth}}) {
    SCOPED_TRACE(std::to_string(c.held_level) + " held, " + std::to_string(c.answered_level) + " answered");
    testing::AgentOptions options;
    options.gate = true;
    TestAgent agent(options);
    const Peer held{testing::kUserAlice, c.held_level};
    const Peer answered{testing::kUserAlice, c.answered_level};
    RawManager held_socket;
    RawManager answered_socket;

    held_socket.send(message_of(agent, held, get_of(kLast, 5), 601), agent.address());
    ASSERT_TRUE(agent.gate->wait_entered(1));
    Pdu too_big = get_of(kInt, 5);
    for (int i = 0; i < 40; ++i) too_big += Vb(kInt);
    testing::PeerMessage m = testing::v3_peer_message(agent, too_big, answered.user, 602, answered.level);
    m.msg_max_size = kMinMsgMaxSize;
    answered_socket.send(testing::encode_as_peer(m, answered.keys()), agent.address());
    Bytes bytes;
    ASSERT_TRUE(answered_socket.receive(bytes));
    testing::OpenedMessage answer;
    expect_own_answer(bytes, answered, 602, 5, answer);
    EXPECT_EQ(answer.pdu.get_error_status(), SNMP_ERROR_TOO_BIG);

    agent.gate->release();
    ASSERT_TRUE(held_socket.receive(bytes));
    expect_own_answer(bytes, held, 601, 5, 7);
  }
}

// Many managers at once, every request with the same request id and context;
// alice at each level and bob with other keys. Two of alice's managers pick
// the same msgID each round. Every answer must be its own request's.
TEST(AgentV3State, ConcurrentRequestsWithEqualRequestIdsGetTheirOwnAnswers) {
  constexpr int kRounds = 25;
  constexpr int32_t kRequestId = 4242;
  TestAgent agent;
  add_bob(agent);
  const std::vector<Peer> peers = {{testing::kUserAlice, kNoAuth}, {testing::kUserAlice, kAuth},
                                   {testing::kUserAlice, kPriv},   {testing::kUserAlice, kPriv},
                                   {kUserBob, kAuth},              {kUserBob, kPriv}};
  std::vector<std::unique_ptr<RawManager>> sockets;
  for (size_t i = 0; i < peers.size(); ++i) sockets.push_back(std::make_unique<RawManager>());
  // Peers 2 and 3 share their msgID.
  auto msg_id_of = [](int round, size_t peer) {
    return static_cast<int32_t>(10000 + round * 10 + (peer == 3 ? 2 : peer));
  };

  const uint32_t invalid_before = agent.engine->get_stats_invalid_msgs();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<Bytes> messages;
    for (size_t p = 0; p < peers.size(); ++p)
      messages.push_back(message_of(agent, peers[p], get_of(kInt, kRequestId), msg_id_of(round, p)));
    for (size_t p = 0; p < peers.size(); ++p) sockets[p]->send(messages[p], agent.address());
    for (size_t p = 0; p < peers.size(); ++p) {
      SCOPED_TRACE(p);
      Bytes bytes;
      ASSERT_TRUE(sockets[p]->receive(bytes)) << "no answer";
      expect_own_answer(bytes, peers[p], msg_id_of(round, p), kRequestId, 42);
    }
  }
  EXPECT_EQ(agent.engine->get_stats_invalid_msgs(), invalid_before);
}

// RFC 3412: a doubled message is the same message again from the same
// sender. The same msgID of the same user from another socket is a request.
TEST(AgentV3State, OnlyTheSameMessageFromTheSameSenderIsDoubled) {
  testing::LogCapture log;
  testing::AgentOptions options;
  options.gate = true;
  TestAgent agent(options);
  const Peer alice{testing::kUserAlice, kPriv};
  RawManager first;
  RawManager second;

  const Bytes held = message_of(agent, alice, get_of(kLast, 8), 77);
  first.send(held, agent.address());
  ASSERT_TRUE(agent.gate->wait_entered(1));
  const uint32_t invalid_before = agent.engine->get_stats_invalid_msgs();
  // The same bytes again from the same socket: a copy.
  first.send(held, agent.address());
  ASSERT_TRUE(wait_logged(log, "v3MP: doubled message dropped", 1));
  // The same msgID from another manager of alice's, while the first is open.
  second.send(message_of(agent, alice, get_of(kInt, 9), 77), agent.address());
  ASSERT_TRUE(wait_logged(log, "RequestList: request received (id)", 2));

  agent.gate->release();
  Bytes bytes;
  ASSERT_TRUE(second.receive(bytes));
  expect_own_answer(bytes, alice, 77, 9, 42);
  ASSERT_TRUE(first.receive(bytes));
  expect_own_answer(bytes, alice, 77, 8, 7);
  EXPECT_FALSE(first.receive(bytes, 300)) << "the copy was answered too";
  EXPECT_EQ(log.count("v3MP: doubled message dropped"), 1);
  EXPECT_EQ(agent.engine->get_stats_invalid_msgs(), invalid_before + 1);
}

}  // namespace
}  // namespace tessal
