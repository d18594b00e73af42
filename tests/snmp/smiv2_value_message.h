// Test helper: a community message whose last binding carries a value tag of
// an SMIv2-only type (Counter64 0x46, the exceptions 0x80-0x82), as a peer
// might send it in SNMPv1 although the library's encoder refuses to.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/message.h"

namespace tessal::testing {

// `pdu` with one more binding appended, encoded for `version`, and that
// binding's value tag changed to `tag`. The value is written as a
// Counter32 (for 0x46: the same content makes a valid Counter64) or a NULL
// (for an exception, whose content is empty), so the bytes stay valid BER.
inline std::vector<unsigned char> message_with_value_tag(Pdu pdu, const char* community, snmp_version version,
                                                         uint8_t tag) {
  const bool counter = tag == sNMP_SYNTAX_CNTR64;
  if (counter) {
    pdu += Vb(Oid("1.3.6.1.2.1.2.2.1.10.1"), Counter32(7));
  } else {
    pdu += Vb(Oid("1.3.6.1.2.1.2.2.1.10.1"));
  }
  SnmpMessage m;
  EXPECT_EQ(m.load(pdu, OctetStr(community), version), SNMP_CLASS_SUCCESS);
  std::vector<unsigned char> bytes(m.data(), m.data() + m.len());
  // The value is the last element of the message: 41 01 07 or 05 00.
  const size_t at = bytes.size() - (counter ? 3 : 2);
  EXPECT_EQ(bytes[at], counter ? sNMP_SYNTAX_CNTR32 : sNMP_SYNTAX_NULL);
  bytes[at] = tag;
  return bytes;
}

inline constexpr uint8_t kSmiv2OnlyTags[] = {sNMP_SYNTAX_CNTR64, sNMP_SYNTAX_NOSUCHOBJECT,
                                             sNMP_SYNTAX_NOSUCHINSTANCE, sNMP_SYNTAX_ENDOFMIBVIEW};

}  // namespace tessal::testing
