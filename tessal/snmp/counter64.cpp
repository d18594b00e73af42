/*
 * Converts other SNMP values to a 64-bit counter, checking both the C++ type and the reported
 * syntax. An unsuitable source, such as a negative integer, leaves the object invalid with value
 * 0.
 */
#include "tessal/snmp/counter64.h"

#include "tessal/snmp/integer.h"

namespace tessal {

Counter64& Counter64::operator=(const SnmpSyntax& other) {
  // Without this check, self-assignment would zero the value before reading it.
  if (this == &other) return *this;
  valid_ = other.valid();
  value_ = 0;
  if (!valid_) return *this;
  const uint8_t syntax = other.get_syntax();
  if (const auto* c = dynamic_cast<const Counter64*>(&other); c && syntax == sNMP_SYNTAX_CNTR64) {
    value_ = c->get_value();
  } else if (const auto* u = dynamic_cast<const SnmpUInt32*>(&other);
             u && SnmpUInt32::is_unsigned32_syntax(syntax)) {
    value_ = u->get_value();
  } else if (const auto* i = dynamic_cast<const SnmpInt32*>(&other);
             i && syntax == sNMP_SYNTAX_INT32 && i->get_value() >= 0) {
    value_ = static_cast<uint64_t>(i->get_value());
  } else {
    valid_ = false;
  }
  return *this;
}

}  // namespace tessal
