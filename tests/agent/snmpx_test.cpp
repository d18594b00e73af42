/*
 * Drives an Snmpx endpoint over loopback, with a raw manager socket as its peer. Incoming tests
 * build message bytes, send them to the agent's listen address or hand them straight to decode(),
 * and check the PDU, target and status that come out. Outgoing tests call send() and look at what
 * reaches the manager, where silence for a short wait confirms a refusal. Community messages need
 * only the endpoint, while SNMPv3 also needs a v3MP engine, and a response can be sent only after
 * its request has been decoded.
 */
#include "tessal/agent/snmpx.h"

#include <gtest/gtest.h>

#include <chrono>

#include "agent/agent_fixture.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::RawManager;

// Port 0 lets the system pick a free port, so tests running side by side do not collide. The real
// port is read back with get_listen_address().
UdpAddress loopback_any() { return UdpAddress("127.0.0.1/0"); }

class SnmpxTest : public ::testing::Test {
 protected:
  // The status starts as an error, so success has to be reported by the constructor. A failed
  // ASSERT here keeps the test body from running with an unusable endpoint.
  void SetUp() override {
    int status = SNMP_CLASS_ERROR;
    agent = std::make_unique<Snmpx>(status, loopback_any());
    ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  }

  // The timeout is built anew for each call, so nothing done to it in one call can shorten the
  // next. Three seconds bounds the wait if a datagram does not arrive.
  int receive(Pdux& pdu, UTarget& target, int seconds = 3) {
    struct timeval tv = {seconds, 0};
    return agent->receive(&tv, pdu, target);
  }

  std::unique_ptr<Snmpx> agent;
  RawManager manager;
};

