#include "tessal/snmp/usm.h"

#include <algorithm>

#include "tessal/snmp/ber_reader.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

OctetStr to_octets(std::span<const uint8_t> bytes) { return OctetStr(bytes.data(), bytes.size()); }

// A decrypted ScopedPDU starts with a SEQUENCE that fits the plaintext; with
// a wrong key the octets are noise and almost never do.
bool looks_like_scoped_pdu(const std::vector<unsigned char>& plain) {
  uint8_t tag = 0;
  size_t content = 0;
  size_t header = 0;
  return ber::parse_header(plain.data(), plain.size(), tag, content, header) == SNMP_CLASS_SUCCESS &&
         tag == sNMP_SYNTAX_SEQUENCE && content <= plain.size() - header;
}

}  // namespace

USM::USM(const OctetStr& local_engine_id, unsigned int engine_boots)
    : local_engine_id_(local_engine_id),
      engine_boots_(std::min<unsigned int>(engine_boots, kMaxEngineBoots)),
      start_(std::chrono::steady_clock::now()),
      users_(auth_priv_, local_engine_id_) {}

int USM::add_usm_user(const OctetStr& user_name, const OctetStr& security_name, int auth_protocol,
                      int priv_protocol, const OctetStr& auth_password, const OctetStr& priv_password) {
  return users_.add_passphrase_user(user_name, security_name, auth_protocol, priv_protocol, auth_password,
                                    priv_password);
}

int USM::add_usm_user(const OctetStr& user_name, int auth_protocol, int priv_protocol,
                      const OctetStr& auth_password, const OctetStr& priv_password) {
  return add_usm_user(user_name, user_name, auth_protocol, priv_protocol, auth_password, priv_password);
}

int USM::delete_usm_user(const OctetStr& security_name) { return users_.delete_passphrase_user(security_name); }

int USM::add_localized_user(const OctetStr& engine_id, const OctetStr& user_name, const OctetStr& security_name,
                            int auth_protocol, const OctetStr& auth_key, int priv_protocol,
                            const OctetStr& priv_key) {
  return users_.add_localized_user(engine_id, user_name, security_name, auth_protocol, auth_key, priv_protocol,
                                   priv_key);
}

int USM::delete_localized_user(const OctetStr& engine_id, const OctetStr& user_name) {
  return users_.delete_localized_user(engine_id, user_name);
}

int USM::update_key(const OctetStr& user_name, const OctetStr& engine_id, const OctetStr& new_key,
                    int key_type) {
  return users_.update_key(user_name, engine_id, new_key, key_type);
}

int64_t USM::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
}

void USM::get_local_time(unsigned int& engine_boots, unsigned int& engine_time) const {
  engine_boots = engine_boots_;
  engine_time = static_cast<unsigned int>(std::min<int64_t>(now(), kMaxEngineBoots));
}

int USM::fail(std::atomic<uint32_t>& counter, const char* oid, UsmIncoming& in, int status) {
  in.report_oid = oid;
  in.report_value = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return status;
}

// RFC 3414 3.2 step 7a: boots must match (and not be latched at 2^31-1),
// the time must be within 150 seconds of ours.
int USM::check_local_time(const V3MessageView& view, UsmIncoming& in) {
  unsigned int boots = 0;
  unsigned int time = 0;
  get_local_time(boots, time);
  const int64_t drift = int64_t{view.usm.engine_time} - int64_t{time};
  if (boots == kMaxEngineBoots || view.usm.engine_boots != boots ||
      drift > int64_t{UsmTimeTable::kTimeWindow} || drift < -int64_t{UsmTimeTable::kTimeWindow}) {
    // The report tells the sender our boots and time, so it must be
    // authenticated for the sender to believe it.
    in.report_level = SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
    return fail(not_in_time_windows_, oidUsmStatsNotInTimeWindows, in, SNMPv3_USM_NOT_IN_TIME_WINDOW);
  }
  return SNMPv3_USM_OK;
}

// RFC 3414 3.2 step 8.
int USM::decrypt(const V3MessageView& view, const UsmLocalizedUser& user, UsmIncoming& in) {
  const Priv* priv = auth_priv_.get_priv(user.priv_protocol);
  if (!view.encrypted || !priv)
    return fail(decryption_errors_, oidUsmStatsDecryptionErrors, in, SNMPv3_USM_DECRYPTION_ERROR);
  in.decrypted.resize(view.msg_data.size());
  unsigned plain_len = static_cast<unsigned>(in.decrypted.size());
  const int status =
      priv->decrypt(user.priv_key.data(), static_cast<unsigned>(user.priv_key.size()), view.msg_data.data(),
                    static_cast<unsigned>(view.msg_data.size()), in.decrypted.data(), &plain_len,
                    view.usm.priv_params.data(), static_cast<unsigned>(view.usm.priv_params.size()),
                    view.usm.engine_boots, view.usm.engine_time);
  if (status != SNMPv3_USM_OK || plain_len > in.decrypted.size())
    return fail(decryption_errors_, oidUsmStatsDecryptionErrors, in, SNMPv3_USM_DECRYPTION_ERROR);
  in.decrypted.resize(plain_len);
  if (!looks_like_scoped_pdu(in.decrypted))
    return fail(decryption_errors_, oidUsmStatsDecryptionErrors, in, SNMPv3_USM_DECRYPTION_ERROR);
  // Block ciphers pad the plaintext; CFB needs no padding, but some
  // senders pad AES-192/256 to whole blocks all the same. What follows the
  // ScopedPDU inside an authenticated plaintext is ignored.
  in.padded = true;
  in.scoped_pdu = std::span<const uint8_t>(in.decrypted.data(), in.decrypted.size());
  return SNMPv3_USM_OK;
}

