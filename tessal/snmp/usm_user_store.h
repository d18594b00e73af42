// UsmUserStore: the USM's users: passphrase users (their Ku kept, localized per engine
// on demand) and localized users. A lookup copies one shared pointer under a shared lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "tessal/snmp/auth_priv.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/secure_buffer.h"

namespace tessal {

// Key kinds of USM::update_key.
constexpr int kUsmAuthKey = 1;
constexpr int kUsmPrivKey = 2;

// One localized user (usmUserTable row): keys for one engine. Immutable once
// stored; a key change stores a new record, so a message being processed
// keeps the keys it started with.
struct UsmLocalizedUser {
  OctetStr engine_id;
  OctetStr user_name;
  OctetStr security_name;
  int auth_protocol = SNMP_AUTHPROTOCOL_NONE;
  int priv_protocol = SNMP_PRIVPROTOCOL_NONE;
  SecureBuffer auth_key;
  SecureBuffer priv_key;
  // Made from a passphrase user (and not changed since): removed with it.
  bool from_passphrase = false;

  // The highest security level the user's protocols allow.
  int max_security_level() const;
};
using UsmUserPtr = std::shared_ptr<const UsmLocalizedUser>;

// A copy of a localized user as USM::get_user hands it out.
struct UsmUserRecord {
  OctetStr engine_id;
  OctetStr user_name;
  OctetStr security_name;
  int auth_protocol = SNMP_AUTHPROTOCOL_NONE;
  OctetStr auth_key;
  int priv_protocol = SNMP_PRIVPROTOCOL_NONE;
  OctetStr priv_key;
};

// Called after a localized user was added (by the application, by a
// passphrase user's localization, or by a key-table restore). Keys are the
// localized keys; the callee must not keep references to the arguments.
using UsmUserAddedCallback = void (*)(const OctetStr& engine_id, const OctetStr& user_name,
                                      const OctetStr& security_name, int auth_protocol,
                                      const OctetStr& auth_key, int priv_protocol,
                                      const OctetStr& priv_key);

// The USM's users, with passphrase-derived and localized keys.
class UsmUserStore {
 public:
  // Bounds that keep a stream of on-demand localizations from growing memory.
  static constexpr size_t kMaxLocalizedUsers = 4096;
  static constexpr size_t kMaxPassphraseUsers = 1024;
  // RFC 3414 usmUserSecurityName SnmpAdminString (SIZE(0..255)).
  static constexpr size_t kMaxSecurityNameLength = 255;

  UsmUserStore(const AuthPriv& auth_priv, const OctetStr& local_engine_id);
  UsmUserStore(const UsmUserStore&) = delete;
  UsmUserStore& operator=(const UsmUserStore&) = delete;

  // A passphrase user: Ku of both passwords is computed once here (RFC 3414
  // A.2), the passwords themselves are not kept. The user is localized for
  // the local engine at once; for other engines when first needed. An
  // existing user of that name is replaced, with its localizations.
  // SNMPv3_USM_OK, SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL,
  // SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL or SNMPv3_USM_ERROR (bad name,
  // privacy without authentication, empty password, table full).
  [[nodiscard]] int add_passphrase_user(const OctetStr& user_name, const OctetStr& security_name,
                                        int auth_protocol, int priv_protocol,
                                        const OctetStr& auth_password, const OctetStr& priv_password);
  // Removes the passphrase users with this security name and every localized
  // user made from them. SNMPv3_USM_OK, or SNMPv3_USM_UNKNOWN_SECURITY_NAME.
  [[nodiscard]] int delete_passphrase_user(const OctetStr& security_name);

  // Adds or replaces a localized user. Engine id 5..32 octets, user name
  // 1..32, the auth key exactly the auth protocol's hash length, the priv key
  // at least the priv protocol's key length (longer keys are cut to it).
  // Results as add_passphrase_user.
  [[nodiscard]] int add_localized_user(const OctetStr& engine_id, const OctetStr& user_name,
                                       const OctetStr& security_name, int auth_protocol,
                                       const OctetStr& auth_key, int priv_protocol,
                                       const OctetStr& priv_key);
  // SNMPv3_USM_OK or SNMPv3_USM_UNKNOWN_SECURITY_NAME (no such user).
  [[nodiscard]] int delete_localized_user(const OctetStr& engine_id, const OctetStr& user_name);
  // Replaces one key (kUsmAuthKey or kUsmPrivKey) of a localized user; the
  // new key must have the length of the current one. SNMPv3_USM_OK,
  // SNMPv3_USM_UNKNOWN_SECURITY_NAME, or SNMPv3_USM_ERROR.
  [[nodiscard]] int update_key(const OctetStr& user_name, const OctetStr& engine_id,
                               const OctetStr& new_key, int key_type);

  // The user that messages name by (engine id, user name) (RFC 3414 3.2
  // step 4). For an engine other than the local one a passphrase user of
  // that name is localized on demand. Null when there is none.
  UsmUserPtr find_by_user_name(const OctetStr& engine_id, const OctetStr& user_name);
  // The user to secure an outgoing message with (RFC 3414 3.1 step 1),
  // found by security name, localizing a passphrase user for a remote engine.
  UsmUserPtr find_by_security_name(const OctetStr& engine_id, const OctetStr& security_name);

  // Holds the table for a sequence of get_user_count/get_user calls. Calls
  // on the same thread while it is held do not lock again.
  void lock();
  void unlock();
  int count() const;
  // User `number` (1-based, in engine id / user name order); false when out of range.
  [[nodiscard]] bool get(int number, UsmUserRecord& out) const;

  void add_user_added_callback(UsmUserAddedCallback callback);

 private:
  struct PassphraseUser;
  class ReadGuard;
  class WriteGuard;
  using PassphrasePtr = std::shared_ptr<const PassphraseUser>;

  bool held_by_this_thread() const;
  int check_protocols(int auth_protocol, int priv_protocol) const;
  // Index of the first localized user not ordered before (engine, user).
  size_t lower_bound(const OctetStr& engine_id, const OctetStr& user_name) const;
  UsmUserPtr find_localized(const OctetStr& engine_id, const OctetStr& user_name) const;
  // Stores a record (replacing one with the same engine and user); the
  // caller holds the write lock.
  int store(UsmUserPtr user);
  // Builds the localized user of a passphrase user for one engine.
  UsmUserPtr localize(const PassphraseUser& user, const OctetStr& engine_id) const;
  // Localizes, stores and announces; returns what is stored afterwards.
  UsmUserPtr localize_and_store(const PassphraseUser& user, const OctetStr& engine_id);
  void announce(const UsmLocalizedUser& user);

  const AuthPriv& auth_priv_;
  const OctetStr local_engine_id_;
  mutable std::shared_mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  // Sorted by (engine id, user name).
  std::vector<UsmUserPtr> localized_;
  std::vector<PassphrasePtr> passphrase_;
  std::mutex callbacks_mutex_;
  std::vector<UsmUserAddedCallback> callbacks_;
};

}  // namespace tessal
