/*
 * Drives one SNMPv3 engine from outside and checks what it accepts, refuses, reports and sends
 * back. A simulated peer encodes messages with its own keys, the fixture hands the bytes to
 * prepare_data_elements and keeps the reports that come out, and answers are built through
 * SnmpMessage::loadv3, which finds its request by the state reference carried in the decoded PDU.
 * Raw BER builders make the messages a proper encoder would not produce. The engine is a
 * process-wide instance, so one test has to destroy it before the next creates its own. The last
 * group leaves the engine aside and tests V3MessageCache directly with a hand-set clock.
 */
#include "tessal/snmp/v3mp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "support/log_capture.h"
#include "tessal/snmp/ber_writer.h"
#include "tessal/snmp/boot_counter.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/pdu_codec.h"
#include "v3_test_peer.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::encode_as_peer;
using testing::get_request;
using testing::octets;
using testing::open_as_peer;
using testing::OpenedMessage;
using testing::peer_keys;
using testing::PeerKeys;
using testing::PeerMessage;
using testing::span_of;

// The engine id takes five octets before the text, so these eleven characters give 16 octets,
// inside the 5 to 32 that the parser accepts. Keys are localized with this id, so changing it
// changes the keys of all users below.
const OctetStr kAgentEngine = v3MP::make_engine_id("tessal-test");
// Thirteen octets that differ from kAgentEngine. The same password gives other keys for this
// engine, which lets tests tell a message for the remote engine from one for the local engine by
// its MAC as well as by its id.
const OctetStr kRemoteEngine = OctetStr::from_hex_string("80001f888059dc486145a26322");
// Neither 0 nor 1, so that kBoots - 1 is still a plausible earlier start (6), and 0 can stand for
// a manager that has not yet learnt the clock. It also differs from the 3 and 4 that the remote
// engine uses.
constexpr unsigned kBoots = 7;
// The source address of whatever receive() delivers. It takes part in the check for doubled
// messages, so the same bytes from port 40002 count as a separate request.
const UdpAddress kManager("127.0.0.1/40001");

// The users of the engine under test, one per protocol pair.
struct UserCase {
  // SetUp registers this as both the user name on the wire and the security name given to the
  // application. Tests that need to see the two apart add "alice" with the security name "Alice".
  const char* name;
  int auth;
  int priv;
};
// Tests look users up by these names, so a renamed row breaks them at run time and not at compile
// time. "noauth" has a second job: its empty keys serve wherever a message or report is
// unauthenticated.
constexpr UserCase kUsers[] = {
    {"md5des", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES},
    {"shaaes", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128},
    {"sha224aes192", SNMP_AUTHPROTOCOL_HMAC128SHA224, SNMP_PRIVPROTOCOL_AES192},
    {"sha256aes256", SNMP_AUTHPROTOCOL_HMAC192SHA256, SNMP_PRIVPROTOCOL_AES256},
    {"sha384des3", SNMP_AUTHPROTOCOL_HMAC256SHA384, SNMP_PRIVPROTOCOL_3DESEDE},
    {"sha512aes256r", SNMP_AUTHPROTOCOL_HMAC384SHA512, SNMP_PRIVPROTOCOL_AES256_REEDER},
    {"shaonly", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE},
    {"noauth", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE},
};
// All users share the two passwords, and their keys still differ where the protocols do. Users
// with the same authentication protocol, such as shaaes and shaonly, therefore have equal
// authentication keys. The log test searches for this text as a literal, so a new value has to be
// entered there too.
const char* const kAuthPassword = "maplesyrup";
const char* const kPrivPassword = "syrup-maple-priv";

// A name outside the table records a failure and yields the first row, so that the returned
// reference is valid and the test can run on. Cases about the unknown user "mallory" must
// therefore borrow another user's keys instead of asking for keys under that name.
const UserCase& user_case(const std::string& name) {
  for (const UserCase& u : kUsers)
    if (name == u.name) return u;
  ADD_FAILURE() << "no user " << name;
  return kUsers[0];
}

// The result points into the map that peer_keys keeps for the whole run. Later insertions into a
// std::map do not move its entries, so the reference may be held. The first call for a user and
// engine pays for the hashing, and later fixtures get the stored keys.
const PeerKeys& keys_of(const std::string& name, const OctetStr& engine = kAgentEngine) {
  const UserCase& u = user_case(name);
  return peer_keys(u.auth, u.priv, kAuthPassword, kPrivPassword, engine);
}

// Privacy needs authentication, so a user without an authentication protocol stays at the lowest
// level whatever its privacy protocol is. Callers count upwards from noAuthNoPriv to this value,
// which relies on the three level constants being consecutive.
int max_level(const UserCase& u) {
  if (u.auth == SNMP_AUTHPROTOCOL_NONE) return SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
  return u.priv == SNMP_PRIVPROTOCOL_NONE ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV : SNMP_SECURITY_LEVEL_AUTH_PRIV;
}

// ---- Raw BER for hostile messages ---------------------------------------------------

Bytes tlv(uint8_t tag, const Bytes& content) {
  // The size is worked out before writing, header included, so the element fills the buffer
  // exactly and nothing is trimmed afterwards.
  Bytes out(ber::tlv_size(content.size()));
  BerWriter w(out.data(), out.size());
  w.write_octets(tag, content.data(), content.size());
  return out;
}
// Takes a signed 64-bit value so that tests can also encode numbers the protocol forbids in a
// field, such as a msgID of -5 or boots of -1.
Bytes integer(int64_t value) {
  Bytes out(ber::tlv_size(ber::signed_content_size(value)));
  BerWriter w(out.data(), out.size());
  w.write_signed(sNMP_SYNTAX_INT32, value);
  return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Inner elements are complete before the outer length is computed, so nested calls give consistent
// lengths at all levels. A test that wants a length that does not fit has to damage the bytes
// between two levels.
Bytes seq(std::initializer_list<Bytes> parts) { return tlv(sNMP_SYNTAX_SEQUENCE, concat(parts)); }
Bytes octs(const OctetStr& s) { return tlv(sNMP_SYNTAX_OCTETS, Bytes(s.data(), s.data() + s.len())); }
Bytes octs(const Bytes& b) { return tlv(sNMP_SYNTAX_OCTETS, b); }

// The six fields stand in the order the USM parameters have on the wire, and none is checked here.
// For a frame that will be signed, `auth` has to be a placeholder of the protocol's MAC length,
// because sign() writes the MAC into that place.
Bytes usm_params(const OctetStr& engine, int64_t boots, int64_t time, const OctetStr& user, const Bytes& auth,
                 const Bytes& priv) {
  return seq({octs(engine), integer(boots), integer(time), octs(user), octs(auth), octs(priv)});
}

// Plaintext content for msgData, with the local engine as context engine. The buffer is larger
// than the PDUs used here need and is cut to the encoded length afterwards, since leftover octets
// would become part of the SEQUENCE.
Bytes scoped_pdu(const Pdu& pdu, const OctetStr& context_name = "") {
  Bytes encoded(4096);
  int len = 0;
  EXPECT_EQ(encode_pdu(pdu, encoded.data(), static_cast<int>(encoded.size()), &len), SNMP_CLASS_SUCCESS);
  encoded.resize(static_cast<size_t>(len));
  return seq({octs(kAgentEngine), octs(context_name), encoded});
}

// The defaults describe a reportable version 3 message without authentication or privacy. Values
// go onto the wire as they are, so a case can break one of them and leave the rest correct. Both
// byte fields start empty and have to be filled before the frame can be accepted.
struct Frame {
  int64_t version = 3;
  int64_t msg_id = 99;
  int64_t max_size = 1500;
  // A byte string and not a single octet, so that a case can send flags of a length the protocol
  // does not allow.
  Bytes flags{kMsgFlagReportable};
  int64_t model = SNMP_SECURITY_MODEL_USM;
  Bytes security_params;  // the content of msgSecurityParameters
  Bytes msg_data;         // the whole msgData element
};

// The security parameters get their OCTET STRING wrapper here, but msg_data goes in as it is. The
// caller thus decides between a SEQUENCE (plaintext) and an OCTET STRING (ciphertext), whether or
// not the flags agree with it.
Bytes frame(const Frame& f) {
  return seq({integer(f.version), seq({integer(f.msg_id), integer(f.max_size), octs(f.flags), integer(f.model)}),
              octs(f.security_params), f.msg_data});
}

// Writes the MAC of an authenticated frame, as its sender would.
void sign(Bytes& message, const PeerKeys& keys) {
  // The frame has to parse first, because the parser tells where the authentication parameters
  // start. The MAC then replaces the placeholder there without changing the message length. It
  // covers the whole message, so signing has to be the last step: any later change to the bytes
  // would make authentication fail.
  V3MessageView view;
  ASSERT_EQ(parse_v3_message(span_of(message), view), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(keys.auth()->auth_out_msg(keys.auth_key.data(), message.data(), static_cast<unsigned>(message.size()),
                                      static_cast<unsigned>(view.auth_params_offset)),
            SNMPv3_USM_OK);
}

// ---- Fixture: the engine under test as an agent ----------------------------------

class V3MPTest : public ::testing::Test {
 public:
  // Each test gets a new engine with zeroed counters and no open requests. The constructor reports
  // failure through `status`, and it fails while another instance is alive, so the engine of the
  // previous test has to be gone by now.
  void SetUp() override {
    int status = 0;
    mp_ = std::make_unique<v3MP>(kAgentEngine, kBoots, status);
    ASSERT_EQ(status, SNMPv3_MP_OK);
    // SnmpMessage::loadv3 is not given an engine. It works with this static instance, so tests
    // that build answers depend on it being the engine held in mp_.
    ASSERT_EQ(v3MP::I, mp_.get());
    usm_ = mp_->get_usm();
    for (const UserCase& u : kUsers) {
      const PeerKeys& k = keys_of(u.name);
      // The keys go in already localized, which spares the password hashing for eight users in
      // every test. Users added this way are known for kAgentEngine only. Tests that talk to the
      // remote engine need a user added by passphrase.
      ASSERT_EQ(usm_->add_localized_user(kAgentEngine, u.name, u.name, u.auth, k.auth_octets(), u.priv,
                                         k.priv_octets()),
                SNMPv3_USM_OK)
          << u.name;
    }
  }

  // Peers stamp their messages with this value to be inside the time window. The clock may move on
  // before the message is received, so expectations have to allow for a slightly later time.
  unsigned local_time() const {
    unsigned boots = 0;
    unsigned time = 0;
    usm_->get_local_time(boots, time);
    return time;
  }

  // A request of `user` as a manager that knows the engine would send it.
  PeerMessage request(const std::string& user, int level, int32_t request_id = 1000) const {
    // The user is not looked up, so unknown names work too, and the caller chooses matching keys
    // when encoding. The msgID stays at the default 4711: a test that sends two requests of one
    // user while the first is open has to change it, or the second is refused as a doubled
    // message.
    PeerMessage m;
    m.security_level = level;
    m.engine_id = kAgentEngine;
    m.engine_boots = kBoots;
    m.engine_time = local_time();
    m.user_name = octets(user);
    m.context_engine_id = kAgentEngine;
    m.context_name = "ctx";
    m.pdu = get_request(request_id);
    return m;
  }

  int receive(const Bytes& message, Pdu& pdu, V3IncomingInfo& info) {
    return mp_->prepare_data_elements(span_of(message), kManager, pdu, info,
                                      [this](const unsigned char* data, size_t len) {
                                        // Copies the octets, so that a report can be examined
                                        // after prepare_data_elements has returned and its buffers
                                        // are gone.
                                        reports_.emplace_back(data, data + len);
                                      });
  }
  // Drops the PDU and the info, but not what the engine remembers: an accepted request stays open
  // in its cache, and the same bytes sent again are a doubled message.
  int receive(const Bytes& message) {
    Pdu pdu;
    V3IncomingInfo info;
    return receive(message, pdu, info);
  }
  // Receives `user`'s GET at `level`; its PDU typed as the response to it.
  Pdu response_to(const std::string& user, int level, int32_t request_id) {
    // The PDU returned still carries the state reference of the request, which is what lets loadv3
    // find the keys and msgID. Because the function returns a value it uses EXPECT, so a failed
    // receive is recorded and the caller runs on.
    Pdu pdu;
    V3IncomingInfo info;
    EXPECT_EQ(receive(encode_as_peer(request(user, level, request_id), keys_of(user)), pdu, info),
              SNMP_CLASS_SUCCESS);
    pdu.set_type(sNMP_PDU_RESPONSE);
    return pdu;
  }

  // The single report sent, opened with `keys` (those of the user it is
  // authenticated for, if it is).
  bool only_report(OpenedMessage& report, const PeerKeys& keys = keys_of("noauth")) {
    // More than one report is as much a failure as none. With the default keys, which are empty, a
    // report that turns out to be authenticated also fails, since open_as_peer has no key to check
    // it with.
    if (reports_.size() != 1) {
      ADD_FAILURE() << reports_.size() << " reports sent";
      return false;
    }
    return open_as_peer(reports_.front(), keys, report);
  }

  std::unique_ptr<v3MP> mp_;
  // Owned by mp_ and valid as long as that engine lives.
  USM* usm_ = nullptr;
  // Collects reports in the order sent and is not cleared during a test, so an expectation that it
  // is empty covers everything received through receive() up to that point.
  std::vector<Bytes> reports_;
};

// ---- Requests that pass ------------------------------------------------------------

TEST_F(V3MPTest, DecodesRequestsOfEveryProtocolPairAtEachLevel) {
  // Raised before each use, so the first request has id 2. Six users with three levels, one with
  // two and one with a single level make 21 requests, with ids 2 to 22.
  int32_t request_id = 1;
  for (const UserCase& u : kUsers) {
    for (int level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV; level <= max_level(u); ++level) {
      SCOPED_TRACE(std::string(u.name) + " level " + std::to_string(level));
      PeerMessage m = request(u.name, level, ++request_id);
      // Nothing answers these requests, so all of them stay open. With the default msgID, the
      // second level of the first user would come back as SNMPv3_MP_DOUBLED_MESSAGE.
      m.msg_id = request_id;
      Pdu pdu;
      V3IncomingInfo info;
      ASSERT_EQ(receive(encode_as_peer(m, keys_of(u.name)), pdu, info), SNMP_CLASS_SUCCESS);
      EXPECT_EQ(info.security_name, OctetStr(u.name));
      EXPECT_EQ(info.security_level, level);
      EXPECT_EQ(info.security_model, SNMP_SECURITY_MODEL_USM);
      EXPECT_EQ(info.security_engine_id, kAgentEngine);
      EXPECT_EQ(info.msg_id, request_id);
      EXPECT_EQ(pdu.get_security_level(), level);
      EXPECT_EQ(pdu.get_type(), sNMP_PDU_GET);
      EXPECT_EQ(pdu.get_request_id(), request_id);
      EXPECT_EQ(pdu.get_context_engine_id(), kAgentEngine);
      EXPECT_EQ(pdu.get_context_name(), OctetStr("ctx"));
      ASSERT_EQ(pdu.get_vb_count(), 1);
      EXPECT_EQ(pdu[0].get_oid(), Oid("1.3.6.1.2.1.1.1.0"));
    }
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(V3MPTest, PassphraseUserAnswersUnderItsSecurityName) {
  // The engine derives and localizes these keys itself from the passphrases, while the peer's come
  // from peer_keys. The request can pass only if both arrive at the same keys. The message names
  // "alice", and the application is told "Alice".
  ASSERT_EQ(usm_->add_usm_user("alice", "Alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                               "alice-auth-pw", "alice-priv-pw"),
            SNMPv3_USM_OK);
  const PeerKeys& keys = peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "alice-auth-pw",
                                   "alice-priv-pw", kAgentEngine);
  Pdu pdu;
  V3IncomingInfo info;
  ASSERT_EQ(receive(encode_as_peer(request("alice", SNMP_SECURITY_LEVEL_AUTH_PRIV), keys), pdu, info),
            SNMP_CLASS_SUCCESS);
  EXPECT_EQ(info.security_name, OctetStr("Alice"));
}

TEST_F(V3MPTest, TimeAtTheEdgeOfTheWindowIsAccepted) {
  PeerMessage m = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_NOPRIV);
  // The window is 150 seconds, limit included. If the clock ticks before the message is received,
  // the difference shrinks to 149 and is still accepted, so the test does not depend on timing.
  m.engine_time = local_time() + 150;
  EXPECT_EQ(receive(encode_as_peer(m, keys_of("shaaes"))), SNMP_CLASS_SUCCESS);
}

// ---- Responses ---------------------------------------------------------------------

TEST_F(V3MPTest, ResponseReusesTheRequestsMsgIdKeysAndContext) {
  for (const char* user : {"shaaes", "md5des", "sha384des3", "noauth"}) {
    SCOPED_TRACE(user);
    const int level = max_level(user_case(user));
    PeerMessage m = request(user, level, 77);
    // Differs from the default 4711, so a response with this number must have taken it from the
    // stored request.
    m.msg_id = 31337;
    Pdu pdu;
    V3IncomingInfo info;
    ASSERT_EQ(receive(encode_as_peer(m, keys_of(user)), pdu, info), SNMP_CLASS_SUCCESS);

    // The copy brings the state reference along. Only the type and the value change, and the keys,
    // msgID, level and context of the answer come from what was stored with the request.
    Pdu response = pdu;
    response.set_type(sNMP_PDU_RESPONSE);
    response[0].set_value("a value");
    SnmpMessage message;
    ASSERT_EQ(message.loadv3(response, info.security_engine_id, info.security_name, SNMP_SECURITY_MODEL_USM,
                             version3),
              SNMP_CLASS_SUCCESS);
    EXPECT_EQ(message.get_msg_id(), 31337);

    OpenedMessage opened;
    ASSERT_TRUE(open_as_peer(Bytes(message.data(), message.data() + message.len()), keys_of(user), opened));
    EXPECT_EQ(opened.view.msg_id, 31337);
    EXPECT_EQ(opened.view.security_level(), level);
    EXPECT_FALSE(opened.view.reportable());
    // The answer announces what this engine can receive. It does not repeat the 1500 that the peer
    // sent in its request.
    EXPECT_EQ(opened.view.msg_max_size, kLocalMaxMessageSize);
    EXPECT_EQ(OctetStr(opened.view.usm.engine_id.data(), opened.view.usm.engine_id.size()), kAgentEngine);
    EXPECT_EQ(OctetStr(opened.view.usm.user_name.data(), opened.view.usm.user_name.size()), OctetStr(user));
    EXPECT_EQ(opened.view.usm.engine_boots, kBoots);
    EXPECT_EQ(opened.pdu.get_type(), sNMP_PDU_RESPONSE);
    EXPECT_EQ(opened.pdu.get_request_id(), 77);
    EXPECT_EQ(opened.pdu.get_context_name(), OctetStr("ctx"));
    EXPECT_EQ(opened.pdu.get_context_engine_id(), kAgentEngine);
    ASSERT_EQ(opened.pdu.get_vb_count(), 1);
    EXPECT_EQ(opened.pdu[0].get_printable_value(), "a value");

    // The request's state went with the response.
    SnmpMessage again;
    EXPECT_EQ(again.loadv3(response, info.security_engine_id, info.security_name, SNMP_SECURITY_MODEL_USM,
                           version3),
              SNMPv3_MP_UNKNOWN_MSGID);
  }
}

// RFC 3412 7.1 step 3: a Report PDU answers only a reportable request; a
// response is sent either way. A refused report forgets the request's state.
TEST_F(V3MPTest, AReportIsBuiltOnlyForAReportableRequest) {
  struct Case {
    bool reportable;
    uint8_t answer_type;
    int status;
  };
  const Case cases[] = {
      {true, sNMP_PDU_REPORT, SNMP_CLASS_SUCCESS},
      {false, sNMP_PDU_REPORT, SNMPv3_MP_NOT_REPORTABLE},
      {false, sNMP_PDU_RESPONSE, SNMP_CLASS_SUCCESS},
  };
  int32_t request_id = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reportable ? "reportable, " : "not reportable, ") +
                 (c.answer_type == sNMP_PDU_REPORT ? "report" : "response"));
    PeerMessage m = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, ++request_id);
    // Ids run 4601, 4602, 4603. A state left behind by one case could thus not be mistaken for
    // that of the next.
    m.msg_id = 4000 + request_id;
    m.reportable = c.reportable;
    Pdu pdu;
    V3IncomingInfo info;
    ASSERT_EQ(receive(encode_as_peer(m, keys_of("shaaes")), pdu, info), SNMP_CLASS_SUCCESS);
    Pdu answer = pdu;
    answer.set_type(c.answer_type);
    SnmpMessage message;
    EXPECT_EQ(message.loadv3(answer, info.security_engine_id, info.security_name, SNMP_SECURITY_MODEL_USM, version3),
              c.status);
    SnmpMessage again;
    // The second attempt is typed as a response, which is allowed for either flag value. Its
    // refusal can then mean only that the state is gone, also in the case where the report itself
    // was refused.
    answer.set_type(sNMP_PDU_RESPONSE);
    EXPECT_EQ(again.loadv3(answer, info.security_engine_id, info.security_name, SNMP_SECURITY_MODEL_USM, version3),
              SNMPv3_MP_UNKNOWN_MSGID);
  }
}

