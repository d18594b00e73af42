// Zero-copy views of a binding's value for the textual-convention checks,
// plus the shared length rule of their SET preparation. All O(1).
#pragma once

#include <cstddef>
#include <variant>

#include "tessal/core/vbx.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal::tc {

// The binding's OCTET STRING value, or null when it holds anything else
// (an Opaque value, NULL or an exception included).
inline const OctetStr* octets_of(const Vbx& vb) { return std::get_if<OctetStr>(&vb.value()); }

// The binding's Integer32 value, or null when it holds anything else.
inline const SnmpInt32* int32_of(const Vbx& vb) { return std::get_if<SnmpInt32>(&vb.value()); }

// An Integer32 value as a number; 0 for null or any other kind.
inline long int32_value(const SnmpSyntax* v) {
  const auto* i = dynamic_cast<const SnmpInt32*>(v);
  return i ? i->get_value() : 0;
}

// SNMP_ERROR_SUCCESS when the binding is an OCTET STRING of min..max
// octets; SNMP_ERROR_WRONG_TYPE when it is no OCTET STRING;
// SNMP_ERROR_WRONG_LENGTH when its length is outside the bounds.
int octet_length_status(const Vbx& vb, std::size_t min, std::size_t max);

}  // namespace tessal::tc
