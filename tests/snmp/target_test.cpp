/*
 * Checks the SNMP target classes through their public calls: the defaults of a new target, which
 * addresses are accepted, how settings are stored, and what clone() carries over. The plain,
 * community and user targets are read through SnmpTarget references or pointers, so the kind
 * reported by get_type() has to survive that view. No sockets are opened; the addresses are only
 * parsed, stored and printed.
 */
#include "tessal/snmp/target.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessal {
namespace {

TEST(TargetDefaults, KindVersionTimeoutRetries) {
  const SnmpTarget base;
  const CTarget community;
  const UTarget user;
  struct Case {
    // A reference, so the community and user targets are not sliced to the base when a Case is
    // built or copied.
    const SnmpTarget& target;
    int type;
    snmp_version version;
  };
  for (const Case& c : {Case{base, TARGET_BASE, version1}, Case{community, TARGET_COMMUNITY, version1},
                        Case{user, TARGET_USER, version3}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.target.get_type(), c.type);
    EXPECT_EQ(c.target.get_version(), c.version);
    EXPECT_EQ(c.target.get_timeout(), 100u);
    EXPECT_EQ(c.target.get_retry(), 1);
    EXPECT_FALSE(c.target.valid());  // no address yet
  }
  EXPECT_EQ(community.get_readcommunity(), OctetStr("public"));
  EXPECT_EQ(community.get_writecommunity(), OctetStr("public"));
  EXPECT_EQ(user.get_security_model(), SNMP_SECURITY_MODEL_USM);
  EXPECT_EQ(user.get_security_name().len(), 0u);
  EXPECT_EQ(user.get_engine_id().len(), 0u);
}

TEST(TargetAddress, ValidAddressesOnly) {
  SnmpTarget target(UdpAddress("127.0.0.1/1161"));
  EXPECT_TRUE(target.valid());
  EXPECT_EQ(target.get_udp_address().get_port(), 1161);
  // 999 does not fit in an IPv4 octet, so the call returns false and the earlier address stays in
  // place.
  EXPECT_FALSE(target.set_address(UdpAddress("999.0.0.1/1")));
  EXPECT_EQ(target.get_address().get_printable(), "127.0.0.1/1161");  // unchanged
  EXPECT_TRUE(target.set_address(IpAddress("::1")));
  EXPECT_EQ(target.get_address().get_type(), Address::type_ip);
  // An IpAddress carries no port, so the UDP view of it reports 0 rather than the earlier 1161.
  EXPECT_EQ(target.get_udp_address().get_port(), 0);
  GenAddress out;
  target.get_address(out);
  EXPECT_EQ(out.get_printable(), "::1");
  EXPECT_FALSE(SnmpTarget(GenAddress("nowhere")).valid());
}

TEST(TargetSettings, TimeoutRetriesAndVersion) {
  CTarget target(UdpAddress("127.0.0.1/161"), "ro", "rw");
  target.set_timeout(250);
  target.set_retry(3);
  target.set_version(version2c);
  EXPECT_EQ(target.get_timeout(), 250u);
  EXPECT_EQ(target.get_retry(), 3);
  EXPECT_EQ(target.get_version(), version2c);
  // Negative retry counts are stored as 0, so -4 replaces the earlier 3 with no retries.
  target.set_retry(-4);
  EXPECT_EQ(target.get_retry(), 0);
  EXPECT_EQ(target.get_readcommunity(), OctetStr("ro"));
  target.set_writecommunity("secret");
  OctetStr community;
  target.get_writecommunity(community);
  EXPECT_EQ(community, OctetStr("secret"));
}

TEST(TargetClone, KeepsKindAndEveryField) {
  CTarget community(UdpAddress("127.0.0.1/161"), "ro", "rw");
  // Version and timeout differ from the defaults (version1, 100), so a clone that fell back to
  // them would fail below.
  community.set_version(version2c);
  community.set_timeout(300);
  std::unique_ptr<SnmpTarget> c_copy(community.clone());
  // Must stop the test on a mismatch, since the static_cast below is only valid for a CTarget.
  ASSERT_EQ(c_copy->get_type(), TARGET_COMMUNITY);
  const auto& c = static_cast<const CTarget&>(*c_copy);
  EXPECT_EQ(c.get_readcommunity(), OctetStr("ro"));
  EXPECT_EQ(c.get_writecommunity(), OctetStr("rw"));
  EXPECT_EQ(c.get_version(), version2c);
  EXPECT_EQ(c.get_timeout(), 300u);
  EXPECT_EQ(c.get_address(), community.get_address());

  UTarget user(UdpAddress("[::1]:161"), "admin");
  user.set_engine_id(OctetStr::from_hex_string(OctetStr("80001f8880")));
  // 0 differs from the default of 1, so a lost retry count would show in the copy.
  user.set_retry(0);
  std::unique_ptr<SnmpTarget> u_copy(user.clone());
  ASSERT_EQ(u_copy->get_type(), TARGET_USER);
  const auto& u = static_cast<const UTarget&>(*u_copy);
  EXPECT_EQ(u.get_security_name(), OctetStr("admin"));
  EXPECT_EQ(u.get_security_model(), SNMP_SECURITY_MODEL_USM);
  EXPECT_EQ(u.get_engine_id().get_printable_hex(), "80 00 1F 88 80");
  EXPECT_EQ(u.get_retry(), 0);
  EXPECT_EQ(u.get_version(), version3);
  EXPECT_TRUE(u.valid());

  // The source is a temporary destroyed at the end of this statement, so the copy must stand on
  // its own.
  std::unique_ptr<SnmpTarget> base_copy(SnmpTarget(UdpAddress("127.0.0.1/9")).clone());
  EXPECT_EQ(base_copy->get_type(), TARGET_BASE);
  EXPECT_TRUE(base_copy->valid());
}

}  // namespace
}  // namespace tessal