TEST_F(V3MPTest, ResponseKeepsTheKeysTheRequestCameWithAfterAKeyChange) {
  PeerMessage m = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 5);
  Pdu pdu;
  V3IncomingInfo info;
  ASSERT_EQ(receive(encode_as_peer(m, keys_of("shaaes")), pdu, info), SNMP_CLASS_SUCCESS);
  // Twenty octets is the key length of HMAC-SHA. The change falls between receiving the request
  // and answering it, which is the moment the test is about.
  const Bytes new_key(20, 0x5A);
  ASSERT_EQ(usm_->update_key("shaaes", kAgentEngine, OctetStr(new_key.data(), new_key.size()), kUsmAuthKey),
            SNMPv3_USM_OK);
  pdu.set_type(sNMP_PDU_RESPONSE);
  SnmpMessage message;
  ASSERT_EQ(message.loadv3(pdu, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3), SNMP_CLASS_SUCCESS);
  OpenedMessage opened;
  // The peer opens the answer with the old keys. If the engine looked the user up again when
  // answering, it would use the new authentication key and this MAC check would fail.
  EXPECT_TRUE(open_as_peer(Bytes(message.data(), message.data() + message.len()), keys_of("shaaes"), opened));
  // A new request is checked with the new key.
  m.msg_id += 1;
  EXPECT_EQ(receive(encode_as_peer(m, keys_of("shaaes"))), SNMPv3_USM_AUTHENTICATION_FAILURE);
}

TEST_F(V3MPTest, MaxsizeScopedPduIsTheRoomOfTheResponse) {
  for (int32_t peer_max : {kMinMsgMaxSize, 1000, 65535}) {
    for (const char* user : {"md5des", "sha512aes256r", "noauth"}) {
      SCOPED_TRACE(std::string(user) + " " + std::to_string(peer_max));
      PeerMessage m = request(user, max_level(user_case(user)), 9);
      // The smallest allowed size, a middle one, and one above what this engine itself can build.
      // In the last case the limit is MAX_SNMP_PACKET and not the peer's number.
      m.msg_max_size = peer_max;
      m.msg_id = peer_max;
      Pdu pdu;
      V3IncomingInfo info;
      ASSERT_EQ(receive(encode_as_peer(m, keys_of(user)), pdu, info), SNMP_CLASS_SUCCESS);
      const int room = pdu.get_maxsize_scopedpdu();
      ASSERT_GT(room, 300);
      EXPECT_LE(room, MAX_SNMP_PACKET);

      // The longest response that is not above `room` fits the peer's
      // limit; one clearly above it is too big, and the cached state waits
      // for a smaller one. (The room assumes boots and time at their
      // longest, so a few octets more may still fit.)
      auto response_of = [&](size_t value_len) {
        Pdu r = pdu;
        r.set_type(sNMP_PDU_RESPONSE);
        r[0].set_value(std::string(value_len, 'x').c_str());
        return r;
      };
      // Grows the value one character at a time until the next one would exceed the room. A
      // character normally adds one octet, but where a BER length needs another octet, as between
      // 127 and 128 content octets, it adds more. The best fit may therefore end slightly below
      // the room, which the next check allows for.
      size_t n = 0;
      while (response_of(n + 1).get_asn1_length() <= room) ++n;
      ASSERT_GE(response_of(n).get_asn1_length(), room - 2);

      SnmpMessage message;
      const size_t limit = static_cast<size_t>(std::min(peer_max, MAX_SNMP_PACKET));
      // The oversized answer has to come first. It fails and leaves the state in place, while a
      // successful answer uses the state up, so in the other order the second call would report an
      // unknown msgID.
      EXPECT_EQ(message.loadv3(response_of(n + 24), kAgentEngine, user, SNMP_SECURITY_MODEL_USM, version3),
                SNMP_ERROR_TOO_BIG);
      ASSERT_EQ(message.loadv3(response_of(n), kAgentEngine, user, SNMP_SECURITY_MODEL_USM, version3),
                SNMP_CLASS_SUCCESS);
      EXPECT_LE(static_cast<size_t>(message.len()), limit);
      // Little is lost to the estimate: short boots and time, cipher padding.
      EXPECT_GE(static_cast<size_t>(message.len()) + 20, limit);
    }
  }
}