int USM::process_incoming(const V3MessageView& view, bool authoritative, UsmIncoming& in) {
  const OctetStr engine_id = to_octets(view.usm.engine_id);
  const OctetStr user_name = to_octets(view.usm.user_name);
  const int level = view.security_level();
  in.security_level = level;

  // Step 3: a request must be for this engine (a manager that does not know
  // our id learns it from the report); a remote engine must name itself.
  if ((authoritative && engine_id != local_engine_id_) || (!authoritative && engine_id.empty()))
    return fail(unknown_engine_ids_, oidUsmStatsUnknownEngineIDs, in, SNMPv3_USM_UNKNOWN_ENGINEID);

  // Step 4.
  UsmUserPtr user = users_.find_by_user_name(engine_id, user_name);
  if (!user) {
    // An unauthenticated report from a remote engine (discovery) names the
    // user of the probe, often none; it carries no keys to look for.
    if (!authoritative && level == SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV && !view.encrypted) {
      in.security_name = user_name;
      in.scoped_pdu = view.msg_data;
      return SNMPv3_USM_OK;
    }
    return fail(unknown_user_names_, oidUsmStatsUnknownUserNames, in, SNMPv3_USM_UNKNOWN_SECURITY_NAME);
  }
  in.user = user;
  in.security_name = user->security_name;

  // Step 5.
  if (level > user->max_security_level())
    return fail(unsupported_sec_levels_, oidUsmStatsUnsupportedSecLevels, in,
                SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL);

  if (level >= SNMP_SECURITY_LEVEL_AUTH_NOPRIV) {
    // Step 6. A MAC of the wrong length is a wrong digest as well.
    const Auth* auth = auth_priv_.get_auth(user->auth_protocol);
    if (!auth) return SNMPv3_USM_AUTHENTICATION_ERROR;
    const int status = auth->auth_inc_msg(user->auth_key.data(), view.message.data(),
                                          static_cast<unsigned>(view.message.size()),
                                          static_cast<unsigned>(view.auth_params_offset),
                                          static_cast<unsigned>(view.usm.auth_params.size()));
    if (status == SNMPv3_USM_AUTHENTICATION_FAILURE || status == SNMPv3_USM_PARSE_ERROR)
      return fail(wrong_digests_, oidUsmStatsWrongDigests, in, SNMPv3_USM_AUTHENTICATION_FAILURE);
    if (status != SNMPv3_USM_OK) return SNMPv3_USM_AUTHENTICATION_ERROR;

    // Step 7.
    if (authoritative) {
      const int timely = check_local_time(view, in);
      if (timely != SNMPv3_USM_OK) return timely;
    } else if (remote_engines_.check_time(engine_id, view.usm.engine_boots, view.usm.engine_time, now()) !=
               SNMPv3_USM_OK) {
      return SNMPv3_USM_NOT_IN_TIME_WINDOW;
    }
  }

  // Step 8.
  if (level == SNMP_SECURITY_LEVEL_AUTH_PRIV) return decrypt(view, *user, in);
  if (view.encrypted) return SNMPv3_USM_PARSE_ERROR;
  in.scoped_pdu = view.msg_data;
  return SNMPv3_USM_OK;
}

int USM::prepare_outgoing(const OctetStr& engine_id, const OctetStr& security_name, int security_level,
                          UsmUserPtr& user, uint32_t& engine_boots, uint32_t& engine_time) {
  user = users_.find_by_security_name(engine_id, security_name);
  if (!user) return SNMPv3_USM_UNKNOWN_SECURITY_NAME;
  if (security_level > user->max_security_level()) return SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL;
  if (engine_id == local_engine_id_) {
    unsigned int boots = 0;
    unsigned int time = 0;
    get_local_time(boots, time);
    engine_boots = boots;
    engine_time = time;
  } else {
    // RFC 3414 4: an engine not yet heard from gets 0 and 0, and answers
    // with a notInTimeWindow report that teaches us its clock.
    remote_engines_.get_time(engine_id, now(), engine_boots, engine_time);
  }
  return SNMPv3_USM_OK;
}

void USM::apply_security(const UsmUserPtr& user, int security_level, V3OutgoingMessage& m) const {
  if (!user) return;
  m.user_name = std::span<const uint8_t>(user->user_name.data(), user->user_name.len());
  if (security_level >= SNMP_SECURITY_LEVEL_AUTH_NOPRIV) {
    m.auth = auth_priv_.get_auth(user->auth_protocol);
    m.auth_key = std::span<const unsigned char>(user->auth_key.data(), user->auth_key.size());
  }
  if (security_level == SNMP_SECURITY_LEVEL_AUTH_PRIV) {
    m.priv = auth_priv_.get_priv(user->priv_protocol);
    m.priv_key = std::span<const unsigned char>(user->priv_key.data(), user->priv_key.size());
  }
}

}  // namespace tessal