TEST_F(SnmpxTest, ReceiveWithZeroTimeoutAndNothingPendingFailsAtOnce) {
  Pdux pdu;
  UTarget target;
  struct timeval tv = {0, 0};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent->receive(&tv, pdu, target), SNMP_CLASS_TL_FAILED);
  // Half a second is generous for a loaded machine, yet short enough to show that the call did not
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// Security model, name and context of community messages, per version.
TEST_F(SnmpxTest, CommunityMessagesGiveTheirVersionAndSecurityModel) {
  struct Case {
    snmp_version version;
    int model;
  };
  for (const Case& c : {Case{version1, SNMP_SECURITY_MODEL_V1}, Case{version2c, SNMP_SECURITY_MODEL_V2}}) {
    Pdu request = testing::Manager::pdu_of({testing::kInt});
    request.set_type(sNMP_PDU_GET);
    request.set_request_id(77);
    manager.send(RawManager::encode(request, "public", c.version), agent->get_listen_address());

    Pdux pdu;
    UTarget target;
    ASSERT_EQ(receive(pdu, target), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(target.get_version(), c.version);
    EXPECT_EQ(target.get_security_model(), c.model);
    EXPECT_EQ(target.get_security_name(), OctetStr("public"));
    // The target must carry the sender's address, since it is where a response will be sent.
    EXPECT_EQ(target.get_udp_address(), manager.snmp->get_listen_address());
    EXPECT_EQ(pdu.get_security_level(), SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    // SNMPv1 and SNMPv2c messages have no context fields, so both must come out empty.
    EXPECT_EQ(pdu.get_context_name().len(), 0u);
    EXPECT_EQ(pdu.get_context_engine_id().len(), 0u);
    EXPECT_EQ(pdu.get_request_id(), 77);
    ASSERT_EQ(pdu.get_vb_count(), 1);
    EXPECT_EQ(pdu.vb(0).get_oid(), testing::kInt);
  }
}

// A message of MAX_SNMP_PACKET (4096) octets is decoded; one octet more and
// it is dropped unread.
TEST_F(SnmpxTest, DatagramSizeLimit) {
  Pdu request;
  request.set_type(sNMP_PDU_SET);
  request.set_request_id(5);
  request += Vb(testing::kText, OctetStr(std::string(4000, 'x').c_str()));
  Bytes bytes = RawManager::encode(request, "public", version2c);
  // Grow the value until the message is exactly 4096 octets.
  const auto grow = static_cast<std::size_t>(MAX_SNMP_PACKET - static_cast<int>(bytes.size()));
  // One more octet of value adds exactly one octet to the message, because BER lengths from 256 to
  // 65535 take the same number of octets. If the first encoding had 4050 octets, grow would be 46
  // and the new value 4046 octets long.
  request.vb(0).set_value(OctetStr(std::string(4000 + grow, 'x').c_str()));
  bytes = RawManager::encode(request, "public", version2c);
  // The boundary is only tested if the size is exact, so anything else stops the test here.
  ASSERT_EQ(bytes.size(), 4096u);
  manager.send(bytes, agent->get_listen_address());
  Pdux pdu;
  UTarget target;
  EXPECT_EQ(receive(pdu, target), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(pdu.get_request_id(), 5);

  // These octets are no valid message either, but the expected status is the one for size, which
  // shows that the length is judged before any decoding.
  Bytes oversized(4097, 0x30);
  manager.send(oversized, agent->get_listen_address());
  Pdux dropped;
  UTarget from;
  EXPECT_EQ(receive(dropped, from), SNMP_ERROR_TOO_BIG);
  // The PDU stays empty, while the sender's address is still filled in so that the caller can tell
  // where the datagram came from.
  EXPECT_EQ(dropped.get_type(), 0);
  EXPECT_EQ(dropped.get_vb_count(), 0);
  EXPECT_EQ(from.get_udp_address(), manager.snmp->get_listen_address());
}

// Decoding failures come back unchanged for the request list to count.
TEST_F(SnmpxTest, DecodeReportsFailures) {
  Pdux pdu;
  UTarget target;
  const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01};
  EXPECT_EQ(agent->decode(garbage, sizeof garbage, manager.snmp->get_listen_address(), pdu, target),
            SNMP_CLASS_ASN1ERROR);
  // { version 5, community "public", GET } : an unsupported version.
  Pdu request = testing::Manager::pdu_of({testing::kInt});
  request.set_type(sNMP_PDU_GET);
  Bytes bytes = RawManager::encode(request, "public", version2c);
  // With a message this short the outer header takes two octets, and the version's tag and length
  // two more, which puts its value at offset 4. The check makes sure the next line changes the
  // version and nothing else.
  ASSERT_EQ(bytes[4], 0x01);  // the version's value octet
  bytes[4] = 0x05;
  EXPECT_EQ(agent->decode(bytes.data(), static_cast<int>(bytes.size()), manager.snmp->get_listen_address(), pdu,
                          target),
            SNMP_CLASS_BADVERSION);
  // A null buffer of length 0 must give an ordinary decoding error.
  EXPECT_EQ(agent->decode(nullptr, 0, manager.snmp->get_listen_address(), pdu, target), SNMP_CLASS_ASN1ERROR);
}

TEST_F(SnmpxTest, SendRefusesUnusableTargets) {
  Pdu response = testing::Manager::pdu_of({testing::kInt});
  response.set_type(sNMP_PDU_RESPONSE);
  const UdpAddress to = manager.snmp->get_listen_address();

  // Three mismatches follow: a community target marked as SNMPv3, a target with neither community
  // nor security name, and an SNMPv2c target whose security model is USM.
  CTarget v3_community(to);
  v3_community.set_version(version3);
  SnmpTarget plain(to);
  UTarget v2_with_usm(to, OctetStr("public"), SNMP_SECURITY_MODEL_USM);
  v2_with_usm.set_version(version2c);
  // The casts give the list one element type, which a range-for over a braced list needs, and let
  // the null pointer stand among the targets.
  for (const SnmpTarget* target : {static_cast<const SnmpTarget*>(&v3_community), static_cast<const SnmpTarget*>(&plain),
                                   static_cast<const SnmpTarget*>(&v2_with_usm), static_cast<const SnmpTarget*>(nullptr)}) {
    EXPECT_EQ(agent->send(response, target), SNMP_CLASS_INVALID_TARGET);
  }
  // The status alone would not show that nothing was sent, so the manager listens for a moment as
  // well.
  Bytes nothing;
  EXPECT_FALSE(manager.receive(nothing, 200));
}

TEST_F(SnmpxTest, SendDeliversTheEncodedPdu) {
  Pdu response;
  response.set_type(sNMP_PDU_RESPONSE);
  response.set_request_id(1234);
  response.set_error_status(SNMP_ERROR_NO_SUCH_NAME);
  response.set_error_index(1);
  response += Vb(testing::kInt, SnmpInt32(9));
  UTarget target(manager.snmp->get_listen_address(), OctetStr("secret"), SNMP_SECURITY_MODEL_V2);
  target.set_version(version2c);
  ASSERT_EQ(agent->send(response, &target), SNMP_CLASS_SUCCESS);

  Bytes bytes;
  ASSERT_TRUE(manager.receive(bytes));
  // The bytes are decoded with SnmpMessage rather than the agent's own decode(), so an error
  // shared by its send and receive sides cannot cancel out.
  SnmpMessage message;
  ASSERT_EQ(message.load(bytes.data(), static_cast<int>(bytes.size())), SNMP_CLASS_SUCCESS);
  Pdu got;
  OctetStr community;
  // Starts as a different version from the one expected, so the later check proves that unload()
  // set it.
  snmp_version version = version1;
  ASSERT_EQ(message.unload(got, community, version), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(community, OctetStr("secret"));
  EXPECT_EQ(version, version2c);
  EXPECT_EQ(got.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(got.get_request_id(), 1234);
  EXPECT_EQ(got.get_error_status(), SNMP_ERROR_NO_SUCH_NAME);
  EXPECT_EQ(got.get_error_index(), 1);
  int value = 0;
  ASSERT_EQ(got.vb(0).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, 9);
}

// A response too big for a datagram is refused with 1 and not sent.
TEST_F(SnmpxTest, SendOfAnOversizedMessageReturnsTooBig) {
  Pdu response;
  response.set_type(sNMP_PDU_RESPONSE);
  // Twenty values of 300 octets make 6000 octets before any overhead, well over the 4096 limit.
  for (int i = 0; i < 20; ++i) response += Vb(testing::kText, OctetStr(std::string(300, 'y').c_str()));
  CTarget target(manager.snmp->get_listen_address(), "public");
  target.set_version(version2c);
  EXPECT_EQ(agent->send(response, &target), SNMP_ERROR_TOO_BIG);
  Bytes nothing;
  EXPECT_FALSE(manager.receive(nothing, 200));
}

// The hook marks the moment a message counts as sent: called once for a
// message that was encoded, never for one that could not be.
TEST_F(SnmpxTest, TheEncodedHookRunsOnlyForAMessageHandedToTheTransport) {
  // The engine is needed for the two SNMPv3 cases, which must fail for lack of a received request
  // and not for lack of an engine.
  int status = SNMP_CLASS_ERROR;
  v3MP engine(testing::kEngineId, 1, status);
  ASSERT_EQ(status, SNMPv3_MP_OK);
  Pdu small;
  small.set_type(sNMP_PDU_RESPONSE);
  small += Vb(testing::kInt, SnmpInt32(1));
  Pdu oversized = small;
  for (int i = 0; i < 20; ++i) oversized += Vb(testing::kText, OctetStr(std::string(300, 'y').c_str()));
  Pdu report = small;
  report.set_type(sNMP_PDU_REPORT);
  UTarget v2c(manager.snmp->get_listen_address(), OctetStr("public"), SNMP_SECURITY_MODEL_V2);
  v2c.set_version(version2c);
  UTarget v3(manager.snmp->get_listen_address(), OctetStr(testing::kUserAlice), SNMP_SECURITY_MODEL_USM);
  v3.set_version(version3);
  v3.set_engine_id(testing::kEngineId);
  SnmpTarget plain;
  struct Case {
    const char* what;
    const Pdu* pdu;
    const SnmpTarget* target;
    int status;
  };
  const Case cases[] = {
      {"a response that fits", &small, &v2c, SNMP_CLASS_SUCCESS},
      {"a response too big for a datagram", &oversized, &v2c, SNMP_ERROR_TOO_BIG},
      {"an unusable target", &small, &plain, SNMP_CLASS_INVALID_TARGET},
      {"an SNMPv3 response to no received request", &small, &v3, SNMPv3_MP_UNKNOWN_MSGID},
      {"an SNMPv3 report to no received request", &report, &v3, SNMPv3_MP_UNKNOWN_MSGID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    // The counter is new in each round, so a late or repeated call cannot be credited to another
    // case.
    EXPECT_EQ(agent->send(*c.pdu, c.target, [&calls] { ++calls; }), c.status);
    EXPECT_EQ(calls, c.status == SNMP_CLASS_SUCCESS ? 1 : 0);
    Bytes bytes;
    // A sent message is given up to 3 seconds to arrive, while a refused one costs only a 100 ms
    // wait. Reading it here also empties the socket, so the next case cannot mistake it for its
    // own.
    EXPECT_EQ(manager.receive(bytes, c.status == SNMP_CLASS_SUCCESS ? 3000 : 100), c.status == SNMP_CLASS_SUCCESS);
  }
}

// An SNMPv3 message yields the user, the USM model and the engine; its
// response goes back through the cached security state.
TEST(SnmpxV3Test, DecodesAndAnswersAnSnmpV3Request) {
  int status = SNMP_CLASS_ERROR;
  Snmpx agent(status, loopback_any());
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  // The engine is not passed to the endpoint. It is created with the engine ID and boots value 1
  // that the message below also carries.
  v3MP engine(testing::kEngineId, 1, status);
  ASSERT_EQ(status, SNMPv3_MP_OK);
  ASSERT_EQ(engine.get_usm()->add_usm_user(OctetStr(testing::kUserAlice), SNMP_AUTHPROTOCOL_HMACSHA,
                                           SNMP_PRIVPROTOCOL_AES128, OctetStr(testing::kAuthPass),
                                           OctetStr(testing::kPrivPass)),
            SNMPv3_USM_OK);
  RawManager manager;

  testing::PeerMessage m;
  // The message ID (31) and the request ID (555) differ, so a mix-up of the two would be seen in
  // the checks.
  m.msg_id = 31;
  m.engine_id = testing::kEngineId;
  m.engine_boots = 1;
  m.user_name = OctetStr(testing::kUserAlice);
  m.context_engine_id = testing::kEngineId;
  m.context_name = OctetStr("ctx");
  m.pdu = testing::get_request(555, "1.3.6.1.4.1.32473.100.1.0");
  const Bytes request = testing::encode_as_peer(m, testing::user_keys());

  Pdux pdu;
  UTarget target;
  int32_t msg_id = 0;
  ASSERT_EQ(agent.decode(request.data(), static_cast<int>(request.size()), manager.snmp->get_listen_address(), pdu,
                         target, &msg_id),
            SNMP_CLASS_SUCCESS);
  EXPECT_EQ(msg_id, 31);
  EXPECT_EQ(target.get_version(), version3);
  EXPECT_EQ(target.get_security_model(), SNMP_SECURITY_MODEL_USM);
  EXPECT_EQ(target.get_security_name(), OctetStr(testing::kUserAlice));
  EXPECT_EQ(target.get_engine_id(), testing::kEngineId);
  EXPECT_EQ(pdu.get_security_level(), SNMP_SECURITY_LEVEL_AUTH_PRIV);
  EXPECT_EQ(pdu.get_context_name(), OctetStr("ctx"));
  EXPECT_EQ(pdu.get_request_id(), 555);

  // The decoded PDU and target are reused as they are, because they hold the user, security level,
  // engine and context that the response needs.
  pdu.set_type(sNMP_PDU_RESPONSE);
  pdu.vb(0).set_value(SnmpInt32(1));
  ASSERT_EQ(agent.send(pdu, &target), SNMP_CLASS_SUCCESS);
  Bytes answer;
  ASSERT_TRUE(manager.receive(answer));
  testing::OpenedMessage opened;
  ASSERT_TRUE(testing::open_as_peer(answer, testing::user_keys(), opened));
  EXPECT_TRUE(opened.mac_ok);
  // The response has to repeat the request's message ID, which is how an SNMPv3 manager matches
  // the two.
  EXPECT_EQ(opened.view.msg_id, 31);
  EXPECT_EQ(opened.pdu.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(opened.pdu.get_request_id(), 555);
  // The cache entry is used up: the same response cannot be encoded again.
  EXPECT_EQ(agent.send(pdu, &target), SNMPv3_MP_UNKNOWN_MSGID);
}

}  // namespace
}  // namespace tessal
