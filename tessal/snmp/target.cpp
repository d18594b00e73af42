/*
 * Both derived constructors fix the SNMP version, then pass their address through the same check
 * as later changes.
 */
#include "tessal/snmp/target.h"

namespace tessal {

bool SnmpTarget::set_address(const Address& address) {
  // Converting into a local first means a rejected address never touches address_.
  const GenAddress candidate(address);
  if (!candidate.valid()) return false;
  address_ = candidate;
  return true;
}

CTarget::CTarget(const Address& address, const OctetStr& read_community,
                 const OctetStr& write_community)
    : SnmpTarget(version1), read_community_(read_community), write_community_(write_community) {
  (void)set_address(address);
}

// The result is dropped, so after a rejected address only valid() can tell: address_ stays
// default-constructed.
UTarget::UTarget(const Address& address, const OctetStr& security_name, int security_model)
    : SnmpTarget(version3), security_name_(security_name), security_model_(security_model) {
  (void)set_address(address);
}

}  // namespace tessal
