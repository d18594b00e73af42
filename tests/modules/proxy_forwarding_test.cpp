// The table-driven proxy forwarder against a scripted SNMPv1/v2c peer on
// loopback: which requests the proxy and target rows let through, what
// reaches the peer, and what the requester's PDU holds afterwards.
#include "tessal/modules/proxy_forwarding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "modules/scripted_peer.h"
#include "support/log_capture.h"
#include "tessal/mib/request.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/proxy_mib.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"

namespace tessal::testing {
namespace {

// The explicit length 11 keeps the octets behind the embedded zero: five leading octets plus the
// six letters. Without it the view would end at that zero.
const OctetStr kRemote(std::string_view("\x80\x00\x1f\x88\x04remote", 11));
const Oid kScalar("1.3.6.1.4.1.32473.60.1.0");
const Oid kBig("1.3.6.1.4.1.32473.60.2.0");
const Oid kAfterBig("1.3.6.1.4.1.32473.60.3.0");

// The Counter64 sits between two SnmpInt32 objects, so a GETNEXT from the first one meets it
// before the third. Its value, 2 to the power 40, does not fit in 32 bits.
PeerMib peer_mib() {
  PeerMib mib;
  mib[kScalar] = Vb(kScalar, SnmpInt32(42));
  mib[kBig] = Vb(kBig, Counter64(1ULL << 40));
  mib[kAfterBig] = Vb(kAfterBig, SnmpInt32(43));
  return mib;
}

// The TAddress of a UDP/IPv4 address: four octets, then the port.
OctetStr taddress_of(const UdpAddress &address) {
  // The port goes in high octet first: 40000, which is 0x9c40, becomes 0x9c and then 0x40.
  const unsigned short port = address.get_port();
  std::string octets("\x7f\x00\x00\x01", 4);
  octets += static_cast<char>(port >> 8);
  octets += static_cast<char>(port & 0xff);
  return OctetStr(std::string_view(octets));
}

// Sets up one target behind a scripted peer, and leaves the proxy rows to the tests. The member
// order matters: the forwarder comes after both MIB objects because its constructor logs an error
// when those tables are missing, and being last it is also destroyed first.
class ProxyForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests come in as SNMPv2c "public" and go out as SNMPv2c "remote".
    ASSERT_NE(params().add_entry("in", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1), nullptr);
    // The target address row below refers to this one by name, so its community and version are
    // what the peer sees in place of those of the request.
    ASSERT_NE(params().add_entry("out", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "remote", 1), nullptr);
    MibTableRow *addr = snmpTargetAddrEntry::instance->add_entry("peer", Oidx(oidSnmpUDPDomain),
                                                                 taddress_of(peer.address()), "fan", "out");
    // An ASSERT leaves SetUp here, so the setters below never get a null row.
    ASSERT_NE(addr, nullptr);
    admin_rows::set_integer_at(addr, target_addr_col::kTimeout, 30);  // 0.3 s
    // Without retries a forwarded request is one datagram, which the checks for exactly one
    // received message rely on, and a silent peer costs a single timeout.
    admin_rows::set_integer_at(addr, target_addr_col::kRetryCount, 0);
  }

  snmpTargetParamsEntry &params() { return *snmpTargetParamsEntry::instance; }
  snmpProxyEntry &proxies() { return *snmpProxyEntry::instance; }

  // Each row names both outputs: "peer" is the single target for reads and writes, "fan" the tag
  // that picks the targets of notifications. A failing ASSERT only leaves this helper, so the
  // calling test goes on.
  void add_proxy(const char *name, int type, const OctetStr &engine = kRemote, const char *paramsIn = "in") {
    ASSERT_NE(proxies().add_entry(name, type, engine, "", paramsIn, "peer", "fan"), nullptr);
  }

  // A request as the agent builds it from an SNMPv2c (or SNMPv1) message.
  std::unique_ptr<Request> request(uint8_t type, const Oid &oid, snmp_version version = version2c,
                                   const char *community = "public") {
    // The context engine, security level, model, version and community fit the "in" row by
    // default. A test that wants no match changes one of them. The binding has no value, so a SET
    // has to fill it in.
    Pdux pdu;
    pdu.set_type(type);
    // The request id and state reference are arbitrary but distinctive, so a test can tell that
    // they survived forwarding.
    pdu.set_request_id(4711);
    pdu.set_state_reference(99);
    pdu.set_context_engine_id(kRemote);
    pdu.set_security_level(1);
    pdu += Vb(oid);
    UTarget target(UdpAddress("127.0.0.1/40000"), OctetStr(community));
    target.set_version(version);
    // The model follows the version, as an incoming parameters row is matched on both.
    target.set_security_model(version == version1 ? SNMP_SECURITY_MODEL_V1 : SNMP_SECURITY_MODEL_V2);
    return std::make_unique<Request>(pdu, target);
  }

