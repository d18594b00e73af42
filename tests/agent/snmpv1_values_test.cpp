// SNMPv1 requests over loopback that carry SMIv2-only values (Counter64, exceptions) are not
// valid SNMPv1 messages: the agent drops them unanswered and counts snmpInASNParseErrs.
#include <gtest/gtest.h>

#include <string>

#include "agent/agent_fixture.h"
#include "snmp/smiv2_value_message.h"
#include "support/log_capture.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::kInt;
using testing::RawManager;
using testing::TestAgent;

TEST(AgentSnmpV1Values, RequestsWithSmiv2OnlyValuesAreDroppedAndCounted) {
  testing::LogCapture log;
  TestAgent agent;
  RawManager manager;
  for (const uint8_t type : {sNMP_PDU_SET, sNMP_PDU_GET}) {
    for (const uint8_t tag : testing::kSmiv2OnlyTags) {
      SCOPED_TRACE(std::to_string(type) + " with " + std::to_string(tag));
      Pdu pdu;
      pdu.set_type(type);
      pdu.set_request_id(tag);
      pdu += Vb(kInt, SnmpInt32(5));
      const uint32_t parse_errors = MibIIsnmpCounters::value(MibIIsnmpCounters::k_inASNParseErrs);
      manager.send(testing::message_with_value_tag(pdu, "private", version1, tag), agent.address());
      Bytes answer;
      EXPECT_FALSE(manager.receive(answer, 300)) << "answered";
      EXPECT_EQ(MibIIsnmpCounters::value(MibIIsnmpCounters::k_inASNParseErrs), parse_errors + 1);

      // The same request in SNMPv2c is a valid message: it is answered.
      manager.send(testing::message_with_value_tag(pdu, "private", version2c, tag), agent.address());
      ASSERT_TRUE(manager.receive(answer)) << "the SNMPv2c request was not answered";
      Pdu response;
      ASSERT_TRUE(RawManager::decode(answer, response));
      EXPECT_EQ(response.get_request_id(), tag);
      EXPECT_EQ(MibIIsnmpCounters::value(MibIIsnmpCounters::k_inASNParseErrs), parse_errors + 1);
    }
  }
}

}  // namespace
}  // namespace tessal
