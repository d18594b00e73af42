/*
 * Translates trap identity both ways between the v1 fields and one notification OID. Each
 * direction first separates the standard traps, which are direct children of the OID from
 * snmp_traps_oid, from enterprise-specific ones. Results are built in locals and stored last, so a
 * refusal leaves the output alone.
 */
#include "tessal/snmp/ber_v1_trap.h"

namespace tessal {

const Oid& snmp_traps_oid() {
  static const Oid traps("1.3.6.1.6.3.1.1.5");
  return traps;
}

namespace {

// Number of standard traps under snmpTraps (coldStart .. egpNeighborLoss).
constexpr uint32_t kStandardTraps = 6;

}  // namespace

bool notify_id_from_v1_trap(const Oid& enterprise, int32_t generic_trap, uint32_t specific_trap,
                            Oid& notify_id) {
  if (generic_trap < 0 || generic_trap > kV1EnterpriseSpecific) return false;
  Oid id;
  if (generic_trap < kV1EnterpriseSpecific) {
    id = snmp_traps_oid();
    id += static_cast<uint32_t>(generic_trap) + 1;
  } else {
    if (enterprise.len() + 2 > MAX_OID_LEN) return false;
    id = enterprise;
    id += 0u;
    id += specific_trap;
  }
  if (!id.valid()) return false;
  notify_id = id;
  return true;
}

bool v1_trap_from_notify_id(const Oid& notify_id, const Oid& enterprise, V1TrapFields& fields) {
  const unsigned n = notify_id.len();
  if (n < 2) return false;
  const uint32_t last = notify_id[n - 1];
  V1TrapFields f;
  const Oid& traps = snmp_traps_oid();
  // The length test admits direct children only: snmpTraps.3 gives generic 2, while snmpTraps.3.1
  // or snmpTraps.7 is handled as enterprise-specific.
  if (n == traps.len() + 1 && traps.is_prefix_of(notify_id) && last >= 1 &&
      last <= kStandardTraps) {
    f.generic_trap = static_cast<int32_t>(last - 1);
    f.specific_trap = 0;
    f.enterprise = enterprise.empty() ? traps : enterprise;
  } else {
    f.generic_trap = kV1EnterpriseSpecific;
    f.specific_trap = last;
    f.enterprise = notify_id;
    f.enterprise.trim(1);
    // For enterprise E, both E.0.7 and E.7 end as E with specific 7.
    if (f.enterprise.len() > 1 && f.enterprise.back() == 0) f.enterprise.trim(1);
  }
  fields = f;
  return true;
}

}  // namespace tessal