  ScriptedPeer peer{peer_mib()};
  snmp_target_mib targets;
  snmp_proxy_mib proxy_mib;
  TableProxyForwarder forwarder{kRemote, ProxyForwarder::ALL};
};

TEST_F(ProxyForwardingTest, ReadRowForwardsAndTheAnswerKeepsTheRequestsIdentity) {
  add_proxy("r", kProxyTypeRead);
  auto req = request(sNMP_PDU_GET, kScalar);
  // A result of 1 means the forwarder took the request over; the answer is then found in the
  // request's own PDU. 0 means that no row fitted.
  ASSERT_EQ(forwarder.process_request(req.get()), 1);

  const Pdux *answer = req->get_pdu();
  ASSERT_EQ(answer->get_vb_count(), 1);
  int value = 0;
  EXPECT_EQ(answer->vb(0).get_value(value), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(answer->get_error_status(), SNMP_ERROR_SUCCESS);
  // The answer finds the received message's state through these.
  EXPECT_EQ(answer->get_request_id(), 4711);
  EXPECT_EQ(answer->get_state_reference(), 99u);
  EXPECT_EQ(answer->get_context_engine_id(), kRemote);

  const auto received = peer.received();
  ASSERT_EQ(received.size(), 1u);
  // The community comes from the "out" row; the requester sent "public".
  EXPECT_EQ(received[0].community, "remote");
  EXPECT_EQ(received[0].version, version2c);
  EXPECT_EQ(received[0].pdu.get_type(), sNMP_PDU_GET);
}

// Each case spoils one property of a combination that would otherwise be forwarded, so a result of
// 0 can be put down to that property.
TEST_F(ProxyForwardingTest, RowsThatDoNotFitTheRequestForwardNothing) {
  struct Case {
    const char *what;
    int rowType;
    OctetStr rowEngine;
    int inLevel;  // security level of the incoming parameters row
    uint8_t pduType;
  };
  const Case cases[] = {
      {"write row, GET", kProxyTypeWrite, kRemote, 1, sNMP_PDU_GET},
      {"read row, SET", kProxyTypeRead, kRemote, 1, sNMP_PDU_SET},
      {"other engine", kProxyTypeRead, OctetStr("elsewhere"), 1, sNMP_PDU_GET},
      {"parameters with another security level", kProxyTypeRead, kRemote, 2, sNMP_PDU_GET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The case gets its own parameters row "in2", so that the security level can vary without
    // touching the "in" row of the fixture.
    ASSERT_NE(params().add_entry("in2", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", c.inLevel), nullptr);
    ASSERT_NE(proxies().add_entry("x", c.rowType, c.rowEngine, "", "in2", "peer", "fan"), nullptr);
    auto req = request(c.pduType, kScalar);
    EXPECT_EQ(forwarder.process_request(req.get()), 0);
    // Both rows have to go before the next round, which adds rows under the same names again.
    proxies().remove_row(admin_rows::name_index("x"));
    params().remove_row(admin_rows::name_index("in2"));
  }
  EXPECT_TRUE(peer.received().empty());
}

// The proxy row fits both requests in engine and type, so the parameters row "in" is what turns
// them away: first by version and model, then by community.
TEST_F(ProxyForwardingTest, IncomingParametersMustMatchVersionAndName) {
  add_proxy("r", kProxyTypeRead);
  struct Case {
    const char *what;
    snmp_version version;
    const char *securityName;
  };
  const Case cases[] = {{"SNMPv1 message", version1, "public"}, {"other community", version2c, "private"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto req = request(sNMP_PDU_GET, kScalar, c.version, c.securityName);
    EXPECT_EQ(forwarder.process_request(req.get()), 0);
  }
  EXPECT_TRUE(peer.received().empty());
}

TEST_F(ProxyForwardingTest, GetBulkGoesOutWithItsRepetitions) {
  add_proxy("r", kProxyTypeRead);
  // Built by hand because request() sets no repetition fields.
  Pdux pdu;
  pdu.set_type(sNMP_PDU_GETBULK);
  pdu.set_context_engine_id(kRemote);
  pdu.set_security_level(1);
  pdu.set_non_repeaters(0);
  pdu.set_max_repetitions(3);
  // The start lies above the three objects of the peer, so three repetitions return 60.1.0, 60.2.0
  // and 60.3.0 in turn.
  pdu += Vb(Oid("1.3.6.1.4.1.32473.60"));
  UTarget target(UdpAddress("127.0.0.1/40000"), OctetStr("public"));
  target.set_version(version2c);
  target.set_security_model(SNMP_SECURITY_MODEL_V2);
  Request req(pdu, target);
  ASSERT_EQ(forwarder.process_request(&req), 1);
  ASSERT_EQ(req.get_pdu()->get_vb_count(), 3);
  EXPECT_EQ(req.get_pdu()->vb(0).get_oid(), kScalar);
  EXPECT_EQ(req.get_pdu()->vb(2).get_oid(), kAfterBig);
  const auto received = peer.received();
  // One message for three bindings shows that the GETBULK went out whole and was not split into
  // GETNEXT steps.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].pdu.get_max_repetitions(), 3);
}

TEST_F(ProxyForwardingTest, WriteRowForwardsASet) {
  add_proxy("w", kProxyTypeWrite);
  auto req = request(sNMP_PDU_SET, kScalar);
  // The peer's default handler echoes a SET without storing it, so the test looks at the type that
  // arrived and not at a changed object.
  req->get_pdu()->vb(0).set_value(SnmpInt32(5));
  ASSERT_EQ(forwarder.process_request(req.get()), 1);
  const auto received = peer.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].pdu.get_type(), sNMP_PDU_SET);
}

TEST_F(ProxyForwardingTest, SilentPeerGivesGenErrAtIndexZero) {
  add_proxy("r", kProxyTypeRead);
  // An empty optional makes the peer record the request but send nothing back.
  peer.set_handler([](const ReceivedMessage &) { return std::optional<Pdu>(); });
  auto req = request(sNMP_PDU_GET, kScalar);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(forwarder.process_request(req.get()), 1);
  // The target row allows 0.3 s and no retry, so the bound of 3 s leaves ample room on a slow
  // machine while still catching a default timeout or retry count that is much longer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(req->get_pdu()->get_error_status(), SNMP_ERROR_GENERAL_VB_ERR);
  // No single binding is at fault when the whole exchange fails, hence index 0.
  EXPECT_EQ(req->get_pdu()->get_error_index(), 0);
}

// SNMPv1 has no Counter64 type. From 60.1.0 the next object is the Counter64 at 60.2.0, so the
// SNMPv1 requester has to end up at 60.3.0. The outgoing side stays SNMPv2c, so the peer does
// offer the Counter64 and the skipping is the forwarder's work.
TEST_F(ProxyForwardingTest, Counter64IsSteppedOverForAnSnmpV1Manager) {
  ASSERT_NE(params().add_entry("in1", kMPModelV1, SNMP_SECURITY_MODEL_V1, "public", 1), nullptr);
  add_proxy("r1", kProxyTypeRead, kRemote, "in1");
  auto req = request(sNMP_PDU_GETNEXT, kScalar, version1);
  ASSERT_EQ(forwarder.process_request(req.get()), 1);
  ASSERT_EQ(req->get_pdu()->get_vb_count(), 1);
  EXPECT_EQ(req->get_pdu()->vb(0).get_oid(), kAfterBig);
  // An SNMPv2c manager gets the Counter64 itself.
  add_proxy("r", kProxyTypeRead);
  auto v2 = request(sNMP_PDU_GETNEXT, kScalar);
  ASSERT_EQ(forwarder.process_request(v2.get()), 1);
  EXPECT_EQ(v2->get_pdu()->vb(0).get_oid(), kBig);
  EXPECT_EQ(v2->get_pdu()->vb(0).get_syntax(), sNMP_SYNTAX_CNTR64);
}

TEST_F(ProxyForwardingTest, NotificationsGoToEveryTargetOfTheTag) {
  // The second peer serves no objects, which is enough because a trap is recorded without being
  // answered.
  ScriptedPeer second;
  ASSERT_NE(snmpTargetAddrEntry::instance->add_entry("peer2", Oidx(oidSnmpUDPDomain), taddress_of(second.address()),
                                                     "fan", "out"),
            nullptr);
  add_proxy("t", kProxyTypeTrap);
  auto req = request(sNMP_PDU_TRAP, kScalar);
  req->get_pdu()->set_notify_id(Oid("1.3.6.1.4.1.32473.60.9"));
  ASSERT_EQ(forwarder.process_request(req.get()), 1);
  // A trap has no reply to wait for, so process_request() can return before the peer threads have
  // read their datagrams.
  ASSERT_TRUE(peer.wait_for(1));
  ASSERT_TRUE(second.wait_for(1));
  EXPECT_EQ(peer.received()[0].pdu.get_type(), sNMP_PDU_TRAP);
  EXPECT_EQ(second.received()[0].community, "remote");
}

// No fixture here, so neither MIB object exists when the forwarder is constructed. The capture has
// to start first, as the message comes from the constructor.
TEST(ProxyForwarderReferencesTest, MissingTablesAreLogged) {
  LogCapture log;
  TableProxyForwarder forwarder(kRemote, ProxyForwarder::READ);
  EXPECT_EQ(log.count("ProxyForwarder: internal error: need SNMP-PROXY- and "
                      "SNMP-TARGET-MIB."),
            1);
}

}  // namespace
}  // namespace tessal::testing
