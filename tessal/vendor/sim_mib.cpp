#include "tessal/vendor/sim_mib.h"

#include <ctime>

#include "tessal/mib/request.h"
#include "tessal/snmp/integer.h"

namespace tessal {

namespace {

mib_access config_access(const MibLeaf& leaf) {
  return leaf.get_reference_to_table() ? READCREATE : READWRITE;
}

}  // namespace

std::atomic<int> SimMibLeaf::configMode{0};

MibEntry* SimMibLeaf::clone() { return new SimMibLeaf(*this); }

mib_access SimMibLeaf::get_access() const {
  return get_config_mode() ? config_access(*this) : MibLeaf::get_access();
}

MibEntry* SimMibTable::clone() { return new SimMibTable(*this); }

int SimMibTable::check_creation(Request* req, int& index) {
  return SimMibLeaf::get_config_mode() ? SNMP_ERROR_SUCCESS : MibTable::check_creation(req, index);
}

MibEntry* SimRowStatus::clone() {
  // A cloned status is a status of a row that does not exist yet (value 0).
  auto* copy = new SimRowStatus(*this);
  copy->set_value(SnmpInt32(0));
  return copy;
}

mib_access SimRowStatus::get_access() const {
  return SimMibLeaf::get_config_mode() ? config_access(*this) : snmpRowStatus::get_access();
}

int SimRowStatus::transition_ok(const Vbx& vb) {
  return SimMibLeaf::get_config_mode() ? 1 : snmpRowStatus::transition_ok(vb);
}

// ---- Simulated system group -------------------------------------------------------------

std::atomic<long> simSysUpTime::start{0};

simSysUpTime::simSysUpTime() : SimMibLeaf(Oidx("1.3.6.1.2.1.1.3.0"), READONLY, new TimeTicks(0)) {
  start = get_currentTime();
}

MibEntry* simSysUpTime::clone() { return new simSysUpTime(*this); }

long simSysUpTime::get_currentTime() { return static_cast<long>(std::time(nullptr)); }

long simSysUpTime::get() { return (get_currentTime() - start.load()) * 100; }

void simSysUpTime::get_request(Request* req, int index) {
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
