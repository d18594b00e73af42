// SNMP-NOTIFICATION-MIB (RFC 3413): which targets get notifications as traps
// or informs (snmpNotifyTable), and the filters a parameters row applies
// (snmpNotifyFilterProfileTable, snmpNotifyFilterTable), with the filter
// decision itself. A decision is O(filters of the profile x bindings).
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

inline constexpr const char* oidSnmpNotificationMIB = "1.3.6.1.6.3.13.1";
inline constexpr const char* oidSnmpNotifyEntry = "1.3.6.1.6.3.13.1.1.1";
inline constexpr const char* oidSnmpNotifyFilterProfileEntry = "1.3.6.1.6.3.13.1.2.1";
inline constexpr const char* oidSnmpNotifyFilterEntry = "1.3.6.1.6.3.13.1.3.1";

// snmpNotifyType values.
constexpr int kNotifyTrap = 1;
constexpr int kNotifyInform = 2;
// snmpNotifyFilterType values.
constexpr int kFilterIncluded = 1;
constexpr int kFilterExcluded = 2;

// Positions of the cells in the rows of the three tables.
namespace notify_col {
constexpr int kTag = 0;
constexpr int kType = 1;
constexpr int kStorageType = 2;
constexpr int kRowStatus = 3;
}  // namespace notify_col
namespace filter_profile_col {
constexpr int kName = 0;
constexpr int kStorageType = 1;
constexpr int kRowStatus = 2;
}  // namespace filter_profile_col
namespace filter_col {
constexpr int kMask = 0;
constexpr int kType = 1;
constexpr int kStorageType = 2;
constexpr int kRowStatus = 3;
}  // namespace filter_col

// snmpNotifyEntry, index snmpNotifyName (1..32 octets, implied).
class snmpNotifyEntry : public StorageTable {
 public:
  // The table of the most recently built notification MIB, or null.
  static snmpNotifyEntry* instance;

  snmpNotifyEntry();
  snmpNotifyEntry(const snmpNotifyEntry& other);
  ~snmpNotifyEntry() override;
  MibEntry* clone() override;

  // A new active row, or null (nothing changed) when `name` exists.
  MibTableRow* add_entry(const OctetStr& name, const OctetStr& tag, int type);
};

// snmpNotifyFilterProfileEntry, index snmpTargetParamsName (1..32 octets,
// implied): the filter profile a parameters row uses.
class snmpNotifyFilterProfileEntry : public StorageTable {
 public:
  static snmpNotifyFilterProfileEntry* instance;

  snmpNotifyFilterProfileEntry();
  snmpNotifyFilterProfileEntry(const snmpNotifyFilterProfileEntry& other);
  ~snmpNotifyFilterProfileEntry() override;
  MibEntry* clone() override;

  // The profile name of the row for `params_index` (the parameters name
  // without length); false when there is no row.
  bool profile_of(const Oidx& params_index, OctetStr& profile);
};

// snmpNotifyFilterEntry, index (snmpNotifyFilterProfileName 0..32 octets
// with length, snmpNotifyFilterSubtree 1..95 sub-identifiers, implied).
class snmpNotifyFilterEntry : public StorageTable {
 public:
  static snmpNotifyFilterEntry* instance;

  snmpNotifyFilterEntry();
  snmpNotifyFilterEntry(const snmpNotifyFilterEntry& other);
  ~snmpNotifyFilterEntry() override;
  MibEntry* clone() override;

  // RFC 3413 6.1: 1 when the notification `id` with the `count` bindings
  // at `vbs` may go to targets using the parameters row whose name, as an
  // OID without length, is `params_index`; else 0. No profile, or a
  // profile without active filters, lets everything pass. Otherwise the
  // most specific filter covering the notification OID must include it,
  // and no binding's most specific filter may exclude it.
  static int passes_filter(const Oidx& params_index, const Oidx& id, const Vbx* vbs, unsigned int count);
  // The same decision for the filters of the profile `profile` itself: 1
  // pass, 0 block, kNoActiveFilters when the profile has no active filter.
  static int passes_profile(const OctetStr& profile, const Oidx& id, const Vbx* vbs, unsigned int count);
  static constexpr int kNoActiveFilters = -1;
};

// The SNMP-NOTIFICATION-MIB group, saved as "snmpNotificationMIB".
class snmp_notification_mib : public MibGroup {
 public:
  snmp_notification_mib();
};

}  // namespace tessal