TEST_F(V3MPTest, RequestTooBigForAnyResponseIsDecodedAndReturnsTooBig) {
  PeerMessage m = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 12);
  m.msg_max_size = kMinMsgMaxSize;
  // One such binding with a null value takes 16 octets: 12 for the OID, 2 for the null and 2 for
  // the SEQUENCE header. Forty of them are 640 octets, already more than the 484 the peer can
  // take, and a GET's answer has at least as many bindings.
  for (int i = 0; i < 40; ++i) m.pdu += Vb(Oid("1.3.6.1.2.1.2.2.1.10.1"));
  Pdu pdu;
  V3IncomingInfo info;
  // The status is an error, but the PDU and info are filled all the same. The caller needs them,
  // above all the state reference, to build the short answer that follows.
  ASSERT_EQ(receive(encode_as_peer(m, keys_of("shaaes")), pdu, info), SNMP_ERROR_TOO_BIG);
  EXPECT_EQ(pdu.get_vb_count(), 41);
  EXPECT_EQ(info.security_name, OctetStr("shaaes"));
  // The tooBig answer (no bindings) goes out with the request's state.
  Pdu answer = pdu;
  // Taking out the 41 bindings is what makes the answer fit. The state reference is not part of
  // the bindings and stays in the PDU.
  answer.set_vblist(nullptr, 0);
  answer.set_type(sNMP_PDU_RESPONSE);
  answer.set_error_status(SNMP_ERROR_TOO_BIG);
  SnmpMessage message;
  ASSERT_EQ(message.loadv3(answer, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3), SNMP_CLASS_SUCCESS);
  EXPECT_LE(message.len(), kMinMsgMaxSize);
  OpenedMessage opened;
  ASSERT_TRUE(open_as_peer(Bytes(message.data(), message.data() + message.len()), keys_of("shaaes"), opened));
  EXPECT_EQ(opened.pdu.get_error_status(), SNMP_ERROR_TOO_BIG);

  // A GETBULK's response may be smaller than its request: not too big.
  PeerMessage bulk = m;
  bulk.msg_id += 1;
  bulk.pdu.set_type(sNMP_PDU_GETBULK);
  EXPECT_EQ(receive(encode_as_peer(bulk, keys_of("shaaes"))), SNMP_CLASS_SUCCESS);
}

TEST_F(V3MPTest, DeleteFromCacheDropsTheStateOfOneRequest) {
  // Two open requests alike in request id, user and context.
  PeerMessage m = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 21);
  Pdu first;
  Pdu second;
  V3IncomingInfo info;
  ASSERT_EQ(receive(encode_as_peer(m, keys_of("shaaes")), first, info), SNMP_CLASS_SUCCESS);
  // Everything but the msgID is the same in both requests, so deleting or answering by request id,
  // user or context could hit the other one. The state references are what tells them apart.
  m.msg_id += 1;
  ASSERT_EQ(receive(encode_as_peer(m, keys_of("shaaes")), second, info), SNMP_CLASS_SUCCESS);
  ASSERT_NE(first.get_state_reference(), 0u);
  ASSERT_NE(first.get_state_reference(), second.get_state_reference());

  // Zero is the reference of no state, so deleting it fails like deleting one that is already
  // gone.
  EXPECT_EQ(mp_->delete_from_cache(0), SNMPv3_MP_ERROR);
  EXPECT_EQ(mp_->delete_from_cache(first.get_state_reference()), SNMPv3_MP_OK);
  EXPECT_EQ(mp_->delete_from_cache(first.get_state_reference()), SNMPv3_MP_ERROR);
  first.set_type(sNMP_PDU_RESPONSE);
  SnmpMessage message;
  EXPECT_EQ(message.loadv3(first, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3),
            SNMPv3_MP_UNKNOWN_MSGID);
  // The other request keeps its own state.
  second.set_type(sNMP_PDU_RESPONSE);
  ASSERT_EQ(message.loadv3(second, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3),
            SNMP_CLASS_SUCCESS);
  EXPECT_EQ(message.get_msg_id(), m.msg_id);
}

TEST_F(V3MPTest, ACopyOfAnOpenRequestIsADoubledMessage) {
  const Bytes message = encode_as_peer(request("md5des", SNMP_SECURITY_LEVEL_AUTH_PRIV, 40), keys_of("md5des"));
  Pdu pdu;
  V3IncomingInfo info;
  ASSERT_EQ(receive(message, pdu, info), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(receive(message), SNMPv3_MP_DOUBLED_MESSAGE);
  // Another user may well use the same msgID.
  PeerMessage other = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 40);
  // Both requests carry the default msgID 4711 and request id 40, and differ in user and keys.
  EXPECT_EQ(receive(encode_as_peer(other, keys_of("shaaes"))), SNMP_CLASS_SUCCESS);
  // So may another manager of the same user: the same bytes from another
  // transport address are a request of their own.
  Pdu from_elsewhere;
  EXPECT_EQ(mp_->prepare_data_elements(span_of(message), UdpAddress("127.0.0.1/40002"), from_elsewhere, info, nullptr),
            SNMP_CLASS_SUCCESS);
  EXPECT_NE(from_elsewhere.get_state_reference(), pdu.get_state_reference());
  EXPECT_TRUE(reports_.empty());
}

