// SnmpRequest and SnmpRequestV3 as a manager against Net-SNMP's snmpd: GET, GETNEXT, SET,
// GETBULK and whole tables (checked against snmpwalk), SNMPv3 requests, and the statistics
// of answered, failed and timed-out requests. One snmpd serves the whole program.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"
#include "harness/session_log.h"
#include "harness/v3_setup.h"
#include "support/counter_delta.h"
#include "tessal/agent/default_community.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/snmp_request.h"
#include "tessal/modules/snmp_request_v3.h"

namespace tessal::interop {
namespace {

using Counters = MibIIsnmpCounters;
using tessal::testing::CounterDelta;

// Sends live requests through the requester classes and checks the returned status, the bindings
// written back and, where a CounterDelta is taken, which SNMP counters moved. The fixture starts
// snmpd and the local engine ahead of the first test and keeps the first error text, which SetUp
// turns into a test failure. A CounterDelta has its baseline at construction, so its place in a
// test decides what is counted. The tests share the agent, so a location written by one SET is
// still there for the tests that follow.
const Oid kSysDescr("1.3.6.1.2.1.1.1.0");
const Oid kSysObjectId("1.3.6.1.2.1.1.2.0");
const Oid kSysLocation("1.3.6.1.2.1.1.6.0");
const Oid kSystem("1.3.6.1.2.1.1");
const Oid kMissing("1.3.6.1.4.1.32473.99.99.0");
// sysORTable's sysORID and sysORDescr columns: snmpd lists one row per MIB
// module it implements, far more than one response of two repetitions holds.
const Oid kSysOrId("1.3.6.1.2.1.1.9.1.2");
const Oid kSysOrDescr("1.3.6.1.2.1.1.9.1.3");

std::string string_value(const Vb& vb) {
  // An empty result stands both for an empty string and for a value that cannot be read as an
  // OctetStr, so callers either test for non-empty or compare with a known text.
  OctetStr text;
  return vb.get_value(text) == SNMP_CLASS_SUCCESS ? text.to_string() : "";
}

std::vector<UsmUserSpec> v3_users() {
  std::vector<UsmUserSpec> users;
  // Both snmpd and the local engine are given this same filtered list, so the names and
  // passphrases agree on the two sides; a user added to one side alone could not be authenticated.
  for (const UsmUserSpec& user : netsnmp_user_matrix()) {
    if (user.name == "sha_aes" || user.name == "sha256_aes" || user.name == "md5_none") users.push_back(user);
  }
  return users;
}

class OutgoingRequestsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    snmpd_ = new SnmpdPeer();
    *error_ = snmpd_->start(v3_users());
    // A later step runs only while no error is recorded, so the text kept is that of the step that
    // failed first and not of one that failed as a consequence.
    if (error_->empty()) *error_ = setup_local_engine(v3_users());
    if (error_->empty()) *error_ = NetSnmpTools::check("snmpwalk");
  }
  static void TearDownTestSuite() {
    delete snmpd_;
    snmpd_ = nullptr;
  }
  void SetUp() override {
    // A failed assertion in SetUp keeps googletest from running the test body, so no test talks to
    // an agent that did not start.
    ASSERT_TRUE(error_->empty()) << *error_;
    saved_community_ = get_default_community();
  }
  void TearDown() override { set_default_community(saved_community_); }

  static UdpAddress agent() { return snmpd_->address_v4(); }
  static UTarget user_target(const char* name) {
    UTarget target(agent(), OctetStr(name));
    // USM belongs to SNMPv3, so the version has to go with the user name; the security level is
    // not set here but on the pdu, by v3_pdu.
    target.set_version(version3);
    target.set_timeout(200);
    target.set_retry(1);
    return target;
  }

  static inline std::string* error_ = new std::string();
  static inline SnmpdPeer* snmpd_ = nullptr;
  OctetStr saved_community_;
  tessal::testing::LogCapture log_;
};

