// The SNMP statistics group of SNMPv2-MIB (1.3.6.1.2.1.11): process-wide counters and the
// MibGroup serving them. A count is one relaxed atomic add to the counting thread's own
// shard (no cache line written by two receive loops); a read sums the shards.
#pragma once

#include <cstdint>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/sharded_counters.h"

namespace tessal {

inline constexpr const char* oidSnmpGroup = "1.3.6.1.2.1.11";
inline constexpr const char* oidSnmpEnableAuthenTraps = "1.3.6.1.2.1.11.30.0";

// The counters of the group, in index order: index, reader name, the name
// the incrementer carries after "inc", scalar class, OID.
#define TESSAL_SNMP_GROUP_COUNTERS(X)                                                   \
  X(0, inPkts, InPkts, snmpInPkts, "1.3.6.1.2.1.11.1.0")                                \
  X(1, outPkts, OutPkts, snmpOutPkts, "1.3.6.1.2.1.11.2.0")                             \
  X(2, inBadVersions, InBadVersions, snmpInBadVersions, "1.3.6.1.2.1.11.3.0")           \
  X(3, inBadCommunityNames, InBadCommunityNames, snmpInBadCommunityNames,               \
    "1.3.6.1.2.1.11.4.0")                                                               \
  X(4, inBadCommunityUses, InBadCommunityUses, snmpInBadCommunityUses,                  \
    "1.3.6.1.2.1.11.5.0")                                                               \
  X(5, inASNParseErrs, InASNParseErrs, snmpInASNParseErrs, "1.3.6.1.2.1.11.6.0")        \
  X(6, inTooBigs, InTooBigs, snmpInTooBigs, "1.3.6.1.2.1.11.8.0")                       \
  X(7, inNoSuchNames, InNoSuchNames, snmpInNoSuchNames, "1.3.6.1.2.1.11.9.0")           \
  X(8, inBadValues, InBadValues, snmpInBadValues, "1.3.6.1.2.1.11.10.0")                \
  X(9, inReadOnlys, InReadOnlys, snmpInReadOnlys, "1.3.6.1.2.1.11.11.0")                \
  X(10, inGenErrs, InGenErrs, snmpInGenErrs, "1.3.6.1.2.1.11.12.0")                     \
  X(11, inTotalReqVars, InTotalReqVars, snmpInTotalReqVars, "1.3.6.1.2.1.11.13.0")      \
  X(12, inTotalSetVars, InTotalSetVars, snmpInTotalSetVars, "1.3.6.1.2.1.11.14.0")      \
  X(13, inGetRequests, InGetRequests, snmpInGetRequests, "1.3.6.1.2.1.11.15.0")         \
  X(14, inGetNexts, InGetNexts, snmpInGetNexts, "1.3.6.1.2.1.11.16.0")                  \
  X(15, inSetRequests, InSetRequests, snmpInSetRequests, "1.3.6.1.2.1.11.17.0")         \
  X(16, inGetResponses, InGetResponses, snmpInGetResponses, "1.3.6.1.2.1.11.18.0")      \
  X(17, inTraps, InTraps, snmpInTraps, "1.3.6.1.2.1.11.19.0")                           \
  X(18, outTooBigs, OutTooBigs, snmpOutTooBigs, "1.3.6.1.2.1.11.20.0")                  \
  X(19, outNoSuchNames, OutNoSuchNames, snmpOutNoSuchNames, "1.3.6.1.2.1.11.21.0")      \
  X(20, outBadValues, OutBadValues, snmpOutBadValues, "1.3.6.1.2.1.11.22.0")            \
  X(21, outGenErrs, OutGenErrs, snmpOutGenErrs, "1.3.6.1.2.1.11.24.0")                  \
  X(22, outGetRequests, OutGetRequests, snmpOutGetRequests, "1.3.6.1.2.1.11.25.0")      \
  X(23, outGetNexts, OutGetNexts, snmpOutGetNexts, "1.3.6.1.2.1.11.26.0")               \
  X(24, outSetRequests, OutSetRequests, snmpOutSetRequests, "1.3.6.1.2.1.11.27.0")      \
  X(25, outGetResponses, OutGetResponses, snmpOutGetResponses, "1.3.6.1.2.1.11.28.0")   \
  X(26, outTraps, OutTraps, snmpOutTraps, "1.3.6.1.2.1.11.29.0")                        \
  X(27, silentDrops, SilentDrops, snmpSilentDrops, "1.3.6.1.2.1.11.31.0")               \
  X(28, proxyDrops, ProxyDrops, snmpProxyDrops, "1.3.6.1.2.1.11.32.0")

// The counters exist whether or not snmpGroup is registered: the request
// list, the proxy path and outgoing requests count through the static
// incrementers from any thread. Counters wrap at 2^32 like any Counter32.
class MibIIsnmpCounters {
 public:
  enum Index : int {
#define TESSAL_SNMP_COUNTER_INDEX(index, reader, Inc, scalar, oid) k_##reader = index,
    TESSAL_SNMP_GROUP_COUNTERS(TESSAL_SNMP_COUNTER_INDEX)
#undef TESSAL_SNMP_COUNTER_INDEX
        kCounterCount
  };