// The state of a received message is taken once: by the first answer built
// with it. A second answer naming it, or one naming nothing, gets no state.
TEST_F(V3MPTest, EachAnswerTakesTheStateItsPduNamesOnce) {
  struct Case {
    const char* user;
    int level;
    int32_t msg_id;
  };
  // Equal request id, user and context; levels differ.
  const Case cases[] = {{"shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 501},
                        {"shaaes", SNMP_SECURITY_LEVEL_AUTH_NOPRIV, 502},
                        {"shaaes", SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, 503},
                        {"md5des", SNMP_SECURITY_LEVEL_AUTH_PRIV, 504}};
  std::vector<Pdu> received;
  for (const Case& c : cases) {
    PeerMessage m = request(c.user, c.level, 77);
    m.msg_id = c.msg_id;
    Pdu pdu;
    V3IncomingInfo info;
    ASSERT_EQ(receive(encode_as_peer(m, keys_of(c.user)), pdu, info), SNMP_CLASS_SUCCESS);
    received.push_back(pdu);
  }
  // Answered in the reverse order of arrival.
  for (size_t i = std::size(cases); i-- > 0;) {
    // With 504 answered first and 503 next, 501 and 502 are still open when 503 is due, with the
    // same user, request id and context. Picking the oldest match would return 501, so the msgID
    // and level checked below show that the reference decided.
    SCOPED_TRACE(cases[i].msg_id);
    Pdu response = received[i];
    response.set_type(sNMP_PDU_RESPONSE);
    SnmpMessage message;
    ASSERT_EQ(message.loadv3(response, kAgentEngine, cases[i].user, SNMP_SECURITY_MODEL_USM, version3),
              SNMP_CLASS_SUCCESS);
    OpenedMessage opened;
    ASSERT_TRUE(open_as_peer(Bytes(message.data(), message.data() + message.len()), keys_of(cases[i].user), opened));
    EXPECT_EQ(opened.view.msg_id, cases[i].msg_id);
    EXPECT_EQ(opened.view.security_level(), cases[i].level);
    EXPECT_EQ(opened.pdu.get_request_id(), 77);
    EXPECT_EQ(message.loadv3(response, kAgentEngine, cases[i].user, SNMP_SECURITY_MODEL_USM, version3),
              SNMPv3_MP_UNKNOWN_MSGID);
  }
  Pdu unnamed = received[0];
  unnamed.set_type(sNMP_PDU_RESPONSE);
  unnamed.set_state_reference(0);
  SnmpMessage message;
  EXPECT_EQ(message.loadv3(unnamed, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3),
            SNMPv3_MP_UNKNOWN_MSGID);
}

// A state is used only for the security name it was received with.
TEST_F(V3MPTest, AnswerForAnotherSecurityNameIsRefusedAndTheStateKept) {
  const Pdu pdu = response_to("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 8);
  SnmpMessage message;
  // The mismatch must not use up the state, or the rightful answer on the next line would fail
  // with an unknown msgID.
  EXPECT_EQ(message.loadv3(pdu, kAgentEngine, "md5des", SNMP_SECURITY_MODEL_USM, version3), SNMPv3_MP_MATCH_ERROR);
  EXPECT_EQ(message.loadv3(pdu, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3), SNMP_CLASS_SUCCESS);
}

// RFC 3412 6.4: no Report PDU answers a message whose reportableFlag is clear.
TEST_F(V3MPTest, ReportsAreBuiltOnlyForReportableMessages) {
  for (const bool reportable : {true, false}) {
    SCOPED_TRACE(reportable);
    PeerMessage m = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 90);
    m.msg_id = reportable ? 901 : 902;
    m.reportable = reportable;
    Pdu pdu;
    V3IncomingInfo info;
    ASSERT_EQ(receive(encode_as_peer(m, keys_of("shaaes")), pdu, info), SNMP_CLASS_SUCCESS);
    Pdu report = pdu;
    report.set_type(sNMP_PDU_REPORT);
    SnmpMessage message;
    EXPECT_EQ(message.loadv3(report, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3),
              reportable ? SNMP_CLASS_SUCCESS : SNMPv3_MP_NOT_REPORTABLE);
    // Either way the request is finished: its state is gone.
    EXPECT_EQ(mp_->delete_from_cache(pdu.get_state_reference()), SNMPv3_MP_ERROR);
  }
}

// Of several threads answering with one state, exactly one builds the answer.
TEST_F(V3MPTest, OneStateBuildsOneAnswerAcrossThreads) {
  constexpr int kRounds = 40;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    PeerMessage m = request("md5des", SNMP_SECURITY_LEVEL_AUTH_PRIV, 3);
    // Runs from 7000 to 7039, so the rounds do not share a msgID.
    m.msg_id = 7000 + round;
    Pdu pdu;
    V3IncomingInfo info;
    ASSERT_EQ(receive(encode_as_peer(m, keys_of("md5des")), pdu, info), SNMP_CLASS_SUCCESS);
    pdu.set_type(sNMP_PDU_RESPONSE);
    std::atomic<int> built{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // All four threads read the same PDU, and thus the same state reference, while each writes
      // to a message of its own. The counters are atomic because they are shared.
      threads.emplace_back([&] {
        SnmpMessage message;
        const int status = message.loadv3(pdu, kAgentEngine, "md5des", SNMP_SECURITY_MODEL_USM, version3);
        if (status == SNMP_CLASS_SUCCESS) ++built;
        // A thread that gets some third status raises neither counter. The check that refusals
        // equal kThreads - 1 would then fail, so unexpected errors do not pass unnoticed.
        if (status == SNMPv3_MP_UNKNOWN_MSGID) ++refused;
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(built.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), kThreads - 1) << "round " << round;
  }
}

// ---- Security failures and their reports ---------------------------------------------

struct ReportCase {
  const char* name;
  // Run inside the test and not when the table is built, because the message needs the running
  // engine's clock. The lambdas reach it through the fixture, which is why request() and
  // local_time() there are public.
  std::function<Bytes(V3MPTest&)> message;
  int status;
  const char* report_oid;
  // Reads the one USM counter this failure must raise. The test calls it before and after the
  // message, and compares it with the value inside the report.
  std::function<uint32_t(const USM&)> counter;
  const char* report_keys;  // user whose keys authenticate the report, or null
};

// Takes the engine and users from the fixture and the message to send from the parameter, so every
// row runs against an engine of its own.
class V3MPReportTest : public V3MPTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(V3MPReportTest, RefusesCountsAndReports) {
  const ReportCase& c = GetParam();
  const Bytes message = c.message(*this);
  // Parsing here shows that the message is well formed enough to reach the security checks, and
  // gives the msgID that the report has to repeat.
  V3MessageView sent;
  ASSERT_EQ(parse_v3_message(span_of(message), sent), SNMP_CLASS_SUCCESS);
  const uint32_t before = c.counter(*usm_);
  EXPECT_EQ(receive(message), c.status);
  // Exactly one more, so a failure counted twice shows up as well.
  EXPECT_EQ(c.counter(*usm_), before + 1);

  OpenedMessage report;
  // For cases without report keys the empty ones are used, and opening fails if the report is
  // authenticated. Otherwise the report has to verify with the key of the user who sent the
  // request.
  ASSERT_TRUE(only_report(report, c.report_keys ? keys_of(c.report_keys) : keys_of("noauth")));
  EXPECT_EQ(report.view.msg_id, sent.msg_id);
  EXPECT_FALSE(report.view.reportable());
  EXPECT_EQ(report.view.security_level(),
            c.report_keys ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV : SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  EXPECT_EQ(report.mac_ok, c.report_keys != nullptr);
  // The report tells the manager who we are and what our clock says.
  EXPECT_EQ(OctetStr(report.view.usm.engine_id.data(), report.view.usm.engine_id.size()), kAgentEngine);
  EXPECT_EQ(report.view.usm.engine_boots, kBoots);
  // The report's time was taken before this call, and the engine's clock does not run backwards
  // within a test.
  EXPECT_LE(report.view.usm.engine_time, local_time());
  EXPECT_EQ(report.pdu.get_type(), sNMP_PDU_REPORT);
  EXPECT_EQ(report.pdu.get_context_engine_id(), kAgentEngine);
  ASSERT_EQ(report.pdu.get_vb_count(), 1);
  EXPECT_EQ(report.pdu[0].get_oid(), Oid(c.report_oid));
  EXPECT_EQ(report.pdu[0].get_syntax(), sNMP_SYNTAX_CNTR32);
  Counter32 value;
  ASSERT_EQ(report.pdu[0].get_value(value), SNMP_CLASS_SUCCESS);
  // The report carries the counter after this failure was added, so on a new engine the value is
  // 1.
  EXPECT_EQ(value.get_value(), c.counter(*usm_));
  // A plaintext request's id is echoed.
  if (!sent.encrypted) {
    // All cases give their PDU the id 1000, by the default of request() or by get_request(1000).
    // For an encrypted message that could not be opened the id cannot be known, so nothing is
    // expected of it there.
    EXPECT_EQ(report.pdu.get_request_id(), 1000);
  }
}

// Rows end with the user whose key signs the report. It is set for the three time-window failures,
// where authentication has already succeeded and the manager needs a clock it can verify. Failures
// of engine id, user, level, digest or decryption get an unauthenticated report. The log test runs
// all rows once more against a single engine.
const ReportCase kReportCases[] = {
    {"DiscoveryProbe",
     [](V3MPTest&) {
       // Engine id and user name stay empty, and the binding that get_request adds is taken out
       // again. The level has to be set, since a PeerMessage asks for authPriv by default.
       PeerMessage m;
       m.security_level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
       m.pdu = get_request(1000);
       m.pdu.set_vblist(nullptr, 0);
       return encode_as_peer(m, keys_of("noauth"));
     },
     SNMPv3_MP_INVALID_ENGINEID, oidUsmStatsUnknownEngineIDs,
     [](const USM& u) { return u.get_stats_unknown_engine_ids(); }, nullptr},
    {"OtherEngine",
     [](V3MPTest& t) {
       PeerMessage m = t.request("shaaes", SNMP_SECURITY_LEVEL_AUTH_NOPRIV);
       m.engine_id = kRemoteEngine;
       // The MAC is correct for the remote engine, so the message is refused for the engine id it
       // names and not for its digest.
       return encode_as_peer(m, keys_of("shaaes", kRemoteEngine));
     },
     SNMPv3_MP_INVALID_ENGINEID, oidUsmStatsUnknownEngineIDs,
     [](const USM& u) { return u.get_stats_unknown_engine_ids(); }, nullptr},
    {"UnknownUser",
     [](V3MPTest& t) {
       PeerMessage m = t.request("mallory", SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
       return encode_as_peer(m, keys_of("noauth"));
     },
     SNMPv3_MP_WRONG_USER_NAME, oidUsmStatsUnknownUserNames,
     [](const USM& u) { return u.get_stats_unknown_user_names(); }, nullptr},
    {"UnknownUserAuthPriv",
     [](V3MPTest& t) {
       PeerMessage m = t.request("mallory", SNMP_SECURITY_LEVEL_AUTH_PRIV);
       // The borrowed keys merely let the peer encode an authPriv message. The expected status
       // shows that the user name is checked before the MAC.
       return encode_as_peer(m, keys_of("shaaes"));
     },
     SNMPv3_MP_WRONG_USER_NAME, oidUsmStatsUnknownUserNames,
     [](const USM& u) { return u.get_stats_unknown_user_names(); }, nullptr},
    {"LevelAboveTheUsers",
     [](V3MPTest& t) {
       PeerMessage m = t.request("shaonly", SNMP_SECURITY_LEVEL_AUTH_PRIV);
       // shaonly has no privacy key, so the peer takes shaaes's. Both use HMAC-SHA with the same
       // password and engine, hence the same authentication key: the level is the one thing about
       // this message that shaonly cannot offer.
       return encode_as_peer(m, keys_of("shaaes"));
     },
     SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL, oidUsmStatsUnsupportedSecLevels,
     [](const USM& u) { return u.get_stats_unsupported_sec_levels(); }, nullptr},
    {"WrongPassphrase",
     [](V3MPTest& t) {
       PeerMessage m = t.request("shaaes", SNMP_SECURITY_LEVEL_AUTH_NOPRIV);
       return encode_as_peer(m, peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "not-the-password",
                                          kPrivPassword, kAgentEngine));
     },
     SNMPv3_USM_AUTHENTICATION_FAILURE, oidUsmStatsWrongDigests,
     [](const USM& u) { return u.get_stats_wrong_digests(); }, nullptr},
    {"DigestOfTheWrongLength",
     [](V3MPTest& t) {
       const unsigned now = t.local_time();
       Frame f;
       f.flags = {kMsgFlagReportable | kMsgFlagAuth};
       // HMAC-MD5 in USM has a 12-octet MAC, and this field has 11. The case counts as a failed
       // digest and not as a parse error. The frame is built by hand and left unsigned, since no
       // valid MAC has that length.
       f.security_params = usm_params(kAgentEngine, kBoots, now, "md5des", Bytes(11, 0), {});
       f.msg_data = scoped_pdu(get_request(1000));
       return frame(f);
     },
     SNMPv3_USM_AUTHENTICATION_FAILURE, oidUsmStatsWrongDigests,
     [](const USM& u) { return u.get_stats_wrong_digests(); }, nullptr},
    {"TimeAfterTheWindow",
     [](V3MPTest& t) {
       PeerMessage m = t.request("sha256aes256", SNMP_SECURITY_LEVEL_AUTH_PRIV);
       // Ten seconds beyond the limit of 150. A clock tick between building and receiving brings
       // the difference to 159, which is still outside, so a slow run does not change the result.
       m.engine_time += 160;
       return encode_as_peer(m, keys_of("sha256aes256"));
     },
     SNMPv3_MP_NOT_IN_TIME_WINDOW, oidUsmStatsNotInTimeWindows,
     [](const USM& u) { return u.get_stats_not_in_time_windows(); }, "sha256aes256"},
    {"OldBoots",
     [](V3MPTest& t) {
       PeerMessage m = t.request("md5des", SNMP_SECURITY_LEVEL_AUTH_NOPRIV);
       // Boots of 6 against the engine's 7. The engine time is current, so the older boots alone
       // put the message outside the window.
       m.engine_boots = kBoots - 1;
       return encode_as_peer(m, keys_of("md5des"));
     },
     SNMPv3_MP_NOT_IN_TIME_WINDOW, oidUsmStatsNotInTimeWindows,
     [](const USM& u) { return u.get_stats_not_in_time_windows(); }, "md5des"},
    {"ManagerNotYetSynchronised",
     [](V3MPTest& t) {
       // RFC 3414 4: the first authenticated request carries boots and time 0.
       PeerMessage m = t.request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV);
       m.engine_boots = 0;
       m.engine_time = 0;
       return encode_as_peer(m, keys_of("shaaes"));
     },
     SNMPv3_MP_NOT_IN_TIME_WINDOW, oidUsmStatsNotInTimeWindows,
     [](const USM& u) { return u.get_stats_not_in_time_windows(); }, "shaaes"},
    {"WrongPrivacyKey",
     [](V3MPTest& t) {
       PeerMessage m = t.request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV);
       // The authentication password is the right one, so the MAC verifies and the message reaches
       // decryption. Were both keys different, it would fail earlier, as a wrong digest.
       return encode_with_wrong_priv_key(m,
                                         peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, kAuthPassword,
                                                   "another-priv-pw", kAgentEngine),
                                         keys_of("shaaes"));
     },
     SNMPv3_USM_DECRYPTION_ERROR, oidUsmStatsDecryptionErrors,
     [](const USM& u) { return u.get_stats_decryption_errors(); }, nullptr},
    {"DesCiphertextNotWholeBlocks",
     [](V3MPTest& t) {
       const unsigned now = t.local_time();
       Frame f;
       f.flags = {kMsgFlagReportable | kMsgFlagAuth | kMsgFlagPriv};
       f.security_params = usm_params(kAgentEngine, kBoots, now, "md5des", Bytes(12, 0), Bytes(8, 1));
       // DES works on blocks of 8 octets, and 13 is no multiple of that. Signing afterwards gives
       // the frame a valid MAC, without which it would be refused before the ciphertext length
       // matters.
       f.msg_data = octs(Bytes(13, 0x42));
       Bytes message = frame(f);
       sign(message, keys_of("md5des"));
       return message;
     },
     SNMPv3_USM_DECRYPTION_ERROR, oidUsmStatsDecryptionErrors,
     [](const USM& u) { return u.get_stats_decryption_errors(); }, nullptr},
    {"SaltOfTheWrongSize",
     [](V3MPTest& t) {
       const unsigned now = t.local_time();
       Frame f;
       f.flags = {kMsgFlagReportable | kMsgFlagAuth | kMsgFlagPriv};
       // The AES salt has to be 8 octets and this one has 7. The 32 octets of ciphertext are no
       // obstacle, because CFB takes any length.
       f.security_params = usm_params(kAgentEngine, kBoots, now, "shaaes", Bytes(12, 0), Bytes(7, 1));
       f.msg_data = octs(Bytes(32, 0x42));
       Bytes message = frame(f);
       sign(message, keys_of("shaaes"));
       return message;
     },
     SNMPv3_USM_DECRYPTION_ERROR, oidUsmStatsDecryptionErrors,
     [](const USM& u) { return u.get_stats_decryption_errors(); }, nullptr},
    {"PrivacyFlagOverPlaintext",
     [](V3MPTest& t) {
       const unsigned now = t.local_time();
       Frame f;
       f.flags = {kMsgFlagReportable | kMsgFlagAuth | kMsgFlagPriv};
       f.security_params = usm_params(kAgentEngine, kBoots, now, "shaaes", Bytes(12, 0), Bytes(8, 1));
       // The flags announce privacy, but msgData is a plain SEQUENCE. Even with a valid MAC it
       // must not be accepted as though it had been encrypted, so it counts as a decryption error.
       f.msg_data = scoped_pdu(get_request(1000));
       Bytes message = frame(f);
       sign(message, keys_of("shaaes"));
       return message;
     },
     SNMPv3_USM_DECRYPTION_ERROR, oidUsmStatsDecryptionErrors,
     [](const USM& u) { return u.get_stats_decryption_errors(); }, nullptr},
};

// The row's name becomes part of the test name. It has to be unique and made of letters, digits or
// underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Failures, V3MPReportTest, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(V3MPTest, NoReportWhenTheMessageIsNotReportable) {
  PeerMessage m = request("mallory", SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  m.reportable = false;
  EXPECT_EQ(receive(encode_as_peer(m, keys_of("noauth"))), SNMPv3_MP_WRONG_USER_NAME);
  // Nor for a readable PDU that expects no answer, whatever its flags say.
  PeerMessage trap = request("mallory", SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
  trap.pdu.set_type(sNMP_PDU_TRAP);
  EXPECT_EQ(receive(encode_as_peer(trap, keys_of("noauth"))), SNMPv3_MP_WRONG_USER_NAME);
  EXPECT_TRUE(reports_.empty());
  // Both messages were counted although no report went out. They also share user and msgID, and
  // the second was not called a doubled message: a refused request leaves no open state behind.
  EXPECT_EQ(usm_->get_stats_unknown_user_names(), 2u);
}

TEST(V3MPBoots, LatchedBootsPutEveryAuthenticatedRequestOutOfTime) {
  int status = 0;
  // Has its own engine because the fixture's boots are fixed at 7. A value above the permitted
  // maximum is lowered to kMaxEngineBoots, as the next check shows.
  v3MP mp(kAgentEngine, 0xFFFFFFFFu, status);
  ASSERT_EQ(status, SNMPv3_MP_OK);
  unsigned boots = 0;
  unsigned time = 0;
  mp.get_usm()->get_local_time(boots, time);
  EXPECT_EQ(boots, kMaxEngineBoots);
  const PeerKeys& k = keys_of("shaaes");
  ASSERT_EQ(mp.get_usm()->add_localized_user(kAgentEngine, "shaaes", "shaaes", SNMP_AUTHPROTOCOL_HMACSHA,
                                             k.auth_octets(), SNMP_PRIVPROTOCOL_AES128, k.priv_octets()),
            SNMPv3_USM_OK);
  PeerMessage m;
  m.security_level = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
  m.engine_id = kAgentEngine;
  // Boots and time both equal the engine's own and the MAC is correct. The refusal therefore comes
  // from the latched boots alone: at the maximum no authenticated message is in time.
  m.engine_boots = kMaxEngineBoots;
  m.engine_time = time;
  m.user_name = "shaaes";
  m.pdu = get_request(1);
  Pdu pdu;
  V3IncomingInfo info;
  const Bytes message = encode_as_peer(m, k);
  EXPECT_EQ(mp.prepare_data_elements(span_of(message), kManager, pdu, info, nullptr),
            SNMPv3_MP_NOT_IN_TIME_WINDOW);
}

// ---- Broken and hostile messages -------------------------------------------------------

struct HostileCase {
  const char* name;
  // Gives a Frame and not finished bytes, so that a row can start from good_noauth_frame and
  // change one field before the lengths are computed.
  std::function<Frame(unsigned now)> frame;
  int status;
};

// A user without authentication means no MAC, so a row may alter any field without signing the
// frame again. With an authenticated user, most changes would end as a wrong digest and hide the
// check that is meant.
Frame good_noauth_frame(unsigned now) {
  Frame f;
  f.security_params = usm_params(kAgentEngine, kBoots, now, "noauth", {}, {});
  f.msg_data = scoped_pdu(get_request(1000));
  return f;
}

const HostileCase kHostileCases[] = {
    {"PrivacyWithoutAuthentication",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.flags = {kMsgFlagReportable | kMsgFlagPriv};
       return f;
     },
     SNMPv3_MP_INVALID_MESSAGE},
    {"MaxSizeBelow484",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // One below the smallest size a peer may announce, which is 484.
       f.max_size = 483;
       return f;
     },
     SNMPv3_MP_INVALID_MESSAGE},
    {"NegativeMsgId",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.msg_id = -5;
       return f;
     },
     SNMPv3_MP_INVALID_MESSAGE},
    {"FlagsOfTwoOctets",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.flags = {kMsgFlagReportable, 0};
       return f;
     },
     SNMPv3_MP_INVALID_MESSAGE},
    {"SecurityModelZero",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.model = 0;
       return f;
     },
     SNMPv3_MP_INVALID_MESSAGE},
    {"CommunitySecurityModel",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // A valid model number that this engine does not process, unlike the 0 above, which is
       // malformed. It is the one row for which the unknown-model counter has to grow.
       f.model = SNMP_SECURITY_MODEL_V2;
       return f;
     },
     SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL},
    {"Version2c",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // On the wire, 1 stands for SNMPv2c and 3 for SNMPv3. The rest of the message is still laid
       // out as version 3.
       f.version = 1;
       return f;
     },
     SNMP_CLASS_BADVERSION},
    {"SecurityParametersNotASequence",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.security_params = octs(Bytes{1, 2, 3});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"SecurityParametersLongerThanTheirOctetString",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // Cuts the last three octets of the finished SEQUENCE. frame() then computes the OCTET
       // STRING length from what is left, so the wrapper is consistent while the SEQUENCE inside
       // claims three octets more than there are.
       f.security_params.resize(f.security_params.size() - 3);
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"SecurityParametersWithTrailingBytes",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // The opposite of the row above: the SEQUENCE is whole, but the OCTET STRING around it
       // holds one octet more, which the parser must not skip.
       f.security_params.push_back(0);
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"SecurityParametersMissingPrivacy",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // Five fields in place of six. usm_params always writes six, so the SEQUENCE is put
       // together by hand.
       f.security_params = seq({octs(kAgentEngine), integer(kBoots), integer(now), octs(OctetStr("noauth")),
                                octs(Bytes{})});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"NegativeBoots",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.security_params = usm_params(kAgentEngine, -1, now, "noauth", {}, {});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"UserNameOf33Octets",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.security_params = usm_params(kAgentEngine, kBoots, now, OctetStr(std::string(33, 'u').c_str()), {}, {});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"EngineIdOf4Octets",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // Four octets, one below the minimum. The row after this one has 33, one above the maximum,
       // so the two cover both ends of the allowed range.
       f.security_params = usm_params(OctetStr::from_hex_string("80000001"), kBoots, now, "noauth", {}, {});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"EngineIdOf33Octets",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.security_params = usm_params(OctetStr(std::string(33, 'e').c_str()), kBoots, now, "noauth", {}, {});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"MsgDataAnInteger",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       f.msg_data = integer(5);
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"EncryptedDataWithoutPrivacyFlag",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // The form of encrypted data, while the flags say plaintext. It is a parse error and not a
       // decryption error, since without the privacy flag no decryption is tried.
       f.msg_data = octs(Bytes(16, 0));
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"ScopedPduWithSnmpV1Trap",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       Pdu trap;
       // The local encoder can write an SNMPv1 trap, so the frame is correct BER. It is refused
       // because that PDU type has no place in a ScopedPDU.
       trap.set_type(sNMP_PDU_V1TRAP);
       trap.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.1"));
       f.msg_data = scoped_pdu(trap);
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
    {"ScopedPduWithoutContextName",
     [](unsigned now) {
       Frame f = good_noauth_frame(now);
       // An INTEGER stands where the context name should be, and no PDU follows.
       f.msg_data = seq({octs(kAgentEngine), integer(1)});
       return f;
     },
     SNMPv3_MP_PARSE_ERROR},
};

