// SNMP-USER-BASED-SM-MIB (RFC 3414) usmUser group: the USM's users as usmUserTable, kept in
// step with the USM both ways, usmUserSpinLock, and the usm_mib group. Row lookups are O(log rows).
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/usm_key_change.h"
#include "tessal/modules/usm_user_columns.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class USM;

// usmUserAuthProtocol: the base 1.3.6.1.6.3.10.1.1 plus the protocol number.
// Once a row has a protocol it can only be set to none (1.3.6.1.6.3.10.1.1.1)
// or to its current value; none only while the row has (or the same request
// sets) no privacy. On an active row the USM user follows the change.
class usmUserAuthProtocol : public MibLeaf {
 public:
  usmUserAuthProtocol(const Oidx& column, USM* usm);
  usmUserAuthProtocol(const usmUserAuthProtocol&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  int set(const Vbx& vb) override;
  int unset() override;

 private:
  USM* usm;  // not owned
};

// usmUserPrivProtocol: the base 1.3.6.1.6.3.10.1.2 plus the protocol number,
// with the same rule; a protocol other than none needs authentication.
class usmUserPrivProtocol : public MibLeaf {
 public:
  usmUserPrivProtocol(const Oidx& column, USM* usm);
  usmUserPrivProtocol(const usmUserPrivProtocol&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  // inconsistentValue for a protocol USM does not know or a row without
  // authentication; then the MibLeaf checks.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  int set(const Vbx& vb) override;
  int unset() override;

 private:
  USM* usm;  // not owned
};

// usmUserCloneFrom: reads 0.0 always. A SET names the usmUserSecurityName
// cell of an active user (1.3.6.1.6.3.15.1.2.2.1.3.<index>); the first such
// SET on a row copies that user's protocols and keys, later ones change nothing.
class UsmCloneFrom : public MibLeaf {
 public:
  UsmCloneFrom(const Oidx& column, USM* usm);
  UsmCloneFrom(const UsmCloneFrom&) = default;

  MibEntry* clone() override;
  void get_request(Request* req, int index) override;
  // noAccess, wrongType, wrongValue (value_ok), inconsistentName (the source
  // row is missing or not active).
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  int value_ok(const Vbx& vb) override;
  int set(const Vbx& vb) override;

 private:
  // The row index named by a clone-from value (empty when it names none).
  static Oidx source_index(const Oid& value);

  USM* usm;  // not owned
};

// usmUserStatus: a RowStatus that registers the row's user in USM when the
// row becomes active and removes it when the row leaves service or goes.
class UsmUserTableStatus : public snmpRowStatus {
 public:
  // `base` is the length of the entry OID; it is only passed on to clones.
  UsmUserTableStatus(const Oidx& column, int base, USM* usm);
  UsmUserTableStatus(const UsmUserTableStatus&) = default;

  MibEntry* clone() override;
  // As snmpRowStatus, but only the table's own activation hooks run, and
  // USM follows: 0, or commitFailed (14) when USM refuses the user.
  int set(const Vbx& vb) override;
  // Restores the previous value and USM's user: 0, or undoFailed (15) when
  // USM refuses the user back.
  int unset() override;

  // The row's user in USM, with the row's usmUserSecurityName, protocols
  // and the keys of usmUserAuthKeyChange and usmUserPrivKeyChange.
  // SNMPv3_USM_OK or the USM's error.
  int addUsmUser();
  int deleteUsmUser();

 private:
  int base;
  USM* usm;  // not owned
};

// usmUserEntry, index (usmUserEngineID 5..32 octets, usmUserName 1..32
// octets), both length-prefixed. Every active row is a localized user of
// USM: rows of users the application adds appear at once (volatile), rows
// activated by SET become users, stored rows are registered when loaded.
class UsmUserTable : public StorageTable {
 public:
  static const Oidx auth_base;  // 1.3.6.1.6.3.10.1.1
  static const Oidx priv_base;  // 1.3.6.1.6.3.10.1.2

  // Mirrors the users of the process-wide v3MP's USM (none without a v3MP,
  // logged) and becomes the table the USM's user-added callback fills.
  UsmUserTable();
  UsmUserTable(const UsmUserTable&) = delete;
  UsmUserTable& operator=(const UsmUserTable&) = delete;
  ~UsmUserTable() override;

  // A user of the local engine from passphrases: the keys are derived,
  // the row added and the user given to USM as a passphrase user too. A
  // protocol of none needs no passphrase. Null (logged) on any failure.
  MibTableRow* addNewRow(const OctetStr& userName, const OctetStr& securityName, int authProtocol, int privProtocol,
                         const OctetStr& authPassword, const OctetStr& privPassword);
  MibTableRow* addNewRow(const OctetStr& userName, int authProtocol, int privProtocol, const OctetStr& authPassword,
                         const OctetStr& privPassword);
  // A row (volatile, active) for a user with localized keys; with addToUSM
  // not 0 the user is added to USM first, and a refusal gives null.
  MibTableRow* addNewRow(const OctetStr& engineID, const OctetStr& userName, const OctetStr& securityName,
                         int authProtocol, const OctetStr& authKey, int privProtocol, const OctetStr& privKey,
                         int addToUSM);
  MibTableRow* addNewRow(const OctetStr& engineID, const OctetStr& userName, int authProtocol,
                         const OctetStr& authKey, int privProtocol, const OctetStr& privKey, int addToUSM);
  // 1 when the row existed and USM deleted its user (the row is then
  // removed), else 0 and the row stays.
  int deleteRow(const OctetStr& engineID, const OctetStr& userName);
  // The row with that index, or null.
  MibTableRow* get_row(Oidx index);

  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  // A row restored from storage: its key cells are set up and, when it is
  // active, its user is registered in USM.
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  // 0 until usmUserCloneFrom has been set.
  int ready_for_service(Vbx* values, int n) override;
  // Before stored rows are loaded again: removes the stored (nonVolatile)
  // rows and their users; rows of users the application added stay, as
  // they would not come back from storage.
  void reset() override;

  // After an active row's protocol changed: key cells and USM follow.
  // SNMPv3_USM_OK or the USM's error.
  int protocols_changed(MibTableRow* row);

  USM* get_usm() const { return usm; }
  // The most recently constructed table still alive, or null.
  static UsmUserTable* current();

 protected:
  void initialize_key_change(MibTableRow* row);

 private:
  // Holds the table's monitor for an operation called by the application
  // (or USM's callback), unless the calling thread holds it already.
  class Guard;

  // Sets the row as a mirror of a USM user: security name, cloned,
  // protocols and keys, public "", volatile, active.
  void fill_user_row(MibTableRow* row, const OctetStr& securityName, int authProtocol, const OctetStr& authKey,
                     int privProtocol, const OctetStr& privKey, const char* unknown_auth, const char* unknown_priv);

  USM* usm = nullptr;  // not owned; null without a v3MP
};

// The usmMIB group (1.3.6.1.6.3.15), saved as "usmMIB": usmUserSpinLock
// (1.3.6.1.6.3.15.1.2.1.0, a TestAndIncr) and the user table (owned).
class usm_mib : public MibGroup {
 public:
  explicit usm_mib(UsmUserTable* table);
};

}  // namespace tessal
