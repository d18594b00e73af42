// Which column classes describe their cells: a table row then keeps such a
// cell as its bare value and builds the cell object only when asked for it.
#pragma once

#include <typeinfo>

namespace tessal {

class MibLeaf;

// A class qualifies when a cell differs from its template column only in
// value and validity, and reads (get_request, get_value, get_access, valid,
// is_volatile) behave as MibLeaf's. The check is on the exact class, so a
// subclass of a qualifying class does not qualify unless registered itself.
// MibLeaf and the string columns of tc_strings.h qualify; other classes
// register once, before tables are built.
void add_column_described_class(const std::type_info& type);
bool describes_its_cells(const MibLeaf& column);

}  // namespace tessal
