// Translation between the SNMPv1 Trap-PDU fields (enterprise, generic-trap,
// specific-trap) and the SNMPv2 notification OID, as RFC 3584 section 3 maps them.
#pragma once

#include <cstdint>

#include "tessal/snmp/oid.h"

namespace tessal {

// snmpTraps (1.3.6.1.6.3.1.1.5): the standard traps are snmpTraps.1 to .6.
const Oid& snmp_traps_oid();
// generic-trap enterpriseSpecific(6).
constexpr int32_t kV1EnterpriseSpecific = 6;

// The enterprise, generic-trap and specific-trap fields of an SNMPv1 Trap-PDU.
struct V1TrapFields {
  Oid enterprise;
  int32_t generic_trap = 0;
  uint32_t specific_trap = 0;
};

// RFC 3584 3.1 (2): a generic trap 0..5 is snmpTraps.(generic + 1); an
// enterprise-specific trap is enterprise.0.specific. False for a generic trap
// outside 0..6 or a result longer than MAX_OID_LEN.
bool notify_id_from_v1_trap(const Oid& enterprise, int32_t generic_trap, uint32_t specific_trap,
                            Oid& notify_id);

// RFC 3584 3.2 (1): snmpTraps.1 to .6 give generic 0..5 with specific 0 and
// `enterprise` (snmpTraps when that is empty); any other notification OID
// gives generic 6, specific = its last sub-identifier and enterprise = the
// OID without that sub-identifier and without a 0 before it. False when the
// notification OID has fewer than two sub-identifiers.
bool v1_trap_from_notify_id(const Oid& notify_id, const Oid& enterprise, V1TrapFields& fields);

}  // namespace tessal
