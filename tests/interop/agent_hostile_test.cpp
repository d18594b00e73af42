// tessal-agent under hostile datagrams: random bytes, truncated messages, wrong versions,
// oversized datagrams, PDU types an agent does not serve, and SNMPv3 messages with garbage
// security parameters, interleaved with valid requests. Every valid request must be
// answered and the agent must stay up; the SNMP group counts what it dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "harness/v3_setup.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/udp_transport.h"

namespace tessal::interop {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kHostileDatagrams = 3000;
constexpr int kHostilePerValid = 10;
constexpr auto kAnswerTimeout = std::chrono::milliseconds(3000);
constexpr const char* kInBadVersions = "1.3.6.1.2.1.11.3.0";
constexpr const char* kInAsnParseErrs = "1.3.6.1.2.1.11.6.0";

const UsmUserSpec kUser{"hostile", 3, 4, "SHA", "AES", "hostile-auth-pass", "hostile-priv-pass"};

// BER TLV with a definite length.
Bytes tlv(unsigned char tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 128) {
    out.push_back(static_cast<unsigned char>(n));
  } else if (n < 256) {
    out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes integer(uint32_t v) {
  Bytes b;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!b.empty() || (v >> shift) != 0 || shift == 0) b.push_back(static_cast<unsigned char>(v >> shift));
  }
  if (b[0] & 0x80) b.insert(b.begin(), 0);
  return tlv(0x02, b);
}
Bytes octets(const Bytes& b) { return tlv(0x04, b); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class HostileTraffic {
 public:
  explicit HostileTraffic(unsigned seed) : rng_(seed) {}

  Bytes random_bytes(std::size_t min, std::size_t max) {
    Bytes b(std::uniform_int_distribution<std::size_t>(min, max)(rng_));
    for (unsigned char& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // An SNMPv3 message whose header is plausible and whose security
  // parameters are garbage (or a UsmSecurityParameters with random fields).
  Bytes v3_with_garbage_security() {
    const unsigned char flags[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07, 0xff};
    const Bytes header = tlv(0x30, cat({integer(static_cast<uint32_t>(rng_()) & 0x7fffffff), integer(65507),
                                        octets({flags[pick(8)]}), integer(pick(4) == 0 ? 99 : 3)}));
    Bytes security;
    if (pick(2) == 0) {
      security = octets(random_bytes(0, 200));
    } else {
      const Bytes user = pick(2) == 0 ? Bytes(kUser.name.begin(), kUser.name.end()) : random_bytes(0, 40);
      security = octets(tlv(0x30, cat({octets(random_bytes(0, 40)), integer(static_cast<uint32_t>(rng_())),
                                       integer(static_cast<uint32_t>(rng_())), octets(user),
                                       octets(random_bytes(0, 48)), octets(random_bytes(0, 16))})));
    }
    const Bytes scoped = pick(2) == 0 ? octets(random_bytes(0, 300)) : random_bytes(0, 100);
    return tlv(0x30, cat({integer(3), header, security, scoped}));
  }

  // A v1/v2c GET message with the version integer changed.
  static Bytes with_version(Bytes message, unsigned char version) {
    // 30 LL 02 01 VV ...: short outer length for these small messages.
    if (message.size() > 4 && message[2] == 0x02 && message[3] == 0x01) message[4] = version;
    return message;
  }

  // Replaces the PDU tag of a v1/v2c message.
  static Bytes with_pdu_type(Bytes message, unsigned char type) {
    // Skip version and community: 30 LL 02 01 VV 04 CL <community> <PDU tag>.
    if (message.size() > 7) {
      const std::size_t pdu = 7 + message[6];
      if (pdu < message.size()) message[pdu] = type;
    }
    return message;
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

Bytes encode_v2c_get(int32_t request_id, const char* oid, const char* community = "public",
                     snmp_version version = version2c) {
  Pdu pdu;
  pdu += Vb(Oid(oid));
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(request_id);
  SnmpMessage message;
  if (message.load(pdu, OctetStr(community), version) != SNMP_CLASS_SUCCESS) return {};
  return Bytes(message.data(), message.data() + message.len());
}

class AgentHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    ASSERT_EQ(agent_.start(dir_.file("cfg"),
                           {"--community", "public:ro", "--user", agent_user_spec(kUser), "--demo-table", "10"}),
              "");
    agent_address_ = UdpAddress(IpAddress("127.0.0.1"), agent_.port());
    ASSERT_EQ(socket_.open(UdpAddress("127.0.0.1:0")), SNMP_CLASS_SUCCESS);
  }

  void send(const Bytes& datagram) {
    if (!datagram.empty()) (void)socket_.send_to(datagram.data(), static_cast<int>(datagram.size()), agent_address_);
  }

  // Sends a valid SNMPv2c GET and waits for the response with its request
  // id, skipping whatever else arrives (reports to the garbage, say).
  bool answered(int32_t request_id, const char* oid, Vb* out = nullptr) {
    send(encode_v2c_get(request_id, oid));
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    unsigned char buf[UdpTransport::kReceiveBufferSize];
    while (socket_.wait_readable(deadline) == SNMP_CLASS_SUCCESS) {
      int len = 0;
      UdpAddress from;
      if (socket_.receive(buf, &len, from) != SNMP_CLASS_SUCCESS) continue;
      SnmpMessage message;
      if (message.load(buf, len) != SNMP_CLASS_SUCCESS || message.is_v3_message()) continue;
      Pdu pdu;
      OctetStr community;
      snmp_version version = version1;
      if (message.unload(pdu, community, version) != SNMP_CLASS_SUCCESS) continue;
      if (pdu.get_request_id() != request_id || pdu.get_type() != sNMP_PDU_RESPONSE) continue;
      if (out != nullptr && pdu.get_vb_count() == 1) *out = pdu[0];
      return pdu.get_error_status() == SNMP_ERROR_SUCCESS;
    }
    return false;
  }

  long counter(const char* oid, int32_t request_id) {
    Vb vb;
    unsigned long value = 0;
    if (!answered(request_id, oid, &vb) || vb.get_value(value) != SNMP_CLASS_SUCCESS) return -1;
    return static_cast<long>(value);
  }

  TempDir dir_;
  AgentProcess agent_;
  UdpTransport socket_;
  UdpAddress agent_address_;
};

TEST_F(AgentHostile, GarbageNeverStopsTheAgentAndValidRequestsAreAnswered) {
  ASSERT_EQ(setup_local_engine({kUser}), "");
  int status = SNMP_CLASS_ERROR;
  Snmp session(status);
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  UTarget v3_target(agent_address_, OctetStr(kUser.name.c_str()), SNMP_SECURITY_MODEL_USM);
  v3_target.set_version(version3);
  v3_target.set_timeout(300);
  v3_target.set_retry(1);

  // A failed read gives -1, which would weaken the comparisons at the end.
  const long bad_versions_before = counter(kInBadVersions, 1);
  const long parse_errors_before = counter(kInAsnParseErrs, 2);
  ASSERT_GE(bad_versions_before, 0);
  ASSERT_GE(parse_errors_before, 0);

  HostileTraffic traffic(20241222);
  const Bytes valid = encode_v2c_get(99, "1.3.6.1.2.1.1.1.0");
  const Bytes valid_v3_probe = [] {
    SnmpMessage m;
    return m.load_discovery_probe(5) == SNMP_CLASS_SUCCESS ? Bytes(m.data(), m.data() + m.len()) : Bytes{};
  }();
  int wrong_versions = 0;
  int truncated = 0;
  int valid_sent = 0;
  int valid_answered = 0;
  int v3_sent = 0;
  int v3_answered = 0;
  for (int i = 0; i < kHostileDatagrams; ++i) {
    switch (i % 9) {
      case 0: send(traffic.random_bytes(1, 1400)); break;
      case 1: {
        Bytes cut = valid;
        cut.resize(static_cast<std::size_t>(traffic.pick(static_cast<int>(valid.size()) - 1) + 1));
        send(cut);
        ++truncated;
        break;
      }
      case 2: {
        static const unsigned char versions[] = {2, 4, 5, 7, 0x7f};
        send(HostileTraffic::with_version(valid, versions[traffic.pick(5)]));
        ++wrong_versions;
        break;
      }
      case 3: {
        // Oversized: bigger than any datagram the agent accepts, looking like a message.
        Bytes big = traffic.random_bytes(MAX_SNMP_PACKET + 1, 9000);
        big[0] = 0x30;
        big[1] = 0x82;
        send(big);
        break;
      }
      case 4: send(traffic.v3_with_garbage_security()); break;
      case 5: {
        // PDU types an agent does not serve: response, trap, inform, report, junk.
        static const unsigned char types[] = {0xA2, 0xA4, 0xA6, 0xA7, 0xA8, 0xAF, 0x30};
        send(HostileTraffic::with_pdu_type(valid, types[traffic.pick(7)]));
        break;
      }
      case 6: {
        // A valid message with a few bytes flipped.
        Bytes flipped = valid;
        for (int k = 0; k < 3; ++k) flipped[static_cast<std::size_t>(traffic.pick(static_cast<int>(flipped.size())))] ^= 0xFF;
        send(flipped);
        break;
      }
      case 7: {
        // Deep nesting and an OID of absurd sub-identifiers.
        Bytes nest = tlv(0x06, traffic.random_bytes(200, 600));
        for (int k = 0; k < 40; ++k) nest = tlv(0x30, nest);
        send(nest);
        break;
      }
      default: send(valid_v3_probe); break;
    }
    if (i % kHostilePerValid == kHostilePerValid - 1) {
      ++valid_sent;
      if (answered(100000 + i, "1.3.6.1.2.1.1.1.0")) ++valid_answered;
    }
    if (i % (kHostilePerValid * 10) == 0) {
      ++v3_sent;
      Pdu pdu;
      pdu += Vb(Oid("1.3.6.1.4.1.32473.9.1.1.2.3"));
      pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
      if (session.get(pdu, v3_target) == SNMP_CLASS_SUCCESS) ++v3_answered;
    }
    // Stop at the first unanswered request rather than wait out every timeout.
    if (valid_answered != valid_sent || v3_answered != v3_sent) {
      ADD_FAILURE() << "a valid request went unanswered after " << i << " hostile datagrams:\n" << agent_.log();
      break;
    }
    ASSERT_TRUE(i % 500 != 0 || agent_.running()) << "the agent died after " << i << " datagrams:\n" << agent_.log();
  }
  EXPECT_TRUE(agent_.running()) << agent_.log();
  EXPECT_EQ(valid_answered, valid_sent);
  EXPECT_EQ(v3_answered, v3_sent);
  // Every otherwise valid message of an unknown version counts as a bad version
  // (flipped bytes may hit the version too), every truncated one as a parse error.
  const long bad_versions_after = counter(kInBadVersions, 3);
  const long parse_errors_after = counter(kInAsnParseErrs, 4);
  ASSERT_GE(bad_versions_after, 0);
  ASSERT_GE(parse_errors_after, 0);
  EXPECT_GE(bad_versions_after, bad_versions_before + wrong_versions);
  EXPECT_GE(parse_errors_after, parse_errors_before + truncated);
  EXPECT_EQ(agent_.stop(), 0) << agent_.log();
}

// At the default log level, datagrams anyone can send (here a v2c Response
// with an unknown community, a 4096-octet datagram and an SNMPv3 message for
// an unknown user) write a few lines per second and kind, not one each;
// the counters still count every one that arrived.
TEST_F(AgentHostile, FloodsOfRefusedDatagramsDoNotFillTheLog) {
  constexpr int kRounds = 3000;
  constexpr auto kMaxFlood = std::chrono::seconds(20);
  constexpr const char* kInPkts = "1.3.6.1.2.1.11.1.0";
  Pdu response;
  response += Vb(Oid("1.3.6.1.2.1.1.1.0"));
  response.set_type(sNMP_PDU_RESPONSE);
  response.set_request_id(7);
  SnmpMessage m;
  ASSERT_EQ(m.load(response, OctetStr("nobody-knows-this-one"), version2c), SNMP_CLASS_SUCCESS);
  const Bytes stray_response(m.data(), m.data() + m.len());
  Bytes oversized(4096, 0x00);
  oversized[0] = 0x30;
  oversized[1] = 0x82;
  HostileTraffic traffic(7);
  const long in_before = counter(kInPkts, 1);
  ASSERT_GE(in_before, 0);
  const std::size_t log_before = agent_.log().size();

  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  for (int i = 0; i < kRounds && std::chrono::steady_clock::now() - start < kMaxFlood; ++i) {
    send(stray_response);
    send(oversized);
    send(traffic.v3_with_garbage_security());
    sent += 3;
    // Let the agent keep up now and then: what the socket drops is not counted.
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After a quiet second, one more: its line tells how many were left out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  send(stray_response);
  ++sent;
  const long in_after = counter(kInPkts, 2);
  ASSERT_GE(in_after, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = agent_.log().substr(log_before);
  const long lines = static_cast<long>(std::count(log.begin(), log.end(), '\n'));
  // Most of the flood arrived and was counted (the reading request included).
  EXPECT_GE(in_after - in_before, sent / 2) << "sent " << sent;
  // A handful of kinds, each at most a burst per second (and the one in
  // progress); one line per datagram would be thousands.
  EXPECT_LE(lines, static_cast<long>((seconds + 2) * 12 * 5)) << log.substr(0, 4000);
  EXPECT_LT(lines, sent / 10) << log.substr(0, 4000);
  EXPECT_NE(log.find("more suppressed)"), std::string::npos) << log.substr(0, 4000);
  EXPECT_TRUE(agent_.running()) << agent_.log();
}

}  // namespace
}  // namespace tessal::interop
