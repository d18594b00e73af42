/*
 * Checks type before length, so a binding without an OCTET STRING gives wrongType whatever the
 * bounds are.
 */
#include "tessal/mib/tc_value_access.h"

#include "tessal/snmp/constants.h"

namespace tessal::tc {

int octet_length_status(const Vbx& vb, std::size_t min, std::size_t max) {
  const OctetStr* s = octets_of(vb);
  if (!s) return SNMP_ERROR_WRONG_TYPE;
  if (s->len() < min || s->len() > max) return SNMP_ERROR_WRONG_LENGTH;
  return SNMP_ERROR_SUCCESS;
}

}  // namespace tessal::tc
