// Which column classes describe their cells: a table row then keeps such a
// cell as its bare value and builds the cell object only when asked for it.
#pragma once

#include <typeinfo>

namespace tessal {

class MibLeaf;
class snmpRowStatus;

// A class qualifies when a cell differs from its template column only in
// value and validity, and reads (get_request, get_value, get_access, valid,
// is_volatile) behave as MibLeaf's. The check is on the exact class, so a
// subclass of a qualifying class does not qualify unless registered itself.
// MibLeaf, the string columns of tc_strings.h and StorageType qualify; other
// classes register once, before tables are built.
void add_column_described_class(const std::type_info& type);
bool describes_its_cells(const MibLeaf& column);

// Whether the cells of a RowStatus column can be bare values: only for the
// exact class snmpRowStatus, whose cells differ from a fresh clone of the
// column (value 0, not valid) in value and validity alone and whose reads
// are MibLeaf's. A subclass keeps one status object per row.
bool describes_its_status_cells(const snmpRowStatus& column);

}  // namespace tessal
