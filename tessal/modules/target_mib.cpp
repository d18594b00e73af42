/*
 * Keeps the two tables that describe where the agent sends and how it speaks there, and joins a
 * row of each into a UTarget. An address row names its parameters row by a string, so get_target
 * looks up the address row first, carries that name out of the lock, and lets the parameters table
 * supply version and security values under its own lock. Each default constructor publishes its
 * table through a static instance pointer, which is how address rows find the parameters table.
 * Cells are read by position, so the add_col order and the position constants must change
 * together.
 */
#include "tessal/modules/target_mib.h"

#include <memory>

#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/mib/tc_tags.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/snmp/log.h"

namespace tessal {

snmpTargetAddrEntry* snmpTargetAddrEntry::instance = nullptr;
snmpTargetParamsEntry* snmpTargetParamsEntry::instance = nullptr;

namespace {

using namespace admin_rows;

// snmpTargetAddrName and snmpTargetParamsName: 1..32 octets, implied length.
constexpr index_info kNameIndex[] = {{sNMP_SYNTAX_OCTETS, 1, 1, 32}};

// At this unit 1500 means 15 seconds.
constexpr int kDefaultTimeout = 1500;  // hundredths of a second
constexpr int kDefaultRetryCount = 3;

// Fits a caller that has already found the row null or not active: a non-null row is reported as
// not active without a look at its status.
const char* absent_reason(const MibTableRow* row) {
  return snmpTargetParamsEntry::absence_text(row ? kParamsRowNotActive : kParamsRowMissing);
}

}  // namespace

// ---- snmpTargetAddrEntry ----------------------------------------------------------------

snmpTargetAddrEntry::snmpTargetAddrEntry() : StorageTable(Oidx(oidSnmpTargetAddrEntry), kNameIndex, 1) {
  // Column 1, the name, is the index and has no cell here, so column n lands at position n - 2:
  // TDomain, column 2, at 0 and RowStatus, column 9, at 7. A column added in between shifts the
  // later ones and needs new target_addr_col values.
  add_col(new snmpTargetAddrTDomain(Oidx("2")));
  add_col(new snmpTargetAddrTAddress(Oidx("3")));
  add_col(new SnmpInt32MinMax(Oidx("4"), READCREATE, kDefaultTimeout, VMODE_DEFAULT | VMODE_LOCKED, 0, 2147483647));
  add_col(new SnmpInt32MinMax(Oidx("5"), READCREATE, kDefaultRetryCount, VMODE_DEFAULT | VMODE_LOCKED, 0, 255));
  add_col(new SnmpTagList(Oidx("6")));
  add_col(new snmpTargetAddrParams(Oidx("7")));
  add_storage_col(new StorageType(Oidx("8"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("9"), READCREATE));
  instance = this;
}

// A copy is not the agent's table: it leaves `instance` alone.
snmpTargetAddrEntry::snmpTargetAddrEntry(const snmpTargetAddrEntry& other) : StorageTable(other) {}

// The check matters when a newer table has taken over `instance` or when a copy is destroyed:
// neither may clear the pointer to the table in use.
snmpTargetAddrEntry::~snmpTargetAddrEntry() {
  if (instance == this) instance = nullptr;
}

MibEntry* snmpTargetAddrEntry::clone() { return new snmpTargetAddrEntry(*this); }

// Reads values[5], so fewer than six values mean not ready. A parameters row of whatever status is
// enough here, while get_target asks for an active one, so a ready row can still yield no target.
int snmpTargetAddrEntry::ready_for_service(Vbx* values, int n) {
  if (n <= target_addr_col::kParams || !snmpTargetParamsEntry::instance) return 0;
  OctetStr params;
  if (values[target_addr_col::kParams].get_value(params) != SNMP_CLASS_SUCCESS || params.len() == 0) return 0;
  return snmpTargetParamsEntry::instance->contains(params);
}

// Compares hex texts, so unprintable octets count and a name that is a mere prefix of a Params
// value does not match. Rows are searched whatever their status.
int snmpTargetAddrEntry::refers_to(OctetStr& name) {
  ScopedLock lock(*this);
  const std::string wanted = name.get_printable_hex();
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    if (octets_at(cur.get(), target_addr_col::kParams).get_printable_hex() == wanted) return 1;
  }
  return 0;
}

// A null row or a cell of another type gives null without a warning. A caller working on a live
// row must hold the table's lock, as get_target does.
Address* snmpTargetAddrEntry::get_address(MibTableRow* row) {
  auto* domain = row ? dynamic_cast<snmpTargetAddrTDomain*>(row->get_nth(target_addr_col::kTDomain)) : nullptr;
  auto* address = row ? dynamic_cast<snmpTargetAddrTAddress*>(row->get_nth(target_addr_col::kTAddress)) : nullptr;
  if (!domain || !address) return nullptr;
  if (!is_udp_domain(domain->get_state())) {
    LOG_MESSAGE(WARNING_LOG | 2, "snmpTargetAddrEntry: target (domain) not supported.",
                oid_at(row, target_addr_col::kTDomain).get_printable());
    return nullptr;
  }
  return address->getUdpAddress();
}

UTarget* snmpTargetAddrEntry::get_target(const OctetStr& name, snmpTargetParamsEntry* params, int& securityLevel) {
  std::unique_ptr<Address> address;
  OctetStr params_name;
  {
    // The row pointer is used only inside this block. The address object and the copied Params
    // name are what leave it, so the later steps do not depend on the row still existing.
    ScopedLock lock(*this);
    MibTableRow* row = find_index(name_index(name));
    if (!row || !is_active(row)) {
      LOG_MESSAGE(WARNING_LOG | 3, "snmpTargetAddrEntry: target addr (row) not found.", name.get_printable(),
                  absent_reason(row));
      return nullptr;
    }
    address.reset(get_address(row));
    params_name = octets_at(row, target_addr_col::kParams);
  }
  if (!address || !params) return nullptr;
  auto target = std::make_unique<UTarget>(*address);
  // The parameters table takes its own lock: the two are never held together.
  if (!params->get_target_params(params_name, *target, securityLevel)) return nullptr;
  return target.release();
}

// Copies are returned so that the caller can go through them, and take another table's lock, after
// this one is released. No match gives an empty list.
List<MibTableRow>* snmpTargetAddrEntry::get_rows_cloned_for_tag(const OctetStr& tag) {
  auto* rows = new List<MibTableRow>();
  const std::string tag_text = tag.to_string();
  ScopedLock lock(*this);
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    MibTableRow* row = cur.get();
    auto* tags = dynamic_cast<SnmpTagList*>(row->get_nth(target_addr_col::kTagList));
    if (is_active(row) && tags && tags->contains(tag_text.c_str())) rows->add(new MibTableRow(*row));
  }
  return rows;
}

