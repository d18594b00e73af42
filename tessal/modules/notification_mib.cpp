/*
 * Builds the notification tables and decides from them whether a notification may go out.
 * passes_filter turns a parameters row into a profile name, and passes_profile weighs copies of
 * that profile's active filters, using MostSpecific to keep one winner for the notification OID
 * and one for each binding. The decision functions are static and reach the tables through the
 * instance pointers, which the constructors set; while a pointer they need is null, passes_filter
 * lets everything pass. Cells are read by position, so the order of the add_col calls has to agree
 * with the column constants in the header.
 */
#include "tessal/modules/notification_mib.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/mib/tc_tags.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/snmp/log.h"

namespace tessal {

snmpNotifyEntry* snmpNotifyEntry::instance = nullptr;
snmpNotifyFilterProfileEntry* snmpNotifyFilterProfileEntry::instance = nullptr;
snmpNotifyFilterEntry* snmpNotifyFilterEntry::instance = nullptr;

namespace {

using namespace admin_rows;

// snmpNotifyName and snmpTargetParamsName: 1..32 octets, implied length.
constexpr index_info kNameIndex[] = {{sNMP_SYNTAX_OCTETS, 1, 1, 32}};
// snmpNotifyFilterProfileName (0..32 octets, length first), then
// snmpNotifyFilterSubtree (1..95 sub-identifiers, implied).
constexpr index_info kFilterIndex[] = {{sNMP_SYNTAX_OCTETS, 0, 0, 32}, {sNMP_SYNTAX_OID, 1, 1, 95}};

// The most specific filter seen so far for one OID: RFC 3413 6.1 lets the
// longest subtree decide, and among subtrees of one length (possible with
// masks) the lexicographically greatest. The key orders exactly that way.
class MostSpecific {
 public:
  // Keys compare as OIDs, so the leading length decides before the subtree itself does, and the
  // order in which filters are offered does not matter.
  void offer(const Oidx& key, long type) {
    if (!best_ || best_->first < key) best_ = std::make_pair(key, type);
  }
  bool empty() const { return !best_.has_value(); }
  // The 0 for "nothing offered" is neither included nor excluded, so callers test empty() first.
  long type() const { return best_ ? best_->second : 0; }

