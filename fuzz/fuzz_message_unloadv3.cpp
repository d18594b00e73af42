// Decodes arbitrary bytes as an SNMPv3 message for an agent that has users of
// every protocol pair, so inputs near the seeds reach authentication and
// decryption. Every report sent must be a well-formed SNMPv3 message, and a
// decoded request must be answerable with the state it left in the cache.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "tessal/snmp/log.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/v3mp.h"

namespace {

using namespace tessal;

// Must match the seeds in fuzz/corpus/fuzz_message_unloadv3.
const char* const kEngineIdHex = "80007ed904746573 73616c2d66757a7a";  // text "tessal-fuzz"
constexpr unsigned kBoots = 0;
// The literal lengths 10 and 16 in make_keys are the character counts of this password and the
// next, so a changed password needs its length changed there too.
const char* const kAuthPassword = "maplesyrup";
const char* const kPrivPassword = "syrup-maple-priv";

struct User {
  const char* name;
  int auth;
  int priv;
};
constexpr User kUsers[] = {
    {"md5des", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES},
    {"shaaes", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128},
    {"sha256aes256", SNMP_AUTHPROTOCOL_HMAC192SHA256, SNMP_PRIVPROTOCOL_AES256},
    {"sha512des3", SNMP_AUTHPROTOCOL_HMAC384SHA512, SNMP_PRIVPROTOCOL_3DESEDE},
    {"shaonly", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE},
    {"noauth", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE},
};

// Localized keys of one user. A part stays empty when its protocol is NONE: "shaonly" has no priv
// key, "noauth" has neither.
struct LocalizedKeys {
  OctetStr auth;
  OctetStr priv;
};
// Parallel to kUsers by index. Filled once, so start_engine can rebuild the engine without
// deriving keys from passwords again.
LocalizedKeys keys[sizeof kUsers / sizeof kUsers[0]];
// Lives across inputs until start_engine replaces it, so state from one input can still be there
// for the next.
std::unique_ptr<v3MP> engine;

OctetStr engine_id() { return OctetStr::from_hex_string(kEngineIdHex); }

// Must run before start_engine. The keys are bound to engine_id(), which every rebuilt engine
// shares, so they stay valid after a restart.
void make_keys() {
  const AuthPriv auth_priv;
  const OctetStr id = engine_id();
  for (size_t i = 0; i < sizeof kUsers / sizeof kUsers[0]; ++i) {
    unsigned char key[AuthPriv::kMaxKeyLength];
    unsigned len = sizeof key;
    const User& u = kUsers[i];
    if (u.auth != SNMP_AUTHPROTOCOL_NONE &&
        auth_priv.password_to_key_auth(u.auth, reinterpret_cast<const unsigned char*>(kAuthPassword), 10,
                                       id.data(), static_cast<unsigned>(id.len()), key, &len) == SNMPv3_USM_OK)
      keys[i].auth.set_data(key, len);
    // The first derivation may have shrunk len to its key's length, such as 16 for MD5, so the
    // full capacity is restored.
    len = sizeof key;
    if (u.priv != SNMP_PRIVPROTOCOL_NONE &&
        auth_priv.password_to_key_priv(u.auth, u.priv, reinterpret_cast<const unsigned char*>(kPrivPassword), 16,
                                       id.data(), static_cast<unsigned>(id.len()), key, &len) == SNMPv3_USM_OK)
      keys[i].priv.set_data(key, len);
  }
}

// A fresh engine whose clock is near 0, the time in the seeds.
void start_engine() {
  // Destroys the old engine first; assignment alone would construct the new one while the old
  // still existed.
  engine.reset();
  int status = 0;
  engine = std::make_unique<v3MP>(engine_id(), kBoots, status);
  if (status != SNMPv3_MP_OK) std::abort();
  for (size_t i = 0; i < sizeof kUsers / sizeof kUsers[0]; ++i) {
    const User& u = kUsers[i];
    if (engine->get_usm()->add_localized_user(engine_id(), u.name, u.name, u.auth, keys[i].auth, u.priv,
                                              keys[i].priv) != SNMPv3_USM_OK)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DefaultLog::log()->set_all_filters(0);
  make_keys();
  start_engine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // USM accepts authenticated messages within 150 seconds of the engine's clock, so restarting
  // past 100 keeps seeds stamped near 0 timely.
  if (engine->get_usm()->now() > 100) start_engine();
  SnmpMessage message;
  if (message.load(data, static_cast<int>(size)) != SNMP_CLASS_SUCCESS) return 0;
  (void)message.is_v3_message();

  Pdu pdu;
  V3IncomingInfo info;
  // Works on the raw bytes; the loaded message above only filters out input that does not parse.
  const int status = engine->prepare_data_elements(
      std::span<const uint8_t>(data, size), UdpAddress("127.0.0.1/161"), pdu, info,
      [](const unsigned char* report, size_t len) {
        V3MessageView view;
        if (parse_v3_message(std::span<const uint8_t>(report, len), view) != SNMP_CLASS_SUCCESS ||
            view.reportable() || len > static_cast<size_t>(MAX_SNMP_PACKET))
          std::abort();
      });
  // A too-big result goes on, because the request still has to be answerable, without its
  // bindings.
  if (status != SNMP_CLASS_SUCCESS && status != SNMP_ERROR_TOO_BIG) return 0;
  if (pdu.get_maxsize_scopedpdu() < 0 || pdu.get_maxsize_scopedpdu() > MAX_SNMP_PACKET) std::abort();

  const uint8_t type = pdu.get_type();
  if (type == sNMP_PDU_GET || type == sNMP_PDU_GETNEXT || type == sNMP_PDU_GETBULK || type == sNMP_PDU_SET ||
      type == sNMP_PDU_INFORM) {
    // Answer it as the agent would: the response must build, or be too big.
    Pdu response = pdu;
    // The copy keeps the request's state reference, which ties the answer to the cached entry.
    response.set_type(sNMP_PDU_RESPONSE);
    if (status == SNMP_ERROR_TOO_BIG) response.set_vblist(nullptr, 0);
    SnmpMessage answer;
    const int built = answer.loadv3(response, info.security_engine_id, info.security_name,
                                    SNMP_SECURITY_MODEL_USM, version3);
    // No answer was built, so the cached state is dropped here; otherwise it could pile up in the
    // long-lived engine.
    if (built == SNMP_ERROR_TOO_BIG || built == SNMP_CLASS_INVALID_PDU) {
      (void)engine->delete_from_cache(pdu.get_state_reference());
      return 0;
    }
    // A matching message id shows that the answer was built from this request's cached state.
    if (built != SNMP_CLASS_SUCCESS || answer.get_msg_id() != info.msg_id) std::abort();
  }
  return 0;
}
