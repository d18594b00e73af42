#include "tessal/snmp/syntax.h"

namespace tessal {

// The abstract base has no state to copy; concrete types override this.
SnmpSyntax& SnmpSyntax::operator=(const SnmpSyntax&) { return *this; }

SnmpNull& SnmpNull::operator=(const SnmpSyntax& other) {
  if (this != &other) valid_ = other.get_syntax() == sNMP_SYNTAX_NULL;
  return *this;
}

}  // namespace tessal
