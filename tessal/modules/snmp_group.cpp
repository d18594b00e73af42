/*
 * Holds the process-wide SNMP counters and builds the group that serves them. Requests count
 * through static functions into one shared set of shards, and the scalars added by snmpGroup read
 * that set by index, so neither side needs a pointer to the other. The authentication trap switch
 * is a separate writable leaf, found through its static instance pointer.
 */
#include "tessal/modules/snmp_group.h"

namespace tessal {

namespace {

constexpr const char* kPersistencyName = "snmpGroup";
constexpr int kAuthenTrapsEnabled = 1;
constexpr int kAuthenTrapsDisabled = 2;

// The OIDs stand in macro list order, while the enum takes its numbers from each entry's first
// argument; the two agree only while the entries are numbered 0, 1, 2 and so on. The assertion
// below checks the length, not the order.
constexpr const char* kCounterOids[] = {
#define TESSAL_SNMP_COUNTER_OID(index, reader, Inc, scalar, oid) oid,
    TESSAL_SNMP_GROUP_COUNTERS(TESSAL_SNMP_COUNTER_OID)
#undef TESSAL_SNMP_COUNTER_OID
};
static_assert(sizeof(kCounterOids) / sizeof(kCounterOids[0]) == MibIIsnmpCounters::kCounterCount);

}  // namespace

// ---- MibIIsnmpCounters ------------------------------------------------------------

ShardedCounters<MibIIsnmpCounters::kCounterCount> MibIIsnmpCounters::counters_;

void MibIIsnmpCounters::reset() { counters_.reset(); }

const char* MibIIsnmpCounters::oid_of(Index counter) { return kCounterOids[counter]; }

// ---- snmpEnableAuthenTraps ----------------------------------------------------------

snmpEnableAuthenTraps* snmpEnableAuthenTraps::instance = nullptr;

snmpEnableAuthenTraps::snmpEnableAuthenTraps()
    : SnmpInt32MinMax(Oidx(oidSnmpEnableAuthenTraps), READWRITE, kAuthenTrapsDisabled, VMODE_DEFAULT,
                      kAuthenTrapsEnabled, kAuthenTrapsDisabled) {
  instance = this;
}

snmpEnableAuthenTraps::snmpEnableAuthenTraps(const snmpEnableAuthenTraps& other) : SnmpInt32MinMax(other) {
  instance = this;
}

snmpEnableAuthenTraps::~snmpEnableAuthenTraps() {
  if (instance == this) instance = nullptr;
}

MibEntry* snmpEnableAuthenTraps::clone() { return new snmpEnableAuthenTraps(*this); }

long snmpEnableAuthenTraps::get_state() {
  // A caller already inside the monitor reads directly instead of entering it again.
  if (monitor().held_by_caller()) return SnmpInt32MinMax::get_state();
  ThreadSynchronize guard(*this);
  return SnmpInt32MinMax::get_state();
}

// ---- snmpGroup ------------------------------------------------------------------------

snmpGroup::snmpGroup() : MibGroup(Oidx(oidSnmpGroup), OctetStr(kPersistencyName)) {
  // The counters are static, so building another group also zeroes what an existing one serves.
  MibIIsnmpCounters::reset();
  add(new snmpInPkts());
  add(new snmpOutPkts());
  add(new snmpInBadVersions());
  add(new snmpInBadCommunityNames());
  add(new snmpInBadCommunityUses());
  add(new snmpInASNParseErrs());
  add(new snmpInTooBigs());
  add(new snmpInNoSuchNames());
  add(new snmpInBadValues());
  add(new snmpInReadOnlys());
  add(new snmpInGenErrs());
  add(new snmpInTotalReqVars());
  add(new snmpInTotalSetVars());
  add(new snmpInGetRequests());
  add(new snmpInGetNexts());
  add(new snmpInSetRequests());
  add(new snmpInGetResponses());
  add(new snmpInTraps());
  add(new snmpOutTooBigs());
  add(new snmpOutNoSuchNames());
  add(new snmpOutBadValues());
  add(new snmpOutGenErrs());
  add(new snmpOutGetRequests());
  add(new snmpOutGetNexts());
  add(new snmpOutSetRequests());
  add(new snmpOutGetResponses());
  add(new snmpOutTraps());
  // The calls follow OID order, so the switch (30) comes between snmpOutTraps (29) and
  // snmpSilentDrops (31).
  add(new snmpEnableAuthenTraps());
  add(new snmpSilentDrops());
  add(new snmpProxyDrops());
}

}  // namespace tessal
