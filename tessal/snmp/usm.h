// USM: the user-based security model (RFC 3414, 3826, 7860): users and keys, local
// and remote engine times, the usmStats counters, and message security in and out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/auth_priv.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"
#include "tessal/snmp/usm_time_table.h"
#include "tessal/snmp/usm_user_store.h"
#include "tessal/snmp/v3_message.h"

namespace tessal {

// The usmStats counters (SNMP-USER-BASED-SM-MIB 1.3.6.1.6.3.15.1.1), which
// reports carry as their one binding.
constexpr const char* oidUsmStatsUnsupportedSecLevels = "1.3.6.1.6.3.15.1.1.1.0";
constexpr const char* oidUsmStatsNotInTimeWindows = "1.3.6.1.6.3.15.1.1.2.0";
constexpr const char* oidUsmStatsUnknownUserNames = "1.3.6.1.6.3.15.1.1.3.0";
constexpr const char* oidUsmStatsUnknownEngineIDs = "1.3.6.1.6.3.15.1.1.4.0";
constexpr const char* oidUsmStatsWrongDigests = "1.3.6.1.6.3.15.1.1.5.0";
constexpr const char* oidUsmStatsDecryptionErrors = "1.3.6.1.6.3.15.1.1.6.0";

// What processIncomingMsg (RFC 3414 3.2) hands back.
struct UsmIncoming {
  // The user the message named; null when unknown (and for noAuthNoPriv
  // messages of a remote engine that name no known user).
  UsmUserPtr user;
  OctetStr security_name;
  int security_level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
  // The plaintext ScopedPDU: a part of the message, or of `decrypted`.
  std::span<const uint8_t> scoped_pdu;
  bool padded = false;  // decrypted: octets after the ScopedPDU are padding
  std::vector<unsigned char> decrypted;

  // On an error that RFC 3414 answers with a report: the counter's OID, its
  // new value, and the report's security level (authNoPriv, with `user`'s
  // keys, only for notInTimeWindow).
  const char* report_oid = nullptr;
  uint32_t report_value = 0;
  int report_level = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
};

// The user-based security model: users, keys, engine times and message security.
class USM {
 public:
  USM(const OctetStr& local_engine_id, unsigned int engine_boots);
  USM(const USM&) = delete;
  USM& operator=(const USM&) = delete;

  // ---- Users --------------------------------------------------------------
  // A user with passphrases; Ku is computed once here (about 1 MiB of hashing
  // per password), the localized keys for the local engine too, those for
  // other engines when first needed. The passwords are not kept.
  // SNMPv3_USM_OK or an SNMPv3_USM_* error.
  [[nodiscard]] int add_usm_user(const OctetStr& user_name, const OctetStr& security_name,
                                 int auth_protocol, int priv_protocol,
                                 const OctetStr& auth_password, const OctetStr& priv_password);
  [[nodiscard]] int add_usm_user(const OctetStr& user_name, int auth_protocol, int priv_protocol,
                                 const OctetStr& auth_password, const OctetStr& priv_password);
  // Removes a passphrase user and the localized users made from it.
  [[nodiscard]] int delete_usm_user(const OctetStr& security_name);
  // A user with localized keys for one engine (a usmUserTable row).
  [[nodiscard]] int add_localized_user(const OctetStr& engine_id, const OctetStr& user_name,
                                       const OctetStr& security_name, int auth_protocol,
                                       const OctetStr& auth_key, int priv_protocol,
                                       const OctetStr& priv_key);
  [[nodiscard]] int delete_localized_user(const OctetStr& engine_id, const OctetStr& user_name);
  // key_type kUsmAuthKey (1) or kUsmPrivKey (2); the key keeps its length.
  [[nodiscard]] int update_key(const OctetStr& user_name, const OctetStr& engine_id,
                               const OctetStr& new_key, int key_type);

  // lock_user_table() holds the table for a walk with get_user_count() and
  // get_user(1 .. count); the walking thread may also change users meanwhile.
  void lock_user_table() { users_.lock(); }
  void unlock_user_table() { users_.unlock(); }
  int get_user_count() const { return users_.count(); }
  // The localized user `number` (1-based); false when out of range.
  [[nodiscard]] bool get_user(int number, UsmUserRecord& user) const { return users_.get(number, user); }
  // Called after every localized user added, outside the table's lock.
  void add_user_added_callback(UsmUserAddedCallback callback) { users_.add_user_added_callback(callback); }

