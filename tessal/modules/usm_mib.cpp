/*
 * Mirrors the users of USM as table rows and passes changes made on the table back to USM. The
 * constructor builds the columns, copies the users USM already has and registers a callback,
 * through which users added later get their rows. In the other direction, addNewRow, deleteRow and
 * the row hooks register or delete users. A SelfRegistration object marks additions the table
 * makes itself, so that the callback does not handle them again. Two locks are involved:
 * current_table_mutex guards the pointer used by the callback, and the table's monitor, taken
 * through Guard, protects the rows.
 */
#include "tessal/modules/usm_mib.h"

#include <mutex>
#include <string>
#include <vector>

#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/secure_buffer.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal {

// A protocol's OID is one of these bases with the protocol number appended as one more
// sub-identifier.
const Oidx UsmUserTable::auth_base(oidUsmAuthProtocolBase);
const Oidx UsmUserTable::priv_base(oidUsmPrivProtocolBase);

namespace {

// Length of the entry OID 1.3.6.1.6.3.15.1.2.2.1.
constexpr int kEntryOidLength = 11;

// Both parts vary in length, so each is preceded by its length in the index: a 5-octet engine ID
// and a 3-octet name take 1 + 5 + 1 + 3 = 10 sub-identifiers.
constexpr index_info kUserIndex[] = {
    {sNMP_SYNTAX_OCTETS, 0, 5, 32},  // usmUserEngineID
    {sNMP_SYNTAX_OCTETS, 0, 1, 32},  // usmUserName
};

// The table the USM's user-added callback fills: the most recently
// constructed one. The mutex keeps a table from going away while the
// callback works on it.
std::mutex& current_table_mutex() {
  // Created on first use, so it is ready even for a table constructed during static
  // initialization.
  static std::mutex m;
  return m;
}
UsmUserTable* current_table = nullptr;

// Turns a position counted from 0 into a column number counted from 1: position 2 gives "3".
Oidx column(int position) { return Oidx(std::to_string(position + 1).c_str()); }

// The callback has no context argument, which is why it finds its table through current_table. It
// passes 0 for addToUSM because the user is already in USM.
void user_added(const OctetStr& engine_id, const OctetStr& user_name, const OctetStr& security_name,
                int auth_protocol, const OctetStr& auth_key, int priv_protocol, const OctetStr& priv_key) {
  LOG_MESSAGE(DEBUG_LOG | 13, "Callback called from USM (engine_id) (user_name)", engine_id.get_printable_hex(),
              user_name.get_printable());
  // The table's own registrations already have their rows.
  if (usm_row::SelfRegistration::active()) return;
  const std::lock_guard<std::mutex> lock(current_table_mutex());
  if (current_table)
    (void)current_table->addNewRow(engine_id, user_name, security_name, auth_protocol, auth_key, priv_protocol,
                                   priv_key, 0);
}

void set_octets(MibTableRow* row, int position, const OctetStr& value) {
  // A position without a cell is skipped silently.
  if (MibLeaf* cell = row->get_nth(position)) cell->set_value(value);
}

void set_oid_cell(MibTableRow* row, int position, const Oidx& value) {
  if (MibLeaf* cell = row->get_nth(position)) cell->set_value(Oid(value));
}

// Also finds the own-key cells, since their class derives from UsmKeyChange.
UsmKeyChange* key_cell(MibTableRow* row, int position) { return dynamic_cast<UsmKeyChange*>(row->get_nth(position)); }

// Initializes the plain and own cell of one key and gives both the key.
void set_key_pair(MibTableRow* row, int plain, int own, int key_len, int hash_protocol, int type,
                  const OctetStr& key) {
  UsmKeyChange* a = key_cell(row, plain);
  UsmKeyChange* b = key_cell(row, own);
  if (!a || !b) return;
  // Each cell gets the other as partner, so a later change through either one reaches both. The
  // key is then stored as it is, not treated as a KeyChange value.
  a->initialize(key_len, hash_protocol, type, b);
  b->initialize(key_len, hash_protocol, type, a);
  a->set_value(key);
  b->set_value(key);
}

int key_length_or_zero(int length, const char* unknown, int number) {
  // A negative length means the protocol is unknown. The row is still filled, but with key length
  // 0, which process_key_change refuses.
  if (length >= 0) return length;
  LOG_MESSAGE(ERROR_LOG | 1, unknown, number);
  return 0;
}

}  // namespace

