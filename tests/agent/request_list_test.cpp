// The whole agent over loopback: managers send SNMPv1, SNMPv2c and SNMPv3
// requests to a TestAgent and look at the answers and the counters.
#include "tessal/agent/request_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "support/log_capture.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log_rate_limiter.h"
#include "tessal/modules/v3_engine.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::cell;
using testing::kBeyond;
using testing::kBig;
using testing::kHidden;
using testing::kInt;
using testing::kLast;
using testing::kTableEntry;
using testing::kText;
using testing::Manager;
using testing::RawManager;
using testing::TestAgent;

// Runs a TestAgent and its managers in one process over loopback and checks answers, counters and
// log lines. Manager goes through an SNMP session, which puts the answer into the request's own
// PDU; RawManager sends encoded bytes, for messages that are malformed, repeated or expected to
// stay unanswered. AgentTest holds both along with the log capture, and AgentV3Test adds an
// exchange that opens SNMPv3 answers with the user's keys. Tests that need other options drop the
// agent before making a new one. The MIB-II counters are read through static functions, so some
// tests compare with a value taken before they send.
const Oidx kMissingObject("1.3.6.1.4.1.32473.99.0");
// Unlike the OID above, this one lies under an object the agent knows, so the answer is
// noSuchInstance instead of noSuchObject.
const Oidx kMissingInstance("1.3.6.1.4.1.32473.100.1.1");

// A value that is no integer fails the test, naming the binding, and yields -1. EXPECT is used
// because a gtest ASSERT cannot stand in a function that returns a value.
int int_of(const Vb& vb) {
  int v = -1;
  EXPECT_EQ(vb.get_value(v), SNMP_CLASS_SUCCESS) << vb.get_printable_oid() << " " << vb.get_printable_value();
  return v;
}

// The unsigned twin of int_of(), for counters; 0 when the value cannot be read.
uint32_t count_of(const Vb& vb) {
  unsigned int v = 0;
  EXPECT_EQ(vb.get_value(v), SNMP_CLASS_SUCCESS) << vb.get_printable_oid() << " " << vb.get_printable_value();
  return v;
}

Oidx counter_oid(MibIIsnmpCounters::Index counter) { return Oidx(MibIIsnmpCounters::oid_of(counter)); }

// The request id matters for messages sent raw, where the test itself compares it with the one in
// the answer.
Pdu typed(uint8_t type, std::initializer_list<Vb> vbs, int32_t request_id = 1) {
  Pdu pdu;
  for (const Vb& vb : vbs) pdu += vb;
  pdu.set_type(type);
  pdu.set_request_id(request_id);
  return pdu;
}

class AgentTest : public ::testing::Test {
 protected:
  // Sends a request the session way and returns the session status.
  int request(uint8_t type, Pdu& pdu, snmp_version version, const char* community = "public") {
    // The default community "public" can read but not write, so a SET that should succeed has to
    // pass "private".
    const CTarget target = Manager::target(agent->address(), version, community);
    switch (type) {
      case sNMP_PDU_GET: return manager.snmp->get(pdu, target);
      case sNMP_PDU_GETNEXT: return manager.snmp->get_next(pdu, target);
      case sNMP_PDU_SET: return manager.snmp->set(pdu, target);
      // GETBULK ends here as well: it needs two more numbers, and its test calls get_bulk()
      // itself.
      default: ADD_FAILURE() << "no such request type";
    }
    return SNMP_CLASS_ERROR;
  }

  // Sends raw bytes and says whether any answer came within `ms`.
  bool answered(const Bytes& message, int ms = 500) {
    // Any datagram counts, whatever it holds. When silence is expected, the call takes the full
    // `ms`, which also gives the agent time to count and log the message.
    raw.send(message, agent->address());
    Bytes answer;
    return raw.receive(answer, ms);
  }

  // Declared before the agent, so it is there when the agent starts and still there when it stops.
  testing::LogCapture log;
  // A pointer, so that a test can replace the agent by one with other options.
  std::unique_ptr<TestAgent> agent = std::make_unique<TestAgent>();
  Manager manager;
  RawManager raw;
};

// ---- Answers ----------------------------------------------------------------------------