// The duplicate check and the insertion share one lock, so two callers cannot both add the same
// name. Timeout, retry count and storage type are not written and stay as add_row leaves them.
MibTableRow* snmpTargetAddrEntry::add_entry(const OctetStr& name, const Oidx& tdomain, const OctetStr& taddress,
                                            const OctetStr& taglist, const OctetStr& params) {
  ScopedLock lock(*this);
  const Oidx index = name_index(name);
  if (find_index(index)) return nullptr;
  MibTableRow* row = add_row(index);
  set_at(row, target_addr_col::kTDomain, Oid(tdomain));
  set_at(row, target_addr_col::kTAddress, taddress);
  set_at(row, target_addr_col::kTagList, taglist);
  set_at(row, target_addr_col::kParams, params);
  // Written last, so the row turns active with its address, tags and Params already in place.
  set_integer_at(row, target_addr_col::kRowStatus, rowActive);
  return row;
}

void snmpTargetAddrEntry::set_row(MibTableRow* row, const Oidx& tdomain, const OctetStr& taddress, int timeout,
                                  int retry, const OctetStr& taglist, const OctetStr& params, int storageType,
                                  int rowStatus) {
  set_at(row, target_addr_col::kTDomain, Oid(tdomain));
  set_at(row, target_addr_col::kTAddress, taddress);
  set_integer_at(row, target_addr_col::kTimeout, timeout);
  set_integer_at(row, target_addr_col::kRetryCount, retry);
  set_at(row, target_addr_col::kTagList, taglist);
  set_at(row, target_addr_col::kParams, params);
  set_integer_at(row, target_addr_col::kStorageType, storageType);
  set_integer_at(row, target_addr_col::kRowStatus, rowStatus);
}

// ---- snmpTargetParamsEntry --------------------------------------------------------------

snmpTargetParamsEntry::snmpTargetParamsEntry() : StorageTable(Oidx(oidSnmpTargetParamsEntry), kNameIndex, 1) {
  // Position is again column minus 2, so RowStatus, column 7, is at 5. The initial values are
  // SNMPv1 (model 0), security model 1 and level 1; the security name starts empty although its
  // bounds are 1 and 32.
  add_col(new SnmpMessageProcessingModel(Oidx("2"), READCREATE, kMPModelV1, VMODE_DEFAULT | VMODE_LOCKED));
  add_col(new SnmpSecurityModel(Oidx("3"), READCREATE, 1, VMODE_DEFAULT | VMODE_LOCKED));
  add_col(new SnmpAdminString(Oidx("4"), READCREATE, new OctetStr(), VMODE_LOCKED, 1, 32));
  add_col(new SnmpSecurityLevel(Oidx("5"), READCREATE, 1, VMODE_DEFAULT | VMODE_LOCKED));
  add_storage_col(new StorageType(Oidx("6"), storageType_nonVolatile));
  add_col(new snmpRowStatus(Oidx("7"), READCREATE));
  instance = this;
}

