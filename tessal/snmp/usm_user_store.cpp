/*
 * Holds two user tables: passphrase users with their unlocalized keys, and localized users, each
 * bound to one engine and sorted by engine id, then user name. A lookup tries the localized table
 * first; on a miss for a remote engine it derives the keys from a passphrase user, stores the
 * result and announces it to the callbacks. Stored users are replaced, not edited, so a pointer
 * handed out earlier keeps a consistent set of keys. Guards protect both tables, while the
 * callback list has its own mutex.
 */
#include "tessal/snmp/usm_user_store.h"

#include <algorithm>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/usm_security_params.h"

namespace tessal {

// Ku of both passwords (RFC 3414 A.2), hashed with the auth protocol.
struct UsmUserStore::PassphraseUser {
  OctetStr user_name;
  // Several entries may share a security name; the user name is what is unique in the passphrase
  // table.
  OctetStr security_name;
  int auth_protocol = SNMP_AUTHPROTOCOL_NONE;
  int priv_protocol = SNMP_PRIVPROTOCOL_NONE;
  // Both keys stay empty without an auth protocol, and priv_ku also stays empty without a priv
  // protocol.
  SecureBuffer auth_ku;
  SecureBuffer priv_ku;
};

// Lock guards that do not lock again on the thread holding lock().
class UsmUserStore::ReadGuard {
 public:
  // A thread that already owns the mutex through lock() must not take it again, even shared, or it
  // could block on itself. The choice is kept in locked_ so that the destructor releases only what
  // this guard took.
  explicit ReadGuard(const UsmUserStore& store) : store_(store), locked_(!store.held_by_this_thread()) {
    if (locked_) store_.mutex_.lock_shared();
  }
  ~ReadGuard() {
    if (locked_) store_.mutex_.unlock_shared();
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  const UsmUserStore& store_;
  bool locked_;
};

class UsmUserStore::WriteGuard {
 public:
  // The guard does not set holder_, so guards do not nest: code running under one may call store,
  // find_localized and lower_bound, which take none, but not a method that makes its own guard.
  explicit WriteGuard(UsmUserStore& store) : store_(store), locked_(!store.held_by_this_thread()) {
    if (locked_) store_.mutex_.lock();
  }
  ~WriteGuard() {
    if (locked_) store_.mutex_.unlock();
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

 private:
  UsmUserStore& store_;
  bool locked_;
};

namespace {

bool user_name_ok(const OctetStr& name) { return !name.empty() && name.len() <= kMaxUserNameLength; }

// Stricter than the message parser, which also lets an empty engine id through for discovery; a
// user must belong to a real engine.
bool engine_id_ok(const OctetStr& id) {
  return id.len() >= kMinEngineIdLength && id.len() <= kMaxEngineIdLength;
}

// Comparing the engine id first keeps the users of one engine next to each other, which the scan
// in find_by_security_name depends on. Changing this order means changing each search over
// localized_.
bool ordered_before(const UsmLocalizedUser& user, const OctetStr& engine_id, const OctetStr& user_name) {
  if (user.engine_id != engine_id) return user.engine_id < engine_id;
  return user.user_name < user_name;
}

// Ku of a password with the auth protocol's hash.
int password_to_ku(const Auth& auth, const OctetStr& password, SecureBuffer& ku) {
  SecureArray<Auth::kMaxDigestLength> key;
  // Goes in as the room in the buffer and comes out as the digest length, which becomes the length
  // of Ku.
  unsigned len = key.size();
  const int status = auth.password_to_key(password.data(), static_cast<unsigned>(password.len()), key.data(), &len);
  if (status != SNMPv3_USM_OK) return status;
  ku.assign(key.data(), len);
  return SNMPv3_USM_OK;
}

}  // namespace

int UsmLocalizedUser::max_security_level() const {
  if (auth_protocol == SNMP_AUTHPROTOCOL_NONE) return SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
  if (priv_protocol == SNMP_PRIVPROTOCOL_NONE) return SNMP_SECURITY_LEVEL_AUTH_NOPRIV;
  return SNMP_SECURITY_LEVEL_AUTH_PRIV;
}

UsmUserStore::UsmUserStore(const AuthPriv& auth_priv, const OctetStr& local_engine_id)
    : auth_priv_(auth_priv), local_engine_id_(local_engine_id) {}

// Can be asked without the mutex: only the calling thread ever stores its own id here, so other
// threads changing holder_ cannot turn the answer true or false.
bool UsmUserStore::held_by_this_thread() const {
  return holder_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void UsmUserStore::lock() {
  // Locking is not counted. A second lock() on the same thread does nothing, and the first
  // unlock() releases the table.
  if (held_by_this_thread()) return;
  mutex_.lock();
  holder_.store(std::this_thread::get_id(), std::memory_order_release);
}

void UsmUserStore::unlock() {
  if (!held_by_this_thread()) return;
  // Cleared while the mutex is still held. Done after the release, it could wipe out the id that
  // the next owner had just stored.
  holder_.store(std::thread::id(), std::memory_order_release);
  mutex_.unlock();
}

int UsmUserStore::check_protocols(int auth_protocol, int priv_protocol) const {
  if (auth_protocol != SNMP_AUTHPROTOCOL_NONE && !auth_priv_.get_auth(auth_protocol))
    return SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL;
  if (priv_protocol != SNMP_PRIVPROTOCOL_NONE && !auth_priv_.get_priv(priv_protocol))
    return SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL;
  // Privacy without authentication is not a USM security level.
  if (priv_protocol != SNMP_PRIVPROTOCOL_NONE && auth_protocol == SNMP_AUTHPROTOCOL_NONE)
    return SNMPv3_USM_ERROR;
  return SNMPv3_USM_OK;
}

// A binary search for the first user not ordered before the pair, which is also where a new one
// belongs. With (A, bob), (A, eve), (B, bob), asking for (A, dan) gives 1 and (B, zed) gives 3,
// the table size, so callers check the range and then both names. The caller holds a guard.
size_t UsmUserStore::lower_bound(const OctetStr& engine_id, const OctetStr& user_name) const {
  const auto it = std::partition_point(localized_.begin(), localized_.end(), [&](const UsmUserPtr& u) {
    return ordered_before(*u, engine_id, user_name);
  });
  return static_cast<size_t>(it - localized_.begin());
}

UsmUserPtr UsmUserStore::find_localized(const OctetStr& engine_id, const OctetStr& user_name) const {
  const size_t i = lower_bound(engine_id, user_name);
  if (i < localized_.size() && localized_[i]->engine_id == engine_id && localized_[i]->user_name == user_name)
    return localized_[i];
  return nullptr;
}

// Needs the write guard. A user with the same engine id and name is replaced even when the table
// is full, since the limit applies only to growth.
int UsmUserStore::store(UsmUserPtr user) {
  const size_t i = lower_bound(user->engine_id, user->user_name);
  if (i < localized_.size() && localized_[i]->engine_id == user->engine_id &&
      localized_[i]->user_name == user->user_name) {
    localized_[i] = std::move(user);
    return SNMPv3_USM_OK;
  }
  if (localized_.size() >= kMaxLocalizedUsers) {
    LOG_MESSAGE(ERROR_LOG | 1, "USM: user table full, user not added (max)", kMaxLocalizedUsers);
    return SNMPv3_USM_ERROR;
  }
  // Inserting at the position found keeps the table sorted, without which the binary search would
  // miss users.
  localized_.insert(localized_.begin() + static_cast<std::ptrdiff_t>(i), std::move(user));
  return SNMPv3_USM_OK;
}

void UsmUserStore::announce(const UsmLocalizedUser& user) {
  std::vector<UsmUserAddedCallback> callbacks;
  {
    // The list is copied so that no callback runs under callbacks_mutex_; a callback may then
    // register another one, which is first called for the next user added.
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    callbacks = callbacks_;
  }
  if (callbacks.empty()) return;
  const OctetStr auth_key(user.auth_key.data(), user.auth_key.size());
  const OctetStr priv_key(user.priv_key.data(), user.priv_key.size());
  for (UsmUserAddedCallback callback : callbacks)
    callback(user.engine_id, user.user_name, user.security_name, user.auth_protocol, auth_key,
             user.priv_protocol, priv_key);
}

int UsmUserStore::add_localized_user(const OctetStr& engine_id, const OctetStr& user_name,
                                     const OctetStr& security_name, int auth_protocol,
                                     const OctetStr& auth_key, int priv_protocol,
                                     const OctetStr& priv_key) {
  if (!engine_id_ok(engine_id) || !user_name_ok(user_name) || security_name.len() > kMaxSecurityNameLength) {
    LOG_MESSAGE(WARNING_LOG | 1, "USM: refused localized user with bad engine id or name (engine_id) (user_name)",
                engine_id.get_printable_hex(), user_name.get_printable());
    return SNMPv3_USM_ERROR;
  }
  const int checked = check_protocols(auth_protocol, priv_protocol);
  if (checked != SNMPv3_USM_OK) return checked;
  // The user is built and checked in full before the guard is taken, so a refused key leaves the
  // table as it was.
  auto user = std::make_shared<UsmLocalizedUser>();
  user->engine_id = engine_id;
  user->user_name = user_name;
  user->security_name = security_name;
  user->auth_protocol = auth_protocol;
  user->priv_protocol = priv_protocol;
  if (const Auth* auth = auth_priv_.get_auth(auth_protocol)) {
    if (auth_key.len() != auth->get_hash_len()) {
      LOG_MESSAGE(WARNING_LOG | 1, "USM: auth key of wrong length (user_name) (len) (expected)",
                  user_name.get_printable(), auth_key.len(), auth->get_hash_len());
      return SNMPv3_USM_ERROR;
    }
    user->auth_key.assign(auth_key.data(), auth_key.len());
  }
  if (const Priv* priv = auth_priv_.get_priv(priv_protocol)) {
    if (priv_key.len() < priv->get_min_key_len()) {
      LOG_MESSAGE(WARNING_LOG | 1, "USM: priv key too short (user_name) (len) (expected)",
                  user_name.get_printable(), priv_key.len(), priv->get_min_key_len());
      return SNMPv3_USM_ERROR;
    }
    // A key that is too long is cut, not refused: with a maximum of 16, a 20-octet key keeps its
    // first 16 octets. A later update_key must then match the cut length.
    user->priv_key.assign(priv_key.data(), std::min<size_t>(priv_key.len(), priv->get_max_key_len()));
  }
  int status = SNMPv3_USM_OK;
  {
    WriteGuard guard(*this);
    status = store(user);
  }
  // Called once the guard is gone, so that a callback can use the store again without blocking on
  // its mutex.
  if (status == SNMPv3_USM_OK) announce(*user);
  return status;
}

// Deleting a localized user leaves its passphrase user in place, so for a remote engine the next
// lookup makes it again. For the local engine it stays deleted.
int UsmUserStore::delete_localized_user(const OctetStr& engine_id, const OctetStr& user_name) {
  WriteGuard guard(*this);
  const size_t i = lower_bound(engine_id, user_name);
  if (i >= localized_.size() || localized_[i]->engine_id != engine_id || localized_[i]->user_name != user_name)
    return SNMPv3_USM_UNKNOWN_SECURITY_NAME;
  localized_.erase(localized_.begin() + static_cast<std::ptrdiff_t>(i));
  return SNMPv3_USM_OK;
}

int UsmUserStore::update_key(const OctetStr& user_name, const OctetStr& engine_id, const OctetStr& new_key,
                             int key_type) {
  if (key_type != kUsmAuthKey && key_type != kUsmPrivKey) return SNMPv3_USM_ERROR;
  WriteGuard guard(*this);
  const size_t i = lower_bound(engine_id, user_name);
  if (i >= localized_.size() || localized_[i]->engine_id != engine_id || localized_[i]->user_name != user_name)
    return SNMPv3_USM_UNKNOWN_SECURITY_NAME;
  const UsmLocalizedUser& old = *localized_[i];
  const SecureBuffer& old_key = key_type == kUsmAuthKey ? old.auth_key : old.priv_key;
  // An empty old key means the user does not use that protocol, and a key change cannot switch it
  // on. Equal length keeps the new key valid for the protocol, which was checked when the user was
  // added.
  if (old_key.empty() || new_key.len() != old_key.size()) return SNMPv3_USM_ERROR;
  // Changes a copy and swaps the pointer, so a message being processed with the old user does not
  // see a key change halfway.
  auto user = std::make_shared<UsmLocalizedUser>(old);
  (key_type == kUsmAuthKey ? user->auth_key : user->priv_key).assign(new_key.data(), new_key.len());
  // The key no longer follows from the passphrase, so deleting the passphrase user must leave this
  // row alone.
  user->from_passphrase = false;
  localized_[i] = std::move(user);
  return SNMPv3_USM_OK;
}

int UsmUserStore::add_passphrase_user(const OctetStr& user_name, const OctetStr& security_name,
                                      int auth_protocol, int priv_protocol, const OctetStr& auth_password,
                                      const OctetStr& priv_password) {
  if (!user_name_ok(user_name) || security_name.len() > kMaxSecurityNameLength) return SNMPv3_USM_ERROR;
  const int checked = check_protocols(auth_protocol, priv_protocol);
  if (checked != SNMPv3_USM_OK) return checked;
  auto user = std::make_shared<PassphraseUser>();
  user->user_name = user_name;
  user->security_name = security_name;
  user->auth_protocol = auth_protocol;
  user->priv_protocol = priv_protocol;
  // The 1 MiB hash of RFC 3414 A.2 runs here, once per password.
  if (const Auth* auth = auth_priv_.get_auth(auth_protocol)) {
    if (password_to_ku(*auth, auth_password, user->auth_ku) != SNMPv3_USM_OK) return SNMPv3_USM_ERROR;
    if (priv_protocol != SNMP_PRIVPROTOCOL_NONE &&
        password_to_ku(*auth, priv_password, user->priv_ku) != SNMPv3_USM_OK)
      return SNMPv3_USM_ERROR;
  }
  // Hashing and localizing both happen before the guard, so the slow work does not block lookups,
  // and a failure leaves both tables unchanged.
  UsmUserPtr local = localize(*user, local_engine_id_);
  if (!local) return SNMPv3_USM_ERROR;
  {
    WriteGuard guard(*this);
    auto same = [&](const PassphrasePtr& p) { return p->user_name == user_name; };
    const auto existing = std::find_if(passphrase_.begin(), passphrase_.end(), same);
    // The limit counts new names only; replacing an existing user works with a full table.
    if (existing == passphrase_.end() && passphrase_.size() >= kMaxPassphraseUsers) return SNMPv3_USM_ERROR;
    // A replaced passphrase invalidates what was made from the old one.
    std::erase_if(localized_, [&](const UsmUserPtr& u) { return u->from_passphrase && u->user_name == user_name; });
    if (existing != passphrase_.end())
      *existing = user;
    else
      passphrase_.push_back(user);
    const int status = store(local);
    if (status != SNMPv3_USM_OK) return status;
  }
  announce(*local);
  return SNMPv3_USM_OK;
}

int UsmUserStore::delete_passphrase_user(const OctetStr& security_name) {
  WriteGuard guard(*this);
  // The user names are gathered first because the passphrase entries are erased before the
  // localized users, which are matched by user name. Rows added with their own localized keys
  // stay, even under the same name.
  std::vector<OctetStr> names;
  for (const PassphrasePtr& p : passphrase_)
    if (p->security_name == security_name) names.push_back(p->user_name);
  if (names.empty()) return SNMPv3_USM_UNKNOWN_SECURITY_NAME;
  auto named = [&](const OctetStr& name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  std::erase_if(passphrase_, [&](const PassphrasePtr& p) { return named(p->user_name); });
  std::erase_if(localized_, [&](const UsmUserPtr& u) { return u->from_passphrase && named(u->user_name); });
  return SNMPv3_USM_OK;
}

// Reads only its arguments and members fixed at construction, so it needs no guard. Null means
// that a key could not be derived.
UsmUserPtr UsmUserStore::localize(const PassphraseUser& p, const OctetStr& engine_id) const {
  auto user = std::make_shared<UsmLocalizedUser>();
  user->engine_id = engine_id;
  user->user_name = p.user_name;
  user->security_name = p.security_name;
  user->auth_protocol = p.auth_protocol;
  user->priv_protocol = p.priv_protocol;
  user->from_passphrase = true;
  if (p.auth_protocol == SNMP_AUTHPROTOCOL_NONE) return user;
  SecureArray<AuthPriv::kMaxKeyLength> key;
  unsigned len = key.size();
  if (auth_priv_.localize_key_auth(p.auth_protocol, p.auth_ku.data(), static_cast<unsigned>(p.auth_ku.size()),
                                   engine_id.data(), static_cast<unsigned>(engine_id.len()), key.data(),
                                   &len) != SNMPv3_USM_OK)
    return nullptr;
  user->auth_key.assign(key.data(), len);
  if (p.priv_protocol == SNMP_PRIVPROTOCOL_NONE) return user;
  // The first call left the auth key's length here. Without the reset, a 20-octet auth key would
  // leave a longer priv key only 20 octets of room.
  len = key.size();
  if (auth_priv_.localize_key_priv(p.auth_protocol, p.priv_protocol, p.priv_ku.data(),
                                   static_cast<unsigned>(p.priv_ku.size()), engine_id.data(),
                                   static_cast<unsigned>(engine_id.len()), key.data(), &len) != SNMPv3_USM_OK)
    return nullptr;
  user->priv_key.assign(key.data(), len);
  return user;
}

// Called without a guard, since it takes the write guard itself. Two threads may derive the same
// user at once; the second finds the first one's entry, returns that and announces nothing. A full
// table gives null, which the caller sees as an unknown user.
UsmUserPtr UsmUserStore::localize_and_store(const PassphraseUser& p, const OctetStr& engine_id) {
  UsmUserPtr user = localize(p, engine_id);
  if (!user) return nullptr;
  {
    WriteGuard guard(*this);
    // Another thread may have been first; keep what is there.
    if (UsmUserPtr existing = find_localized(engine_id, p.user_name)) return existing;
    if (store(user) != SNMPv3_USM_OK) return nullptr;
  }
  announce(*user);
  return user;
}

UsmUserPtr UsmUserStore::find_by_user_name(const OctetStr& engine_id, const OctetStr& user_name) {
  // Shares ownership of the passphrase user, so it stays alive after the read guard is released,
  // even if another thread deletes it from the table.
  PassphrasePtr source;
  {
    ReadGuard guard(*this);
    if (UsmUserPtr user = find_localized(engine_id, user_name)) return user;
    // The local engine's users are exactly the localized ones: a deleted
    // local user must not come back from its passphrase.
    if (engine_id == local_engine_id_ || !engine_id_ok(engine_id)) return nullptr;
    for (const PassphrasePtr& p : passphrase_)
      if (p->user_name == user_name) source = p;
  }
  // Runs after the read guard's scope ends, because taking the write guard while still holding the
  // shared lock would block forever.
  return source ? localize_and_store(*source, engine_id) : nullptr;
}

UsmUserPtr UsmUserStore::find_by_security_name(const OctetStr& engine_id, const OctetStr& security_name) {
  PassphrasePtr source;
  {
    ReadGuard guard(*this);
    // Stored user names are not empty, so an empty one sorts before them and gives the engine's
    // first user. The table is not sorted by security name, so the engine's users are then tried
    // one by one.
    const size_t first = lower_bound(engine_id, OctetStr());
    for (size_t i = first; i < localized_.size() && localized_[i]->engine_id == engine_id; ++i)
      if (localized_[i]->security_name == security_name) return localized_[i];
    if (engine_id == local_engine_id_ || !engine_id_ok(engine_id)) return nullptr;
    for (const PassphrasePtr& p : passphrase_)
      if (p->security_name == security_name) source = p;
  }
  return source ? localize_and_store(*source, engine_id) : nullptr;
}

int UsmUserStore::count() const {
  ReadGuard guard(*this);
  return static_cast<int>(localized_.size());
}

bool UsmUserStore::get(int number, UsmUserRecord& out) const {
  ReadGuard guard(*this);
  // Number 1 is index 0, and a number equal to the table size is the last valid one. Numbers
  // follow the sort order, so adding or deleting a user can shift those after it.
  if (number < 1 || static_cast<size_t>(number) > localized_.size()) return false;
  const UsmLocalizedUser& u = *localized_[static_cast<size_t>(number - 1)];
  out.engine_id = u.engine_id;
  out.user_name = u.user_name;
  out.security_name = u.security_name;
  out.auth_protocol = u.auth_protocol;
  out.auth_key.set_data(u.auth_key.data(), u.auth_key.size());
  out.priv_protocol = u.priv_protocol;
  out.priv_key.set_data(u.priv_key.data(), u.priv_key.size());
  return true;
}

void UsmUserStore::add_user_added_callback(UsmUserAddedCallback callback) {
  // A null pointer is ignored here because announce calls each entry unchecked. Registering the
  // same callback twice makes it run twice per user.
  if (!callback) return;
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  callbacks_.push_back(callback);
}

}  // namespace tessal