TEST_F(OutgoingRequestsInterop, GetNextAndSetWithTheDefaultCommunity) {
  // snmpd knows "private" for reading and writing, not the built-in default.
  set_default_community("private");

  Vbx get[2] = {Vbx(kSysDescr), Vbx(kSysObjectId)};
  // Starting from -1 makes the later check for 0 meaningful: it passes only if the call wrote the
  // index itself.
  int errorIndex = -1;
  CounterDelta delta;
  ASSERT_EQ(SnmpRequest::get(agent(), get, 2, errorIndex), SNMP_CLASS_SUCCESS) << snmpd_->log();
  delta.expect_only({{Counters::k_outGetRequests, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  EXPECT_EQ(errorIndex, 0);
  EXPECT_EQ(get[0].get_oid(), kSysDescr);
  EXPECT_FALSE(string_value(get[0]).empty());
  EXPECT_EQ(get[1].get_syntax(), sNMP_SYNTAX_OID);

  // The system group's own OID has no instance, so the next object in OID order is the group's
  // first one, sysDescr.0.
  Vbx next[1] = {Vbx(kSystem)};
  // A fresh baseline leaves out the GET above; without it expect_only would also see that request
  // and its two packets.
  delta = CounterDelta();
  ASSERT_EQ(SnmpRequest::next(agent(), next, 1, errorIndex), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outGetNexts, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  EXPECT_EQ(next[0].get_oid(), kSysDescr);

  Vbx set[1] = {Vbx(kSysLocation, OctetStr("set through SnmpRequest"))};
  delta = CounterDelta();
  ASSERT_EQ(SnmpRequest::set(agent(), set, 1, errorIndex), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outSetRequests, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  EXPECT_EQ(errorIndex, 0);

  // Read back with the read-only community given explicitly.
  Vbx check[1] = {Vbx(kSysLocation)};
  // The community argument takes the place of the default "private" for this call, so the value is
  // read by another community than the one that wrote it.
  ASSERT_EQ(SnmpRequest::get(agent(), check, 1, errorIndex, "public"), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(string_value(check[0]), "set through SnmpRequest");
}

TEST_F(OutgoingRequestsInterop, ErrorResponsesAreAnswersAndCountedByStatus) {
  // SNMPv1: a missing object is noSuchName at its index.
  Vbx get[2] = {Vbx(kSysDescr), Vbx(kMissing)};
  int errorIndex = -1;
  CounterDelta delta;
  // The status tells whether an answer came, not whether the agent agreed: an error response is
  // still success here. The refusal shows in errorIndex, which counts from 1, so kMissing as the
  // second binding gives 2.
  EXPECT_EQ(SnmpRequest::get(agent(), get, 2, errorIndex, "public"), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(errorIndex, 2);
  delta.expect_only({{Counters::k_outGetRequests, 1},
                     {Counters::k_outPkts, 1},
                     {Counters::k_inPkts, 1},
                     {Counters::k_inNoSuchNames, 1}});

  // A SET with the read-only community: SNMPv1 reports noSuchName as well.
  Vbx set[1] = {Vbx(kSysLocation, OctetStr("refused"))};
  delta = CounterDelta();
  EXPECT_EQ(SnmpRequest::set(agent(), set, 1, errorIndex, "public"), SNMP_CLASS_SUCCESS);
  // errorIndex still held 2 from the GET, so a 1 also shows that the call overwrote it.
  EXPECT_EQ(errorIndex, 1);
  EXPECT_EQ(delta(Counters::k_inNoSuchNames), 1U);
}

TEST_F(OutgoingRequestsInterop, GetbulkWithNonRepeatersAndRepetitions) {
  const Vbx request[2] = {Vbx(kSysDescr), Vbx(kSystem)};
  Vbx out[8];
  // In and out parameter: it goes in as the number of request bindings and comes back as the
  // number of results written, which is why it is set to 2 again ahead of the second call.
  int count = 2;
  int errorIndex = -1;
  const CounterDelta delta;
  // With one non-repeater and three repetitions, kSysDescr is advanced once and kSystem three
  // times: 1 + 3 * 1 = 4 bindings.
  ASSERT_EQ(SnmpRequest::getbulk(agent(), request, count, out, 8, errorIndex, "public", 1, 3), SNMP_CLASS_SUCCESS);
  // The SNMP group has no counter for GETBULK requests, and the request is expected among the
  // GETNEXTs.
  delta.expect_only({{Counters::k_outGetNexts, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  ASSERT_EQ(count, 4);
  // The non-repeater comes first and is the successor of sysDescr.0; the walk from kSystem follows
  // with sysDescr, sysObjectID and sysUpTime.
  EXPECT_EQ(out[0].get_oid(), kSysObjectId);
  EXPECT_EQ(out[1].get_oid(), kSysDescr);
  EXPECT_EQ(out[2].get_oid(), kSysObjectId);
  EXPECT_EQ(out[3].get_oid(), Oid("1.3.6.1.2.1.1.3.0"));

  // Room for two of the four: two written, and the shortfall reported.
  Vbx small[2];
  count = 2;
  EXPECT_EQ(SnmpRequest::getbulk(agent(), request, count, small, 2, errorIndex, "public", 1, 3),
            SNMP_CLASS_RESOURCE_UNAVAIL);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(small[1].get_oid(), kSysDescr);
}

TEST_F(OutgoingRequestsInterop, GettableOfATableLargerThanOneResponseMatchesSnmpwalk) {
  NetSnmpTools tools("udp:127.0.0.1:" + std::to_string(agent().get_port()));
  std::vector<std::vector<PrintedVar>> walked;
  // The columns are walked one at a time, so walked[0] and walked[1] hold the same rows in the
  // same order and can be matched by position.
  for (const Oid& column : {kSysOrId, kSysOrDescr}) {
    const ProgramResult result = tools.run("snmpwalk", {"-v2c", "-c", "public"}, {column.get_printable()});
    ASSERT_TRUE(result.finished && result.exit_code == 0) << result.output;
    walked.push_back(parse_vars(result.output));
  }
  // The comparison below uses one row number for both columns, so lists of different length would
  // pair wrong cells or read past the shorter one.
  ASSERT_EQ(walked[0].size(), walked[1].size());
  const std::size_t rows = walked[0].size();
  ASSERT_GE(rows, 3U) << "snmpd lists too few sysORTable rows for several responses";

  const Vbx columns[2] = {Vbx(kSysOrId), Vbx(kSysOrDescr)};
  // Two cells per row plus four spare slots: a result that runs on past the table would show as
  // too large an outCount instead of being cut off by the room.
  std::vector<Vbx> out(2 * rows + 4);
  int outCount = -1;
  const CounterDelta delta;
  ASSERT_EQ(SnmpRequest::gettable(agent(), columns, 2, out.data(), static_cast<int>(out.size()), outCount, "public",
                                  2),
            SNMP_CLASS_SUCCESS);
  ASSERT_EQ(outCount, static_cast<int>(2 * rows));
  // Two rows per response, and one more request that finds the table's end.
  const uint32_t requests = static_cast<uint32_t>(rows / 2 + 1);
  // With 10 rows this is 10 / 2 + 1 = 6: five full responses and one that finds only the end. With
  // 11 rows it is 6 as well, since the sixth response carries the last row and the end together.
  delta.expect_only({{Counters::k_outGetNexts, requests}, {Counters::k_outPkts, requests}, {Counters::k_inPkts, requests}});
  // Results are laid out row by row, so the two columns alternate: row 3 has its sysORID at index
  // 6 and its sysORDescr at index 7.
  for (std::size_t row = 0; row < rows; ++row) {
    SCOPED_TRACE(row);
    // snmpwalk's output has a leading dot on the OID and quotes around a string, which the
    // library's text lacks, so they are added before comparing.
    EXPECT_EQ("." + out[2 * row].get_oid().get_printable(), walked[0][row].oid);
    EXPECT_EQ("." + out[2 * row + 1].get_oid().get_printable(), walked[1][row].oid);
    EXPECT_EQ(out[2 * row].get_syntax(), sNMP_SYNTAX_OID);
    EXPECT_EQ("\"" + string_value(out[2 * row + 1]) + "\"", walked[1][row].value);
  }

  // The same table into too little room: filled, never past it.
  std::vector<Vbx> short_room(4);
  // A fifth element behind the four slots offered serves as a marker: the call is told of room for
  // 4, so any write beyond that would replace kMissing.
  short_room.push_back(Vbx(kMissing));
  EXPECT_EQ(SnmpRequest::gettable(agent(), columns, 2, short_room.data(), 4, outCount, "public", 2),
            SNMP_CLASS_RESOURCE_UNAVAIL);
  EXPECT_EQ(outCount, 4);
  EXPECT_EQ(short_room[4].get_oid(), kMissing);
}

TEST_F(OutgoingRequestsInterop, TimedOutRequestCountsItsPacketsOut) {
  // snmpd drops a request with a community it does not know: two attempts of
  // nine seconds each, then the timeout status.
  Vbx get[1] = {Vbx(kSysDescr)};
  int errorIndex = -1;
  const CounterDelta delta;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SnmpRequest::get(agent(), get, 1, errorIndex, "not-the-community"), SNMP_CLASS_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Two waits of nine seconds make 18; the lower bound leaves half a second for timer tolerance,
  // the upper one leaves room for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(17500));
  EXPECT_LT(waited, std::chrono::milliseconds(30000));
  // Two attempts still count as one packet out, and no inbound packet is expected because nothing
  // came back.
  delta.expect_only({{Counters::k_outGetRequests, 1}, {Counters::k_outPkts, 1}});
  // Without an answer the caller's binding must stay as it was, with its OID and its null value.
  EXPECT_EQ(get[0].get_oid(), kSysDescr);
  EXPECT_EQ(get[0].get_syntax(), sNMP_SYNTAX_NULL);
}

// ---- SNMPv3 ----------------------------------------------------------------------------------

Pdux v3_pdu(uint8_t type, int level, std::initializer_list<Vb> vbs) {
  Pdux pdu;
  // Bindings keep the order of the list, so index 0 of the answer belongs to the first Vb given.
  for (const Vb& vb : vbs) pdu += vb;
  pdu.set_type(type);
  pdu.set_security_level(level);
  return pdu;
}

TEST_F(OutgoingRequestsInterop, V3RequestsOnTheObjectsSessionAndOnesOfTheirOwn) {
  SnmpRequestV3 requester;
  for (const UsmUserSpec& user : v3_users()) {
    SCOPED_TRACE(user.name);
    UTarget target = user_target(user.name.c_str());
    const int level = user.security_level();

    Pdux get = v3_pdu(sNMP_PDU_GET, level, {Vb(kSysDescr)});
    CounterDelta delta;
    ASSERT_EQ(requester.send_request(target, get), SNMP_CLASS_SUCCESS) << session_log(log_) << snmpd_->log();
    // No inbound packet is listed, unlike in the community tests: expect_only holds the SNMPv3
    // exchange to these two counters.
    delta.expect_only({{Counters::k_outGetRequests, 1}, {Counters::k_outPkts, 1}});
    // The response replaces the request in the same pdu, so a new one is built for the next
    // operation.
    EXPECT_EQ(get.get_type(), sNMP_PDU_RESPONSE);
    EXPECT_FALSE(string_value(get[0]).empty());

    Pdux bulk = v3_pdu(sNMP_PDU_GETBULK, level, {Vb(kSystem)});
    bulk.set_non_repeaters(0);
    bulk.set_max_repetitions(3);
    // The static send has no object whose session it could use, so this loop alternates between it
    // and the shared requester. No non-repeaters and three repetitions of one binding give 3
    // results.
    ASSERT_EQ(SnmpRequestV3::send(target, bulk), SNMP_CLASS_SUCCESS);
    ASSERT_EQ(bulk.get_vb_count(), 3);
    EXPECT_EQ(bulk[2].get_oid(), Oid("1.3.6.1.2.1.1.3.0"));

    // The user's name in the text keeps a value left by the previous user from passing the
    // read-back.
    const std::string location = "v3 " + user.name;
    Pdux set = v3_pdu(sNMP_PDU_SET, level, {Vb(kSysLocation, OctetStr(location.c_str()))});
    delta = CounterDelta();
    ASSERT_EQ(requester.send_request(target, set), SNMP_CLASS_SUCCESS);
    delta.expect_only({{Counters::k_outSetRequests, 1}, {Counters::k_outPkts, 1}});
    EXPECT_EQ(set.get_error_status(), SNMP_ERROR_SUCCESS);

    Pdux check = v3_pdu(sNMP_PDU_GET, level, {Vb(kSysLocation)});
    ASSERT_EQ(SnmpRequestV3::send(target, check), SNMP_CLASS_SUCCESS);
    EXPECT_EQ(string_value(check[0]), location);
  }

  // A missing object in SNMPv3 is an exception value, not an error.
  UTarget target = user_target("sha_aes");
  Pdux missing = v3_pdu(sNMP_PDU_GET, SNMP_SECURITY_LEVEL_AUTH_PRIV, {Vb(kMissing)});
  ASSERT_EQ(requester.send_request(target, missing), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(missing[0].get_syntax(), sNMP_SYNTAX_NOSUCHOBJECT);

  // An unknown user: the report's status, and no packet counted as sent.
  UTarget ghost = user_target("ghost");
  ghost.set_retry(0);
  Pdux refused = v3_pdu(sNMP_PDU_GET, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, {Vb(kSysDescr)});
  const CounterDelta delta;
  EXPECT_NE(requester.send_request(ghost, refused), SNMP_CLASS_SUCCESS);
  // The request counter rises although the call fails, while k_outPkts must stay still, so the two
  // are not interchangeable.
  delta.expect_only({{Counters::k_outGetRequests, 1}});
}

}  // namespace
}  // namespace tessal::interop
