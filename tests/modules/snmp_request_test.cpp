// SnmpRequest and SnmpRequestV3 against a scripted peer on loopback: what goes on the wire,
// what comes back into the caller's arrays (never past their room), and what is counted.
#include "tessal/modules/snmp_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/scripted_peer.h"
#include "support/agent_endpoint.h"
#include "support/counter_delta.h"
#include "support/log_capture.h"
#include "tessal/agent/default_community.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/snmp_request_v3.h"
#include "tessal/snmp/integer.h"

namespace tessal::testing {
namespace {

using Counters = MibIIsnmpCounters;

// ---- Fixtures ---------------------------------------------------------------------------

const Oid kTable("1.3.6.1.4.1.32473.50.1.1");
// Sorts after the table's columns (51 follows 50), so a walk that leaves column 3 lands here
// instead of at the end of the MIB view.
const Oid kAfterTable("1.3.6.1.4.1.32473.51.0");
// Sorts before the table (49 precedes 50), so the object after it is cell(2, 1) in a peer filled
// by table_mib.
const Oid kScalar("1.3.6.1.4.1.32473.49.0");

// Appends column and row to a copy of kTable, so cell(2, 3) is kTable followed by .2.3 and kTable
// itself stays unchanged.
Oid cell(unsigned column, unsigned row) {
  Oid oid(kTable);
  oid += column;
  oid += row;
  return oid;
}

// A table with columns 2 and 3 of `rows` rows (values column * 100 + row);
// column 2 lacks the rows in `holes`. With `trailer`, one more object after it.
PeerMib table_mib(unsigned rows, bool trailer = true, const std::vector<unsigned>& holes = {}) {
  PeerMib mib;
  mib[kScalar] = Vb(kScalar, SnmpInt32(7));
  for (unsigned column : {2u, 3u}) {
    for (unsigned row = 1; row <= rows; ++row) {
      // Holes apply to column 2 alone; column 3 keeps every row, which gives the two columns
      // different lengths.
      if (column == 2 && std::find(holes.begin(), holes.end(), row) != holes.end()) continue;
      // The value names its own cell, so a test can tell from the number which object answered:
      // column 3, row 2 holds 3 * 100 + 2 = 302.
      mib[cell(column, row)] = Vb(cell(column, row), SnmpInt32(static_cast<int32_t>(column * 100 + row)));
    }
  }
  if (trailer) mib[kAfterTable] = Vb(kAfterTable, SnmpInt32(0));
  return mib;
}

// A binding whose value can't be read as an int yields -1, the same as a real -1, so expectations
// compare against other numbers.
int int_value(const Vb& vb) {
  int value = -1;
  return vb.get_value(value) == SNMP_CLASS_SUCCESS ? value : -1;
}

// Restores the library's default community after a test changed it.
class DefaultCommunityGuard {
 public:
  // The community is process-wide state. Saving it here and restoring it in the destructor covers
  // a failed ASSERT too, because that returns from the test body and still runs destructors.
  DefaultCommunityGuard() : saved_(get_default_community()) {}
  ~DefaultCommunityGuard() { set_default_community(saved_); }

