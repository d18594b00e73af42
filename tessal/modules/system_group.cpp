/*
 * Builds the system subtree as one group: the sysGroup constructor creates the scalars and the
 * sysORTable entry and adds them in ascending OID order. Descriptive scalars take their values
 * from the constructor arguments and keep them through a load, while the uptime leaf recomputes
 * its value whenever it is asked. The table and the sysORLastChange scalar share one TimeStamp
 * object, so a row written through set_row also moves that scalar. Copying a group clones each
 * entry and joins the cloned table to the cloned stamp.
 */
#include "tessal/modules/system_group.h"

#include <memory>

#include "tessal/mib/mib_table_row.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"

namespace tessal {

namespace {

constexpr const char* kPersistencyName = "systemGroup";

// Column sub-identifiers of sysOREntry and their positions in a row.
constexpr const char* kColSysORID = "2";
constexpr const char* kColSysORDescr = "3";
constexpr const char* kColSysORUpTime = "4";
// Positions count from 0 in the order of the add_col calls in the sysOREntry constructor, so
// sub-identifier 2 sits at position 0. Reordering those calls means changing these too.
constexpr int kPosSysORID = 0;
constexpr int kPosSysORDescr = 1;
constexpr int kPosSysORUpTime = 2;

// sysORIndex: one INTEGER sub-identifier.
constexpr index_info kSysORIndex[] = {{sNMP_SYNTAX_INT, 0, 1, 1}};

// Accepts (consumes) a stored block of `leaf` like MibLeaf::deserialize but
// keeps the leaf's current value.
int consume_keeping_value(MibLeaf& leaf, char* buf, int& len) {
  const SnmpSyntax* current = leaf.get_value_object();
  // Cloned before the load, because deserialize may replace the object `current` points to.
  std::unique_ptr<SnmpSyntax> kept(current ? current->clone() : nullptr);
  // The qualified call bypasses virtual dispatch; a plain call would reach the override that
  // called this function and recurse without end.
  const int accepted = leaf.MibLeaf::deserialize(buf, len);
  if (accepted && kept) leaf.replace_value(kept.release());
  return accepted;
}

}  // namespace

// ---- Scalars ----------------------------------------------------------------------

sysDescr::sysDescr(const char* descr) : SnmpDisplayString(oidSysDescr, READONLY, new OctetStr(descr)) {}
MibEntry* sysDescr::clone() { return new sysDescr(*this); }
int sysDescr::deserialize(char* buf, int& len) { return consume_keeping_value(*this, buf, len); }

sysObjectID::sysObjectID(const Oidx& id) : MibLeaf(oidSysObjectID, READONLY, new Oid(id)) {}
MibEntry* sysObjectID::clone() { return new sysObjectID(*this); }
int sysObjectID::deserialize(char* buf, int& len) { return consume_keeping_value(*this, buf, len); }

sysUpTime::sysUpTime() : MibLeaf(oidSysUpTime, READONLY, new TimeTicks(0)) { UptimeClock::restart(); }
MibEntry* sysUpTime::clone() { return new sysUpTime(*this); }

void sysUpTime::get_request(Request* req, int index) {
  // A null or differently typed value fails the cast and is replaced by a fresh TimeTicks.
  if (auto* ticks = dynamic_cast<TimeTicks*>(value))
    *ticks = get();
  else
    replace_value(new TimeTicks(get()));
  MibLeaf::get_request(req, index);
}

// Shares get_request so that GETNEXT also refreshes the ticks before answering.
void sysUpTime::get_next_request(Request* req, int index) { get_request(req, index); }

sysServices::sysServices(int services) : MibLeaf(oidSysServices, READONLY, new SnmpInt32(services)) {}
MibEntry* sysServices::clone() { return new sysServices(*this); }
int sysServices::deserialize(char* buf, int& len) { return consume_keeping_value(*this, buf, len); }

sysORLastChange::sysORLastChange() : MibLeaf(oidSysORLastChange, READONLY, new TimeTicks(0)) {}
MibEntry* sysORLastChange::clone() { return new sysORLastChange(*this); }

// ---- sysOREntry ---------------------------------------------------------------------

sysOREntry* sysOREntry::instance = nullptr;

sysOREntry::sysOREntry(TimeStamp* last_change) : TimeStampTable(oidSysOREntry, kSysORIndex, 1, last_change) {
  add_col(new MibLeaf(kColSysORID, READONLY, new Oid()));
  add_col(new MibLeaf(kColSysORDescr, READONLY, new OctetStr()));
  add_col(new MibLeaf(kColSysORUpTime, READONLY, new TimeTicks(0)));
  instance = this;
}

// A clone takes over `instance` too, so after a group is copied it points to the copy's table.
sysOREntry::sysOREntry(const sysOREntry& other) : TimeStampTable(other) { instance = this; }

sysOREntry::~sysOREntry() {
  // The test keeps the destruction of an older table from clearing a pointer that a newer one has
  // set.
  if (instance == this) instance = nullptr;
}

MibEntry* sysOREntry::clone() { return new sysOREntry(*this); }

MibTableRow* sysOREntry::find(const Oidx& id) const {
  OidListCursor<MibTableRow> cur(const_cast<OidList<MibTableRow>*>(&content));
  for (; cur.get(); cur.next()) {
    const MibLeaf* cell = cur.get()->get_nth(kPosSysORID);
    // A missing cell or one that holds no Oid yields null, and the row is passed over.
    const auto* value = cell ? dynamic_cast<const Oid*>(cell->get_value_object()) : nullptr;
    if (value && *value == id) return cur.get();
  }
  return nullptr;
}

void sysOREntry::set_row(MibTableRow* row, const Oidx& id, const OctetStr& descr, int upTime) {
  if (!row) return;
  if (MibLeaf* cell = row->get_nth(kPosSysORID)) cell->replace_value(new Oid(id));
  if (MibLeaf* cell = row->get_nth(kPosSysORDescr)) cell->replace_value(new OctetStr(descr));
  // The cast keeps the bit pattern, so ticks above 2147483647 survive the int parameter: -1 is
  // stored as 4294967295.
  if (MibLeaf* cell = row->get_nth(kPosSysORUpTime))
    cell->replace_value(new TimeTicks(static_cast<uint32_t>(upTime)));
  // Called once, after the three cells are in place; a null row returned earlier and leaves the
  // time stamp alone.
  updated();
}

// ---- sysGroup ------------------------------------------------------------------------

sysGroup::sysGroup(const char* descr, const Oidx& objectID, int services)
    : MibGroup(oidSysGroup, kPersistencyName) {
  add(new sysDescr(descr));
  add(new sysObjectID(objectID));
  add(new sysUpTime());
  // Contact, name and location are plain display strings without the value-keeping deserialize of
  // sysDescr.
  add(new SnmpDisplayString(oidSysContact, READWRITE, new OctetStr()));
  add(new SnmpDisplayString(oidSysName, READWRITE, new OctetStr()));
  add(new SnmpDisplayString(oidSysLocation, READWRITE, new OctetStr()));
  add(new sysServices(services));
  auto* last_change = new TimeStamp(oidSysORLastChange, READONLY, 0);
  add(last_change);
  add(new sysOREntry(last_change));
}

// The base is built from key and name, not copied, so the clones added below are its entries.
sysGroup::sysGroup(const sysGroup& other) : MibGroup(*other.key(), other.get_persistency_name()) {
  TimeStamp* last_change = nullptr;
  // The stamp precedes the table in the list, so `last_change` is set when the table's clone is
  // reached; in reverse order the table would get null.
  for (ListCursor<MibEntry> cur = other.get_content(); cur.get(); cur.next()) {
    MibEntry* copy = cur.get()->clone();
    if (auto* stamp = dynamic_cast<TimeStamp*>(copy)) last_change = stamp;
    // The copied table must stamp the copy's sysORLastChange, not the original's.
    if (auto* table = dynamic_cast<TimeStampTable*>(copy)) table->set_last_change(last_change);
    add(copy);
  }
}

}  // namespace tessal