// Like the report cases, each row gets a new engine, so its counters and open requests cannot be
// influenced by the row before.
class V3MPHostileTest : public V3MPTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(V3MPHostileTest, RefusedWithoutReport) {
  const HostileCase& c = GetParam();
  const uint32_t unknown_models = mp_->get_stats_unknown_security_models();
  EXPECT_EQ(receive(frame(c.frame(local_time()))), c.status);
  // These messages fail before or during parsing, so there is no trustworthy security data to
  // answer. The frames are all marked reportable except where a row changes the flags, so the
  // silence does not come from the flag.
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(mp_->get_stats_unknown_security_models(),
            unknown_models + (c.status == SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Messages, V3MPHostileTest, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(V3MPTest, TheGoodFrameOfTheHostileCasesIsAccepted) {
  // Guards the table above: each case breaks exactly one thing.
  EXPECT_EQ(receive(frame(good_noauth_frame(local_time()))), SNMP_CLASS_SUCCESS);
}

TEST_F(V3MPTest, PaddedAesPlaintextIsAccepted) {
  // Some managers pad the AES-192/256 plaintext to whole blocks although CFB
  // needs no padding; the octets after the ScopedPDU are ignored.
  const PeerKeys& k = keys_of("sha224aes192");
  Bytes plain = scoped_pdu(get_request(1000), "ctx");
  // Adds at least one octet even when the size already fits: 45 octets become 48, and 48 become
  // 64. There are thus always zero octets after the ScopedPDU for the engine to ignore.
  plain.resize((plain.size() / 16 + 1) * 16, 0);
  Bytes cipher(plain.size());
  Bytes salt(8);
  unsigned cipher_len = static_cast<unsigned>(cipher.size());
  // Encryption fills in the salt, so it has to come before the security parameters are built. The
  // receiver needs exactly this salt to decrypt.
  ASSERT_EQ(k.priv()->encrypt(k.priv_key.data(), static_cast<unsigned>(k.priv_key.size()), plain.data(),
                              static_cast<unsigned>(plain.size()), cipher.data(), &cipher_len, salt.data(), kBoots,
                              local_time()),
            SNMPv3_USM_OK);
  Frame f;
  f.flags = {kMsgFlagReportable | kMsgFlagAuth | kMsgFlagPriv};
  f.security_params = usm_params(kAgentEngine, kBoots, local_time(), "sha224aes192",
                                 Bytes(k.auth()->get_auth_params_len(), 0), salt);
  f.msg_data = octs(cipher);
  Bytes message = frame(f);
  sign(message, k);
  Pdu pdu;
  V3IncomingInfo info;
  ASSERT_EQ(receive(message, pdu, info), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(pdu.get_request_id(), 1000);
  EXPECT_EQ(pdu.get_context_name(), OctetStr("ctx"));
}

TEST_F(V3MPTest, TrailingByteAfterTheMessageIsAParseError) {
  Bytes message = encode_as_peer(request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV), keys_of("shaaes"));
  message.push_back(0);
  EXPECT_EQ(receive(message), SNMPv3_MP_PARSE_ERROR);
}

TEST_F(V3MPTest, EveryTruncationAndBitFlipOfAnAuthPrivRequestIsRefused) {
  const Bytes message = encode_as_peer(request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV), keys_of("shaaes"));
  // Starts at 0, so the empty message is covered too. The outer length no longer matches in any of
  // the cuts.
  for (size_t len = 0; len < message.size(); ++len) {
    // An exactly sized heap copy, so an overread is caught by the sanitizer.
    Bytes cut(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_NE(receive(cut), SNMP_CLASS_SUCCESS) << len;
  }
  for (size_t i = 0; i < message.size(); ++i) {
    Bytes flipped = message;
    // Flips the lowest bit of one octet per round. In the flags, for instance, 7 becomes 6, which
    // is privacy without authentication. Changes that still parse are caught by the engine id, the
    // user name or the MAC. The intact message is never delivered, so no refusal here can be due
    // to a doubled message.
    flipped[i] ^= 0x01;
    const int status = receive(flipped);
    EXPECT_NE(status, SNMP_CLASS_SUCCESS) << "octet " << i;
  }
}

// ---- The engine as a manager: discovery, requests, responses ---------------------------

class V3MPManagerTest : public V3MPTest {
 protected:
  void SetUp() override {
    // The base has to run first, because it creates the engine and sets usm_. Alice is added by
    // passphrase and without an engine id, so the engine can localize her keys for the remote
    // engine and for itself.
    V3MPTest::SetUp();
    ASSERT_EQ(usm_->add_usm_user("alice", "Alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128,
                                 "alice-auth-pw", "alice-priv-pw"),
              SNMPv3_USM_OK);
  }
  // Alice's keys as the remote engine would hold them: the passphrases given in SetUp, localized
  // with the remote engine id.
  const PeerKeys& remote_keys() const {
    return peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "alice-auth-pw", "alice-priv-pw",
                     kRemoteEngine);
  }
  // Discovery ties this address to the remote engine id, and lookup_engine_id is later asked for
  // it, so the remote's messages have to arrive under the same address.
  const UdpAddress remote_{"127.0.0.1/16100"};

  int receive_from_remote(const Bytes& message, Pdu& pdu, V3IncomingInfo& info) {
    return mp_->prepare_data_elements(span_of(message), remote_, pdu, info, nullptr);
  }

  // The remote agent's answer to a message of ours.
  PeerMessage answer(const V3MessageView& to, uint8_t type, int level, uint32_t boots, uint32_t time) {
    // Takes the msgID and user name from our message, as an agent would. The request id is not
    // copied, so the caller sets it where it matters. Boots and time are parameters so that a test
    // can let the remote engine restart.
    PeerMessage m;
    m.msg_id = to.msg_id;
    m.reportable = false;
    m.security_level = level;
    m.engine_id = kRemoteEngine;
    m.engine_boots = boots;
    m.engine_time = time;
    m.user_name = OctetStr(to.usm.user_name.data(), to.usm.user_name.size());
    m.context_engine_id = kRemoteEngine;
    m.pdu.set_type(type);
    return m;
  }

  // Discovers the remote engine (boots 3, time 1000) the way RFC 3414 4 does.
  void discover() {
    // The ASSERTs in here leave only this helper and not the test that called it. The failure is
    // recorded, and later steps of the test then fail as well for want of a known engine.
    Bytes probe;
    int32_t msg_id = 0;
    ASSERT_EQ(mp_->prepare_discovery_probe(555, probe, msg_id), SNMP_CLASS_SUCCESS);
    V3MessageView view;
    ASSERT_EQ(parse_v3_message(span_of(probe), view), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(view.msg_id, msg_id);
    EXPECT_TRUE(view.usm.engine_id.empty());
    EXPECT_TRUE(view.usm.user_name.empty());
    EXPECT_EQ(view.security_level(), SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    EXPECT_TRUE(view.reportable());
    Pdu probe_pdu;
    ASSERT_EQ(decode_scoped_pdu(view.msg_data, false, probe_pdu), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(probe_pdu.get_vb_count(), 0);
    EXPECT_EQ(probe_pdu.get_request_id(), 555);

    // The report is unauthenticated, since no keys are shared before the engine id is known. Its
    // boots and time are nevertheless taken as the first idea of the remote clock, which later
    // tests build on.
    PeerMessage report = answer(view, sNMP_PDU_REPORT, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, 3, 1000);
    report.pdu.set_request_id(555);
    report.pdu += Vb(Oid(oidUsmStatsUnknownEngineIDs), Counter32(1));
    Pdu pdu;
    V3IncomingInfo info;
    ASSERT_EQ(receive_from_remote(encode_as_peer(report, keys_of("noauth")), pdu, info), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(pdu.get_type(), sNMP_PDU_REPORT);
    EXPECT_EQ(info.security_engine_id, kRemoteEngine);
    EXPECT_EQ(info.msg_id, msg_id);
  }

  // A GET of ours to the remote engine as alice, opened by the remote.
  void send_get(int32_t request_id, int level, OpenedMessage& opened) {
    Pdu get = get_request(request_id);
    // The level travels in the PDU, since loadv3 has no parameter for it. After this call the
    // engine keeps the request open and waits for a message with its msgID.
    get.set_security_level(level);
    SnmpMessage message;
    ASSERT_EQ(message.loadv3(get, kRemoteEngine, "Alice", SNMP_SECURITY_MODEL_USM, version3), SNMP_CLASS_SUCCESS);
    ASSERT_TRUE(open_as_peer(Bytes(message.data(), message.data() + message.len()), remote_keys(), opened));
    EXPECT_EQ(opened.view.msg_id, message.get_msg_id());
  }
};

TEST_F(V3MPManagerTest, DiscoveryTeachesEngineIdBootsAndTime) {
  discover();
  OctetStr learned;
  ASSERT_TRUE(usm_->lookup_engine_id(remote_, learned));
  EXPECT_EQ(learned, kRemoteEngine);
  uint32_t boots = 0;
  uint32_t time = 0;
  ASSERT_TRUE(usm_->remote_engines().get_time(kRemoteEngine, usm_->now(), boots, time));
  EXPECT_EQ(boots, 3u);
  // The stored time is carried forward with the local clock, so a second may have passed since the
  // report and an exact comparison could fail.
  EXPECT_GE(time, 1000u);

  // The next request goes to the discovered engine with its clock, secured
  // with alice's keys localized for that engine.
  OpenedMessage get;
  send_get(10, SNMP_SECURITY_LEVEL_AUTH_PRIV, get);
  EXPECT_TRUE(get.mac_ok);
  EXPECT_TRUE(get.view.reportable());
  EXPECT_EQ(OctetStr(get.view.usm.engine_id.data(), get.view.usm.engine_id.size()), kRemoteEngine);
  EXPECT_EQ(get.view.usm.engine_boots, 3u);
  EXPECT_GE(get.view.usm.engine_time, 1000u);
  EXPECT_EQ(OctetStr(get.view.usm.user_name.data(), get.view.usm.user_name.size()), OctetStr("alice"));
  EXPECT_EQ(get.pdu.get_context_engine_id(), kRemoteEngine);
  EXPECT_EQ(get.pdu.get_request_id(), 10);
}

TEST_F(V3MPManagerTest, AuthenticatedNotInTimeWindowReportResynchronisesTheClock) {
  discover();
  OpenedMessage get;
  send_get(11, SNMP_SECURITY_LEVEL_AUTH_PRIV, get);
  // Boots rise from 3 to 4 while the time falls from about 1000 to 50, as after a restart. The
  // lower time has to be accepted because the boots are higher, and the report is signed, so it
  // can be relied on.
  PeerMessage report = answer(get.view, sNMP_PDU_REPORT, SNMP_SECURITY_LEVEL_AUTH_NOPRIV, 4, 50);
  report.pdu += Vb(Oid(oidUsmStatsNotInTimeWindows), Counter32(1));
  Pdu pdu;
  V3IncomingInfo info;
  ASSERT_EQ(receive_from_remote(encode_as_peer(report, remote_keys()), pdu, info), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(pdu.get_type(), sNMP_PDU_REPORT);
  uint32_t boots = 0;
  uint32_t time = 0;
  ASSERT_TRUE(usm_->remote_engines().get_time(kRemoteEngine, usm_->now(), boots, time));
  EXPECT_EQ(boots, 4u);
  EXPECT_GE(time, 50u);
  // Shows that the old time was replaced. Had the engine kept the larger of the two values, it
  // would still be at 1000 or more.
  EXPECT_LT(time, 1000u);
  OpenedMessage retry;
  send_get(11, SNMP_SECURITY_LEVEL_AUTH_PRIV, retry);
  EXPECT_EQ(retry.view.usm.engine_boots, 4u);
  // The retry repeats request id 11 but gets a msgID of its own, so a late answer to the first
  // attempt is not taken for an answer to the second.
  EXPECT_NE(retry.view.msg_id, get.view.msg_id);
}

TEST_F(V3MPManagerTest, ResponseMatchesItsRequestByMsgIdEngineUserAndLevel) {
  discover();
  OpenedMessage get;
  send_get(12, SNMP_SECURITY_LEVEL_AUTH_PRIV, get);
  auto respond = [&](PeerMessage m, const PeerKeys& keys) {
    Pdu pdu;
    V3IncomingInfo info;
    return receive_from_remote(encode_as_peer(m, keys), pdu, info);
  };
  PeerMessage response = answer(get.view, sNMP_PDU_RESPONSE, SNMP_SECURITY_LEVEL_AUTH_PRIV, 3, 1001);
  response.pdu.set_request_id(12);
  response.pdu += Vb(Oid("1.3.6.1.2.1.1.1.0"), OctetStr("remote agent"));

  PeerMessage unknown_id = response;
  // Changes one bit, which gives a non-negative number that was not sent. With no open request to
  // match, the message is judged by its engine id, and that is not ours.
  unknown_id.msg_id ^= 0x1000;
  EXPECT_EQ(respond(unknown_id, remote_keys()), SNMPv3_MP_INVALID_ENGINEID);
  PeerMessage lower = response;
  lower.security_level = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
  // The level has to be the one the request was sent with. An answer with less protection is
  // refused even though its MAC is correct.
  EXPECT_EQ(respond(lower, remote_keys()), SNMPv3_MP_MATCH_ERROR);
  PeerMessage forged = response;
  EXPECT_EQ(respond(forged, peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "guess", "guess",
                                      kRemoteEngine)),
            SNMPv3_USM_AUTHENTICATION_FAILURE);

  Pdu pdu;
  V3IncomingInfo info;
  // Succeeds after three refusals, so none of them used up the open request. Otherwise a bad
  // message with the right msgID could keep the real answer from being accepted.
  ASSERT_EQ(receive_from_remote(encode_as_peer(response, remote_keys()), pdu, info), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(pdu.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(pdu.get_request_id(), 12);
  EXPECT_EQ(info.security_name, OctetStr("Alice"));
  EXPECT_EQ(pdu[0].get_printable_value(), "remote agent");
  // Answered: the same response again matches nothing.
  EXPECT_EQ(respond(response, remote_keys()), SNMPv3_MP_INVALID_ENGINEID);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(V3MPManagerTest, ResponseUnderOurOwnEngineIdIsNoAnswer) {
  PeerMessage response = request("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV);
  response.pdu.set_type(sNMP_PDU_RESPONSE);
  // The message authenticates and names our engine, so the engine id is no reason to refuse it.
  // What is missing is a request of ours with that msgID.
  EXPECT_EQ(receive(encode_as_peer(response, keys_of("shaaes"))), SNMPv3_MP_UNKNOWN_MSGID);
}

TEST_F(V3MPManagerTest, RequestWithoutEngineIdMustDiscoverFirst) {
  Pdu get = get_request(1);
  std::vector<unsigned char> out;
  int32_t msg_id = 0;
  // The calls below each fail for one reason and share the output buffer. Without an engine id
  // there is nothing to localize keys for, so the caller has to run discovery first.
  EXPECT_EQ(mp_->prepare_outgoing_message(get, "", "Alice", SNMP_SECURITY_MODEL_USM, out, msg_id),
            SNMPv3_MP_INVALID_ENGINEID);
  EXPECT_EQ(mp_->prepare_outgoing_message(get, kRemoteEngine, "nobody", SNMP_SECURITY_MODEL_USM, out, msg_id),
            SNMPv3_USM_UNKNOWN_SECURITY_NAME);
  EXPECT_EQ(mp_->prepare_outgoing_message(get, kRemoteEngine, "Alice", SNMP_SECURITY_MODEL_V2, out, msg_id),
            SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL);
  get.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  // Uses the local engine id because shaonly's keys were added for that engine alone. The user is
  // then found, and the level is what it cannot provide.
  EXPECT_EQ(mp_->prepare_outgoing_message(get, kAgentEngine, "shaonly", SNMP_SECURITY_MODEL_USM, out, msg_id),
            SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL);
  Pdu v1trap;
  v1trap.set_type(sNMP_PDU_V1TRAP);
  EXPECT_EQ(mp_->prepare_outgoing_message(v1trap, kRemoteEngine, "Alice", SNMP_SECURITY_MODEL_USM, out, msg_id),
            SNMP_CLASS_INVALID_PDU);
}

TEST_F(V3MPManagerTest, TrapsComeFromTheLocalEngineAndExpectNoAnswer) {
  Pdu trap;
  trap.set_type(sNMP_PDU_TRAP);
  trap.set_request_id(8);
  trap.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  trap.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.1"));
  SnmpMessage message;
  // The engine id given is the target's; a trap's authoritative engine is us.
  ASSERT_EQ(message.loadv3(trap, kRemoteEngine, "Alice", SNMP_SECURITY_MODEL_USM, version3), SNMP_CLASS_SUCCESS);
  OpenedMessage opened;
  // Opened with Alice's keys for the local engine. Had the trap been secured for the target engine
  // given to loadv3, the MAC would not verify here.
  ASSERT_TRUE(open_as_peer(Bytes(message.data(), message.data() + message.len()),
                           peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "alice-auth-pw",
                                     "alice-priv-pw", kAgentEngine),
                           opened));
  EXPECT_FALSE(opened.view.reportable());
  EXPECT_EQ(OctetStr(opened.view.usm.engine_id.data(), opened.view.usm.engine_id.size()), kAgentEngine);
  EXPECT_EQ(opened.view.usm.engine_boots, kBoots);
  EXPECT_EQ(opened.pdu.get_type(), sNMP_PDU_TRAP);
  EXPECT_EQ(opened.pdu.get_notify_id(), Oid("1.3.6.1.6.3.1.1.5.1"));
  EXPECT_EQ(opened.pdu.get_context_engine_id(), kAgentEngine);
  // Nothing waits for it: a "response" to it is unknown.
  EXPECT_EQ(mp_->delete_sent_from_cache(opened.view.msg_id), SNMPv3_MP_ERROR);
}

TEST_F(V3MPManagerTest, DeleteFromCacheForgetsOurRequest) {
  discover();
  OpenedMessage get;
  send_get(13, SNMP_SECURITY_LEVEL_AUTH_NOPRIV, get);
  EXPECT_EQ(mp_->delete_sent_from_cache(get.view.msg_id + 1), SNMPv3_MP_ERROR);
  EXPECT_EQ(mp_->delete_sent_from_cache(get.view.msg_id), SNMPv3_MP_OK);
  PeerMessage response = answer(get.view, sNMP_PDU_RESPONSE, SNMP_SECURITY_LEVEL_AUTH_NOPRIV, 3, 1001);
  response.pdu.set_request_id(13);
  Pdu pdu;
  V3IncomingInfo info;
  // The response itself is correct and would have been accepted before the deletion. It now gets
  // the same status as an answer to a msgID that was never sent.
  EXPECT_EQ(receive_from_remote(encode_as_peer(response, remote_keys()), pdu, info), SNMPv3_MP_INVALID_ENGINEID);
}

// ---- The instance, msgIDs, boots ---------------------------------------------------

TEST(V3MPInstance, OneInstanceWithAValidEngineId) {
  int status = 0;
  {
    // A 4-octet engine id is too short. The object exists but does not become the instance, and
    // its methods return SNMPv3_MP_NOT_INITIALIZED.
    v3MP short_id(OctetStr::from_hex_string("80000001"), 1, status);
    EXPECT_EQ(status, SNMPv3_MP_ERROR);
    EXPECT_FALSE(short_id.valid());
    EXPECT_EQ(v3MP::I, nullptr);
    std::vector<unsigned char> out;
    int32_t id = 0;
    EXPECT_EQ(short_id.prepare_discovery_probe(1, out, id), SNMPv3_MP_NOT_INITIALIZED);
  }
  v3MP first(kAgentEngine, 1, status);
  ASSERT_EQ(status, SNMPv3_MP_OK);
  {
    v3MP second(kRemoteEngine, 1, status);
    EXPECT_EQ(status, SNMPv3_MP_ERROR);
    EXPECT_EQ(v3MP::I, &first);
  }
  // The rejected second object has been destroyed by now. Its destructor must not clear the
  // pointer, since it was never the instance.
  EXPECT_EQ(v3MP::I, &first);
  EXPECT_EQ(first.get_local_engine_id(), kAgentEngine);
  EXPECT_EQ(first.get_usm()->get_local_engine_id(), kAgentEngine);

  const int32_t a = first.get_next_msg_id();
  const int32_t b = first.get_next_msg_id();
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  EXPECT_NE(a, b);
}

TEST(V3MPInstance, DestructorClearsTheInstance) {
  int status = 0;
  { v3MP mp(kAgentEngine, 1, status); }
  EXPECT_EQ(v3MP::I, nullptr);
  EXPECT_EQ(SnmpMessage().loadv3(get_request(1), kAgentEngine, "x", SNMP_SECURITY_MODEL_USM, version3),
            SNMPv3_MP_NOT_INITIALIZED);
}

TEST(V3MPInstance, MakeEngineIdUsesTheTextFormat) {
  const OctetStr id = v3MP::make_engine_id("agent-1");
  // Five octets come first, the fifth being the 04 that marks text, and then the seven characters
  // of the name in ASCII, 12 octets in all.
  EXPECT_EQ(id.get_printable_hex(), "80 00 7E D9 04 61 67 65 6E 74 2D 31");
  // Five octets and 40 characters would make 45, so the text is cut until the id has the longest
  // permitted length.
  EXPECT_EQ(v3MP::make_engine_id(std::string(40, 'z').c_str()).len(), kMaxEngineIdLength);
}

TEST(V3MPInstance, BootsGrowByOneAtEveryStartAndAreSaved) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tessal_v3mp_boots_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "snmpv3_boot_counter").string();
  unsigned boots = 0;
  // There is no file yet. The first start counts as boots 1, and the value is saved for the next
  // one.
  EXPECT_EQ(v3MP::next_engine_boots(file.c_str(), kAgentEngine, boots), SNMPv3_USM_OK);
  EXPECT_EQ(boots, 1u);
  EXPECT_EQ(v3MP::next_engine_boots(file.c_str(), kAgentEngine, boots), SNMPv3_USM_OK);
  EXPECT_EQ(boots, 2u);
  // One file holds a counter per engine id. The remote engine starts at 1 of its own, and the
  // check below shows the local engine's 2 still in place.
  EXPECT_EQ(v3MP::next_engine_boots(file.c_str(), kRemoteEngine, boots), SNMPv3_USM_OK);
  EXPECT_EQ(boots, 1u);
  unsigned stored = 0;
  EXPECT_EQ(getBootCounter(file.c_str(), kAgentEngine, stored), SNMPv3_USM_OK);
  EXPECT_EQ(stored, 2u);
  // Latched at 2^31-1 (RFC 3414 2.2.2).
  ASSERT_EQ(saveBootCounter(file.c_str(), kAgentEngine, kMaxEngineBoots), SNMPv3_USM_OK);
  EXPECT_EQ(v3MP::next_engine_boots(file.c_str(), kAgentEngine, boots), SNMPv3_USM_OK);
  EXPECT_EQ(boots, kMaxEngineBoots);
  // An unreadable counter is not overwritten: it could make boots go back.
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a boot counter line\n", f);
  std::fclose(f);
  EXPECT_EQ(v3MP::next_engine_boots(file.c_str(), kAgentEngine, boots), SNMPv3_USM_ERROR_CONFIGFILE);
  std::filesystem::remove_all(dir);
}

TEST(V3MPInstance, ABootCounterFileThatLostItsCountIsLeftAsItIs) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tessal_v3mp_damaged_boots_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "snmpv3_boot_counter").string();
  struct Damage {
    const char* name;
    const char* content;  // null: a directory in place of the file
    int status;
  };
  const Damage cases[] = {
      {"empty", "", SNMPv3_USM_ERROR_CONFIGFILE},
      {"blank lines", "\n \n", SNMPv3_USM_ERROR_CONFIGFILE},
      {"malformed", "80007ed9 x\n", SNMPv3_USM_ERROR_CONFIGFILE},
      {"a directory", nullptr, SNMPv3_USM_FILEREAD_ERROR},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // Clears what the previous case left, a file or a directory. Without this the last case could
    // not create a directory under the same name.
    std::filesystem::remove_all(file);
    if (d.content) {
      std::FILE* f = std::fopen(file.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(d.content, f);
      std::fclose(f);
    } else {
      std::filesystem::create_directory(file);
    }
    unsigned boots = 0;
    EXPECT_EQ(v3MP::next_engine_boots(file.c_str(), kAgentEngine, boots), d.status);
    if (d.content) {
      std::FILE* f = std::fopen(file.c_str(), "r");
      ASSERT_NE(f, nullptr);
      char buf[64] = {};
      const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      // Compares with the length read, so an appended counter line would be noticed as well as a
      // replaced one. The contents used are all far shorter than the buffer.
      EXPECT_EQ(std::string(buf, n), d.content);  // not replaced
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(file));
    }
  }
  std::filesystem::remove_all(dir);
}

// ---- Through SnmpMessage, with logs, and from several threads ------------------------

TEST_F(V3MPTest, UnloadV3FillsTheSessionFields) {
  const Bytes bytes = encode_as_peer(request("sha224aes192", SNMP_SECURITY_LEVEL_AUTH_PRIV, 3), keys_of("sha224aes192"));
  SnmpMessage message;
  ASSERT_EQ(message.load(bytes.data(), static_cast<int>(bytes.size())), SNMP_CLASS_SUCCESS);
  ASSERT_TRUE(message.is_v3_message());
  Pdu pdu;
  // Starts with another version, so that finding version3 afterwards proves that unloadv3 set it.
  snmp_version version = version1;
  OctetStr engine_id;
  OctetStr security_name;
  long model = 0;
  // load() has only taken in the bytes. The security checks and decryption happen here, in the
  // engine instance, and the address is needed because it is part of a request's identity.
  ASSERT_EQ(message.unloadv3(pdu, version, engine_id, security_name, model, kManager), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(version, version3);
  EXPECT_EQ(engine_id, kAgentEngine);
  EXPECT_EQ(security_name, OctetStr("sha224aes192"));
  EXPECT_EQ(model, SNMP_SECURITY_MODEL_USM);
  EXPECT_EQ(pdu.get_request_id(), 3);
  EXPECT_EQ(message.get_msg_id(), 4711);
  // Not a community message.
  OctetStr community;
  EXPECT_EQ(message.unload(pdu, community, version), SNMP_CLASS_BADVERSION);
}

TEST_F(V3MPTest, KeysAndPassphrasesNeverReachTheLog) {
  // Has to exist before the first user is added, since adding users may already write log lines.
  testing::LogCapture logs;
  ASSERT_EQ(usm_->add_usm_user("bob", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "bob-auth-secret",
                               "bob-priv-secret"),
            SNMPv3_USM_OK);
  // Ten octets are too few for an HMAC-SHA key, so the user is refused. The recognisable digits
  // let the search below notice if the error message quoted the key.
  EXPECT_EQ(usm_->add_localized_user(kAgentEngine, "short", "short", SNMP_AUTHPROTOCOL_HMACSHA, "0123456789",
                                     SNMP_PRIVPROTOCOL_NONE, ""),
            SNMPv3_USM_ERROR);
  // The statuses do not matter here. The aim is to pass through as many error paths, and their log
  // lines, as possible.
  for (const ReportCase& c : kReportCases) (void)receive(c.message(*this));
  const Pdu pdu = response_to("shaaes", SNMP_SECURITY_LEVEL_AUTH_PRIV, 61);
  SnmpMessage message;
  ASSERT_EQ(message.loadv3(pdu, kAgentEngine, "shaaes", SNMP_SECURITY_MODEL_USM, version3), SNMP_CLASS_SUCCESS);

  const PeerKeys& k = keys_of("shaaes");
  const std::string auth_hex = k.auth_octets().get_printable_hex();
  const std::string priv_hex = k.priv_octets().get_printable_hex();
  // Without this check the loop would have nothing to look at and the test would pass if the
  // capture stopped working.
  ASSERT_FALSE(logs.messages().empty());
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.text.find("secret"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("maplesyrup"), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find("0123456789"), std::string::npos) << m.text;
    // In this form an octet is two digits with a space between octets, so 23 characters are the
    // first 8 octets (8 * 2 + 7). The search also finds a key that is logged only in part.
    EXPECT_EQ(m.text.find(auth_hex.substr(0, 23)), std::string::npos) << m.text;
    EXPECT_EQ(m.text.find(priv_hex.substr(0, 23)), std::string::npos) << m.text;
  }
}

TEST_F(V3MPTest, WorkersEncodeResponsesWhileRequestsAreDecoded) {
  constexpr int kRequests = 300;
  constexpr int kWorkers = 4;
  std::vector<Bytes> requests;
  for (int i = 0; i < kRequests; ++i) {
    PeerMessage m = request(i % 2 ? "shaaes" : "md5des", SNMP_SECURITY_LEVEL_AUTH_PRIV, 10000 + i);
    // Unique and not 0. The workers use 0 as the sign that they found no job.
    m.msg_id = 20000 + i;
    requests.push_back(encode_as_peer(m, keys_of(i % 2 ? "shaaes" : "md5des")));
  }
  std::mutex mutex;
  std::deque<std::pair<Pdu, V3IncomingInfo>> queue;
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (;;) {
        std::pair<Pdu, V3IncomingInfo> job;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (queue.empty()) {
            // Checked with the queue empty and the lock held. `done` is set after the last push,
            // so a worker that sees both knows that no request can still arrive and may end.
            if (done.load()) return;
          } else {
            job = std::move(queue.front());
            queue.pop_front();
          }
        }
        // An untouched job has msgID 0: the queue was empty but the receiving thread is not
        // finished. The lock is already released, so that thread can add the next request.
        if (job.second.msg_id == 0) {
          std::this_thread::yield();
          continue;
        }
        Pdu& response = job.first;
        response.set_type(sNMP_PDU_RESPONSE);
        SnmpMessage message;
        if (message.loadv3(response, job.second.security_engine_id, job.second.security_name,
                           SNMP_SECURITY_MODEL_USM, version3) != SNMP_CLASS_SUCCESS ||
            message.get_msg_id() != job.second.msg_id) {
          ++failures;
        }
        // Counted for failed answers too, so the two totals tell lost requests from badly answered
        // ones.
        ++answered;
      }
    });
  }
  for (const Bytes& r : requests) {
    Pdu pdu;
    V3IncomingInfo info;
    if (receive(r, pdu, info) != SNMP_CLASS_SUCCESS) ++failures;
    // The lock covers just the push. Decoding goes on outside it, so requests are received while
    // workers build answers in the same engine.
    std::lock_guard<std::mutex> lock(mutex);
    queue.emplace_back(std::move(pdu), std::move(info));
  }
  done = true;
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(failures.load(), 0);
}

// ---- The cache's bounds -------------------------------------------------------------------

TEST(V3MessageCacheTest, DropsTheOldestBeyondItsCapacityAndExpiredEntries) {
  testing::LogCapture logs;
  // Room for 4 entries with a lifetime of 100. The time is handed in with each call, so the tests
  // set the clock themselves.
  V3MessageCache cache("test", 4, 100);
  for (int32_t i = 0; i < 10; ++i) {
    V3CacheEntry e;
    e.msg_id = i;
    cache.add(std::move(e), 0);
  }
  // Ten entries for four places: msgIDs 0 to 5 are dropped as the oldest, and 6 to 9 stay.
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_FALSE(cache.find_msg_id(5));
  EXPECT_TRUE(cache.find_msg_id(6));
  EXPECT_TRUE(cache.find_msg_id(9));
  // One message for the whole flood, not one per entry.
  EXPECT_EQ(logs.count("v3MP: message cache full"), 1);

  V3CacheEntry late;
  late.msg_id = 100;
  // The remaining entries are from time 0 and so 101 old, past the lifetime of 100. Adding clears
  // all four, although there would have been no need to drop more than one for space.
  cache.add(std::move(late), 101);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.find_msg_id(100));

