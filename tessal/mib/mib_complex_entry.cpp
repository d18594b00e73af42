/*
 * Supplies the defaults of a subtree entry: SET is refused, and the upper bound is derived from
 * the key, so key 1.3.6 ends before 1.3.7. Changing the key through set_oid recomputes that bound.
 */
#include "tessal/mib/mib_complex_entry.h"

#include "tessal/snmp/constants.h"

namespace tessal {

MibComplexEntry::MibComplexEntry(const Oidx& o, mib_access a) : MibEntry(o, a), upper(o.next_peer()) {}

MibComplexEntry::MibComplexEntry(const MibComplexEntry& other) : MibEntry(other), upper(other.upper) {}

MibComplexEntry::~MibComplexEntry() = default;

mib_type MibComplexEntry::type() const { return MIB_COMPLEX_ENTRY; }

int MibComplexEntry::prepare_set_request(Request*, int&) { return SNMP_ERROR_NOT_WRITEABLE; }

void MibComplexEntry::set_oid(const Oidx& o) {
  MibEntry::set_oid(o);
  upper = o.next_peer();
}

}  // namespace tessal