  const AuthPriv* get_auth_priv() const { return &auth_priv_; }
  UsmUserStore& users() { return users_; }

  // ---- Engine -------------------------------------------------------------
  const OctetStr& get_local_engine_id() const { return local_engine_id_; }
  // snmpEngineBoots and snmpEngineTime (seconds since this USM was made).
  void get_local_time(unsigned int& engine_boots, unsigned int& engine_time) const;
  // Seconds since this USM was made: the clock of the remote-engine table.
  int64_t now() const;

  // Remote authoritative engines (RFC 3414 2.3, 4): their boots and time
  // as this engine last learned them, and the engine id each address gave.
  UsmTimeTable& remote_engines() { return remote_engines_; }
  const UsmTimeTable& remote_engines() const { return remote_engines_; }
  [[nodiscard]] bool lookup_engine_id(const UdpAddress& address, OctetStr& engine_id) const {
    return remote_engines_.lookup_engine_id(address, engine_id);
  }

  // ---- Statistics (usmStats) --------------------------------------------------
  uint32_t get_stats_unsupported_sec_levels() const { return unsupported_sec_levels_.load(); }
  uint32_t get_stats_not_in_time_windows() const { return not_in_time_windows_.load(); }
  uint32_t get_stats_unknown_user_names() const { return unknown_user_names_.load(); }
  uint32_t get_stats_unknown_engine_ids() const { return unknown_engine_ids_.load(); }
  uint32_t get_stats_wrong_digests() const { return wrong_digests_.load(); }
  uint32_t get_stats_decryption_errors() const { return decryption_errors_.load(); }

  // ---- Message security (used by v3MP) ----------------------------------------
  // RFC 3414 3.2 for a parsed message. `authoritative`: the message is for
  // this engine (a request), so its engine id must be the local one and its
  // time must be in the local window; otherwise it comes from a remote
  // authoritative engine (a response or report to a request of ours), whose
  // time is learned. Results: SNMPv3_USM_OK; SNMPv3_USM_UNKNOWN_ENGINEID,
  // SNMPv3_USM_UNKNOWN_SECURITY_NAME, SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL,
  // SNMPv3_USM_AUTHENTICATION_FAILURE, SNMPv3_USM_NOT_IN_TIME_WINDOW,
  // SNMPv3_USM_DECRYPTION_ERROR (each counted, with the report in `in`),
  // SNMPv3_USM_AUTHENTICATION_ERROR (the MAC could not be computed),
  // SNMPv3_USM_PARSE_ERROR (plaintext where an encryptedPDU belongs).
  [[nodiscard]] int process_incoming(const V3MessageView& view, bool authoritative, UsmIncoming& in);

  // RFC 3414 3.1 step 1 for a new outgoing message: the user, level check,
  // and the authoritative engine's boots and time. SNMPv3_USM_OK,
  // SNMPv3_USM_UNKNOWN_SECURITY_NAME, SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL.
  [[nodiscard]] int prepare_outgoing(const OctetStr& engine_id, const OctetStr& security_name,
                                     int security_level, UsmUserPtr& user, uint32_t& engine_boots,
                                     uint32_t& engine_time);
  // Puts the user's name, protocols and keys for `security_level` into a message.
  void apply_security(const UsmUserPtr& user, int security_level, V3OutgoingMessage& m) const;

 private:
  int check_local_time(const V3MessageView& view, UsmIncoming& in);
  int decrypt(const V3MessageView& view, const UsmLocalizedUser& user, UsmIncoming& in);
  static int fail(std::atomic<uint32_t>& counter, const char* oid, UsmIncoming& in, int status);

  const OctetStr local_engine_id_;
  const unsigned int engine_boots_;
  const std::chrono::steady_clock::time_point start_;
  AuthPriv auth_priv_;
  UsmUserStore users_;
  UsmTimeTable remote_engines_;

  std::atomic<uint32_t> unsupported_sec_levels_{0};
  std::atomic<uint32_t> not_in_time_windows_{0};
  std::atomic<uint32_t> unknown_user_names_{0};
  std::atomic<uint32_t> unknown_engine_ids_{0};
  std::atomic<uint32_t> wrong_digests_{0};
  std::atomic<uint32_t> decryption_errors_{0};
};

}  // namespace tessal
