// SNMP-TARGET-MIB (RFC 3413): the address and parameters tables that name the
// stations the agent talks to on its own initiative, their lookups for the
// notification originator, the proxy and the community checks, and the
// snmp_target_mib group. Lookups are O(log rows); tag searches O(rows).
#pragma once

#include "tessal/core/list.h"
#include "tessal/core/oidx.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/target_mib_columns.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal {

inline constexpr const char* oidSnmpTargetMIB = "1.3.6.1.6.3.12";
inline constexpr const char* oidSnmpTargetSpinLock = "1.3.6.1.6.3.12.1.1.0";
inline constexpr const char* oidSnmpTargetAddrEntry = "1.3.6.1.6.3.12.1.2.1";
inline constexpr const char* oidSnmpTargetParamsEntry = "1.3.6.1.6.3.12.1.3.1";

// Positions of the cells in a snmpTargetAddrTable row.
namespace target_addr_col {
constexpr int kTDomain = 0;
constexpr int kTAddress = 1;
constexpr int kTimeout = 2;
constexpr int kRetryCount = 3;
constexpr int kTagList = 4;
constexpr int kParams = 5;
constexpr int kStorageType = 6;
constexpr int kRowStatus = 7;
}  // namespace target_addr_col

// Positions of the cells in a snmpTargetParamsTable row.
namespace target_params_col {
constexpr int kMPModel = 0;
constexpr int kSecurityModel = 1;
constexpr int kSecurityName = 2;
constexpr int kSecurityLevel = 3;
constexpr int kStorageType = 4;
constexpr int kRowStatus = 5;
}  // namespace target_params_col

// Message processing models of snmpTargetParamsMPModel (RFC 3411).
constexpr int kMPModelV1 = 0;
constexpr int kMPModelV2c = 1;
constexpr int kMPModelV2u = 2;
constexpr int kMPModelV3 = 3;

class snmpTargetParamsEntry;

// What one parameters row says about how to speak to its targets.
struct TargetParamsValues {
  int mpModel = 0;
  int securityModel = 0;
  OctetStr securityName;
  int securityLevel = 0;
};

// Results of snmpTargetParamsEntry::read_active.
constexpr int kParamsRowActive = 1;
constexpr int kParamsRowNotActive = 0;
constexpr int kParamsRowMissing = -1;

// snmpTargetAddrEntry, index snmpTargetAddrName (1..32 octets, implied).
class snmpTargetAddrEntry : public StorageTable {
 public:
  // The table of the most recently built target MIB, or null.
  static snmpTargetAddrEntry* instance;

  snmpTargetAddrEntry();
  snmpTargetAddrEntry(const snmpTargetAddrEntry& other);
  ~snmpTargetAddrEntry() override;

  MibEntry* clone() override;
  // Ready only with a Params value naming an existing parameters row.
  int ready_for_service(Vbx* values, int n) override;

  // 1 when any row's Params is exactly `name`, else 0.
  virtual int refers_to(OctetStr& name);
  // The row's address when its domain is a UDP one (a new object the
  // caller deletes), else null with a warning. Takes no lock.
  virtual Address* get_address(MibTableRow* row);
  // A new target for the active row `name`, with version, security model
  // and name from its active parameters row in `params`; `securityLevel`
  // gets the parameters row's level. Null when either row is missing or
  // not active, or the domain is not a UDP one.
  virtual UTarget* get_target(const OctetStr& name, snmpTargetParamsEntry* params, int& securityLevel);

  // Copies of the active rows whose tag list holds `tag`, in index order;
  // never null, the caller owns the list and the copies.
  List<MibTableRow>* get_rows_cloned_for_tag(const OctetStr& tag);
  // A new active row, or null (nothing changed) when `name` exists.
  MibTableRow* add_entry(const OctetStr& name, const Oidx& tdomain, const OctetStr& taddress,
                         const OctetStr& taglist, const OctetStr& params);
  // Replaces every value of `row`, in column order. No lock, no check.
  void set_row(MibTableRow* row, const Oidx& tdomain, const OctetStr& taddress, int timeout, int retry,
               const OctetStr& taglist, const OctetStr& params, int storageType, int rowStatus);
};

// snmpTargetParamsEntry, index snmpTargetParamsName (1..32 octets, implied).
class snmpTargetParamsEntry : public StorageTable {
 public:
  // The table of the most recently built target MIB, or null.
  static snmpTargetParamsEntry* instance;

  snmpTargetParamsEntry();
  snmpTargetParamsEntry(const snmpTargetParamsEntry& other);
  ~snmpTargetParamsEntry() override;

  MibEntry* clone() override;

  // 1 when a row named `name` exists, whatever its status. Takes no lock.
  virtual int contains(const OctetStr& name);
  // Applies the active row `name` to `target` (version, security model and
  // name) and stores its level in `securityLevel`: 1, or 0 when the row is
  // missing, not active or names SNMPv2u.
  virtual int get_target_params(const OctetStr& name, UTarget& target, int& securityLevel);

  // A new active row, or null (nothing changed) when `name` exists.
  MibTableRow* add_entry(const OctetStr& name, int mpModel, int securityModel, const OctetStr& securityName,
                         int securityLevel);
  // Under the table's lock: kParamsRowActive with `values` set when the row
  // `name` is active, else kParamsRowNotActive or kParamsRowMissing.
  int read_active(const OctetStr& name, TargetParamsValues& values);
  // The text naming a read_active failure in log messages.
  static const char* absence_text(int result);
};

// The SNMP-TARGET-MIB group, saved as "snmpTargetMIB": snmpTargetSpinLock,
// the address table and the parameters table.
class snmp_target_mib : public MibGroup {
 public:
  snmp_target_mib();
};

}  // namespace tessal