 private:
  OctetStr saved_;
};

// ---- GET, GETNEXT, SET, GETBULK --------------------------------------------------------------

TEST(SnmpRequestTest, InvalidAddressCountsTheRequestButSendsNothing) {
  struct Case {
    const char* what;
    std::function<int(Vbx*, int&)> call;
    // The request counter expected to move. GETBULK shares k_outGetNexts with GETNEXT, so two of
    // the cases name the same one.
    Counters::Index counter;
  };
  // A default-constructed address is not a valid target, which is what makes each call below fail
  // before a packet leaves.
  const UdpAddress nowhere;
  const std::vector<Case> cases{
      {"get", [&](Vbx* v, int& ei) { return SnmpRequest::get(nowhere, v, 1, ei); }, Counters::k_outGetRequests},
      {"next", [&](Vbx* v, int& ei) { return SnmpRequest::next(nowhere, v, 1, ei); }, Counters::k_outGetNexts},
      {"set", [&](Vbx* v, int& ei) { return SnmpRequest::set(nowhere, v, 1, ei); }, Counters::k_outSetRequests},
      {"getbulk",
       [&](Vbx* v, int& ei) {
         // The count is both input and output of getbulk, so it needs a variable; the other calls
         // take the number of bindings as a plain value.
         int count = 1;
         Vbx out[4];
         return SnmpRequest::getbulk(nowhere, v, count, out, 4, ei, 0, 4);
       },
       Counters::k_outGetNexts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vbx vb(kScalar);
    int errorIndex = 99;
    // The baseline is taken right before the call, inside the loop, so that one case's count does
    // not leak into the next.
    const CounterDelta delta;
    EXPECT_EQ(c.call(&vb, errorIndex), SNMP_CLASS_INVALID_ADDRESS);
    // The request counter moves although k_outPkts is not in the list: the attempt is counted
    // before the address is checked, the packet only if one goes out.
    delta.expect_only({{c.counter, 1}});
  }
}

TEST(SnmpRequestTest, GetNextAndSetAnswerInPlaceWithTheDefaultCommunity) {
  // Has to exist before set_default_community below, otherwise it would save and later restore the
  // changed value.
  DefaultCommunityGuard guard;
  EXPECT_EQ(get_default_community(), OctetStr("vortex"));
  set_default_community("site-community");
  ScriptedPeer peer(table_mib(3));

  // The same array carries the request out and the answer back: the OIDs go in without values, and
  // the values are read from these slots afterwards.
  Vbx get[2] = {Vbx(cell(2, 1)), Vbx(cell(3, 2))};
  int errorIndex = -1;
  CounterDelta delta;
  ASSERT_EQ(SnmpRequest::get(peer.address(), get, 2, errorIndex), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outGetRequests, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  EXPECT_EQ(errorIndex, 0);
  EXPECT_EQ(int_value(get[0]), 201);
  EXPECT_EQ(int_value(get[1]), 302);

  // Row 3 is the last of column 2 in a three-row table, so the next object is the first row of
  // column 3, with value 301.
  Vbx next[1] = {Vbx(cell(2, 3))};
  // Assigning a new CounterDelta moves the baseline, so the counts of the GET above are not seen
  // again.
  delta = CounterDelta();
  ASSERT_EQ(SnmpRequest::next(peer.address(), next, 1, errorIndex, "given"), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outGetNexts, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  EXPECT_EQ(next[0].get_oid(), cell(3, 1));
  EXPECT_EQ(int_value(next[0]), 301);

  Vbx set[1] = {Vbx(kScalar, SnmpInt32(8))};
  delta = CounterDelta();
  ASSERT_EQ(SnmpRequest::set(peer.address(), set, 1, errorIndex), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outSetRequests, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});

  // One SNMPv1 message each, with the community the call chose.
  const std::vector<ReceivedMessage> wire = peer.received();
  // Stops the test on a wrong count, since the loop below uses the same index for two arrays of
  // three entries.
  ASSERT_EQ(wire.size(), 3U);
  const uint8_t types[] = {sNMP_PDU_GET, sNMP_PDU_GETNEXT, sNMP_PDU_SET};
  const char* communities[] = {"site-community", "given", "site-community"};
  for (std::size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].pdu.get_type(), types[i]);
    EXPECT_EQ(wire[i].version, version1);
    EXPECT_EQ(wire[i].community, communities[i]);
  }
  EXPECT_EQ(wire[2].pdu[0].get_oid(), kScalar);
  EXPECT_EQ(int_value(wire[2].pdu[0]), 8);
}

TEST(SnmpRequestTest, GetbulkGoesOutAsV2cAndFillsTheOutputArray) {
  ScriptedPeer peer(table_mib(5));
  // Row 0 does not exist in the table; it sorts just before row 1, so the repetitions for this
  // binding begin with row 1.
  const Vbx request[2] = {Vbx(kScalar), Vbx(cell(2, 0))};
  Vbx out[8];
  // Goes in as the number of request bindings and comes back as the number of bindings written to
  // out.
  int count = 2;
  int errorIndex = -1;
  const CounterDelta delta;
  ASSERT_EQ(SnmpRequest::getbulk(peer.address(), request, count, out, 8, errorIndex, "bulk", 1, 3),
            SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outGetNexts, 1}, {Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}});
  // One non-repeater gives one binding and the remaining binding is repeated three times: 1 + 1 *
  // 3 = 4.
  ASSERT_EQ(count, 4);
  EXPECT_EQ(out[0].get_oid(), cell(2, 1));  // the non-repeater: the next object after kScalar
  EXPECT_EQ(out[1].get_oid(), cell(2, 1));
  EXPECT_EQ(out[2].get_oid(), cell(2, 2));
  EXPECT_EQ(out[3].get_oid(), cell(2, 3));
  EXPECT_EQ(out[4].get_oid().len(), 0U);  // untouched

  const std::vector<ReceivedMessage> wire = peer.received();
  ASSERT_EQ(wire.size(), 1U);
  EXPECT_EQ(wire[0].version, version2c);
  EXPECT_EQ(wire[0].community, "bulk");
  EXPECT_EQ(wire[0].pdu.get_type(), sNMP_PDU_GETBULK);
  EXPECT_EQ(wire[0].pdu.get_non_repeaters(), 1);
  EXPECT_EQ(wire[0].pdu.get_max_repetitions(), 3);
}

TEST(SnmpRequestTest, ErrorStatusOfAResponseIsCountedAndReturnedAsAnswer) {
  struct Case {
    int error_status;
    Counters::Index counter;
  };
  // READ_ONLY has no counter of its own in this mapping: it is expected under k_inGenErrs,
  // together with GENERAL_VB_ERR.
  for (const Case c : {Case{SNMP_ERROR_TOO_BIG, Counters::k_inTooBigs},
                       Case{SNMP_ERROR_NO_SUCH_NAME, Counters::k_inNoSuchNames},
                       Case{SNMP_ERROR_BAD_VALUE, Counters::k_inBadValues},
                       Case{SNMP_ERROR_READ_ONLY, Counters::k_inGenErrs},
                       Case{SNMP_ERROR_GENERAL_VB_ERR, Counters::k_inGenErrs}}) {
    SCOPED_TRACE(c.error_status);
    ScriptedPeer peer;
    peer.set_handler([&](const ReceivedMessage& in) -> std::optional<Pdu> {
      // Copying the request keeps its request id, which the requester needs to match the response
      // to what it sent.
      Pdu response(in.pdu);
      response.set_type(sNMP_PDU_RESPONSE);
      response.set_error_status(c.error_status);
      response.set_error_index(2);
      return response;
    });
    Vbx vbs[2] = {Vbx(kScalar), Vbx(kAfterTable)};
    int count = 2;
    int errorIndex = -1;
    int errorStatus = -1;
    const CounterDelta delta;
    // The call still returns success, because a response with an error status is an answer. The
    // caller learns of the error through errorIndex and the optional last argument.
    EXPECT_EQ(SnmpRequest::process(sNMP_PDU_GET, peer.address(), vbs, count, vbs, 2, errorIndex, "public", 0, 0,
                                   &errorStatus),
              SNMP_CLASS_SUCCESS);
    // No k_outGetRequests here: process is called directly, and the tests that go through get do
    // see that counter move.
    delta.expect_only({{Counters::k_outPkts, 1}, {Counters::k_inPkts, 1}, {c.counter, 1}});
    EXPECT_EQ(errorIndex, 2);
    EXPECT_EQ(errorStatus, c.error_status);
  }
}

