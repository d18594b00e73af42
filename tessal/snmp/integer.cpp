/*
 * Converts between the signed and unsigned 32-bit SNMP values and renders them as text. Both
 * assignments from a generic value widen the source to 64 bits through one helper, then
 * range-check it before narrowing. A source that is invalid, of another syntax or out of range
 * leaves the target at 0 and invalid, so callers test valid() after assigning.
 */
#include "tessal/snmp/integer.h"

#include <cstdio>
#include <limits>


namespace tessal {

namespace {

// Reads the value of any integer-like syntax as a signed 64-bit number;
// false when `other` is not one of them (Counter64 counts only when it fits).
bool read_integer(const SnmpSyntax& other, int64_t& out) {
  const uint8_t syntax = other.get_syntax();
  if (!other.valid()) return false;
  if (syntax == sNMP_SYNTAX_INT32) {
    // The cast confirms the object really is the class its syntax id announces.
    const auto* v = dynamic_cast<const SnmpInt32*>(&other);
    if (!v) return false;
    out = v->get_value();
    return true;
  }
  if (SnmpUInt32::is_unsigned32_syntax(syntax)) {
    const auto* v = dynamic_cast<const SnmpUInt32*>(&other);
    if (!v) return false;
    // Widening keeps large values positive: 4294967295 does not turn into -1.
    out = v->get_value();
    return true;
  }
  return false;
}

}  // namespace

std::string SnmpInt32::get_printable() const { return std::to_string(value_); }

SnmpInt32& SnmpInt32::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  int64_t v = 0;
  // A Gauge32 of 3000000000 exceeds 2147483647, so it ends in the else branch.
  if (read_integer(other, v) && v >= std::numeric_limits<int32_t>::min() &&
      v <= std::numeric_limits<int32_t>::max()) {
    value_ = static_cast<int32_t>(v);
    valid_ = true;
  } else {
    value_ = 0;
    valid_ = false;
  }
  return *this;
}

bool SnmpUInt32::is_unsigned32_syntax(uint8_t syntax) {
  return syntax == sNMP_SYNTAX_CNTR32 || syntax == sNMP_SYNTAX_GAUGE32 ||
         syntax == sNMP_SYNTAX_TIMETICKS || syntax == sNMP_SYNTAX_UINT32;
}

std::string SnmpUInt32::get_printable() const { return std::to_string(value_); }

SnmpUInt32& SnmpUInt32::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  int64_t v = 0;
  // Integer32 -1 is refused here rather than wrapping to 4294967295.
  if (read_integer(other, v) && v >= 0 && v <= std::numeric_limits<uint32_t>::max()) {
    value_ = static_cast<uint32_t>(v);
    valid_ = true;
  } else {
    value_ = 0;
    valid_ = false;
  }
  return *this;
}

// The largest value, 4294967295, prints as "497 days, 02:27:52.95", well within the buffer.
std::string TimeTicks::get_printable() const {
  const uint32_t ticks = get_value();
  const uint32_t hundredths = ticks % 100;
  const uint32_t seconds = (ticks / 100) % 60;
  const uint32_t minutes = (ticks / 6000) % 60;
  const uint32_t hours = (ticks / 360000) % 24;
  const uint32_t days = ticks / 8640000;
  char text[48];
  std::snprintf(text, sizeof text, "%u days, %02u:%02u:%02u.%02u", days, hours, minutes, seconds,
                hundredths);
  return text;
}

}  // namespace tessal
