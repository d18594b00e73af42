// SnmpEngineID (RFC 3411): an engine identifier leaf of 5..32 octets, and the
// builders of this agent's engine identifiers (enterprise 32473, text format).
#pragma once

#include <string_view>

#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// A leaf holding an SNMP engine identifier of 5 to 32 octets (RFC 3411).
class SnmpEngineID : public MibLeaf {
 public:
  // RFC 3411 length bounds of an engine identifier.
  static constexpr std::size_t kMinLength = 5;
  static constexpr std::size_t kMaxLength = 32;
  // Octets of the host name (or time text) create_engine_id(port) keeps.
  static constexpr std::size_t kMaxHostOctets = 23;

  // `v` is taken over; a null value starts as the empty string.
  SnmpEngineID(const Oidx& oid, mib_access access, OctetStr* v);
  SnmpEngineID(const Oidx& oid, mib_access access, OctetStr* v, int mode);
  SnmpEngineID(const SnmpEngineID&) = default;

  MibEntry* clone() override;
  // The MibLeaf checks, then wrongType for a non-string and wrongLength
  // outside 5..32 octets.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  // The 5-octet prefix (0x80007ED9, format 5 = octets assigned by the
  // enterprise) followed by `s`, cut so the result stays within 32 octets.
  static OctetStr create_engine_id(const OctetStr& s);
  // The prefix, the host name (or, when it cannot be read, the local time
  // as ctime writes it) cut to 23 octets, then `port` most significant
  // octet first.
  static OctetStr create_engine_id(unsigned short port);
  // What create_engine_id(port) builds for a given host name.
  static OctetStr engine_id_for_host(std::string_view host, unsigned short port);
};

}  // namespace tessal