TEST(SnmpRequestTest, NoSuchNameFromAnSnmpV1PeerSetsTheErrorIndex) {
  ScriptedPeer peer(table_mib(1));
  // The second OID is not in the peer's MIB, so the error index is 2; the index counts bindings
  // from 1.
  Vbx vbs[2] = {Vbx(kScalar), Vbx(Oid("1.3.6.1.4.1.32473.99.0"))};
  int errorIndex = -1;
  const CounterDelta delta;
  // get has no error status argument, so after a success return a non-zero errorIndex is the
  // caller's sign that the peer refused a binding.
  EXPECT_EQ(SnmpRequest::get(peer.address(), vbs, 2, errorIndex, "public"), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(errorIndex, 2);
  delta.expect_only({{Counters::k_outGetRequests, 1},
                     {Counters::k_outPkts, 1},
                     {Counters::k_inPkts, 1},
                     {Counters::k_inNoSuchNames, 1}});
}

// A response with more bindings than the caller has room for.
TEST(SnmpRequestTest, ResponsesNeverWritePastTheCallersRoom) {
  ScriptedPeer peer;
  std::atomic<int> answer_size{0};  // read by the peer's thread
  peer.set_handler([&](const ReceivedMessage& in) -> std::optional<Pdu> {
    Pdu response;
    response.set_type(sNMP_PDU_RESPONSE);
    // The response is built from nothing, so the id has to be copied over for the requester to
    // accept it as the answer.
    response.set_request_id(in.pdu.get_request_id());
    // Uses column 9, which differs from both the requested OID and the guard OID, so any slot that
    // was written can be recognised.
    for (int i = 0; i < answer_size; ++i) response += Vb(cell(9, static_cast<unsigned>(i + 1)), SnmpInt32(i));
    return response;
  });
  const Oid guard_oid("1.3.6.1.4.1.32473.77.0");
  // Six slots, of which only the first holds a request. The others carry the guard OID, and the
  // calls below are told of fewer slots than exist, so a write too far changes a guard instead of
  // foreign memory.
  auto guarded = [&] {
    std::vector<Vbx> vbs(6, Vbx(guard_oid));
    vbs[0] = Vbx(kScalar);
    return vbs;
  };
  // Checks the slots from the first one beyond the caller's room. Both the OID and the null syntax
  // must be as built, so a write of the value alone is noticed as well.
  auto guard_intact = [&](const std::vector<Vbx>& vbs, int from) {
    for (std::size_t i = static_cast<std::size_t>(from); i < vbs.size(); ++i) {
      if (!(vbs[i].get_oid() == guard_oid) || vbs[i].get_syntax() != sNMP_SYNTAX_NULL) return false;
    }
    return true;
  };
  int errorIndex = 0;

  // GET of one binding answered with five: the one slot is written, no more.
  answer_size = 5;
  std::vector<Vbx> get = guarded();
  // The extra bindings are dropped and the status says so; the part that fits is still delivered.
  EXPECT_EQ(SnmpRequest::get(peer.address(), get.data(), 1, errorIndex), SNMP_CLASS_RESOURCE_UNAVAIL);
  EXPECT_EQ(get[0].get_oid(), cell(9, 1));
  EXPECT_TRUE(guard_intact(get, 1));

  // GET of two answered with one: not an answer to the request.
  answer_size = 1;
  std::vector<Vbx> short_answer = guarded();
  // The second slot now belongs to the request, so the guards begin at index 2.
  short_answer[1] = Vbx(kScalar);
  EXPECT_EQ(SnmpRequest::get(peer.address(), short_answer.data(), 2, errorIndex), SNMP_CLASS_ERROR);
  EXPECT_TRUE(guard_intact(short_answer, 2));

  // GETBULK into room for three, answered with five.
  answer_size = 5;
  std::vector<Vbx> out = guarded();
  const Vbx request(kScalar);
  int count = 1;
  EXPECT_EQ(SnmpRequest::getbulk(peer.address(), &request, count, out.data(), 3, errorIndex, 0, 5),
            SNMP_CLASS_RESOURCE_UNAVAIL);
  // The count reports what was stored, 3, and not the five bindings the peer sent.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out[2].get_oid(), cell(9, 3));
  EXPECT_TRUE(guard_intact(out, 3));
}

TEST(SnmpRequestTest, OnlyRequestTypesAreSent) {
  ScriptedPeer peer;
  // The casts give the list a single element type. The last two values are not PDU types at all;
  // the first three are real types that process still refuses.
  for (const int type : {int(sNMP_PDU_RESPONSE), int(sNMP_PDU_TRAP), int(sNMP_PDU_INFORM), 0, 0x99}) {
    SCOPED_TRACE(type);
    Vbx vb(kScalar);
    int count = 1;
    int errorIndex = 0;
    const CounterDelta delta;
    EXPECT_EQ(SnmpRequest::process(type, peer.address(), &vb, count, &vb, 1, errorIndex, "public", 0, 0),
              SNMP_CLASS_INVALID_PDU);
    // A refused type leaves the counters alone, unlike the invalid address case, where the request
    // counter moves.
    delta.expect_only({});
  }
  // Give the peer a moment: nothing may arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Counters alone could miss a packet that was sent but not counted, so the peer's own record is
  // checked too.
  EXPECT_TRUE(peer.received().empty());
}

// ---- Whole tables ------------------------------------------------------------------------------

struct TableRead {
  int status = SNMP_CLASS_ERROR;
  std::vector<Vbx> bindings;
  // Counts what the peer has received since it was created, so a test needs a fresh peer for each
  // read it wants to count.
  std::size_t requests = 0;
};

// Reads columns 2 and 3 with gettable and checks on each call that the count and the writes stay
// within the capacity.
TableRead read_table(ScriptedPeer& peer, int max_repetitions, int capacity = 64) {
  const Vbx columns[2] = {Vbx(Oid(kTable) += 2), Vbx(Oid(kTable) += 3)};
  // One slot more than gettable is told about. It keeps the OID 0.0 unless something writes past
  // the room.
  std::vector<Vbx> out(static_cast<std::size_t>(capacity) + 1, Vbx(Oid("0.0")));
  int outCount = -1;
  TableRead read;
  read.status = SnmpRequest::gettable(peer.address(), columns, 2, out.data(), capacity, outCount, "public",
                                      max_repetitions);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a TableRead.
  EXPECT_GE(outCount, 0);
  EXPECT_LE(outCount, capacity);
  EXPECT_EQ(out[static_cast<std::size_t>(capacity)].get_oid(), Oid("0.0")) << "written past the room";
  // A negative count was only reported above, not stopped, so it is clamped to keep the iterator
  // range valid.
  read.bindings.assign(out.begin(), out.begin() + std::max(outCount, 0));
  read.requests = peer.received().size();
  return read;
}

std::vector<Oid> oids_of(const std::vector<Vbx>& vbs) {
  std::vector<Oid> oids;
  for (const Vbx& vb : vbs) oids.push_back(vb.get_oid());
  return oids;
}

TEST(SnmpRequestTableTest, TwoColumnsOfFiveRowsInThreeRequests) {
  ScriptedPeer peer(table_mib(5));
  const CounterDelta delta;
  const TableRead read = read_table(peer, 2);
  EXPECT_EQ(read.status, SNMP_CLASS_SUCCESS);
  // With two repetitions the requests bring rows 1-2, then 3-4, then row 5 and one object beyond
  // each column, which ends the walk.
  EXPECT_EQ(read.requests, 3U);
  std::vector<Oid> expected;
  for (unsigned row = 1; row <= 5; ++row) {
    // The bindings come row by row, column 2 before column 3, in the order in which GETBULK
    // repetitions arrive.
    expected.push_back(cell(2, row));
    expected.push_back(cell(3, row));
  }
  EXPECT_EQ(oids_of(read.bindings), expected);
  EXPECT_EQ(int_value(read.bindings[9]), 305);
  delta.expect_only({{Counters::k_outGetNexts, 3}, {Counters::k_outPkts, 3}, {Counters::k_inPkts, 3}});

  // Every request after the first continues each column from its last row.
  const std::vector<ReceivedMessage> wire = peer.received();
  for (const ReceivedMessage& m : wire) {
    EXPECT_EQ(m.pdu.get_type(), sNMP_PDU_GETBULK);
    EXPECT_EQ(m.pdu.get_non_repeaters(), 0);
    EXPECT_EQ(m.pdu.get_max_repetitions(), 2);
  }
  ASSERT_EQ(wire.size(), 3U);
  // The first response ended with row 2 in both columns, so that is where the second request
  // continues; the third continues from row 4.
  EXPECT_EQ(wire[1].pdu[0].get_oid(), cell(2, 2));
  EXPECT_EQ(wire[1].pdu[1].get_oid(), cell(3, 2));
  EXPECT_EQ(wire[2].pdu[0].get_oid(), cell(2, 4));
}

TEST(SnmpRequestTableTest, EndsAtEndOfMibViewWithoutCopyingIt) {
  // Without the trailer nothing follows column 3, so the fourth repetition finds no object there,
  // while for column 2 it runs on into column 3.
  ScriptedPeer peer(table_mib(3, /*trailer=*/false));
  const TableRead read = read_table(peer, 4);
  EXPECT_EQ(read.status, SNMP_CLASS_SUCCESS);
  ASSERT_EQ(read.bindings.size(), 6U);
  for (const Vbx& vb : read.bindings) EXPECT_NE(vb.get_syntax(), sNMP_SYNTAX_ENDOFMIBVIEW);
  // Four repetitions cover the three rows and the step past them, so both columns are seen to end
  // in the first response.
  EXPECT_EQ(read.requests, 1U);
}

TEST(SnmpRequestTableTest, AColumnWithHolesDoesNotCutTheOthersShort) {
  // Column 2 has rows 1 and 3 only; column 3 has rows 1 to 5.
  ScriptedPeer peer(table_mib(5, true, {2, 4, 5}));
  const TableRead read = read_table(peer, 2);
  EXPECT_EQ(read.status, SNMP_CLASS_SUCCESS);
  std::vector<Oid> oids = oids_of(read.bindings);
  // Once the columns differ in length, their rows no longer pair up. Sorting leaves the order open
  // and checks only that each existing cell is read once.
  std::sort(oids.begin(), oids.end());
  const std::vector<Oid> expected{cell(2, 1), cell(2, 3), cell(3, 1), cell(3, 2),
                                  cell(3, 3), cell(3, 4), cell(3, 5)};
  EXPECT_EQ(oids, expected);
}

TEST(SnmpRequestTableTest, StopsWhereTheCallersRoomEnds) {
  ScriptedPeer peer(table_mib(20));
  // Seven slots on two columns: rows 1 to 3 take six, and the last one gets column 2 of row 4, so
  // the result ends in the middle of a row.
  const TableRead read = read_table(peer, 3, 7);
  EXPECT_EQ(read.status, SNMP_CLASS_RESOURCE_UNAVAIL);
  ASSERT_EQ(read.bindings.size(), 7U);
  EXPECT_EQ(read.bindings[6].get_oid(), cell(2, 4));
}

TEST(SnmpRequestTableTest, FailingPeersEndTheWalkWithAnError) {
  struct Case {
    const char* what;
    ScriptedPeer::Handler handler;
    int status;
    std::size_t bindings;  // read before the failure
  };
  const std::vector<Case> cases{
      // Answers every repetition of every column with its first row.
      {"peer does not move forward",
       [](const ReceivedMessage& in) -> std::optional<Pdu> {
         Pdu response;
         response.set_type(sNMP_PDU_RESPONSE);
         response.set_request_id(in.pdu.get_request_id());
         // Two repetitions of two columns make four bindings. The first pair is new and is kept;
         // the second pair repeats row 1, which stops the walk with two bindings read.
         for (int r = 0; r < in.pdu.get_max_repetitions(); ++r) {
           for (int i = 0; i < in.pdu.get_vb_count(); ++i) {
             // Relies on read_table asking for columns 2 and 3 in this order, so binding i belongs
             // to column 2 + i.
             response += Vb(cell(static_cast<unsigned>(2 + i), 1), SnmpInt32(1));
           }
         }
         return response;
       },
       SNMP_CLASS_ERROR, 2},
      {"response with an error status",
       [](const ReceivedMessage& in) -> std::optional<Pdu> {
         Pdu response;
         response.set_type(sNMP_PDU_RESPONSE);
         response.set_request_id(in.pdu.get_request_id());
         // gettable turns this into a status of its own, SNMP_CLASS_ERR_STATUS_SET, where get and
         // process return success and leave the error to their output arguments.
         response.set_error_status(SNMP_ERROR_TOO_BIG);
         return response;
       },
       SNMP_CLASS_ERR_STATUS_SET, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    peer.set_handler(c.handler);
    const TableRead read = read_table(peer, 2);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.bindings.size(), c.bindings);
    // The walk gives up at the first bad response, with no second attempt.
    EXPECT_EQ(read.requests, 1U);
  }
}

TEST(SnmpRequestTableTest, RefusesArgumentsThatCannotMakeARequest) {
  ScriptedPeer peer(table_mib(2));
  const Vbx column(Oid(kTable) += 2);
  Vbx out[4];
  // Starts at -1 so that the zero expected below can only come from a refused call that set the
  // count.
  int outCount = -1;
  // The three calls each break one condition: no columns, no repetitions, and no output array.
  EXPECT_EQ(SnmpRequest::gettable(peer.address(), &column, 0, out, 4, outCount, "public", 2),
            SNMP_CLASS_INVALID_PDU);
  EXPECT_EQ(SnmpRequest::gettable(peer.address(), &column, 1, out, 4, outCount, "public", 0),
            SNMP_CLASS_INVALID_PDU);
  EXPECT_EQ(SnmpRequest::gettable(peer.address(), &column, 1, nullptr, 4, outCount, "public", 2),
            SNMP_CLASS_INVALID_PDU);
  EXPECT_EQ(outCount, 0);
  EXPECT_TRUE(peer.received().empty());
}

// ---- Sessions -------------------------------------------------------------------------------------

TEST(SnmpRequestSessionTest, RequestsLeaveFromTheAgentsAddressOnAnEphemeralPort) {
  // Port 0 lets the system choose a free port. Agent and peer both use the IPv6 loopback, so a
  // request bound to the agent's address can reach the peer.
  AgentEndpoint agent("[::1]/0");
  ASSERT_EQ(agent.status, SNMP_CLASS_SUCCESS);
  ScriptedPeer peer(table_mib(1), "[::1]/0");
  LogCapture log;
  Vbx vb(kScalar);
  int errorIndex = 0;
  ASSERT_EQ(SnmpRequest::get(peer.address(), &vb, 1, errorIndex), SNMP_CLASS_SUCCESS);
  ASSERT_EQ(SnmpRequest::get(peer.address(), &vb, 1, errorIndex), SNMP_CLASS_SUCCESS);
  const std::vector<ReceivedMessage> wire = peer.received();
  ASSERT_EQ(wire.size(), 2U);
  EXPECT_EQ(IpAddress(wire[0].from), IpAddress("::1"));
  // The request has its own socket: it shares the agent's address but not the port the agent
  // listens on.
  EXPECT_NE(wire[0].from.get_port(), agent.session.get_listen_address().get_port());
  EXPECT_EQ(log.count("SnmpRequestV3: Binding to all interfaces"), 0);
}

TEST(SnmpRequestSessionTest, WithoutAnAgentRequestsBindToAllInterfaces) {
  // A precondition on process-wide state: an agent still registered here would supply an address
  // to bind to, and the warning below would not appear.
  ASSERT_EQ(Mib::instance, nullptr);
  ScriptedPeer peer(table_mib(1));
  LogCapture log;
  Vbx vb(kScalar);
  int errorIndex = 0;
  ASSERT_EQ(SnmpRequest::get(peer.address(), &vb, 1, errorIndex), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(log.count("SnmpRequestV3: Binding to all interfaces", WARNING_LOG | 1), 1);
}

// ---- SnmpRequestV3 ---------------------------------------------------------------------------------

UTarget community_user_target(const UdpAddress& address, snmp_version version) {
  // The security model has to agree with the message version: the v1 model for version1, the v2
  // model for the other version used here.
  UTarget target(address, "public", version == version1 ? SNMP_SECURITY_MODEL_V1 : SNMP_SECURITY_MODEL_V2);
  target.set_version(version);
  target.set_timeout(100);
  // Without retries a request goes out once, which lets the tests expect exact numbers of
  // messages.
  target.set_retry(0);
  return target;
}

Pdux pdu_of_type(uint8_t type) {
  Pdux pdu;
  // GET and SET need the exact instance. The other types get the table's OID, from which GETNEXT
  // and GETBULK move on to cell(2, 1).
  pdu += Vb(type == sNMP_PDU_GET || type == sNMP_PDU_SET ? kScalar : Oid(kTable), SnmpInt32(5));
  pdu.set_type(type);
  if (type == sNMP_PDU_GETBULK) {
    pdu.set_non_repeaters(0);
    pdu.set_max_repetitions(3);
  }
  pdu.set_notify_id(Oid("1.3.6.1.4.1.32473.50.0.1"));
  pdu.set_notify_enterprise(Oid("1.3.6.1.4.1.32473.50"));
  return pdu;
}

TEST(SnmpRequestV3Test, SendsEachPduTypeTheWayItIsAnswered) {
  struct Case {
    uint8_t type;
    snmp_version version;
    uint8_t on_wire;          // 0: nothing may be sent
    Counters::Index counter;  // counted before sending
    int answer_count;         // bindings of the answer (requests) or on the wire (notifications)
  };
  // Not a counter but the number of them. It appears only in rows with on_wire 0, which leave the
  // loop body before c.counter is used.
  const Counters::Index none = Counters::kCounterCount;
  for (const Case c : {
           Case{sNMP_PDU_GET, version2c, sNMP_PDU_GET, Counters::k_outGetRequests, 1},
           Case{sNMP_PDU_GETNEXT, version1, sNMP_PDU_GETNEXT, Counters::k_outGetNexts, 1},
           Case{sNMP_PDU_GETBULK, version2c, sNMP_PDU_GETBULK, Counters::k_outGetNexts, 3},
           // SNMPv1 has no GETBULK (RFC 3584 4.1.1).
           Case{sNMP_PDU_GETBULK, version1, sNMP_PDU_GETNEXT, Counters::k_outGetNexts, 1},
           Case{sNMP_PDU_SET, version2c, sNMP_PDU_SET, Counters::k_outSetRequests, 1},
           Case{sNMP_PDU_TRAP, version2c, sNMP_PDU_TRAP, Counters::k_outTraps, 1},
           Case{sNMP_PDU_V1TRAP, version1, sNMP_PDU_V1TRAP, Counters::k_outTraps, 1},
           Case{sNMP_PDU_INFORM, version2c, sNMP_PDU_INFORM, Counters::k_outTraps, 1},
           Case{sNMP_PDU_RESPONSE, version2c, 0, none, 1},
           Case{sNMP_PDU_REPORT, version2c, 0, none, 1},
           Case{0x99, version2c, 0, none, 1},
       }) {
    SCOPED_TRACE(::testing::Message() << "type 0x" << std::hex << int(c.type) << " version " << c.version);
    // A new peer for each case, so the first message received is the one this case sent.
    ScriptedPeer peer(table_mib(4));
    UTarget target = community_user_target(peer.address(), c.version);
    Pdux pdu = pdu_of_type(c.type);
    const CounterDelta delta;
    const int status = SnmpRequestV3::send(target, pdu);
    if (c.on_wire == 0) {
      EXPECT_EQ(status, SNMP_CLASS_INVALID_PDU);
      delta.expect_only({});
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_TRUE(peer.received().empty());
      continue;
    }
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
    // Only the outgoing side is counted: k_inPkts is absent even for requests that get an answer,
    // unlike with SnmpRequest::get.
    delta.expect_only({{c.counter, 1}, {Counters::k_outPkts, 1}});
    // A trap is not answered, so send can return before the peer has read it; without the wait,
    // received()[0] might not exist yet.
    ASSERT_TRUE(peer.wait_for(1));
    const ReceivedMessage in = peer.received()[0];
    // This is where the v1 GETBULK case shows its conversion: c.type is GETBULK, the type on the
    // wire GETNEXT.
    EXPECT_EQ(in.pdu.get_type(), c.on_wire);
    EXPECT_EQ(in.version, c.version);
    if (c.on_wire == sNMP_PDU_GETBULK) {
      EXPECT_EQ(in.pdu.get_max_repetitions(), 3);
    }
    // Requests leave the answer in the PDU; notifications arrive with their
    // payload (the peer's decoder takes sysUpTime and snmpTrapOID apart).
    if (c.on_wire != sNMP_PDU_TRAP && c.on_wire != sNMP_PDU_V1TRAP && c.on_wire != sNMP_PDU_INFORM) {
      EXPECT_EQ(pdu.get_type(), sNMP_PDU_RESPONSE);
      // The caller's PDU now holds the response: three bindings for GETBULK with three
      // repetitions, one for the same request converted to GETNEXT.
      EXPECT_EQ(pdu.get_vb_count(), c.answer_count);
    } else {
      EXPECT_EQ(in.pdu.get_vb_count(), c.answer_count);
      EXPECT_EQ(in.pdu.get_notify_id(), Oid("1.3.6.1.4.1.32473.50.0.1"));
    }
  }
}

TEST(SnmpRequestV3Test, SendRequestKeepsItsSessionAndReturnsErrorStatusesInThePdu) {
  ScriptedPeer peer(table_mib(1));
  SnmpRequestV3 requester;
  UTarget target = community_user_target(peer.address(), version1);
  for (int i = 0; i < 3; ++i) {
    Pdux pdu = pdu_of_type(sNMP_PDU_GET);
    // The third round asks for an object the peer does not have, to get an error response over a
    // session that has already worked.
    pdu[0].set_oid(i == 2 ? Oid("1.3.6.1.4.1.32473.99.0") : kScalar);
    // pdu_of_type puts the value 5 into the binding; a GET carries a null value instead.
    pdu[0].set_null();
    const CounterDelta delta;
    ASSERT_EQ(requester.send_request(target, pdu), SNMP_CLASS_SUCCESS);
    delta.expect_only({{Counters::k_outGetRequests, 1}, {Counters::k_outPkts, 1}});
    // The call succeeds in the third round as well, so a caller has to look at the PDU's error
    // status and not just at the return value.
    EXPECT_EQ(pdu.get_error_status(), i == 2 ? SNMP_ERROR_NO_SUCH_NAME : SNMP_ERROR_SUCCESS);
  }
  // One session for every request of the object.
  const std::vector<ReceivedMessage> wire = peer.received();
  ASSERT_EQ(wire.size(), 3U);
  // The sender's address includes the port, so equal values mean that the first and the last
  // request left from the same socket.
  EXPECT_EQ(wire[0].from, wire[2].from);

  Pdux response = pdu_of_type(sNMP_PDU_RESPONSE);
  EXPECT_EQ(requester.send_request(target, response), SNMP_CLASS_INVALID_PDU);
}

// ---- Traps and informs ---------------------------------------------------------------------------------

const Oidx kNotification("1.3.6.1.4.1.32473.50.0.3");

CTarget notification_target(const UdpAddress& address, snmp_version version, unsigned long timeout = 100) {
  CTarget target(address, "public");
  target.set_version(version);
  target.set_timeout(timeout);
  target.set_retry(0);
  return target;
}

TEST(SnmpRequestNotifyTest, TrapsAndSynchronousInformsCarryTheNotification) {
  ScriptedPeer peer;
  const Vbx payload[2] = {Vbx(kScalar, SnmpInt32(1)), Vbx(kAfterTable, SnmpInt32(2))};

  CTarget v2 = notification_target(peer.address(), version2c);
  CounterDelta delta;
  EXPECT_EQ(SnmpRequest::trap(v2, payload, 2, kNotification, Oidx()), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outTraps, 1}, {Counters::k_outPkts, 1}});

  CTarget v1 = notification_target(peer.address(), version1);
  // An SNMPv1 trap carries an enterprise, so it is passed here, while the v2c calls leave it
  // empty. This call falls outside both counter checks.
  EXPECT_EQ(SnmpRequest::trap(v1, payload, 2, kNotification, Oidx("1.3.6.1.4.1.32473.50")), SNMP_CLASS_SUCCESS);

  delta = CounterDelta();
  // The final argument 1 makes this an inform, as the third message on the wire shows; the call
  // returns once the peer has answered or the target has timed out.
  EXPECT_EQ(SnmpRequest::process_trap(v2, payload, 2, kNotification, Oidx(), 1), SNMP_CLASS_SUCCESS);
  delta.expect_only({{Counters::k_outTraps, 1}, {Counters::k_outPkts, 1}});

  // Waits because the two traps are not acknowledged, and stops the test if fewer than three
  // messages came, since the checks below index them.
  ASSERT_TRUE(peer.wait_for(3));
  const std::vector<ReceivedMessage> wire = peer.received();
  EXPECT_EQ(wire[0].pdu.get_type(), sNMP_PDU_TRAP);
  // Only the payload is counted; the notification's OID is read through get_notify_id instead.
  ASSERT_EQ(wire[0].pdu.get_vb_count(), 2);
  EXPECT_EQ(wire[0].pdu.get_notify_id(), kNotification);
  EXPECT_EQ(int_value(wire[0].pdu[1]), 2);
  EXPECT_EQ(wire[1].pdu.get_type(), sNMP_PDU_V1TRAP);
  EXPECT_EQ(wire[1].pdu.get_notify_enterprise(), Oid("1.3.6.1.4.1.32473.50"));
  EXPECT_EQ(wire[2].pdu.get_type(), sNMP_PDU_INFORM);

  // An unanswered inform: the target's timeout, nothing counted.
  peer.set_handler([](const ReceivedMessage&) { return std::optional<Pdu>(); });
  delta = CounterDelta();
  EXPECT_EQ(SnmpRequest::process_trap(v2, payload, 2, kNotification, Oidx(), 1), SNMP_CLASS_TIMEOUT);
  // Together with the success case above this shows that a synchronous inform is counted when it
  // is acknowledged, not when it is sent.
  delta.expect_only({});
}