TEST_F(AgentTest, GetAnswersScalarsAndCells) {
  Pdu pdu = Manager::pdu_of({kInt, kText, cell(3, 2)});
  ASSERT_EQ(request(sNMP_PDU_GET, pdu, version2c), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(pdu.get_vb_count(), 3);
  EXPECT_EQ(int_of(pdu.vb(0)), 42);
  EXPECT_EQ(pdu.vb(1).get_printable_value(), "hello");
  // cell() takes the column first, then the row: column 3 holds 10 in row 1 and 20 in row 2.
  EXPECT_EQ(int_of(pdu.vb(2)), 20);
}

TEST_F(AgentTest, SnmpV2cAnswersCarryExceptions) {
  Pdu get = Manager::pdu_of({kInt, kMissingObject, kMissingInstance});
  // The request as a whole succeeds although two of its objects are missing: SNMPv2c reports that
  // in the bindings and leaves the error status at 0.
  ASSERT_EQ(request(sNMP_PDU_GET, get, version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(int_of(get.vb(0)), 42);
  EXPECT_EQ(get.vb(1).get_exception_status(), sNMP_SYNTAX_NOSUCHOBJECT);
  EXPECT_EQ(get.vb(2).get_exception_status(), sNMP_SYNTAX_NOSUCHINSTANCE);

  Pdu next = Manager::pdu_of({kBeyond});
  ASSERT_EQ(request(sNMP_PDU_GETNEXT, next, version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(next.vb(0).get_exception_status(), sNMP_SYNTAX_ENDOFMIBVIEW);
  // At the end of the MIB the binding keeps the OID that was asked for.
  EXPECT_EQ(next.vb(0).get_oid(), kBeyond);

  Pdu big = Manager::pdu_of({kText});
  ASSERT_EQ(request(sNMP_PDU_GETNEXT, big, version2c), SNMP_CLASS_SUCCESS);
  // The same step from kText under SNMPv1 is checked in the next test, where it has to pass over
  // kBig.
  EXPECT_EQ(big.vb(0).get_oid(), kBig);
  EXPECT_EQ(big.vb(0).get_syntax(), sNMP_SYNTAX_CNTR64);
}

// SNMPv1 has neither exceptions nor Counter64: noSuchName at the first
// binding concerned, and the bindings of the request in the answer.
TEST_F(AgentTest, SnmpV1AnswersNoSuchNameWithTheRequestedBindings) {
  struct Case {
    const char* what;
    uint8_t type;
    std::vector<Oidx> oids;
    // The error index counts bindings from 1.
    int index;
  };
  const Case cases[] = {
      {"missing second binding", sNMP_PDU_GET, {kInt, kMissingObject, kText}, 2},
      {"missing instance", sNMP_PDU_GET, {kMissingInstance}, 1},
      {"Counter64", sNMP_PDU_GET, {kInt, kBig}, 2},
      {"end of the MIB", sNMP_PDU_GETNEXT, {kInt, kBeyond}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pdu pdu;
    for (const Oidx& o : c.oids) pdu += Vb(o);
    // The session's own status for an answer that arrived with an error status set.
    ASSERT_EQ(request(c.type, pdu, version1), SNMP_CLASS_ERR_STATUS_SET);
    EXPECT_EQ(pdu.get_error_status(), SNMP_ERROR_NO_SUCH_NAME);
    EXPECT_EQ(pdu.get_error_index(), c.index);
    ASSERT_EQ(pdu.get_vb_count(), static_cast<int>(c.oids.size()));
    for (std::size_t i = 0; i < c.oids.size(); ++i) {
      EXPECT_EQ(pdu.vb(static_cast<int>(i)).get_oid(), c.oids[i]);
      // Holds for the readable kInt too: an SNMPv1 error answer gives back the bindings as they
      // were asked, without any values.
      EXPECT_EQ(pdu.vb(static_cast<int>(i)).get_syntax(), sNMP_SYNTAX_NULL);
    }
  }
  // A walk goes past the Counter64 instead of stopping at it.
  Pdu next = Manager::pdu_of({kText});
  ASSERT_EQ(request(sNMP_PDU_GETNEXT, next, version1), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(next.vb(0).get_oid(), kHidden);
}

TEST_F(AgentTest, SetErrorsAreConvertedForSnmpV1) {
  struct Case {
    const char* what;
    // Always sent as the second binding, after one that is valid by itself.
    Vb binding;
    const char* community;
    int v2c_status;
    int v1_status;
  };
  const Case cases[] = {
      {"read-only", Vb(kLast, SnmpInt32(1)), "private", SNMP_ERROR_NOT_WRITEABLE, SNMP_ERROR_NO_SUCH_NAME},
      {"wrong type", Vb(kInt, OctetStr("x")), "private", SNMP_ERROR_WRONG_TYPE, SNMP_ERROR_BAD_VALUE},
      {"no such object", Vb(kMissingObject, SnmpInt32(1)), "private", SNMP_ERROR_NO_CREATION,
       SNMP_ERROR_NO_SUCH_NAME},
      {"outside the write view", Vb(kHidden, SnmpInt32(1)), "limited", SNMP_ERROR_NO_ACCESS,
       SNMP_ERROR_NO_SUCH_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (snmp_version version : {version2c, version1}) {
      Pdu pdu;
      // A valid change in front of the failing one. It fixes the error index at 2 and lets the
      // read at the end of the test show that a refused SET applies none of its bindings.
      pdu += Vb(kText, OctetStr("changed?"));
      pdu += c.binding;
      ASSERT_EQ(request(sNMP_PDU_SET, pdu, version, c.community), SNMP_CLASS_ERR_STATUS_SET);
      // SNMPv1 has fewer codes, so several SNMPv2 ones fall together: notWritable, noCreation and
      // noAccess all become noSuchName, while wrongType becomes badValue.
      EXPECT_EQ(pdu.get_error_status(), version == version1 ? c.v1_status : c.v2c_status);
      EXPECT_EQ(pdu.get_error_index(), 2);
    }
  }
  Pdu read = Manager::pdu_of({kText});
  ASSERT_EQ(request(sNMP_PDU_GET, read, version2c), SNMP_CLASS_SUCCESS);
  // Eight SETs, four cases in two versions, tried to change this text.
  EXPECT_EQ(read.vb(0).get_printable_value(), "hello");
}

TEST_F(AgentTest, SetChangesTheValue) {
  Pdu set = typed(sNMP_PDU_SET, {Vb(kInt, SnmpInt32(99)), Vb(cell(2, 1), OctetStr("renamed"))});
  ASSERT_EQ(request(sNMP_PDU_SET, set, version2c, "private"), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(int_of(set.vb(0)), 99);
  Pdu read = Manager::pdu_of({kInt, cell(2, 1)});
  // Read with the other version and another community, so the new values do not depend on who set
  // them.
  ASSERT_EQ(request(sNMP_PDU_GET, read, version1), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(int_of(read.vb(0)), 99);
  EXPECT_EQ(read.vb(1).get_printable_value(), "renamed");
}

// A SET naming one object twice is refused at the second binding with
// inconsistentValue (badValue for SNMPv1), whatever the object, and changes
// nothing: neither value is applied and no row is destroyed.
TEST_F(AgentTest, SetNamingAnObjectTwiceIsRefusedAtTheRepetition) {
  struct Case {
    const char* what;
    std::vector<Vb> bindings;
    // In the last case cell(2, 1) is named first, but the second kText at 3 comes before the
    // second cell(2, 1) at 4, so 3 is reported.
    int index;  // of the repetition, 1-based
  };
  const std::vector<Case> cases{
      {"scalar", {Vb(kInt, SnmpInt32(4)), Vb(kInt, SnmpInt32(6))}, 2},
      {"column", {Vb(cell(3, 1), SnmpInt32(4)), Vb(cell(3, 1), SnmpInt32(6))}, 2},
      {"row status: destroy, then active",
       {Vb(cell(4, 2), SnmpInt32(rowDestroy)), Vb(cell(4, 2), SnmpInt32(rowActive))},
       2},
      {"row status: active, then destroy",
       {Vb(cell(4, 2), SnmpInt32(rowActive)), Vb(cell(4, 2), SnmpInt32(rowDestroy))},
       2},
      {"apart, after another binding",
       {Vb(kText, OctetStr("first")), Vb(cell(2, 1), OctetStr("x")), Vb(kText, OctetStr("second"))},
       3},
      {"the earliest repetition is named",
       {Vb(cell(2, 1), OctetStr("a")), Vb(kText, OctetStr("b")), Vb(kText, OctetStr("c")),
        Vb(cell(2, 1), OctetStr("d"))},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (snmp_version version : {version2c, version1}) {
      Pdu pdu;
      for (const Vb& vb : c.bindings) pdu += vb;
      ASSERT_EQ(request(sNMP_PDU_SET, pdu, version, "private"), SNMP_CLASS_ERR_STATUS_SET);
      // The bindings decide nothing here: an active, destroy pair gets the same status as two
      // numbers for a scalar.
      EXPECT_EQ(pdu.get_error_status(), version == version1 ? SNMP_ERROR_BAD_VALUE : SNMP_ERROR_INCONSIST_VAL);
      EXPECT_EQ(pdu.get_error_index(), c.index);
    }
  }
  // Read after twelve refused SETs, six cases in two versions. Each object has to show its
  // starting value, and row 4 has to exist and be active.
  Pdu read = Manager::pdu_of({kInt, kText, cell(3, 1), cell(2, 1), cell(4, 2)});
  ASSERT_EQ(request(sNMP_PDU_GET, read, version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(int_of(read.vb(0)), 42);
  EXPECT_EQ(read.vb(1).get_printable_value(), "hello");
  EXPECT_EQ(int_of(read.vb(2)), 10);
  EXPECT_EQ(read.vb(3).get_printable_value(), "row-1");
  EXPECT_EQ(int_of(read.vb(4)), rowActive);
  // A SET of nothing but distinct objects still goes through.
  Pdu set = typed(sNMP_PDU_SET, {Vb(cell(3, 1), SnmpInt32(11)), Vb(cell(3, 2), SnmpInt32(21))});
  // Two rows of one column are two objects: the full OID counts, not the column.
  ASSERT_EQ(request(sNMP_PDU_SET, set, version2c, "private"), SNMP_CLASS_SUCCESS);
}

// ---- Size limits ---------------------------------------------------------------------------

TEST_F(AgentTest, GetBulkAnswerIsTrimmedToWholeRowsThatFit) {
  // The old agent goes first; assigning the new one directly would have both alive for a moment.
  agent.reset();
  testing::AgentOptions options;
  options.rows = 400;
  agent = std::make_unique<TestAgent>(options);
  Oidx names(kTableEntry);
  // Appending 2 or 3 to the entry's OID gives the column itself, so the first row is the next
  // object after it.
  names += 2;
  Oidx values(kTableEntry);
  values += 3;
  Pdu pdu = Manager::pdu_of({kInt, names, values});
  // One non-repeater, kInt, and up to 300 repetitions of the two columns.
  ASSERT_EQ(manager.snmp->get_bulk(pdu, Manager::target(agent->address(), version2c), 1, 300), SNMP_CLASS_SUCCESS);
  const int count = pdu.get_vb_count();
  EXPECT_GT(count, 100);
  // Untrimmed, the answer would have 1 + 2 * 300 = 601 bindings. The table has 400 rows, so it is
  // the size and not the end of the table that cuts it short.
  EXPECT_LT(count, 1 + 2 * 300);
  EXPECT_EQ((count - 1) % 2, 0) << "rows are whole";
  // The non-repeater is stepped once: the object after kInt is kText.
  EXPECT_EQ(pdu.vb(0).get_oid(), kText);
  for (int i = 1; i < count; ++i) {
    // Bindings 1 and 2 give row 1, as (1 + 1) / 2 and (2 + 1) / 2 are both 1; bindings 3 and 4
    // give row 2. Odd positions are column 2, even ones column 3.
    const auto row = static_cast<unsigned>((i + 1) / 2);
    EXPECT_EQ(pdu.vb(i).get_oid(), cell(i % 2 == 1 ? 2 : 3, row)) << i;
  }
}

// The PDU fits the response limit, but not the message around it: whole
// rows go until the message fits; a GETBULK is never answered tooBig.
TEST_F(AgentTest, GetBulkThatFitsAsPduButNotAsMessageLosesRows) {
  Pdux pdu = typed(sNMP_PDU_GETBULK, {Vb(kTableEntry)}, 77);
  pdu.set_non_repeaters(0);
  pdu.set_max_repetitions(500);
  // The answer goes to the address in the target, which is the raw manager's own socket, so it can
  // be received below although no request was ever sent.
  UTarget target(raw.snmp->get_listen_address(), OctetStr("public"), SNMP_SECURITY_MODEL_V2);
  target.set_version(version2c);
  auto* req = new Request(pdu, target);
  // The answer is built in the request's own PDU, as answer() sends what it finds there.
  Pdux* answer = req->get_pdu();
  (void)answer->set_vblist(nullptr, 0);
  unsigned row = 1;
  // Stops within 100 octets of the limit; the value added after the loop takes up the rest.
  while (answer->get_asn1_length() < MAX_SNMP_PACKET - 100)
    *answer += Vb(cell(2, row++), OctetStr(std::string(30, 'v').c_str()));
  // One last value sized to end the PDU a few octets below the limit.
  *answer += Vb(cell(2, row), OctetStr(""));
  // Measured with the last value still empty. The 4 octets held back leave room for BER length
  // fields that may grow with the value. The two asserts below confirm that the PDU ends within 10
  // octets of the limit and not above it.
  const int room = MAX_SNMP_PACKET - 4 - answer->get_asn1_length();
  answer->vb(answer->get_vb_count() - 1).set_value(OctetStr(std::string(static_cast<std::size_t>(room), 'w').c_str()));
  ASSERT_LE(answer->get_asn1_length(), MAX_SNMP_PACKET);
  ASSERT_GT(answer->get_asn1_length(), MAX_SNMP_PACKET - 10);
  const int bindings = answer->get_vb_count();

  agent->list->answer(req);
  // answer() leaves the request with its caller, so the test deletes it.
  delete req;
  Bytes bytes;
  ASSERT_TRUE(raw.receive(bytes));
  EXPECT_LE(bytes.size(), static_cast<std::size_t>(MAX_SNMP_PACKET));
  Pdu got;
  ASSERT_TRUE(RawManager::decode(bytes, got));
  EXPECT_EQ(got.get_error_status(), 0);
  EXPECT_LT(got.get_vb_count(), bindings);
  // With a single repeater a row is one binding. The version, community and message header need
  // only a few octets more than are left, so dropping one or two bindings must be enough.
  EXPECT_GE(got.get_vb_count(), bindings - 2);
}

TEST_F(AgentTest, ResponseTooBigForADatagramIsAnEmptyTooBig) {
  const Oidx large("1.3.6.1.4.1.32473.100.6.0");
  agent->mib->add(new MibLeaf(large, READONLY, new OctetStr(std::string(300, 'z').c_str())));
  Pdu pdu;
  // 20 values of 300 octets make 6000 octets before any OIDs are counted.
  for (int i = 0; i < 20; ++i) pdu += Vb(large);
  ASSERT_EQ(request(sNMP_PDU_GET, pdu, version2c), SNMP_CLASS_ERR_STATUS_SET);
  EXPECT_EQ(pdu.get_error_status(), SNMP_ERROR_TOO_BIG);
  EXPECT_EQ(pdu.get_error_index(), 0);
  // The SNMPv2 form of tooBig: no bindings and index 0, so the error itself always fits.
  EXPECT_EQ(pdu.get_vb_count(), 0);
  EXPECT_EQ(MibIIsnmpCounters::outTooBigs(), Counter32(1));
}

// ---- Duplicates, garbage, foreign PDU types -------------------------------------------------------

TEST_F(AgentTest, ARetransmissionWhileTheRequestIsInWorkIsAnsweredOnce) {
  agent.reset();
  testing::AgentOptions options;
  // Holds a request for kLast in the agent until the gate is released.
  options.gate = true;
  agent = std::make_unique<TestAgent>(options);
  const Bytes request = RawManager::encode(typed(sNMP_PDU_GET, {Vb(kLast)}, 4711), "public", version2c);
  raw.send(request, agent->address());
  // The first request must be in work before it is sent again; otherwise it might be answered
  // already, and the second would be a new request.
  ASSERT_TRUE(agent->gate->wait_entered(1));
  raw.send(request, agent->address());
  // The log line is the only sign that the second datagram has arrived and been refused, so the
  // test polls for it, for at most 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (log.count("RequestList: add request: ignored", EVENT_LOG | 4) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(log.count("RequestList: add request: ignored", EVENT_LOG | 4), 1);
  // Released only now: had the first request finished earlier, the retransmission would have found
  // nothing to be a duplicate of.
  agent->gate->release();

  Bytes answer;
  ASSERT_TRUE(raw.receive(answer));
  Pdu pdu;
  ASSERT_TRUE(RawManager::decode(answer, pdu));
  EXPECT_EQ(pdu.get_request_id(), 4711);
  EXPECT_EQ(int_of(pdu.vb(0)), 7);
  // Waits long enough for a second answer to show up.
  EXPECT_FALSE(raw.receive(answer, 1200)) << "answered twice";
}

TEST_F(AgentTest, MessagesThatAreNotRequestsAreDroppedAndCounted) {
  const unsigned char garbage[] = {0x30, 0x02, 0x05, 0x00};
  EXPECT_FALSE(answered(Bytes(garbage, garbage + sizeof garbage)));

  Bytes bad_version = RawManager::encode(typed(sNMP_PDU_GET, {Vb(kInt)}), "public", version2c);
  // Index 4 is the version's value: before it come the sequence tag, its length, the integer tag
  // and its length. This holds while the message is short enough for a one-octet outer length.
  bad_version[4] = 0x07;
  EXPECT_FALSE(answered(bad_version));

  EXPECT_FALSE(answered(RawManager::encode(typed(sNMP_PDU_INFORM, {Vb(kInt)}), "public", version2c)));
  // A refusal of outside input is a warning, not an error of the agent.
  EXPECT_EQ(log.count("Request: Don't know, how to handle PduType: ", WARNING_LOG | 1), 1);

  Pdu pdu = Manager::pdu_of({counter_oid(MibIIsnmpCounters::k_inASNParseErrs),
                             counter_oid(MibIIsnmpCounters::k_inBadVersions), Oidx("1.3.6.1.6.3.11.2.1.3.0")});
  // Added just before the GET that reads it. The INFORM was refused earlier, and its count of 1 is
  // still expected.
  agent->mib->add(new MPDGroup());
  ASSERT_EQ(request(sNMP_PDU_GET, pdu, version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(count_of(pdu.vb(0)), 2u);  // the garbage and the INFORM
  // Only the message with the changed version; it does not count as a parse error as well.
  EXPECT_EQ(count_of(pdu.vb(1)), 1u);
  EXPECT_EQ(count_of(pdu.vb(2)), 1u);  // snmpUnknownPDUHandlers
}

// ---- What the log shows of outside input --------------------------------------------------------------

// Communities are credentials: at every level the log names them by tag
// (length and a keyed hash), never by their octets.
TEST_F(AgentTest, CommunitiesNeverAppearInTheLog) {
  const char* secret_unknown = "s3cr3t-unknown-community";
  Pdu get = Manager::pdu_of({kInt});
  // The four requests cover both outcomes: two with "private" are served, then one with an unknown
  // community and one SET with "public" are refused.
  ASSERT_EQ(request(sNMP_PDU_GET, get, version2c, "private"), SNMP_CLASS_SUCCESS);
  Pdu set = typed(sNMP_PDU_SET, {Vb(kInt, SnmpInt32(7))});
  ASSERT_EQ(request(sNMP_PDU_SET, set, version1, "private"), SNMP_CLASS_SUCCESS);
  EXPECT_FALSE(answered(RawManager::encode(typed(sNMP_PDU_GET, {Vb(kInt)}, 77), secret_unknown, version2c)));
  // A known community without a write view.
  EXPECT_FALSE(answered(RawManager::encode(typed(sNMP_PDU_SET, {Vb(kInt, SnmpInt32(8))}, 78), "public", version1)));
  // One copy, taken when all four are done, serves all the checks below.
  const std::vector<testing::LoggedMessage> lines = log.messages();
  ASSERT_FALSE(lines.empty());
  for (const testing::LoggedMessage& m : lines) {
    for (const char* community : {"private", "public", secret_unknown}) {
      EXPECT_EQ(m.text.find(community), std::string::npos) << m.text;
    }
  }
  // Identifiable all the same: the received line and the refusal carry the tag.
  const auto mentions = [&](const std::string& text) {
    int n = 0;
    for (const testing::LoggedMessage& m : lines) n += m.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  // One received line for each of the two requests sent with "private".
  EXPECT_GE(mentions(credential_tag(OctetStr("private"))), 2);
  // One request, two lines: received and refused.
  EXPECT_GE(mentions(credential_tag(OctetStr(secret_unknown))), 2);
  // The unknown community and the SET with "public" get the same line.
  EXPECT_EQ(log.count("RequestList: community without access, dropped (from)(community)(reason)", WARNING_LOG | 1), 2);
}

// "... (N more suppressed)" counts of one kind of line, summed.
uint64_t suppressed_in(const std::vector<testing::LoggedMessage>& lines) {
  uint64_t sum = 0;
  for (const testing::LoggedMessage& m : lines) {
    // The last " (" is taken because the message may contain others. For "... (12 more
    // suppressed)" the text from two characters on starts with 12, and stoull stops at the blank
    // after it. Lines without such an ending add nothing.
    const std::size_t at = m.text.rfind(" (");
    if (at != std::string::npos && m.text.find(" more suppressed)", at) != std::string::npos)
      sum += std::stoull(m.text.substr(at + 2));
  }
  return sum;
}

// A flood of refused datagrams from nobody in particular (here SNMPv2c
// responses with an unknown community) leaves a few lines per second; the
// counters and the suppressed counts still account for every one.
TEST_F(AgentTest, AFloodOfRefusedDatagramsLeavesAFewLogLines) {
  constexpr const char* kKind = "Request: Don't know, how to handle PduType: ";
  constexpr int kDatagrams = 400;
  const Bytes response = RawManager::encode(typed(sNMP_PDU_RESPONSE, {Vb(kInt)}, 5), "nobody-knows", version2c);
  // The counter's value before the flood; everything below works with the difference.
  const uint32_t before = MibIIsnmpCounters::inASNParseErrs();
  // One deadline for all the waits together, not 10 seconds for each.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Returns silently when the time is up; the ASSERT after the flood then reports what is missing.
  const auto wait_counted = [&](uint32_t n) {
    while (MibIIsnmpCounters::inASNParseErrs() - before < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  for (int i = 0; i < kDatagrams; ++i) {
    raw.send(response, agent->address());
    // After every 50 the agent catches up, so the socket buffer never
    // overflows however slowly a loaded machine runs it.
    if (i % 50 == 49) wait_counted(static_cast<uint32_t>(i + 1));
  }
  // Counted, each one.
  wait_counted(kDatagrams);
  // An assert, because the sums at the end only work out when all 400 datagrams reached the agent.
  ASSERT_EQ(MibIIsnmpCounters::inASNParseErrs() - before, uint32_t{kDatagrams});
  // Matches only at the start of the text and asks the log afresh on each call, so it can be used
  // before and after the quiet second.
  auto kind_lines = [&] {
    std::vector<testing::LoggedMessage> of_kind;
    for (const testing::LoggedMessage& m : log.messages())
      if (m.text.rfind(kKind, 0) == 0) of_kind.push_back(m);
    return of_kind;
  };
  const std::vector<testing::LoggedMessage> flood = kind_lines();
  // The time used so far, in whole seconds: with 7 of the 10 seconds left, 3 have passed.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::seconds(10) -
                                                                        (deadline - std::chrono::steady_clock::now()));
  EXPECT_GE(flood.size(), 1u);
  // The limiter allows a burst per interval, so the bound grows with the time the flood took. The
  // 2 added cover the fraction cut off above and the interval under way at either end: after 3
  // seconds, at most 5 bursts.
  EXPECT_LE(flood.size(), (seconds.count() + 2) * LogRateLimiter::kDefaultBurst);
  for (const testing::LoggedMessage& m : flood) EXPECT_EQ(m.level, WARNING_LOG | 1);

  // After a quiet second the next one says how many were left out.
  std::this_thread::sleep_for(LogRateLimiter::kDefaultInterval + std::chrono::milliseconds(100));
  EXPECT_FALSE(answered(response));
  const std::vector<testing::LoggedMessage> all = kind_lines();
  // Exactly one more line: the datagram sent after the pause is logged at once and carries the
  // count of those before it.
  ASSERT_EQ(all.size(), flood.size() + 1);
  EXPECT_NE(all.back().text.find("more suppressed)"), std::string::npos) << all.back().text;
  // Every datagram is either a line of its own or part of a suppressed count, so the two add up to
  // the 400 of the flood and the one after it.
  EXPECT_EQ(all.size() + suppressed_in(all), uint64_t{kDatagrams} + 1);
}

// ---- Counters -------------------------------------------------------------------------------------

TEST_F(AgentTest, CountersFollowTheRequests) {
  for (int i = 0; i < 3; ++i) {
    Pdu pdu = Manager::pdu_of({kInt, kText});
    ASSERT_EQ(request(sNMP_PDU_GET, pdu, version2c), SNMP_CLASS_SUCCESS);
  }
  Pdu next = Manager::pdu_of({kMissingObject});
  ASSERT_EQ(request(sNMP_PDU_GET, next, version2c), SNMP_CLASS_SUCCESS);  // noSuchObject

  using C = MibIIsnmpCounters;
  Pdu pdu = Manager::pdu_of({counter_oid(C::k_inPkts), counter_oid(C::k_outPkts), counter_oid(C::k_inGetRequests),
                             counter_oid(C::k_inTotalReqVars), counter_oid(C::k_outGetResponses),
                             counter_oid(C::k_outNoSuchNames)});
  ASSERT_EQ(request(sNMP_PDU_GET, pdu, version2c), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(count_of(pdu.vb(0)), 5u);  // this request included
  // The answer that carries this value is not yet sent when the value is read: 4 against the 5
  // packets received.
  EXPECT_EQ(count_of(pdu.vb(1)), 4u);
  EXPECT_EQ(count_of(pdu.vb(2)), 4u);
  // Three GETs with two objects each. The GET of the missing object retrieved nothing and adds
  // nothing.
  EXPECT_EQ(count_of(pdu.vb(3)), 6u);
  EXPECT_EQ(count_of(pdu.vb(4)), 4u);
  // snmpOutNoSuchNames counts PDUs with error status noSuchName, not
  // SNMPv2 noSuchObject bindings.
  EXPECT_EQ(count_of(pdu.vb(5)), 0u);
  // Counted once answered.
  EXPECT_EQ(C::inGetRequests(), Counter32(5));
  // The 6 from before and the 6 counters read by the last GET.
  EXPECT_EQ(C::inTotalReqVars(), Counter32(12));
}

// ---- Access control ---------------------------------------------------------------------------------

// A community without group, or whose group has no view for the access
// asked, gets no answer and counts as a bad community.
TEST_F(AgentTest, CommunitiesWithoutAccessAreDropped) {
  struct Case {
    const char* community;
    uint8_t type;
    snmp_version version;
  };
  const Case cases[] = {
      {"stranger", sNMP_PDU_GET, version1},
      {"stranger", sNMP_PDU_GET, version2c},
      {"noview", sNMP_PDU_GET, version2c},
      {"public", sNMP_PDU_SET, version2c},  // a read-only group: no write view
  };
  // The counter must start at 0 with the agent of this test, as the totals are compared exactly: 1
  // after the first case, 4 after the last.
  uint32_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.community);
    Pdu pdu = typed(c.type, {c.type == sNMP_PDU_SET ? Vb(kInt, SnmpInt32(1)) : Vb(kInt)});
    // The reason for the refusal stays invisible to the sender: an unknown community, one without
    // a view and one without write access all meet the same silence.
    EXPECT_FALSE(answered(RawManager::encode(pdu, c.community, c.version)));
    EXPECT_EQ(MibIIsnmpCounters::inBadCommunityNames(), Counter32(++expected));
  }
}

// ---- SNMPv3 ---------------------------------------------------------------------------------------------

class AgentV3Test : public AgentTest {
 protected:
  // Sends an SNMPv3 request and opens the answer.
  bool exchange(const Bytes& request, testing::OpenedMessage& answer) {
    raw.send(request, agent->address());
    Bytes bytes;
    if (!raw.receive(bytes)) return false;
    // Also false when the answer does not open with the user's keys, so a true result already says
    // something about its security.
    return testing::open_as_peer(bytes, testing::user_keys(), answer);
  }
};

TEST_F(AgentV3Test, GetIsAnsweredUnderTheRequestsSecurity) {
  testing::OpenedMessage answer;
  ASSERT_TRUE(exchange(testing::v3_request(*agent, typed(sNMP_PDU_GET, {Vb(kInt)}, 21), testing::kUserAlice, 901),
                       answer));
  EXPECT_TRUE(answer.mac_ok);
  // msgID and request id are separate numbers, 901 and 21 here, and each has to come back in its
  // own place.
  EXPECT_EQ(answer.view.msg_id, 901);
  EXPECT_EQ(answer.pdu.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(answer.pdu.get_request_id(), 21);
  EXPECT_EQ(answer.pdu.get_error_status(), 0);
  EXPECT_EQ(int_of(answer.pdu.vb(0)), 42);
}

TEST_F(AgentV3Test, UnknownContextGetsAReportWithTheCounter) {
  // Two rounds show that the report carries the live counter and that it already includes the
  // message reported on: 1, then 2.
  for (uint32_t n = 1; n <= 2; ++n) {
    testing::OpenedMessage answer;
    ASSERT_TRUE(exchange(testing::v3_request(*agent, typed(sNMP_PDU_GET, {Vb(kInt)}, static_cast<int32_t>(30 + n)),
                                             testing::kUserAlice, static_cast<int32_t>(910 + n), OctetStr("nosuch")),
                         answer));
    EXPECT_EQ(answer.pdu.get_type(), sNMP_PDU_REPORT);
    ASSERT_EQ(answer.pdu.get_vb_count(), 1);
    EXPECT_EQ(answer.pdu.vb(0).get_oid(), Oidx(oidSnmpUnknownContexts));
    EXPECT_EQ(answer.pdu.vb(0).get_syntax(), sNMP_SYNTAX_CNTR32);
    EXPECT_EQ(count_of(answer.pdu.vb(0)), n);
  }
}

TEST_F(AgentV3Test, UserWithoutGroupGetsAnAuthorizationError) {
  testing::OpenedMessage answer;
  ASSERT_TRUE(exchange(testing::v3_request(*agent, typed(sNMP_PDU_GET, {Vb(kInt)}, 41), testing::kUserNobody, 941),
                       answer));
  // The user is known and authenticated, so the refusal is a normal response to the request, where
  // a community without access gets nothing at all.
  EXPECT_EQ(answer.pdu.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(answer.pdu.get_error_status(), SNMP_ERROR_AUTH_ERR);
  EXPECT_EQ(answer.pdu.get_error_index(), 0);
}

// Every kind of report the agent sends, and the counter it carries. A
// message whose reportableFlag is clear gets none (RFC 3412 7.1 step 3):
// the refusal is counted all the same, and nothing is sent.
TEST_F(AgentV3Test, ReportsOnlyForReportableMessages) {
  using testing::PeerMessage;
  // Made for the agent's real engine id, so the message gets past the engine and user checks and
  // fails at its digest.
  const testing::PeerKeys& wrong_keys =
      testing::peer_keys(SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, "not-the-pass", "not-the-priv",
                         testing::kEngineId);
  struct Case {
    const char* name;
    // Spoils one thing in a message that is otherwise valid, so that just the check under test can
    // refuse it.
    std::function<void(PeerMessage&)> shape;
    const char* report_oid;
    // Reads the counter inside the agent, which works also when no report is sent to carry it.
    std::function<uint32_t(TestAgent&)> counter;
    bool with_wrong_keys = false;
    // An unconfirmed PDU gets no report even when the flag is (wrongly) set.
    bool never_reported = false;
  };
  const Case cases[] = {
      {"unknown context", [](PeerMessage& m) { m.context_name = OctetStr("nosuch"); }, oidSnmpUnknownContexts,
       [](TestAgent& a) { return uint32_t(a.vacm->getUnknownContexts()); }},
      {"foreign contextEngineID",
       [](PeerMessage& m) { m.context_engine_id = v3MP::make_engine_id("elsewhere"); },
       MibIIsnmpCounters::oid_of(MibIIsnmpCounters::k_proxyDrops),
       [](TestAgent&) { return uint32_t(MibIIsnmpCounters::proxyDrops()); }},
      {"unknown user", [](PeerMessage& m) { m.user_name = OctetStr("mallory"); }, oidUsmStatsUnknownUserNames,
       [](TestAgent& a) { return a.engine->get_usm()->get_stats_unknown_user_names(); }},
      {"unknown engine id", [](PeerMessage& m) { m.engine_id = v3MP::make_engine_id("other-engine"); },
       oidUsmStatsUnknownEngineIDs, [](TestAgent& a) { return a.engine->get_usm()->get_stats_unknown_engine_ids(); }},
      {"not in time window", [](PeerMessage& m) { m.engine_boots += 1; }, oidUsmStatsNotInTimeWindows,
       [](TestAgent& a) { return a.engine->get_usm()->get_stats_not_in_time_windows(); }},
      {"wrong digest", [](PeerMessage&) {}, oidUsmStatsWrongDigests,
       [](TestAgent& a) { return a.engine->get_usm()->get_stats_wrong_digests(); }, true},
      {"SNMPv2 trap for a foreign contextEngineID",
       [](PeerMessage& m) {
         m.context_engine_id = v3MP::make_engine_id("elsewhere");
         // A trap expects no answer, so even with the flag set there is no one to report to; the
         // drop is still counted.
         m.pdu.set_type(sNMP_PDU_TRAP);
       },
       MibIIsnmpCounters::oid_of(MibIIsnmpCounters::k_proxyDrops),
       [](TestAgent&) { return uint32_t(MibIIsnmpCounters::proxyDrops()); }, false, true},
  };
  // Counted up before each use: the seven cases, each sent with the flag and without, take 7001 to
  // 7014. The number is used both as msgID and as request id.
  int32_t msg_id = 7000;
  for (const Case& c : cases) {
    for (const bool reportable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reportable ? ", reportable" : ", not reportable"));
      PeerMessage m;
      m.msg_id = ++msg_id;
      m.reportable = reportable;
      m.engine_id = testing::kEngineId;
      unsigned int boots = 0;
      unsigned int time = 0;
      // Asked again for each message, since the engine's time moves on while the test waits for
      // answers.
      agent->engine->get_usm()->get_local_time(boots, time);
      m.engine_boots = boots;
      m.engine_time = time;
      m.user_name = OctetStr(testing::kUserAlice);
      m.context_engine_id = testing::kEngineId;
      m.pdu = typed(sNMP_PDU_GET, {Vb(kInt)}, msg_id);
      // Runs after the valid fields are filled in, so what it changes is what gets sent.
      c.shape(m);
      // Both counters are taken right before sending, so the changes seen below belong to this one
      // message.
      const uint32_t before = c.counter(*agent);
      const uint32_t out_before = MibIIsnmpCounters::outPkts();
      raw.send(testing::encode_as_peer(m, c.with_wrong_keys ? wrong_keys : testing::user_keys()), agent->address());
      Bytes bytes;
      if (reportable && !c.never_reported) {
        ASSERT_TRUE(raw.receive(bytes));
        testing::OpenedMessage report;
        ASSERT_TRUE(testing::open_as_peer(bytes, testing::user_keys(), report));
        EXPECT_EQ(report.view.msg_id, m.msg_id);
        // A report is itself not reportable, so it can never cause another report.
        EXPECT_FALSE(report.view.reportable());
        EXPECT_EQ(report.pdu.get_type(), sNMP_PDU_REPORT);
        ASSERT_EQ(report.pdu.get_vb_count(), 1);
        EXPECT_EQ(report.pdu.vb(0).get_oid(), Oidx(c.report_oid));
        // The value includes the message that caused the report.
        EXPECT_EQ(count_of(report.pdu.vb(0)), before + 1);
      } else {
        EXPECT_FALSE(raw.receive(bytes, 500)) << "a report for a message that is not reportable";
        // Checks the silence on the sending side too: nothing left the agent, so it is not just a
        // datagram that came late.
        EXPECT_EQ(MibIIsnmpCounters::outPkts(), Counter32(out_before));
      }
      // Counted once in both branches, whether a report went out or not.
      EXPECT_EQ(c.counter(*agent), before + 1);
    }
  }
  // The refused reports left no security state behind: a request with the
  // same request id and msgID is answered normally.
  testing::OpenedMessage answer;
  // 7002 was the first message without the flag, the unknown context in its second form. Any state
  // kept for it would meet this request under the same numbers.
  ASSERT_TRUE(exchange(testing::v3_request(*agent, typed(sNMP_PDU_GET, {Vb(kInt)}, 7002), testing::kUserAlice, 7002),
                       answer));
  EXPECT_EQ(answer.pdu.get_type(), sNMP_PDU_RESPONSE);
  EXPECT_EQ(int_of(answer.pdu.vb(0)), 42);
}

// The manager's msgMaxSize bounds the answer: GETBULK rows are cut to fit.
TEST_F(AgentV3Test, GetBulkFitsTheManagersMaximumMessageSize) {
  agent.reset();
  testing::AgentOptions options;
  options.rows = 200;
  agent = std::make_unique<TestAgent>(options);
  Pdu bulk = typed(sNMP_PDU_GETBULK, {Vb(kTableEntry)}, 51);
  bulk.set_non_repeaters(0);
  // Fewer than the 200 rows of the table, so the table's end does not limit the answer.
  bulk.set_max_repetitions(150);
  int previous = 0;
  // 484 is the smallest msgMaxSize that SNMPv3 allows.
  for (int32_t max_size : {484, 1500}) {
    SCOPED_TRACE(max_size);
    testing::OpenedMessage answer;
    // The size is also worked into the msgID, 1434 and then 2450, so the two exchanges differ.
    ASSERT_TRUE(exchange(testing::v3_request(*agent, bulk, testing::kUserAlice, 950 + max_size, OctetStr(), max_size),
                         answer));
    EXPECT_LE(static_cast<int>(answer.bytes.size()), max_size);
    EXPECT_EQ(answer.pdu.get_error_status(), 0);
    // Starting from 0 this asks for at least one row at 484 octets, and then for more rows at 1500
    // than at 484.
    EXPECT_GT(answer.pdu.get_vb_count(), previous);
    previous = answer.pdu.get_vb_count();
    // The rows left are the first ones without a gap: the cut is made at the end.
    for (int i = 0; i < answer.pdu.get_vb_count(); ++i)
      EXPECT_EQ(answer.pdu.vb(i).get_oid(), cell(2, static_cast<unsigned>(i + 1)));
  }
}

// ---- Concurrency -------------------------------------------------------------------------------------------

// Managers SET both value columns of one row to their own token while
// another reads: every SET is answered without error and applied whole,
// and the reads go on meanwhile.
TEST_F(AgentTest, ConcurrentSetsOnOneTableSerialiseWhileGetsContinue) {
  constexpr int kWriters = 4;
  constexpr int kSetsEach = 25;
  // Threads only count their failures; the checks are made on this thread after all have been
  // joined.
  std::atomic<int> errors{0};
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied, because the loop variable changes while the threads start.
    threads.emplace_back([&, w] {
      // A session of its own per thread, so the requests really reach the agent side by side.
      Manager own;
      const CTarget target = Manager::target(agent->address(), version2c, "private");
      for (int k = 0; k < kSetsEach; ++k) {
        // Different for every SET: writer 2 in round 7 uses 2007, and with 25 rounds the ranges of
        // the writers never meet.
        const int token = w * 1000 + k;
        // The same token goes into both columns as text and as number, in one SET, so the row
        // shows whether the two came from one request.
        Pdu pdu = typed(sNMP_PDU_SET, {Vb(cell(2, 1), OctetStr(std::to_string(token).c_str())),
                                       Vb(cell(3, 1), SnmpInt32(token))});
        if (own.snmp->set(pdu, target) != SNMP_CLASS_SUCCESS) errors.fetch_add(1);
      }
    });
  }
  std::thread reader([&] {
    Manager own;
    const CTarget target = Manager::target(agent->address(), version2c);
    while (writing.load()) {
      // Reads row 2 while row 1 is written: in the same table, but not the objects being set.
      Pdu pdu = Manager::pdu_of({kInt, cell(3, 2)});
      if (own.snmp->get(pdu, target) != SNMP_CLASS_SUCCESS) errors.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (std::thread& t : threads) t.join();
  // Cleared after the last writer is done and before the reader is joined; in another order the
  // reader would stop too early or never.
  writing.store(false);
  reader.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(reads.load(), 0);
  Pdu last = Manager::pdu_of({cell(2, 1), cell(3, 1)});
  ASSERT_EQ(request(sNMP_PDU_GET, last, version2c), SNMP_CLASS_SUCCESS);
  // Which writer came last is open, so only the agreement is checked: "2007" beside 2007 is right,
  // "2007" beside 1013 would be two SETs mixed.
  EXPECT_EQ(last.vb(0).get_printable_value(), std::to_string(int_of(last.vb(1))));
}

}  // namespace
}  // namespace tessal