  // Resets every counter (as snmpGroup's constructor does).
  MibIIsnmpCounters() { reset(); }

  // Sets all counters to 0. Meant for start-up: counts made meanwhile by
  // other threads may survive it.
  static void reset();

  // One reader (a Counter32 copy) and one incrementer per counter.
#define TESSAL_SNMP_COUNTER_ACCESS(index, reader, Inc, scalar, oid)          \
  static Counter32 reader() { return Counter32(value(Index(index))); }       \
  static void inc##Inc() { add(Index(index), 1); }
  TESSAL_SNMP_GROUP_COUNTERS(TESSAL_SNMP_COUNTER_ACCESS)
#undef TESSAL_SNMP_COUNTER_ACCESS

  // Adds `n` at once (one atomic add for a whole binding list).
  static void add(Index counter, uint32_t n) { counters_.add(counter, n); }
  static uint32_t value(Index counter) { return counters_.value(counter); }
  // The OID of the counter's scalar.
  static const char* oid_of(Index counter);

 private:
  // Every receive loop counts each request it answers (snmpInPkts,
  // snmpInGetRequests, snmpOutPkts, ...): in one shared slot per counter the
  // loops would pass the slot's cache line between their cores per request.
  static ShardedCounters<kCounterCount> counters_;
};

// One counter as a read-only Counter32 scalar. A GET (and, through
// MibLeaf::get_next_request, a GETNEXT) copies the live count. Never saved.
template <MibIIsnmpCounters::Index I>
class SnmpCounterScalar : public MibLeaf {
 public:
  SnmpCounterScalar() : MibLeaf(Oidx(MibIIsnmpCounters::oid_of(I)), READONLY, new Counter32(0)) {}
  SnmpCounterScalar(const SnmpCounterScalar&) = default;

  MibEntry* clone() override { return new SnmpCounterScalar(*this); }
  int is_volatile() const override { return 1; }
  void get_request(Request* req, int index) override {
    // The dispatcher holds this leaf's monitor, so the value may change here.
    if (auto* counter = dynamic_cast<Counter32*>(value))
      *counter = MibIIsnmpCounters::value(I);
    else
      replace_value(new Counter32(MibIIsnmpCounters::value(I)));
    MibLeaf::get_request(req, index);
  }
};

#define TESSAL_SNMP_COUNTER_SCALAR(index, reader, Inc, scalar, oid) \
  using scalar = SnmpCounterScalar<MibIIsnmpCounters::k_##reader>;
TESSAL_SNMP_GROUP_COUNTERS(TESSAL_SNMP_COUNTER_SCALAR)
#undef TESSAL_SNMP_COUNTER_SCALAR

// snmpEnableAuthenTraps: read-write Integer32, 1 enabled, 2 disabled
// (initial); saved with the group. The request list asks it before sending
// an authenticationFailure notification.
class snmpEnableAuthenTraps : public SnmpInt32MinMax {
 public:
  // The object most recently constructed and not yet destroyed, or null.
  static snmpEnableAuthenTraps* instance;

  snmpEnableAuthenTraps();
  snmpEnableAuthenTraps(const snmpEnableAuthenTraps& other);
  // Clears `instance` when it points here.
  ~snmpEnableAuthenTraps() override;
  snmpEnableAuthenTraps& operator=(const snmpEnableAuthenTraps&) = delete;

  MibEntry* clone() override;
  // The current value, read under the leaf's monitor (unless the caller
  // holds it): any thread may ask while a SET changes it.
  long get_state();
};

// The group "snmpGroup": the counters of indexes 0 to 26, then
// snmpEnableAuthenTraps, snmpSilentDrops and snmpProxyDrops.
class snmpGroup : public MibGroup {
 public:
  // Resets the counters.
  snmpGroup();
  snmpGroup(const snmpGroup&) = delete;
  snmpGroup& operator=(const snmpGroup&) = delete;
};

}  // namespace tessal
