// credential_tag: how a credential (an SNMPv1/v2c community) appears in the log: its length
// and a short keyed hash, enough to tell two apart within one run, never the octets themselves.
#pragma once

#include <string>

#include "tessal/snmp/octet_str.h"

namespace tessal {

// "[N octets #hhhhhhhh]": the length and the first 32 bits of SHA-256 over
// a random key of this process followed by the credential. The same
// credential gets the same tag for the life of the process; without the
// key (never written anywhere) the tag does not confirm a guessed value.
std::string credential_tag(const OctetStr& credential);

// A security name as the log may show it: under the SNMPv1 and SNMPv2c
// security models (1, 2) it is a community, so its tag; otherwise as is.
std::string loggable_security_name(int security_model, const OctetStr& name);

}  // namespace tessal