 private:
  std::optional<std::pair<Oidx, long>> best_;
};

// The subtree's length followed by the subtree.
Oidx specificity_key(const Oidx& subtree) {
  Oidx key;
  key += static_cast<unsigned long>(subtree.len());
  key += subtree;
  return key;
}

// Whether `oid` lies in the filter's family (RFC 3413 6.1, masked).
bool covers(const Oidx& subtree, const OctetStr& mask, const Oidx& oid) { return subtree.compare(oid, mask) >= 0; }

}  // namespace

// ---- snmpNotifyEntry --------------------------------------------------------------------

snmpNotifyEntry::snmpNotifyEntry() : StorageTable(Oidx(oidSnmpNotifyEntry), kNameIndex, 1) {
  add_col(new SnmpTagValue(Oidx("2")));
  add_col(new SnmpInt32MinMax(Oidx("3"), READCREATE, kNotifyTrap, VMODE_DEFAULT, kNotifyTrap, kNotifyInform));
  add_storage_col(new StorageType(Oidx("4"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("5"), READCREATE));
  instance = this;
}

// A copy is not the agent's table: it leaves `instance` alone.
snmpNotifyEntry::snmpNotifyEntry(const snmpNotifyEntry& other) : StorageTable(other) {}

snmpNotifyEntry::~snmpNotifyEntry() {
  // A newer table may have taken over the pointer; destroying an older one must not unhook it.
  if (instance == this) instance = nullptr;
}

MibEntry* snmpNotifyEntry::clone() { return new snmpNotifyEntry(*this); }

MibTableRow* snmpNotifyEntry::add_entry(const OctetStr& name, const OctetStr& tag, int type) {
  // Held from the lookup to the last cell, so that two callers cannot both find the name free and
  // add it.
  ScopedLock lock(*this);
  const Oidx index = name_index(name);
  if (find_index(index)) return nullptr;
  MibTableRow* row = add_row(index);
  set_at(row, notify_col::kTag, tag);
  set_integer_at(row, notify_col::kType, type);
  // Set last, so the row turns active only once its tag and type are in place.
  set_integer_at(row, notify_col::kRowStatus, rowActive);
  return row;
}

// ---- snmpNotifyFilterProfileEntry -------------------------------------------------------

snmpNotifyFilterProfileEntry::snmpNotifyFilterProfileEntry()
    : StorageTable(Oidx(oidSnmpNotifyFilterProfileEntry), kNameIndex, 1) {
  add_col(new SnmpAdminString(Oidx("1"), READCREATE, new OctetStr(), 0, 1, 32));
  add_storage_col(new StorageType(Oidx("2"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("3"), READCREATE));
  instance = this;
}

snmpNotifyFilterProfileEntry::snmpNotifyFilterProfileEntry(const snmpNotifyFilterProfileEntry& other)
    : StorageTable(other) {}

snmpNotifyFilterProfileEntry::~snmpNotifyFilterProfileEntry() {
  if (instance == this) instance = nullptr;
}

MibEntry* snmpNotifyFilterProfileEntry::clone() { return new snmpNotifyFilterProfileEntry(*this); }

bool snmpNotifyFilterProfileEntry::profile_of(const Oidx& params_index, OctetStr& profile) {
  ScopedLock lock(*this);
  const MibTableRow* row = find_index(params_index);
  if (!row) return false;
  // The name is copied out under the lock, so the caller does not depend on the row afterwards.
  // When there is no row, `profile` stays as it was.
  profile = octets_at(row, filter_profile_col::kName);
  return true;
}

// ---- snmpNotifyFilterEntry --------------------------------------------------------------

snmpNotifyFilterEntry::snmpNotifyFilterEntry() : StorageTable(Oidx(oidSnmpNotifyFilterEntry), kFilterIndex, 2) {
  add_col(new OctetStrMinMax(Oidx("2"), READCREATE, new OctetStr(), VMODE_DEFAULT, 0, 16));
  // A filter created without a type includes its subtree.
  add_col(new SnmpInt32MinMax(Oidx("3"), READCREATE, kFilterIncluded, VMODE_DEFAULT, kFilterIncluded,
                              kFilterExcluded));
  add_storage_col(new StorageType(Oidx("4"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("5"), READCREATE));
  instance = this;
}

snmpNotifyFilterEntry::snmpNotifyFilterEntry(const snmpNotifyFilterEntry& other) : StorageTable(other) {}

snmpNotifyFilterEntry::~snmpNotifyFilterEntry() {
  if (instance == this) instance = nullptr;
}

MibEntry* snmpNotifyFilterEntry::clone() { return new snmpNotifyFilterEntry(*this); }

int snmpNotifyFilterEntry::passes_filter(const Oidx& params_index, const Oidx& id, const Vbx* vbs,
                                         unsigned int count) {
  snmpNotifyFilterProfileEntry* profiles = snmpNotifyFilterProfileEntry::instance;
  snmpNotifyFilterEntry* filters = instance;
  if (!profiles || !filters) return 1;
  // A parameters row without a profile is not filtered.
  OctetStr profile;
  if (!profiles->profile_of(params_index, profile)) return 1;
  const int decision = passes_profile(profile, id, vbs, count);
  // Callers get only 0 or 1 from here; the third answer of passes_profile, -1, means there is
  // nothing to filter by and becomes a pass.
  return decision == kNoActiveFilters ? 1 : decision;
}

int snmpNotifyFilterEntry::passes_profile(const OctetStr& profile, const Oidx& id, const Vbx* vbs,
                                          unsigned int count) {
  snmpNotifyFilterEntry* filters = instance;
  if (!filters) return kNoActiveFilters;
  // The length belongs to the prefix, as it does in the index: profile "ab" gives 2.97.98, which
  // cannot match rows of "abc", whose index starts with 3.97.98.99.
  const Oidx prefix = Oidx::from_string(profile, 1);
  LOG_MESSAGE(DEBUG_LOG | 4, "NotificationOriginator: filter: using (profile) (as oid)", profile.get_printable_hex(),
              prefix.get_printable());

  // Copies: managers may change the filters while this decides.
  std::unique_ptr<List<MibTableRow>> rows(filters->get_rows_cloned(&prefix, rowActive));
  if (!rows || rows->empty()) return kNoActiveFilters;

  MostSpecific for_id;
  // Slot i belongs to vbs[i]; each binding needs a winner of its own, since different filters may
  // cover different bindings.
  std::vector<MostSpecific> for_binding(count);
  for (ListCursor<MibTableRow> cur(rows.get()); cur.get(); cur.next()) {
    const MibTableRow* row = cur.get();
    // What follows the profile part of the index is the subtree: 2.97.98.1.3.6 without its first
    // three sub-identifiers is 1.3.6.
    const Oidx subtree = row->get_index().cut_left(prefix.len());
    const OctetStr mask = octets_at(row, filter_col::kMask);
    const long type = integer_at(row, filter_col::kType, kFilterIncluded);
    const Oidx key = specificity_key(subtree);
    if (covers(subtree, mask, id)) {
      for_id.offer(key, type);
      LOG_MESSAGE(INFO_LOG | 4, "NotificationOriginator: filter: (trapoid)(subtree)(filterMask)(filterType)(match)",
                  id.get_printable(), subtree.get_printable(), mask.get_printable_hex(), type, key.get_printable());
    } else {
      LOG_MESSAGE(INFO_LOG | 5, "NotificationOriginator: filter: (trapoid)(subtree)(filterMask)(filterType)(match)",
                  id.get_printable(), subtree.get_printable(), mask.get_printable_hex(), type, "no match");
    }
    for (unsigned int i = 0; i < count; ++i) {
      if (covers(subtree, mask, Oidx(vbs[i].get_oid()))) for_binding[i].offer(key, type);
    }
  }

  // With filters in place, a notification no filter includes is not sent.
  if (for_id.empty() || for_id.type() == kFilterExcluded) return 0;
  // Unlike the notification OID, a binding that no filter covers does not block.
  for (const MostSpecific& binding : for_binding) {
    if (!binding.empty() && binding.type() == kFilterExcluded) return 0;
  }
  return 1;
}

// ---- snmp_notification_mib --------------------------------------------------------------

snmp_notification_mib::snmp_notification_mib()
    : MibGroup(Oidx(oidSnmpNotificationMIB), OctetStr("snmpNotificationMIB")) {
  // Each constructor redirects its class's instance pointer, so building a second group makes the
  // static decision functions use the newer tables.
  add(new snmpNotifyEntry());
  add(new snmpNotifyFilterProfileEntry());
  add(new snmpNotifyFilterEntry());
}

}  // namespace tessal