  V3CacheEntry copy;
  copy.msg_id = 100;
  EXPECT_FALSE(cache.add_unless_copy(copy, 102));
  EXPECT_TRUE(cache.take_msg_id(100));
  EXPECT_EQ(cache.size(), 0u);
}

TEST(V3MessageCacheTest, AClaimedEntryIsNobodyElsesUntilReleased) {
  V3MessageCache cache("test", 4, 100);
  auto user = std::make_shared<UsmLocalizedUser>();
  uint64_t references[2] = {};
  for (int i = 0; i < 2; ++i) {
    V3CacheEntry e;
    // The msgIDs are 110 and 120, and everything else is equal, so the msgID tells which of the
    // two a claim returned.
    e.msg_id = 110 + 10 * i;
    e.security_name = "operator";
    e.context_name = "ctx";
    e.user = user;
    references[i] = cache.add(std::move(e), 0);
  }
  const uint64_t first = references[0];
  const uint64_t second = references[1];
  EXPECT_NE(first, 0u);
  EXPECT_GT(second, first);
  V3CacheEntry claimed;
  ASSERT_TRUE(cache.claim(second, claimed));
  EXPECT_EQ(claimed.msg_id, 120);
  EXPECT_EQ(claimed.state_reference, second);
  EXPECT_EQ(claimed.user, user);
  EXPECT_EQ(claimed.security_name, OctetStr("operator"));
  V3CacheEntry other;
  EXPECT_FALSE(cache.claim(second, other));
  // The next number has not been handed out yet, and 0 is never a reference. Both fail in the same
  // way as an entry that somebody else holds.
  EXPECT_FALSE(cache.claim(second + 1, other));
  EXPECT_FALSE(cache.claim(0, other));
  // Claimed entries still count as open (for the doubled-message check).
  V3CacheEntry copy;
  copy.msg_id = 120;
  // The copy has no security name and is still recognised, so that name is not part of the
  // comparison. Being claimed does not take the original out of the check.
  EXPECT_EQ(cache.add_unless_copy(copy, 0), 0u);
  ASSERT_TRUE(cache.claim(first, other));
  EXPECT_EQ(other.msg_id, 110);
  // Released, the entry has its user and names again for the next claimer.
  cache.release(std::move(claimed));
  V3CacheEntry again;
  ASSERT_TRUE(cache.claim(second, again));
  EXPECT_EQ(again.user, user);
  EXPECT_EQ(again.security_name, OctetStr("operator"));
  EXPECT_EQ(again.context_name, OctetStr("ctx"));
  EXPECT_EQ(cache.size(), 2u);
  // Removing the entries lets go of the user.
  EXPECT_TRUE(cache.remove_reference(first));
  EXPECT_TRUE(cache.remove_reference(second));
  // Both variables still share ownership of the user from their claims. They are cleared first, so
  // that a count of 1, for `user` itself, proves that the cache keeps nothing.
  other = V3CacheEntry{};
  again = V3CacheEntry{};
  EXPECT_EQ(user.use_count(), 1);
}

