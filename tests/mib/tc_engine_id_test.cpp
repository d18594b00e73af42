// Engine identifier leaves and the formats of this agent's engine IDs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mib/tc_set_helpers.h"
#include "tessal/mib/snmp_engine_id.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::octets_vb;
using testing::prepare_set;

const Oidx kOid("1.3.6.1.6.3.10.2.1.1.0");
// The explicit length is needed because the second octet is zero: built from the literal alone,
// the string would end after one octet.
const std::string kPrefix("\x80\x00\x7E\xD9\x05", 5);

TEST(SnmpEngineIdTest, LengthRules) {
  struct Case {
    std::size_t octets;
    int status;
  };
  const Case cases[] = {{0, SNMP_ERROR_WRONG_LENGTH}, {4, SNMP_ERROR_WRONG_LENGTH}, {5, SNMP_ERROR_SUCCESS},
                        {32, SNMP_ERROR_SUCCESS},     {33, SNMP_ERROR_WRONG_LENGTH}};
  SnmpEngineID leaf(kOid, READWRITE, new OctetStr(kPrefix));
  // The fill octet stays the same, so length alone decides: 5 and 32 pass, 4 and 33 do not.
  for (const auto& c : cases)
    EXPECT_EQ(prepare_set(leaf, octets_vb(kOid, std::string(c.octets, '\x01'))), c.status) << c.octets;
  EXPECT_EQ(prepare_set(leaf, Vbx(kOid, SnmpInt32(5))), SNMP_ERROR_WRONG_TYPE);

  SnmpEngineID read_only(kOid, READONLY, new OctetStr(kPrefix));
  // Four octets are also too short, so this shows that the access check comes before the length
  // check.
  EXPECT_EQ(prepare_set(read_only, octets_vb(kOid, std::string(4, 'x'))), SNMP_ERROR_NOT_WRITEABLE);
}

TEST(SnmpEngineIdTest, CreateFromPort) {
  const OctetStr id = SnmpEngineID::engine_id_for_host("agent1", 161);
  // The port follows the host as two octets, high one first: 161 is 0x00A1, and 5 + 6 + 2 gives 13
  // octets.
  EXPECT_EQ(id.to_string(), kPrefix + "agent1" + std::string("\x00\xA1", 2));
  EXPECT_EQ(id.len(), 13u);

  const std::string long_host(30, 'h');
  const OctetStr cut = SnmpEngineID::engine_id_for_host(long_host, 0x1234);
  // The host is cut to 23 characters and the port kept whole: 5 + 23 + 2 = 30 octets.
  EXPECT_EQ(cut.to_string(), kPrefix + std::string(23, 'h') + "\x12\x34");

  // The real host name, as the system reports it.
  char host[256] = {};
  // Passing one less than the size keeps the last zero in place, so even a truncated name stays
  // terminated.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const std::string expected_host = std::string(host).substr(0, 23);
  const OctetStr real = SnmpEngineID::create_engine_id(static_cast<unsigned short>(16161));
  EXPECT_EQ(real.to_string(), kPrefix + expected_host + "\x3F\x21");
}

TEST(SnmpEngineIdTest, CreateFromText) {
  EXPECT_EQ(SnmpEngineID::create_engine_id(OctetStr("abc")).to_string(), kPrefix + "abc");
  EXPECT_EQ(SnmpEngineID::create_engine_id(OctetStr()).to_string(), kPrefix);
  // Never longer than an engine ID may be.
  const OctetStr long_id = SnmpEngineID::create_engine_id(OctetStr(std::string(40, 'z')));
  // The prefix and 27 characters make 32 octets, the longest value the leaf accepts.
  EXPECT_EQ(long_id.to_string(), kPrefix + std::string(27, 'z'));
}

}  // namespace
}  // namespace tessal