// Makes nested calls possible: the passphrase addNewRow holds the monitor while it calls the
// localized addNewRow and deleteRow, whose guards then neither lock nor unlock. Only the guard
// that took the monitor releases it. sync_ must stay declared before taken_, because members are
// initialized in that order and taken_ reads sync_.
class UsmUserTable::Guard {
 public:
  explicit Guard(UsmUserTable& table) : sync_(table.monitor()), taken_(!sync_.held_by_caller()) {
    if (taken_) sync_.lock();
  }
  ~Guard() {
    if (taken_) sync_.unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  Synchronized& sync_;
  bool taken_;
};

// ---- Construction ---------------------------------------------------------------------

UsmUserTable::UsmUserTable() : StorageTable(Oidx(oidUsmUserEntry), kUserIndex, 2) {
  if (v3MP::I)
    usm = v3MP::I->get_usm();
  else
    LOG_MESSAGE(ERROR_LOG | 0, "MPDGroup: v3MP must be initialized before the UsmUserTable");

  using namespace usm_row;
  // Cells are later fetched by their usm_row position, so the order of these add_col calls has to
  // match those positions.
  add_col(new SnmpAdminString(column(kEngineID), NOACCESS, new OctetStr(), VMODE_DEFAULT, 0, 32));
  add_col(new SnmpAdminString(column(kName), NOACCESS, new OctetStr(), VMODE_DEFAULT, 1, 32));
  add_col(new SnmpAdminString(column(kSecurityName), READONLY, new OctetStr(), VMODE_DEFAULT, 0, 255));
  add_col(new UsmCloneFrom(column(kCloneFrom), usm));
  add_col(new usmUserAuthProtocol(column(kAuthProtocol), usm));
  // The partners need each other's address, so the first cell starts without one and is completed
  // once the second exists. Length and hash stay at -1 until a row gets its protocols.
  auto* auth_key = new UsmKeyChange(column(kAuthKeyChange), -1, -1, kUsmKeyChangeAuth, nullptr, usm);
  auto* own_auth_key = new UsmOwnKeyChange(column(kOwnAuthKeyChange), -1, -1, kUsmKeyChangeAuth, auth_key, usm);
  auth_key->initialize(-1, -1, kUsmKeyChangeAuth, own_auth_key);
  add_col(auth_key);
  add_col(own_auth_key);
  add_col(new usmUserPrivProtocol(column(kPrivProtocol), usm));
  auto* priv_key = new UsmKeyChange(column(kPrivKeyChange), -1, -1, kUsmKeyChangePriv, nullptr, usm);
  auto* own_priv_key = new UsmOwnKeyChange(column(kOwnPrivKeyChange), -1, -1, kUsmKeyChangePriv, priv_key, usm);
  priv_key->initialize(-1, -1, kUsmKeyChangePriv, own_priv_key);
  add_col(priv_key);
  add_col(own_priv_key);
  add_col(new SnmpAdminString(column(kPublic), READCREATE, new OctetStr(), VMODE_DEFAULT, 0, 32));
  add_storage_col(new StorageType(column(kStorageType), storageType_nonVolatile));
  add_col(new UsmUserTableStatus(column(kStatus), kEntryOidLength, usm));

  // Held to the end of the constructor, so a callback from another thread waits until the existing
  // users have been copied. A table constructed later takes the place of this one.
  const std::lock_guard<std::mutex> lock(current_table_mutex());
  current_table = this;
  // Without a USM the table keeps its columns but starts empty.
  if (!usm) return;
  // The callback is registered while the user table is held, so no user
  // added meanwhile by another thread is missed (its announcement waits).
  usm->lock_user_table();
  const int count = usm->get_user_count();
  // USM numbers its users from 1, so the last valid number is count itself.
  for (int i = 1; i <= count; ++i) {
    UsmUserRecord user;
    if (!usm->get_user(i, user)) continue;
    const Oidx index = index_of(user.engine_id, user.user_name);
    // A user whose engine ID and name already have a row is not added twice.
    if (find_index(index)) continue;
    MibTableRow* row = add_row(index);
    fill_user_row(row, user.security_name, user.auth_protocol, user.auth_key, user.priv_protocol, user.priv_key,
                  "BUG: USM has user with unknown auth protocol", "BUG: USM has user with unknown priv protocol");
  }
  usm->add_user_added_callback(&user_added);
  usm->unlock_user_table();
}

UsmUserTable::~UsmUserTable() {
  const std::lock_guard<std::mutex> lock(current_table_mutex());
  // Destroying an older table must not disconnect a newer one that has taken over the callback.
  if (current_table == this) current_table = nullptr;
}

UsmUserTable* UsmUserTable::current() {
  // The lock covers only the reading of the pointer. The caller has to make sure that the table
  // lives as long as it is used.
  const std::lock_guard<std::mutex> lock(current_table_mutex());
  return current_table;
}

// ---- Rows of USM users -------------------------------------------------------------------

void UsmUserTable::fill_user_row(MibTableRow* row, const OctetStr& securityName, int authProtocol,
                                 const OctetStr& authKey, int privProtocol, const OctetStr& privKey,
                                 const char* unknown_auth, const char* unknown_priv) {
  using namespace usm_row;
  set_octets(row, kSecurityName, securityName);
  // Counts as cloned, from itself: the OID of its own usmUserSecurityName
  // cell, a value usmUserCloneFrom accepts, so the row can be put back in
  // service after it was taken out.
  Oidx self(oidUsmUserEntry);
  self += static_cast<unsigned long>(kSecurityName + 1);
  self += *row->key();
  set_oid_cell(row, kCloneFrom, self);
  // Without authentication there is no hash to change keys with, so the privacy pair is emptied
  // along with the authentication pair.
  if (authProtocol == SNMP_AUTHPROTOCOL_NONE) {
    set_oid_cell(row, kAuthProtocol, Oidx(oidUsmNoAuthProtocol));
    set_key_pair(row, kAuthKeyChange, kOwnAuthKeyChange, 0, 0, kUsmKeyChangeAuth, OctetStr());
    set_key_pair(row, kPrivKeyChange, kOwnPrivKeyChange, 0, 0, kUsmKeyChangePriv, OctetStr());
  } else {
    Oidx protocol(auth_base);
    protocol += static_cast<unsigned long>(authProtocol);
    set_oid_cell(row, kAuthProtocol, protocol);
    const int len = key_length_or_zero(auth_key_length(usm, authProtocol), unknown_auth, authProtocol);
    set_key_pair(row, kAuthKeyChange, kOwnAuthKeyChange, len, authProtocol, kUsmKeyChangeAuth, authKey);
  }
  if (privProtocol == SNMP_PRIVPROTOCOL_NONE) {
    set_oid_cell(row, kPrivProtocol, Oidx(oidUsmNoPrivProtocol));
  } else {
    Oidx protocol(priv_base);
    protocol += static_cast<unsigned long>(privProtocol);
    set_oid_cell(row, kPrivProtocol, protocol);
    const int len = key_length_or_zero(priv_key_length(usm, privProtocol), unknown_priv, privProtocol);
    // The length comes from the privacy protocol but the hash from the authentication protocol,
    // because a privacy key is changed with the user's authentication hash.
    set_key_pair(row, kPrivKeyChange, kOwnPrivKeyChange, len, authProtocol, kUsmKeyChangePriv, privKey);
  }
  set_octets(row, kPublic, OctetStr());
  // reset() removes only nonVolatile rows, so this keeps mirrored users in the table when stored
  // rows are loaded again.
  set_storage_type(row, storageType_volatile);
  // Writes the value directly. Going through the status cell's set() would register the user with
  // USM again.
  if (snmpRowStatus* status = row->get_row_status()) status->MibLeaf::set_value(static_cast<unsigned long>(rowActive));
}

MibTableRow* UsmUserTable::addNewRow(const OctetStr& engineID, const OctetStr& userName,
                                     const OctetStr& securityName, int authProtocol, const OctetStr& authKey,
                                     int privProtocol, const OctetStr& privKey, int addToUSM) {
  const Guard guard(*this);
  const Oidx index = usm_row::index_of(engineID, userName);
  // USM is asked before the table is touched, so a refusal leaves no row behind.
  if (addToUSM) {
    if (!usm) return nullptr;
    // Lives until the end of this block and makes user_added return early; the row is added below
    // instead.
    const usm_row::SelfRegistration self;
    if (usm->add_localized_user(engineID, userName, securityName, authProtocol, authKey, privProtocol, privKey) !=
        SNMPv3_USM_OK)
      return nullptr;
    LOG_MESSAGE(DEBUG_LOG | 13, "Added user to USM (engine_id) (user_name)", engineID.get_printable_hex(),
                userName.get_printable());
  }
  MibTableRow* row = find_index(index);
  // An existing row is reused and refilled, so adding the same user again updates its row instead
  // of creating a second one.
  if (!row) row = add_row(index);
  fill_user_row(row, securityName, authProtocol, authKey, privProtocol, privKey, "Unknown auth protocol",
                "Unknown priv protocol");
  return row;
}

MibTableRow* UsmUserTable::addNewRow(const OctetStr& engineID, const OctetStr& userName, int authProtocol,
                                     const OctetStr& authKey, int privProtocol, const OctetStr& privKey,
                                     int addToUSM) {
  // The user name doubles as the security name.
  return addNewRow(engineID, userName, userName, authProtocol, authKey, privProtocol, privKey, addToUSM);
}

MibTableRow* UsmUserTable::addNewRow(const OctetStr& userName, const OctetStr& securityName, int authProtocol,
                                     int privProtocol, const OctetStr& authPassword, const OctetStr& privPassword) {
  if (!usm) return nullptr;
  const Guard guard(*this);
  const OctetStr engine_id = usm->get_local_engine_id();
  const AuthPriv* auth_priv = usm->get_auth_priv();
  // Room for the longest key of any protocol (a SHA-512 authentication key
  // has 64 octets); the derivations extend privacy keys in their own room.
  SecureArray<AuthPriv::kMaxKeyLength> auth_key;
  SecureArray<AuthPriv::kMaxKeyLength> priv_key;
  // Both stay 0 for a protocol of none, which gives an empty key below.
  unsigned auth_len = 0;
  unsigned priv_len = 0;
  // Logs the protocol number when the protocol is unsupported and the error code otherwise. It
  // returns null so that callers can log and leave in one statement.
  const auto failed = [&](int result, int unsupported, const char* unsupported_text, int protocol) {
    if (result == unsupported)
      LOG_MESSAGE(ERROR_LOG | 1, unsupported_text, protocol);
    else
      LOG_MESSAGE(ERROR_LOG | 1, "UsmUserTable: Cant add User (Errorcode)", result);
    return nullptr;
  };
  // A protocol of none has no key to derive.
  if (authProtocol != SNMP_AUTHPROTOCOL_NONE) {
    // Goes in as the room in the buffer and comes back as the length of the derived key, which is
    // the part copied into the row.
    auth_len = static_cast<unsigned>(auth_key.size());
    const int result = auth_priv->password_to_key_auth(authProtocol, authPassword.data(),
                                                       static_cast<unsigned>(authPassword.len()), engine_id.data(),
                                                       static_cast<unsigned>(engine_id.len()), auth_key.data(),
                                                       &auth_len);
    if (result != SNMPv3_USM_OK)
      return failed(result, SNMPv3_USM_UNSUPPORTED_AUTHPROTOCOL, "UsmUserTable: Unsupported authProtocol",
                    authProtocol);
  }
  if (privProtocol != SNMP_PRIVPROTOCOL_NONE) {
    priv_len = static_cast<unsigned>(priv_key.size());
    // Needs the authentication protocol as well, since its hash turns the passphrase into the
    // privacy key.
    const int result = auth_priv->password_to_key_priv(authProtocol, privProtocol, privPassword.data(),
                                                       static_cast<unsigned>(privPassword.len()), engine_id.data(),
                                                       static_cast<unsigned>(engine_id.len()), priv_key.data(),
                                                       &priv_len);
    if (result != SNMPv3_USM_OK)
      return failed(result, SNMPv3_USM_UNSUPPORTED_PRIVPROTOCOL, "UsmUserTable: Unsupported privProtocol",
                    privProtocol);
  }
  // First registration: the user with keys localized to the local engine, together with its row.
  MibTableRow* row = addNewRow(engine_id, userName, securityName, authProtocol, OctetStr(auth_key.data(), auth_len),
                               privProtocol, OctetStr(priv_key.data(), priv_len), 1);
  if (!row) return nullptr;
  int result = SNMPv3_USM_ERROR;
  {
    // Second registration, this time with the passphrases. The row exists already, so the callback
    // is kept out again, and the inner scope ends that before any cleanup.
    const usm_row::SelfRegistration self;
    result = usm->add_usm_user(userName, securityName, authProtocol, privProtocol, authPassword, privPassword);
  }
  // If USM refuses the passphrase user, deleteRow takes back the localized user and the row added
  // above.
  if (result == SNMPv3_USM_OK) return row;
  (void)deleteRow(engine_id, userName);
  return nullptr;
}

MibTableRow* UsmUserTable::addNewRow(const OctetStr& userName, int authProtocol, int privProtocol,
                                     const OctetStr& authPassword, const OctetStr& privPassword) {
  return addNewRow(userName, userName, authProtocol, privProtocol, authPassword, privPassword);
}

int UsmUserTable::deleteRow(const OctetStr& engineID, const OctetStr& userName) {
  const Guard guard(*this);
  const Oidx index = usm_row::index_of(engineID, userName);
  if (!find_index(index) || !usm) return 0;
  // USM goes first: if it does not delete the user, the row stays and continues to show it.
  if (usm->delete_localized_user(engineID, userName) != SNMPv3_USM_OK) return 0;
  remove_row(index);
  return 1;
}

MibTableRow* UsmUserTable::get_row(Oidx index) {
  // The monitor is released on return unless the caller already held it, so a caller that needs
  // the row to stay must hold the monitor itself.
  const Guard guard(*this);
  return find_index(index);
}

// ---- Row hooks ---------------------------------------------------------------------------------

void UsmUserTable::row_added(MibTableRow* row, const Oidx& index, MibTable*) {
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmUserTable: add row with index", index.get_printable());
  // A copied key cell still has the partner of the cell it was copied from, so linking comes
  // before anything that could write a key.
  usm_row::link_key_partners(row);
  OctetStr engine_id;
  OctetStr user_name;
  // An index that does not split into engine ID and user name leaves the three name cells as they
  // are.
  if (!usm_row::split_index(index, engine_id, user_name)) return;
  // These two columns are not accessible to managers, so their values can come only from the
  // index. update_usm_key reads them to name the user.
  set_octets(row, usm_row::kEngineID, engine_id);
  set_octets(row, usm_row::kName, user_name);
  // A default only; fill_user_row replaces it when the user has a different security name.
  set_octets(row, usm_row::kSecurityName, user_name);
}

void UsmUserTable::initialize_key_change(MibTableRow* row) {
  usm_row::initialize_key_cells(row, usm, "Unknown auth protocol", "Unknown priv protocol");
}

void UsmUserTable::row_init(MibTableRow* row, const Oidx&, MibTable*) {
  // The key cells come first because registering the user reads its keys from them. A row that is
  // not active stays out of USM until it is activated.
  initialize_key_change(row);
  if (usm_row::status(row) != rowActive) return;
  if (auto* status = dynamic_cast<UsmUserTableStatus*>(row->get_row_status())) (void)status->addUsmUser();
}

int UsmUserTable::ready_for_service(Vbx* values, int n) {
  // The clone-from value sits at position 3, so at least four values are needed before it may be
  // read.
  if (!values || n <= usm_row::kCloneFrom) return 0;
  Oid clone_from;
  if (values[usm_row::kCloneFrom].get_value(clone_from) != SNMP_CLASS_SUCCESS) return 0;
  // 0.0 means the row has not been cloned. Rows filled from USM carry the OID of their own
  // security name cell and therefore pass.
  return Oidx(clone_from) == Oidx("0.0") ? 0 : 1;
}

int UsmUserTable::protocols_changed(MibTableRow* row) {
  // The key cells follow the new protocols before the user is registered with them.
  initialize_key_change(row);
  auto* status = row ? dynamic_cast<UsmUserTableStatus*>(row->get_row_status()) : nullptr;
  return status ? status->addUsmUser() : SNMPv3_USM_ERROR;
}

void UsmUserTable::reset() {
  // Indexes are collected first and rows removed afterwards, because removing a row during the
  // walk would pull it from under the cursor.
  std::vector<Oidx> stored;
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    StorageType* cell = get_storage_cell(cur.get());
    if (cell && cell->get_state() == storageType_nonVolatile)
      stored.push_back(cur.get()->get_index());
  }
  for (const Oidx& index : stored) {
    // The user is deleted before its row, since the status cell that does it belongs to the row.
    // The row goes even if USM reports an error.
    MibTableRow* row = find_index(index);
    if (auto* status = row ? dynamic_cast<UsmUserTableStatus*>(row->get_row_status()) : nullptr)
      (void)status->deleteUsmUser();
    remove_row(index);
  }
}

// ---- usm_mib ------------------------------------------------------------------------------------

usm_mib::usm_mib(UsmUserTable* table) : MibGroup(Oidx(oidUsmMIB), OctetStr("usmMIB")) {
  add(new TestAndIncr(Oidx(oidUsmUserSpinLock)));
  // The group owns the table from here on, so it must have been created with new and must not be
  // deleted by the caller.
  add(table);
}

}  // namespace tessal