// Removal by reference takes exactly that entry, wherever it is in the queue,
// and leaves the others in their order (the oldest still goes first when full).
TEST(V3MessageCacheTest, RemovalByReferenceTakesThatEntryAndKeepsTheOrder) {
  V3MessageCache cache("test", 6, 100);
  std::vector<uint64_t> added;
  auto add = [&] {
    V3CacheEntry e;
    // The msgID is the entry's position in `added`, read before the new reference is appended.
    e.msg_id = static_cast<int32_t>(added.size());
    added.push_back(cache.add(std::move(e), 0));
  };
  for (int i = 0; i < 6; ++i) add();
  EXPECT_TRUE(cache.remove_reference(added[1]));  // near the front
  EXPECT_TRUE(cache.remove_reference(added[4]));  // near the back
  EXPECT_FALSE(cache.remove_reference(added[4]));
  EXPECT_FALSE(cache.remove_reference(0));
  EXPECT_EQ(cache.size(), 4u);
  V3CacheEntry out;
  EXPECT_FALSE(cache.claim(added[1], out));
  EXPECT_FALSE(cache.claim(added[4], out));
  // Three more: the third finds the cache full and drops its oldest, the first.
  for (int i = 0; i < 3; ++i) add();
  std::vector<uint64_t> left;
  while (cache.take_oldest(&out)) left.push_back(out.state_reference);
  // After the removals 0, 2, 3 and 5 are left. Entries 6 and 7 fill the six places, and 8 pushes
  // out 0. Gaps in the middle must not change who counts as the oldest.
  EXPECT_EQ(left, (std::vector<uint64_t>{added[2], added[3], added[5], added[6], added[7], added[8]}));
}