TEST(SnmpRequestNotifyTest, BackgroundInformReturnsAtOnceAndSendsItsOwnCopy) {
  ScriptedPeer peer;
  // The peer holds its acknowledgement until the test lets it go (at most 5 s).
  std::mutex mutex;
  std::condition_variable released;
  // Shared by the test and the peer's thread, so it is read and written only with the mutex held.
  bool open = false;
  peer.set_handler([&](const ReceivedMessage& in) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a release that comes before the wait as well as a spurious wakeup; the
    // time limit keeps a failing test from hanging.
    released.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    return answer_from({}, in);
  });
  LogCapture log;
  // A longer timeout than the helper's default, so that the inform does not give up while the peer
  // holds back its answer.
  CTarget target = notification_target(peer.address(), version2c, 600);
  std::vector<Vbx> payload{Vbx(kScalar, SnmpInt32(41))};
  const CounterDelta delta;
  SnmpRequest::inform(target, payload.data(), 1, kNotification);
  // The caller's bindings and target may change or go as soon as inform returns.
  payload[0].set_value(SnmpInt32(-1));
  // If the thread still read the caller's target, the inform would go to this address and the peer
  // would not receive it.
  target.set_address(UdpAddress("127.0.0.1/9"));
  // Holds reliably because the peer has not answered yet: the thread can't finish before the test
  // opens the gate.
  EXPECT_EQ(SnmpRequest::informs_in_flight(), 1);
  ASSERT_TRUE(peer.wait_for(1));
  {
    // Setting the flag under the lock keeps the change from falling between the handler's check
    // and its wait, where the notification would be lost.
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  released.notify_all();
  // The counters and the last log line are written by the background thread, so they may be read
  // only after it has finished.
  ASSERT_TRUE(SnmpRequest::wait_for_informs(std::chrono::seconds(5)));

  const ReceivedMessage in = peer.received()[0];
  EXPECT_EQ(in.pdu.get_type(), sNMP_PDU_INFORM);
  ASSERT_EQ(in.pdu.get_vb_count(), 1);
  EXPECT_EQ(in.pdu.get_notify_id(), kNotification);
  // 41 is the value at the time of the call; -1 would mean that the thread had read the caller's
  // array after the change.
  EXPECT_EQ(int_value(in.pdu[0]), 41);
  // snmpOutTraps once when the thread starts, once more when acknowledged.
  delta.expect_only({{Counters::k_outTraps, 2}, {Counters::k_outPkts, 1}});
  EXPECT_EQ(log.count("SnmpRequest: inform thread started", EVENT_LOG | 2), 1);
  EXPECT_EQ(log.count("SnmpRequest: inform thread finished (status) 0", EVENT_LOG | 2), 1);
}

TEST(SnmpRequestNotifyTest, BackgroundInformThatTimesOutLogsItsStatus) {
  ScriptedPeer peer;
  peer.set_handler([](const ReceivedMessage&) { return std::optional<Pdu>(); });
  LogCapture log;
  CTarget target = notification_target(peer.address(), version2c, 20);
  const Vbx payload(kScalar, SnmpInt32(1));
  const CounterDelta delta;
  // Each call runs in the background on its own, so three informs overlap and three finish lines
  // are expected in the log.
  for (int i = 0; i < 3; ++i) SnmpRequest::inform(target, &payload, 1, kNotification);
  ASSERT_TRUE(SnmpRequest::wait_for_informs(std::chrono::seconds(5)));
  EXPECT_EQ(peer.received().size(), 3U);
  // One count per inform from the thread's start. The second one, and k_outPkts, come with an
  // acknowledgement and are missing here.
  delta.expect_only({{Counters::k_outTraps, 3}});
  // -5 is the timeout status. inform returns nothing to its caller, so the log is where a failed
  // delivery shows.
  EXPECT_EQ(log.count("SnmpRequest: inform thread finished (status) -5"), 3);
}

}  // namespace
}  // namespace tessal::testing
