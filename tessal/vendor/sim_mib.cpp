/*
 * Gives simulated objects a shared on/off flag and relaxes their rules while it is on. SimMib::add
 * first hands the entry to Mib, then walks it through groups, column templates and existing rows,
 * pointing the SimModeFollowers it finds at the flag this SimMib uses. From then on the access,
 * row creation and transition checks read that flag at each call, so a switch takes effect without
 * touching the objects. The rest builds a system group from such leaves.
 */
#include "tessal/vendor/sim_mib.h"

#include <ctime>
#include <memory>

#include "tessal/core/list.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/integer.h"

namespace tessal {

namespace {

mib_access config_access(const MibLeaf& leaf) {
  return leaf.get_reference_to_table() ? READCREATE : READWRITE;
}

}  // namespace

// Constant-initialized, so followers built during static initialization elsewhere already read 0.
std::atomic<int> SimMibLeaf::configMode{0};

SimModeFollower::SimModeFollower() : mode(&SimMibLeaf::configMode) {}

// ---- The dispatcher -----------------------------------------------------------------------

SimMib::SimMib() : mode(&SimMibLeaf::configMode) {}

SimMib::SimMib(const OctetStr& path) : Mib(path), mode(&SimMibLeaf::configMode) {}

MibEntry* SimMib::add(const OctetStr& context, MibEntry* e) {
  MibEntry* added = Mib::add(context, e);
  if (added) bind_to_mode(added);
  return added;
}

MibEntry* SimMib::add(MibEntry* e) {
  MibEntry* added = Mib::add(e);
  if (added) bind_to_mode(added);
  return added;
}

void SimMib::bind_to_mode(MibEntry* e) {
  // An entry that is no follower is still searched below, so a plain MibTable gets its simulated
  // cells bound too.
  if (auto* follower = dynamic_cast<SimModeFollower*>(e)) follower->follow(mode);
  if (e->type() == MIB_GROUP) {
    for (ListCursor<MibEntry> c = static_cast<MibGroup*>(e)->get_content(); c.get(); c.next()) bind_to_mode(c.get());
  } else if (e->type() == MIB_TABLE) {
    // Rows made later are copies of the column template, so they follow as well.
    auto* table = static_cast<MibTable*>(e);
    bind_cells(*table->get_columns());
    // Existing rows hold their own cells, which binding the column template does not reach.
    std::unique_ptr<List<MibTableRow>> rows(table->get_rows(0));
    for (ListCursor<MibTableRow> c(rows.get()); c.get(); c.next()) bind_cells(*c.get());
    rows->clear();  // the rows stay the table's
  }
}

void SimMib::bind_cells(const MibTableRow& row) {
  for (int i = 0; i < row.size(); ++i) bind_to_mode(row.get_nth(i));
}

// ---- Simulated objects --------------------------------------------------------------------

MibEntry* SimMibLeaf::clone() { return new SimMibLeaf(*this); }

// Only the answer changes, not the stored access: a READONLY scalar reports READWRITE with the
// flag at 1 and READONLY again at 0.
mib_access SimMibLeaf::get_access() const {
  return config_mode() ? config_access(*this) : MibLeaf::get_access();
}

MibEntry* SimMibTable::clone() { return new SimMibTable(*this); }

int SimMibTable::check_creation(Request* req, int& index) {
  return config_mode() ? SNMP_ERROR_SUCCESS : MibTable::check_creation(req, index);
}

MibEntry* SimRowStatus::clone() {
  // A cloned status is a status of a row that does not exist yet (value 0).
  auto* copy = new SimRowStatus(*this);
  copy->set_value(SnmpInt32(0));
  return copy;
}

mib_access SimRowStatus::get_access() const {
  return config_mode() ? config_access(*this) : snmpRowStatus::get_access();
}

int SimRowStatus::transition_ok(const Vbx& vb) {
  return config_mode() ? 1 : snmpRowStatus::transition_ok(vb);
}

// ---- Simulated system group -------------------------------------------------------------

std::atomic<long> simSysUpTime::start{0};

// Restarts the uptime for all instances, as start is static; a clone goes through the copy
// constructor and leaves it alone.
simSysUpTime::simSysUpTime() : SimMibLeaf(Oidx("1.3.6.1.2.1.1.3.0"), READONLY, new TimeTicks(0)) {
  start = get_currentTime();
}

MibEntry* simSysUpTime::clone() { return new simSysUpTime(*this); }

long simSysUpTime::get_currentTime() { return static_cast<long>(std::time(nullptr)); }

// With start at 1000 and the clock at 1025 this gives 25 * 100 = 2500.
long simSysUpTime::get() { return (get_currentTime() - start.load()) * 100; }

void simSysUpTime::get_request(Request* req, int index) {
  // Recomputed before the base class answers, so a value a manager has loaded is replaced here.
  set_value(TimeTicks(static_cast<uint32_t>(get())));
  SimMibLeaf::get_request(req, index);
}

simSysGroup::simSysGroup() : MibGroup(Oidx("1.3.6.1.2.1.1"), "simSysGroup") {
  add(new simSysUpTime());
  add(new SimMibLeaf(Oidx("1.3.6.1.2.1.1.1.0"), READONLY, new OctetStr(), 0));
  add(new SimMibLeaf(Oidx("1.3.6.1.2.1.1.2.0"), READONLY, new Oid(), 0));
  add(new SimMibLeaf(Oidx("1.3.6.1.2.1.1.4.0"), READWRITE, new OctetStr(), 0));
  add(new SimMibLeaf(Oidx("1.3.6.1.2.1.1.5.0"), READWRITE, new OctetStr(), 0));
  add(new SimMibLeaf(Oidx("1.3.6.1.2.1.1.6.0"), READWRITE, new OctetStr(), 0));
  add(new SimMibLeaf(Oidx("1.3.6.1.2.1.1.7.0"), READONLY, new SnmpInt32(0), 0));
}

}  // namespace tessal