// A copy is not the agent's table: it leaves `instance` alone.
snmpTargetParamsEntry::snmpTargetParamsEntry(const snmpTargetParamsEntry& other) : StorageTable(other) {}

snmpTargetParamsEntry::~snmpTargetParamsEntry() {
  if (instance == this) instance = nullptr;
}

MibEntry* snmpTargetParamsEntry::clone() { return new snmpTargetParamsEntry(*this); }

// Walks the rows one by one until a name matches, where read_active goes through find_index. Both
// ready_for_service and the SET check of the Params cell rely on it, and neither asks for an
// active row.
int snmpTargetParamsEntry::contains(const OctetStr& name) {
  const std::string wanted = name.get_printable_hex();
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    const OctetStr row_name = index_name(cur.get()->get_index());
    LOG_MESSAGE(DEBUG_LOG | 9, "snmpTargetParamsEntry: contains ", row_name.get_printable(), name.get_printable());
    if (row_name.get_printable_hex() == wanted) return 1;
  }
  return 0;
}

// Copies the values out so that the caller needs no row pointer once the lock is gone. For a
// missing or inactive row `values` keeps what it held.
int snmpTargetParamsEntry::read_active(const OctetStr& name, TargetParamsValues& values) {
  ScopedLock lock(*this);
  const MibTableRow* row = find_index(name_index(name));
  if (!row) return kParamsRowMissing;
  if (!is_active(row)) return kParamsRowNotActive;
  values.mpModel = static_cast<int>(integer_at(row, target_params_col::kMPModel));
  values.securityModel = static_cast<int>(integer_at(row, target_params_col::kSecurityModel));
  values.securityName = octets_at(row, target_params_col::kSecurityName);
  values.securityLevel = static_cast<int>(integer_at(row, target_params_col::kSecurityLevel));
  return kParamsRowActive;
}

// Meant for failures: a result other than kParamsRowMissing, even kParamsRowActive, gives the
// second text.
const char* snmpTargetParamsEntry::absence_text(int result) {
  return result == kParamsRowMissing ? "missing row" : "no active row found";
}

int snmpTargetParamsEntry::get_target_params(const OctetStr& name, UTarget& target, int& securityLevel) {
  TargetParamsValues values;
  const int found = read_active(name, values);
  if (found != kParamsRowActive) {
    LOG_MESSAGE(WARNING_LOG | 3, "snmpTargetParamsEntry: target addr parameter (row) not found.", name.get_printable(),
                absence_text(found));
    return 0;
  }
  // Stored ahead of the switch, so an SNMPv2u row returns 0 with `securityLevel` already changed;
  // callers must go by the return value.
  securityLevel = values.securityLevel;
  switch (values.mpModel) {
    case kMPModelV1: target.set_version(version1); break;
    case kMPModelV2c: target.set_version(version2c); break;
    case kMPModelV3: target.set_version(version3); break;
    case kMPModelV2u:
      LOG_MESSAGE(WARNING_LOG | 3, "snmpTargetParamsEntry: mpModel SNMPv2u/* not supported");
      return 0;
    default: break;
  }
  target.set_security_model(values.securityModel);
  target.set_security_name(values.securityName);
  return 1;
}

// As in the address table, lookup and insertion are one locked step and the status is written
// last. The storage type is not written.
MibTableRow* snmpTargetParamsEntry::add_entry(const OctetStr& name, int mpModel, int securityModel,
                                              const OctetStr& securityName, int securityLevel) {
  ScopedLock lock(*this);
  const Oidx index = name_index(name);
  if (find_index(index)) return nullptr;
  MibTableRow* row = add_row(index);
  set_integer_at(row, target_params_col::kMPModel, mpModel);
  set_integer_at(row, target_params_col::kSecurityModel, securityModel);
  set_at(row, target_params_col::kSecurityName, securityName);
  set_integer_at(row, target_params_col::kSecurityLevel, securityLevel);
  set_integer_at(row, target_params_col::kRowStatus, rowActive);
  return row;
}

// ---- snmp_target_mib --------------------------------------------------------------------

snmp_target_mib::snmp_target_mib() : MibGroup(Oidx(oidSnmpTargetMIB), OctetStr("snmpTargetMIB")) {
  add(new TestAndIncr(Oidx(oidSnmpTargetSpinLock)));
  // Constructing the two tables sets both instance pointers, so building a second group redirects
  // later lookups to the new tables.
  add(new snmpTargetAddrEntry());
  add(new snmpTargetParamsEntry());
}

}  // namespace tessal