// Sets just the four fields that decide whether two entries are the same message. The rest keep
// their defaults.
V3CacheEntry received_entry(int32_t msg_id, const char* user, const char* engine, const char* source) {
  V3CacheEntry e;
  e.msg_id = msg_id;
  e.user_name = user;
  e.security_engine_id = engine;
  e.source = source;
  return e;
}

// A copy is the same msgID, user, engine and source address; a difference in
// any one of them makes a message of its own. A copy is refused only while
// its original is open: once answered, removed or aged out, it is new again.
TEST(V3MessageCacheTest, ACopyIsRefusedOnlyWhileItsOriginalIsOpen) {
  struct Case {
    const char* what;
    int32_t msg_id;
    const char* user;
    const char* engine;
    const char* source;
    bool added;
  };
  const Case cases[] = {
      {"the same message", 7, "alice", "engine-1", "127.0.0.1/1161", false},
      {"another msgID", 8, "alice", "engine-1", "127.0.0.1/1161", true},
      {"another user", 7, "bob", "engine-1", "127.0.0.1/1161", true},
      {"another engine", 7, "alice", "engine-2", "127.0.0.1/1161", true},
      {"another port", 7, "alice", "engine-1", "127.0.0.1/1162", true},
      {"another host", 7, "alice", "engine-1", "127.0.0.2/1161", true},
  };
  // With several shards a copy has to be sent to the shard where its original lies, or it would
  // pass as new. One shard serves as the simple case.
  for (size_t shards : {1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", shards " + std::to_string(shards));
      V3MessageCache cache("test", 8, 100, shards);
      ASSERT_NE(cache.add_unless_copy(received_entry(7, "alice", "engine-1", "127.0.0.1/1161"), 0), 0u);
      EXPECT_EQ(cache.add_unless_copy(received_entry(c.msg_id, c.user, c.engine, c.source), 0) != 0, c.added);
      EXPECT_EQ(cache.size(), c.added ? 2u : 1u);
    }
  }

  V3MessageCache cache("test", 8, 100);
  const V3CacheEntry message = received_entry(7, "alice", "engine-1", "127.0.0.1/1161");
  const uint64_t original = cache.add_unless_copy(message, 0);
  ASSERT_TRUE(cache.remove_reference(original));
  const uint64_t resent = cache.add_unless_copy(message, 0);
  EXPECT_NE(resent, 0u);
  // References are not used twice, so an old PDU cannot reach the state of a later message that
  // happens to be identical.
  EXPECT_NE(resent, original);
  // At 100 the entry is exactly as old as the lifetime and still counts as open. It expires at
  // 101, as the next call shows, and the refused copy in between did not renew it.
  EXPECT_EQ(cache.add_unless_copy(message, 100), 0u);
  // Past the lifetime the open one is gone, and with it the copy check.
  const uint64_t late = cache.add_unless_copy(message, 101);
  EXPECT_NE(late, 0u);
  EXPECT_EQ(cache.size(), 1u);
  V3CacheEntry out;
  EXPECT_FALSE(cache.claim(resent, out));
  ASSERT_TRUE(cache.claim(late, out));
  EXPECT_EQ(out.user_name, OctetStr("alice"));
}

// Entries sharing a msgID (requests this engine sent to two engines, say)
// are found and taken oldest first, and removed together.
TEST(V3MessageCacheTest, EntriesOfOneMsgIdLeaveOldestFirst) {
  V3MessageCache cache("test", 32, 100, 4);
  for (int32_t request_id = 1; request_id <= 5; ++request_id) {
    V3CacheEntry e;
    // Requests 1, 3 and 5 get msgID 40, and requests 2 and 4 get 41.
    e.msg_id = request_id % 2 ? 40 : 41;
    e.request_id = request_id;
    cache.add(std::move(e), 0);
  }
  V3CacheEntry out;
  ASSERT_TRUE(cache.find_msg_id(40, &out));
  // Finding leaves the entry where it is: the take that follows returns request 1 again, and the
  // one after it request 3.
  EXPECT_EQ(out.request_id, 1);
  ASSERT_TRUE(cache.take_msg_id(40, &out));
  EXPECT_EQ(out.request_id, 1);
  ASSERT_TRUE(cache.take_msg_id(40, &out));
  EXPECT_EQ(out.request_id, 3);
  EXPECT_EQ(cache.remove_msg_id(41), 2u);
  EXPECT_FALSE(cache.find_msg_id(41));
  EXPECT_EQ(cache.remove_msg_id(41), 0u);
  ASSERT_TRUE(cache.take_oldest(&out));
  EXPECT_EQ(out.request_id, 5);
  EXPECT_EQ(cache.size(), 0u);
}

// Split over shards, the cache still holds no more than its capacity in all,
// and a flood drops old entries, never the one just added.
TEST(V3MessageCacheTest, ShardsShareTheCapacity) {
  testing::LogCapture logs;
  V3MessageCache cache("test", 64, 100, 4);
  for (int32_t msg_id = 0; msg_id < 1000; ++msg_id) {
    V3CacheEntry e;
    e.msg_id = msg_id;
    const uint64_t reference = cache.add(std::move(e), 0);
    ASSERT_LE(cache.size(), 64u);
    V3CacheEntry out;
    // The claims are never released, and yet the size stays within 64. Claimed entries are thus
    // dropped like others when room is needed, so a lost claim cannot fill the cache for good.
    ASSERT_TRUE(cache.claim(reference, out));
    EXPECT_EQ(out.msg_id, msg_id);
  }
  // msgIDs need not spread evenly over the shards, so the cache may start dropping before all 64
  // places are used. More than half must be in use all the same.
  EXPECT_GT(cache.size(), 32u);
  EXPECT_FALSE(cache.find_msg_id(0));
  // One message for the whole flood, whichever shards it filled.
  EXPECT_EQ(logs.count("v3MP: message cache full"), 1);
}

// The indexes and the arrival order stay in step with a plain queue through a
// long mix of additions, answers, copies, claims and evictions, with the
// slots of removed entries reused many times over. One shard: the model
// knows which entry a full cache drops and when entries age; several
// shards: room enough that none is dropped.
TEST(V3MessageCacheTest, AgreesWithAPlainQueueOverRandomOperations) {
  testing::LogCapture logs;
  struct Config {
    size_t shards;
    size_t capacity;
    bool ages;
  };
  // The first configuration is small and ages, so entries are dropped and expire all the time. The
  // second has 100000 places for 20000 steps and a clock that stands still, so entries leave only
  // by removal.
  for (const Config config : {Config{1, 16, true}, Config{8, 100000, false}}) {
    SCOPED_TRACE("shards " + std::to_string(config.shards));
    V3MessageCache cache("test", config.capacity, 1000, config.shards);
    std::deque<V3CacheEntry> model;
    // Starts with 0, which gives the random choice an invalid reference to try and the growth
    // check below something to compare the first real one with.
    std::vector<uint64_t> references{0};
    // What this thread claimed and has not released.
    std::map<uint64_t, V3CacheEntry> held;
    // The fixed seed makes the sequence the same in every run, so the step number in a failure
    // message can be reproduced.
    std::mt19937 random(20261225);
    int64_t now = 0;
    auto model_find = [&](uint64_t reference) {
      return std::find_if(model.begin(), model.end(),
                          [&](const V3CacheEntry& e) { return e.state_reference == reference; });
    };
    for (int step = 0; step < 20000; ++step) {
      // A few msgIDs and sources only, so that copies and shared msgIDs are common.
      const int32_t msg_id = static_cast<int32_t>(random() % 12);
      const char* source = random() % 2 ? "127.0.0.1/2000" : "127.0.0.1/2001";
      // References of entries still there, of gone ones, and 0.
      const uint64_t reference = references[random() % references.size()];
      // Entries live for 1000, so they are gone after the fourth advance, at 1200. Advances come
      // about once in 50 steps.
      if (config.ages && random() % 50 == 0) now += 300;
      switch (random() % 5) {
        case 0:
        case 1: {
          V3CacheEntry e = received_entry(msg_id, "u", "engine-1", source);
          // Old and surplus entries go before the copy check, added or not.
          std::erase_if(model, [&](const V3CacheEntry& m) { return now - m.created > 1000; });
          while (model.size() >= config.capacity) model.pop_front();
          // User and engine are the same for all entries here, so the msgID and source alone
          // decide. The model has to drop old entries first: an original that has just been
          // dropped no longer makes the new entry a copy.
          const bool copy = std::any_of(model.begin(), model.end(), [&](const V3CacheEntry& m) {
            return m.msg_id == e.msg_id && m.source == e.source;
          });
          const uint64_t added = cache.add_unless_copy(e, now);
          ASSERT_EQ(added != 0, !copy) << "step " << step;
          if (added) {
            ASSERT_GT(added, references.back());
            references.push_back(added);
            e.state_reference = added;
            e.created = now;
            model.push_back(e);
          }
          break;
        }
        case 2: {
          const auto it = model_find(reference);
          // Claimed entries may be removed as well. `held` keeps its own copy then, which leads to
          // the late release tested below.
          ASSERT_EQ(cache.remove_reference(reference), it != model.end()) << "step " << step;
          if (it != model.end()) model.erase(it);
          break;
        }
        case 3: {
          const auto it = model_find(reference);
          V3CacheEntry out;
          const bool claimed = cache.claim(reference, out);
          ASSERT_EQ(claimed, it != model.end() && !it->claimed) << "step " << step;
          if (claimed) {
            EXPECT_EQ(out.msg_id, it->msg_id);
            EXPECT_EQ(out.source, it->source);
            it->claimed = true;
            held[reference] = std::move(out);
          }
          const auto h = held.find(reference);
          if (h != held.end() && random() % 2) {
            // The entry may have been removed or dropped since it was claimed. Releasing it must
            // then have no effect, and if the cache put it back, the size check at the end of the
            // step would fail.
            cache.release(std::move(h->second));
            held.erase(h);
            if (it != model.end()) it->claimed = false;
          }
          break;
        }
        default: {
          V3CacheEntry out;
          const auto it = std::find_if(model.begin(), model.end(),
                                       [&](const V3CacheEntry& m) { return m.msg_id == msg_id; });
          // Where several entries share the msgID, the oldest one is expected, claimed or not.
          ASSERT_EQ(cache.find_msg_id(msg_id, &out), it != model.end()) << "step " << step;
          if (it != model.end()) {
            EXPECT_EQ(out.state_reference, it->state_reference);
          }
          break;
        }
      }
      ASSERT_EQ(cache.size(), model.size()) << "step " << step;
    }
    V3CacheEntry out;
    for (const V3CacheEntry& expected : model) {
      // Emptying the cache from the oldest end compares the whole arrival order with the model's,
      // including entries that are still claimed.
      ASSERT_TRUE(cache.take_oldest(&out));
      EXPECT_EQ(out.state_reference, expected.state_reference);
    }
    EXPECT_FALSE(cache.take_oldest());
  }
}

// Threads adding, claiming and removing at once: every entry is claimed by
// exactly one of the threads racing for it, and all are gone at the end.
TEST(V3MessageCacheTest, EachEntryIsClaimedOnceAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // Holds 4096 entries, more than the 2000 that are added, so none is dropped and each one has to
  // be claimed by some thread.
  V3MessageCache cache("test", 4096, 100, 8);
  std::vector<std::atomic<uint64_t>> references(kThreads * kPerThread);
  std::atomic<int> claims{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        V3CacheEntry e;
        e.msg_id = t * kPerThread + i;
        // A thread stores at its own msgIDs, t * 500 to t * 500 + 499, so no place is written
        // twice. The elements are atomic because the other threads read them later.
        references[static_cast<size_t>(e.msg_id)] = cache.add(std::move(e), 0);
      }
      // Waits until all threads have added their entries. Without it a thread could read a
      // reference that is still 0 and pass over an entry that nobody claims afterwards.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Every thread goes for every entry, each starting at its own place.
      for (size_t k = 0; k < references.size(); ++k) {
        // Thread 1 begins at 500, thread 2 at 1000, and all wrap round at 2000. They meet on
        // entries that others are working on, where the claim has to have a single winner.
        const size_t i = (k + static_cast<size_t>(t) * kPerThread) % references.size();
        V3CacheEntry out;
        if (cache.claim(references[i], out)) {
          claims.fetch_add(1);
          EXPECT_EQ(out.msg_id, static_cast<int32_t>(i));
          EXPECT_TRUE(cache.remove_reference(references[i]));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // A total above 2000 would mean that an entry was claimed twice, and one below it that an entry
  // was lost.
  EXPECT_EQ(claims.load(), kThreads * kPerThread);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace tessal
