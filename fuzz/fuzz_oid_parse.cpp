// Parses arbitrary bytes as dotted OID text. A valid result must print and
// parse back to an equal OID of at most MAX_OID_LEN sub-identifiers; an
// invalid one must be empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessal/snmp/oid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tessal::Oid oid(text);
  if (!oid.valid()) {
    if (oid.len() != 0) __builtin_trap();
    return 0;
  }
  if (oid.len() > tessal::MAX_OID_LEN) __builtin_trap();
  const std::string printed = oid.get_printable();
  const tessal::Oid again(printed.c_str());
  if (!again.valid() || again != oid || again.get_printable() != printed) __builtin_trap();

  // Appending the text to a copy must agree with the parse, or refuse it
  // only for going past the limit.
  tessal::Oid prefix("1.3");
  prefix += std::string(text).c_str();
  if (prefix.valid()) {
    if (prefix.len() != oid.len() + 2 || prefix.nCompare(2, tessal::Oid("1.3")) != 0) __builtin_trap();
  } else if (oid.len() + 2 <= tessal::MAX_OID_LEN && text.find('\0') == std::string_view::npos) {
    __builtin_trap();
  }
  return 0;
}
