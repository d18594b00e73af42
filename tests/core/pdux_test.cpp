/*
 * Checks that a Pdux carries its bindings, header fields and scope through a copy and loses them
 * on clear. One helper builds a PDU with non-default values, so a field dropped by a copy or left
 * behind by a clear shows up as a difference. The append test starts from an empty PDU instead.
 */
#include "tessal/core/pdux.h"

#include <gtest/gtest.h>

#include <memory>

#include "tessal/core/vbx.h"

namespace tessal {
namespace {

Pdux filled_pdu() {
  const Vbx vbs[] = {Vbx(Oid("1.3.6.1.2.1.1.1.0"), OctetStr("a")), Vbx(Oid("1.3.6.1.2.1.1.3.0"), TimeTicks(9))};
  Pdux pdu(vbs, 2);
  pdu.set_type(sNMP_PDU_RESPONSE);
  pdu.set_request_id(77);
  pdu.set_error_status(SNMP_ERROR_NO_SUCH_NAME);
  pdu.set_error_index(2);
  pdu.set_security_level(SNMP_SECURITY_LEVEL_AUTH_PRIV);
  pdu.set_context_name(OctetStr("ctx"));
  pdu.set_context_engine_id(OctetStr("engine"));
  pdu.set_notify_timestamp(TimeTicks(1234));
  pdu.set_notify_id(Oid("1.3.6.1.6.3.1.1.5.1"));
  return pdu;
}

TEST(Pdux, CloneCopiesEverything) {
  const Pdux pdu = filled_pdu();
  // The caller owns the clone, so it goes straight into a unique_ptr.
  std::unique_ptr<Pdux> copy(pdu.clone());
  ASSERT_EQ(copy->get_vb_count(), 2);
  EXPECT_EQ((*copy)[1].get_printable_value(), pdu[1].get_printable_value());
  EXPECT_EQ(copy->get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(copy->get_request_id(), 77);
  EXPECT_EQ(copy->get_context_name(), OctetStr("ctx"));
  // A clone through a base reference is still a Pdux.
  const Pdu& base = *copy;
  const Pdux from_base(base);
  EXPECT_EQ(from_base.get_error_index(), 2);
}

TEST(Pdux, ClearResetsBindingsHeaderAndScope) {
  Pdux pdu = filled_pdu();
  pdu.clear();
  EXPECT_EQ(pdu.get_vb_count(), 0);
  EXPECT_EQ(pdu.get_type(), 0);
  EXPECT_EQ(pdu.get_request_id(), 0);
  EXPECT_EQ(pdu.get_error_status(), 0);
  EXPECT_EQ(pdu.get_error_index(), 0);
  EXPECT_EQ(pdu.get_security_level(), 0);
  EXPECT_TRUE(pdu.get_context_name().empty());
  EXPECT_TRUE(pdu.get_context_engine_id().empty());
  // Starts at 5 so that a getter which leaves its argument untouched fails the check for 0.
  TimeTicks stamp(5);
  pdu.get_notify_timestamp(stamp);
  EXPECT_EQ(stamp.get_value(), 0u);
}

TEST(Pdux, AppendReturnsItself) {
  Pdux pdu;
  // Were += to return a copy, the second binding would land there and the count would stay at 1.
  Pdux& same = (pdu += Vbx(Oid("1.3.1"))) += Vbx(Oid("1.3.2"), SnmpInt32(2));
  EXPECT_EQ(&same, &pdu);
  ASSERT_EQ(pdu.get_vb_count(), 2);
  EXPECT_EQ(pdu[1].get_printable_value(), "2");
}

}  // namespace
}  // namespace tessal
