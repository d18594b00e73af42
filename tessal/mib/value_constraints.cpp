/*
 * Sorts a SET binding by syntax: a string has its length held against the sizes, an unsigned
 * integer its value against the ranges, and an Integer32 must pass the ranges and then the
 * enumerations. The leaf overload filters on access and syntax before handing the binding on. A
 * binding that cannot be read as a string or integer passes, so success says nothing about its
 * type.
 */
#include "tessal/mib/value_constraints.h"

#include <algorithm>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

namespace {

// A plain cast would turn 2^63 negative and fail a range such as 0..INT64_MAX; clamped to
// INT64_MAX, it passes.
std::int64_t clamped(std::uint64_t u) {
  return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
}

// The integer a binding holds, widened; false for a non-integer binding.
bool integer_of(const Vbx& vb, std::int64_t& v, std::uint64_t& u, bool& is_unsigned) {
  // On success only one of v and u is written, and is_unsigned tells the caller which.
  is_unsigned = false;
  switch (vb.get_syntax()) {
    case sNMP_SYNTAX_INT32: {
      long l = 0;
      if (vb.get_value(l) != SNMP_CLASS_SUCCESS) return false;
      v = l;
      return true;
    }
    case sNMP_SYNTAX_CNTR32:
    case sNMP_SYNTAX_GAUGE32:
    case sNMP_SYNTAX_TIMETICKS:
    case sNMP_SYNTAX_CNTR64: {
      unsigned long long ull = 0;
      if (vb.get_value(ull) != SNMP_CLASS_SUCCESS) return false;
      u = ull;
      is_unsigned = true;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool value_in_ranges(std::int64_t v, std::span<const value_range> ranges) {
  if (ranges.empty()) return true;
  return std::any_of(ranges.begin(), ranges.end(), [v](const value_range& r) { return v >= r.min && v <= r.max; });
}

int constraint_status(const Vbx& vb, const value_constraints& c) {
  const unsigned char syntax = vb.get_syntax();
  if (syntax == sNMP_SYNTAX_OCTETS || syntax == sNMP_SYNTAX_OPAQUE) {
    OctetStr s;
    if (vb.get_value(s) != SNMP_CLASS_SUCCESS) return SNMP_ERROR_SUCCESS;
    return value_in_ranges(clamped(s.len()), c.sizes) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_WRONG_LENGTH;
  }
  std::int64_t v = 0;
  std::uint64_t u = 0;
  bool is_unsigned = false;
  if (!integer_of(vb, v, u, is_unsigned)) return SNMP_ERROR_SUCCESS;
  if (is_unsigned) {
    return value_in_ranges(clamped(u), c.ranges) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_WRONG_VALUE;
  }
  if (!value_in_ranges(v, c.ranges)) return SNMP_ERROR_WRONG_VALUE;
  // Both lists must admit the value: with range 1..10 and enumerations 1 and 3, a 2 passes the
  // range but is refused here.
  if (!c.enums.empty() && std::find(c.enums.begin(), c.enums.end(), v) == c.enums.end()) {
    return SNMP_ERROR_WRONG_VALUE;
  }
  return SNMP_ERROR_SUCCESS;
}

int constraint_status(const MibLeaf& leaf, Request* req, int index, const value_constraints& c) {
  if (!req || leaf.get_access() < READWRITE) return SNMP_ERROR_SUCCESS;
  const Vbx vb = req->get_value(index);
  if (vb.get_syntax() != leaf.get_syntax()) return SNMP_ERROR_SUCCESS;
  return constraint_status(vb, c);
}

}  // namespace tessal
