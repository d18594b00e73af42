// The agent's maximum message size over loopback: the largest datagram it accepts, the
// msgMaxSize it announces and the snmpEngineMaxMessageSize it reports are one number.
#include <gtest/gtest.h>

#include <string>

#include "agent/agent_fixture.h"
#include "support/log_capture.h"
#include "tessal/modules/v3_engine.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::kInt;
using testing::RawManager;
using testing::TestAgent;

// alice's authPriv GETBULK (two non-repeaters) whose second binding
// carries a filler value of `filler` octets (request values are not looked
// at), so that the message has any length wanted and its answer is short.
Bytes padded_request(const TestAgent& agent, int32_t msg_id, size_t filler) {
  Pdu pdu;
  pdu.set_type(sNMP_PDU_GETBULK);
  pdu.set_request_id(msg_id);
  pdu.set_non_repeaters(2);
  pdu.set_max_repetitions(0);
  pdu += Vb(kInt);
  pdu += Vb(kInt, OctetStr(std::string(filler, 'f').c_str()));
  return testing::encode_as_peer(testing::v3_peer_message(agent, pdu, testing::kUserAlice, msg_id),
                                 testing::user_keys());
}

// The filler that makes message `msg_id` `size` octets long (AES needs no
// padding, so the length grows one by one), or 0 when none does.
size_t filler_for(const TestAgent& agent, int32_t msg_id, size_t size) {
  for (size_t filler = 3000; filler < size; ++filler) {
    const size_t length = padded_request(agent, msg_id, filler).size();
    if (length == size) return filler;
    if (length > size) return 0;
  }
  return 0;
}

TEST(AgentMessageSize, AcceptedAnnouncedAndReportedAlike) {
  testing::LogCapture log;
  TestAgent agent;
  agent.mib->add(new V3SnmpEngine());
  RawManager manager;

  // snmpEngineMaxMessageSize, and the msgMaxSize of the answer that says it.
  Pdu get;
  get.set_type(sNMP_PDU_GET);
  get.set_request_id(1);
  get += Vb(Oidx(oidSnmpEngineMaxMessageSize));
  manager.send(testing::v3_request(agent, get, testing::kUserAlice, 501), agent.address());
  Bytes bytes;
  ASSERT_TRUE(manager.receive(bytes));
  testing::OpenedMessage answer;
  ASSERT_TRUE(testing::open_as_peer(bytes, testing::user_keys(), answer));
  ASSERT_EQ(answer.pdu.get_vb_count(), 1);
  int reported = 0;
  ASSERT_EQ(answer.pdu.vb(0).get_value(reported), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(reported, MAX_SNMP_PACKET);
  EXPECT_EQ(answer.view.msg_max_size, reported);

  // A message of exactly that size is answered; one octet more is dropped.
  const size_t filler = filler_for(agent, 502, static_cast<size_t>(reported));
  ASSERT_NE(filler, 0u);
  manager.send(padded_request(agent, 502, filler), agent.address());
  ASSERT_TRUE(manager.receive(bytes)) << "a message of the maximum size was not answered";
  ASSERT_TRUE(testing::open_as_peer(bytes, testing::user_keys(), answer));
  EXPECT_EQ(answer.view.msg_id, 502);
  EXPECT_EQ(answer.pdu.get_error_status(), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(answer.pdu.get_vb_count(), 2);

  const Bytes too_long = padded_request(agent, 502, filler + 1);
  ASSERT_EQ(too_long.size(), static_cast<size_t>(reported) + 1);
  manager.send(too_long, agent.address());
  EXPECT_FALSE(manager.receive(bytes, 500)) << "a message above the maximum size was answered";
  EXPECT_EQ(log.count("RequestList: too big SNMP PDU received"), 1);
}

}  // namespace
}  // namespace tessal
