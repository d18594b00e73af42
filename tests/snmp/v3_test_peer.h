// Test helper: a remote SNMPv3 engine with its own keys. It encodes messages
// the way a manager (or a remote agent) would, and opens the messages the
// engine under test sends it, checking their MAC and decrypting them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "tessal/snmp/auth_priv.h"
#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/v3_message.h"

namespace tessal::testing {

using Bytes = std::vector<unsigned char>;

inline std::span<const uint8_t> span_of(const OctetStr& s) { return {s.data(), s.len()}; }
inline std::span<const uint8_t> span_of(const Bytes& b) { return {b.data(), b.size()}; }
inline OctetStr octets(const std::string& s) { return OctetStr(std::string_view(s)); }

inline const AuthPriv& peer_auth_priv() {
  static const AuthPriv instance;
  return instance;
}

// Localized keys of one user for one engine, computed once per test run
// (password to key hashes 1 MiB).
struct PeerKeys {
  int auth_protocol = SNMP_AUTHPROTOCOL_NONE;
  int priv_protocol = SNMP_PRIVPROTOCOL_NONE;
  Bytes auth_key;
  Bytes priv_key;

  const Auth* auth() const { return peer_auth_priv().get_auth(auth_protocol); }
  const Priv* priv() const { return peer_auth_priv().get_priv(priv_protocol); }
  OctetStr auth_octets() const { return OctetStr(auth_key.data(), auth_key.size()); }
  OctetStr priv_octets() const { return OctetStr(priv_key.data(), priv_key.size()); }
};

inline const PeerKeys& peer_keys(int auth, int priv, const std::string& auth_password,
                                 const std::string& priv_password, const OctetStr& engine_id) {
  using Key = std::tuple<int, int, std::string, std::string, std::string>;
  static std::map<Key, PeerKeys> cache;
  const Key key{auth, priv, auth_password, priv_password, engine_id.to_string()};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  PeerKeys k;
  k.auth_protocol = auth;
  k.priv_protocol = priv;
  unsigned char buf[AuthPriv::kMaxKeyLength];
  if (auth != SNMP_AUTHPROTOCOL_NONE) {
    unsigned len = sizeof buf;
    EXPECT_EQ(peer_auth_priv().password_to_key_auth(
                  auth, reinterpret_cast<const unsigned char*>(auth_password.data()),
                  static_cast<unsigned>(auth_password.size()), engine_id.data(),
                  static_cast<unsigned>(engine_id.len()), buf, &len),
              SNMPv3_USM_OK);
    k.auth_key.assign(buf, buf + len);
  }
  if (priv != SNMP_PRIVPROTOCOL_NONE) {
    unsigned len = sizeof buf;
    EXPECT_EQ(peer_auth_priv().password_to_key_priv(
                  auth, priv, reinterpret_cast<const unsigned char*>(priv_password.data()),
                  static_cast<unsigned>(priv_password.size()), engine_id.data(),
                  static_cast<unsigned>(engine_id.len()), buf, &len),
              SNMPv3_USM_OK);
    k.priv_key.assign(buf, buf + len);
  }
  return cache.emplace(key, std::move(k)).first->second;
}

// What the peer puts into one message.
struct PeerMessage {
  int32_t msg_id = 4711;
  int32_t msg_max_size = 1500;
  bool reportable = true;
  int security_level = SNMP_SECURITY_LEVEL_AUTH_PRIV;
  OctetStr engine_id;
  uint32_t engine_boots = 0;
  uint32_t engine_time = 0;
  OctetStr user_name;
  OctetStr context_engine_id;
  OctetStr context_name;
  Pdu pdu;
};

inline Pdu get_request(int32_t request_id, const char* oid = "1.3.6.1.2.1.1.1.0") {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(request_id);
  pdu += Vb(Oid(oid));
  return pdu;
}

inline Bytes encode_as_peer(const PeerMessage& p, const PeerKeys& keys) {
  V3OutgoingMessage m;
  m.msg_id = p.msg_id;
  m.msg_max_size = p.msg_max_size;
  m.reportable = p.reportable;
  m.engine_id = span_of(p.engine_id);
  m.engine_boots = p.engine_boots;
  m.engine_time = p.engine_time;
  m.user_name = span_of(p.user_name);
  if (p.security_level >= SNMP_SECURITY_LEVEL_AUTH_NOPRIV) {
    m.auth = keys.auth();
    m.auth_key = span_of(keys.auth_key);
  }
  if (p.security_level == SNMP_SECURITY_LEVEL_AUTH_PRIV) {
    m.priv = keys.priv();
    m.priv_key = span_of(keys.priv_key);
  }
  m.context_engine_id = span_of(p.context_engine_id);
  m.context_name = span_of(p.context_name);
  m.pdu = &p.pdu;
  Bytes out;
  EXPECT_EQ(encode_v3_message(m, 65535, out), SNMP_CLASS_SUCCESS);
  return out;
}

// A message the peer received, opened with its keys.
struct OpenedMessage {
  Bytes bytes;  // the view points into these
  V3MessageView view;
  Pdu pdu;
  bool mac_ok = false;  // authenticated and the MAC matches
};

// Parses, checks the MAC (when the flags say authenticated) and decrypts.
// Returns false (with a test failure) when any step fails.
inline bool open_as_peer(const Bytes& message, const PeerKeys& keys, OpenedMessage& out) {
  out.bytes = message;
  if (parse_v3_message(span_of(out.bytes), out.view) != SNMP_CLASS_SUCCESS) {
    ADD_FAILURE() << "not an SNMPv3 message";
    return false;
  }
  const V3MessageView& v = out.view;
  if (v.msg_flags & kMsgFlagAuth) {
    const Auth* auth = keys.auth();
    if (!auth || keys.auth_key.empty()) {
      ADD_FAILURE() << "authenticated message, but the peer has no auth key";
      return false;
    }
    out.mac_ok = auth->auth_inc_msg(keys.auth_key.data(), out.bytes.data(),
                                    static_cast<unsigned>(out.bytes.size()),
                                    static_cast<unsigned>(v.auth_params_offset),
                                    static_cast<unsigned>(v.usm.auth_params.size())) == SNMPv3_USM_OK;
    if (!out.mac_ok) {
      ADD_FAILURE() << "MAC does not verify";
      return false;
    }
  }
  std::span<const uint8_t> scoped = v.msg_data;
  Bytes plain;
  if (v.msg_flags & kMsgFlagPriv) {
    const Priv* priv = keys.priv();
    plain.resize(v.msg_data.size());
    unsigned len = static_cast<unsigned>(plain.size());
    if (!priv || !v.encrypted ||
        priv->decrypt(keys.priv_key.data(), static_cast<unsigned>(keys.priv_key.size()),
                      v.msg_data.data(), static_cast<unsigned>(v.msg_data.size()), plain.data(), &len,
                      v.usm.priv_params.data(), static_cast<unsigned>(v.usm.priv_params.size()),
                      v.usm.engine_boots, v.usm.engine_time) != SNMPv3_USM_OK) {
      ADD_FAILURE() << "cannot decrypt";
      return false;
    }
    plain.resize(len);
    scoped = span_of(plain);
  }
  if (decode_scoped_pdu(scoped, (v.msg_flags & kMsgFlagPriv) != 0, out.pdu) != SNMP_CLASS_SUCCESS) {
    ADD_FAILURE() << "no ScopedPDU inside";
    return false;
  }
  return true;
}

// A message encoded with `wrong` privacy keys that the holder of `right`
// refuses as undecryptable. A wrong key in CFB mode yields random
// plaintext, and about one message in 1,600 starts like a SEQUENCE that
// fits, which a receiver must take for a ScopedPDU; such a message is made
// again (with a new salt) so that a test expecting a decryption error sees
// one every time.
inline Bytes encode_with_wrong_priv_key(const PeerMessage& p, const PeerKeys& wrong, const PeerKeys& right) {
  Bytes out;
  for (int attempt = 0; attempt < 100; ++attempt) {
    out = encode_as_peer(p, wrong);
    V3MessageView v;
    if (parse_v3_message(span_of(out), v) != SNMP_CLASS_SUCCESS || !v.encrypted || !right.priv()) return out;
    Bytes plain(v.msg_data.size());
    unsigned len = static_cast<unsigned>(plain.size());
    if (right.priv()->decrypt(right.priv_key.data(), static_cast<unsigned>(right.priv_key.size()), v.msg_data.data(),
                              static_cast<unsigned>(v.msg_data.size()), plain.data(), &len, v.usm.priv_params.data(),
                              static_cast<unsigned>(v.usm.priv_params.size()), v.usm.engine_boots,
                              v.usm.engine_time) != SNMPv3_USM_OK)
      return out;
    uint8_t tag = 0;
    size_t content = 0;
    size_t header = 0;
    const bool looks_like_sequence = ber::parse_header(plain.data(), len, tag, content, header) == SNMP_CLASS_SUCCESS &&
                                     tag == sNMP_SYNTAX_SEQUENCE && content <= len - header;
    if (!looks_like_sequence) return out;
  }
  ADD_FAILURE() << "every wrong-key message decrypted to a SEQUENCE";
  return out;
}

}  // namespace tessal::testing
