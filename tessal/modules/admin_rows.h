// Small readers and writers for the rows of the administration tables
// (target, notification): rows named by an administrative string, and cell
// values by position. Each call is O(1) apart from copying the value.
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal::admin_rows {

// The index of a row named `name`: one sub-identifier per octet, no length.
inline Oidx name_index(const OctetStr& name) { return Oidx::from_string(name, 0); }
// The name of a row from its index.
inline OctetStr index_name(const Oidx& index) { return index.as_string(); }

// Whether the row is active; a row without a status column counts as active.
inline bool is_active(const MibTableRow* row) {
  if (!row) return false;
  return !row->has_status() || row->get_status() == rowActive;
}

// The OCTET STRING value of cell `pos` (empty when there is none).
inline OctetStr octets_at(const MibTableRow* row, int pos) {
  const MibLeaf* cell = row ? row->get_nth(pos) : nullptr;
  const auto* value = cell ? dynamic_cast<const OctetStr*>(cell->get_value_object()) : nullptr;
  return value ? *value : OctetStr();
}

// The OBJECT IDENTIFIER value of cell `pos` (empty when there is none).
inline Oidx oid_at(const MibTableRow* row, int pos) {
  const MibLeaf* cell = row ? row->get_nth(pos) : nullptr;
  const auto* value = cell ? dynamic_cast<const Oid*>(cell->get_value_object()) : nullptr;
  return value ? Oidx(*value) : Oidx();
}

// The integer value of cell `pos` (`fallback` when there is none).
inline long integer_at(const MibTableRow* row, int pos, long fallback = 0) {
  const MibLeaf* cell = row ? row->get_nth(pos) : nullptr;
  long v = fallback;
  if (cell && cell->get_value(v) != 0) return fallback;
  return v;
}

// Sets cell `pos` to a copy of `value` (any syntax).
inline void set_at(MibTableRow* row, int pos, const SnmpSyntax& value) {
  if (MibLeaf* cell = row ? row->get_nth(pos) : nullptr) cell->replace_value(value.clone());
}

inline void set_integer_at(MibTableRow* row, int pos, long value) {
  set_at(row, pos, SnmpInt32(static_cast<int32_t>(value)));
}

}  // namespace tessal::admin_rows
