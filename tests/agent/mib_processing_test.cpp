// The dispatcher on its own: requests built in the test, run by the Mib,
// answers caught by a request list that records instead of sending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "support/log_capture.h"
#include "tessal/agent/mib_task.h"

namespace tessal {
namespace {

using testing::cell;
using testing::kBig;
using testing::kHidden;
using testing::kInt;
using testing::kLast;
using testing::kTableEntry;
using testing::kText;
using testing::RecordingList;

// The two missing OIDs draw different exceptions from a GET: noSuchObject for this one and
// noSuchInstance for the next.
const Oidx kMissingObject("1.3.6.1.4.1.32473.99.0");
const Oidx kMissingInstance("1.3.6.1.4.1.32473.100.1.1");
// After every object of the dispatcher fixture (the VACM MIB included).
const Oidx kPastEverything("1.3.6.1.6.3.99");
const Oidx kRecordedA("1.3.6.1.4.1.32473.100.7.0");
const Oidx kRecordedB("1.3.6.1.4.1.32473.100.8.0");

// A leaf that records its SET phases as "<phase>:<name>" and can be told to
// fail one of them.
class RecordingLeaf : public MibLeaf {
 public:
  // Both leaves of the fixture are given the same event list, so the order of calls across leaves
  // can be checked and not just the order within one.
  RecordingLeaf(const Oidx& oid, std::string name, std::vector<std::string>* events)
      : MibLeaf(oid, READWRITE, new SnmpInt32(0)), name(std::move(name)), events(events) {}

  int prepare_set_request(Request* req, int& i) override {
    // Recorded before the failure is decided, so a phase that fails still shows in the list. A
    // forced failure returns without calling MibLeaf, which therefore does none of its own work
    // for that phase.
    record("prepare");
    return fail_prepare ? fail_prepare : MibLeaf::prepare_set_request(req, i);
  }
  int commit_set_request(Request* req, int i) override {
    record("commit");
    return fail_commit ? fail_commit : MibLeaf::commit_set_request(req, i);
  }
  // Undo and cleanup have no forced failure: they are recorded and then always handed on to
  // MibLeaf.
  int undo_set_request(Request* req, int& i) override {
    record("undo");
    return MibLeaf::undo_set_request(req, i);
  }
  void cleanup_set_request(Request* req, int& i) override {
    record("cleanup");
    MibLeaf::cleanup_set_request(req, i);
  }

  int fail_prepare = 0;
  int fail_commit = 0;

 private:
  void record(const char* phase) { events->push_back(std::string(phase) + ":" + name); }
  std::string name;
  std::vector<std::string>* events;
};

// Gives one string to compare, such as "prepare:A,commit:A,cleanup:A". The comma is left out only
// while the result is still empty.
std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& e : events) out += (out.empty() ? "" : ",") + e;
  return out;
}

// A value of another type fails the test with the OID in the message, but the test runs on with
// -1.
int int_of(const Vb& vb) {
  int v = -1;
  EXPECT_EQ(vb.get_value(v), SNMP_CLASS_SUCCESS) << vb.get_printable_oid();
  return v;
}

std::string text_of(const Vb& vb) {
  OctetStr s;
  EXPECT_EQ(vb.get_value(s), SNMP_CLASS_SUCCESS) << vb.get_printable_oid();
  return s.to_string();
}

// A community manager's target on loopback.
UTarget target(snmp_version version) {
  // The security model has to fit the message version, so both are derived from the one argument.
  UTarget t(UdpAddress("127.0.0.1/16100"), OctetStr("public"),
            version == version1 ? SNMP_SECURITY_MODEL_V1 : SNMP_SECURITY_MODEL_V2);
  t.set_version(version);
  return t;
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : mib(OctetStr("")) {
    // Switched off before anything is registered, so the fixture neither reads nor writes files,
    // not even when the Mib is destroyed.
    mib.set_persistent_objects_path(nullptr);
    mib.set_request_list(&list);
    mib.add(new MibLeaf(kInt, READWRITE, new SnmpInt32(42)));
    mib.add(new MibLeaf(kText, READWRITE, new OctetStr("hello")));
    // 2 to the power of 40 does not fit into 32 bits. The type matters too: SNMPv1 has no
    // Counter64, which the GETNEXT cases rely on.
    mib.add(new MibLeaf(kBig, READONLY, new Counter64(1ull << 40)));
    mib.add(new MibLeaf(kHidden, READONLY, new SnmpInt32(4)));
    mib.add(new MibLeaf(kLast, READONLY, new SnmpInt32(5)));
    // The Mib gets the leaves, while the fixture keeps plain pointers to them so that a test can
    // order a failure before it sends its SET.
    recorded_a = new RecordingLeaf(kRecordedA, "A", &events);
    recorded_b = new RecordingLeaf(kRecordedB, "B", &events);
    mib.add(recorded_a);
    mib.add(recorded_b);
    // Three rows with the indexes 1 to 3. Column 2 holds "row-1" to "row-3" and column 3 holds 10,
    // 20 and 30.
    table = new testing::TestTable(3);
    mib.add(table);
    vacm = std::make_unique<Vacm>(mib);
    const int nv = storageType_nonVolatile;
    EXPECT_EQ(vacm->addNewView("full", "1.3.6.1", "", 1, nv), 1);
    EXPECT_EQ(vacm->addNewView("limited", "1.3.6.1", "", 1, nv), 1);
    EXPECT_EQ(vacm->addNewView("limited", kHidden, "", 2, nv), 1);
  }

  // Runs one request on this thread and returns its answer.
  Pdux run(uint8_t type, std::initializer_list<Vbx> vbs, snmp_version version = version2c,
           const char* view = "full", int non_rep = 0, int max_rep = 0) {
    Pdux pdu;
    for (const Vbx& vb : vbs) pdu += vb;
    pdu.set_type(type);
    pdu.set_request_id(++request_id);
    // A GETBULK PDU carries these two numbers in the places where other PDUs carry error status
    // and error index, so they are set for this type only.
    if (type == sNMP_PDU_GETBULK) {
      pdu.set_non_repeaters(non_rep);
      pdu.set_max_repetitions(max_rep);
    }
    // do_process_request() deletes the request, so it must come from new and must not be touched
    // after that call.
    auto* req = new Request(pdu, target(version));
    req->init_vacm(vacm.get(), OctetStr(view));
    // back() would return an older answer if this request had produced none. Checking that the
    // list grew by exactly one ties the returned PDU to this request.
    const std::size_t before = list.answered.size();
    mib.do_process_request(req);
    EXPECT_EQ(list.answered.size(), before + 1);
    return list.answered.empty() ? Pdux() : list.answered.back();
  }

  // Members are destroyed in reverse order. The Mib holds the address of the list, so the list is
  // declared first and outlives it; the Vacm is built on the Mib, so it comes later and goes
  // first.
  RecordingList list;
  Mib mib;
  std::unique_ptr<Vacm> vacm;
  std::vector<std::string> events;
  RecordingLeaf* recorded_a = nullptr;
  RecordingLeaf* recorded_b = nullptr;
  testing::TestTable* table = nullptr;
  int32_t request_id = 100;
};

// ---- GET ---------------------------------------------------------------------------------

TEST_F(DispatcherTest, GetAnswersEveryBindingAndMarksTheMissingOnes) {
  // Each binding is answered in its own place. A missing one is marked by an exception in its
  // value, while the error status of the whole response stays 0 and the bindings after it are
  // still read.
  const Pdux r = run(sNMP_PDU_GET, {Vbx(kInt), Vbx(kMissingInstance), Vbx(kMissingObject), Vbx(cell(2, 2))});
  ASSERT_EQ(r.get_vb_count(), 4);
  EXPECT_EQ(r.get_error_status(), 0);
  EXPECT_EQ(int_of(r.vb(0)), 42);
  EXPECT_EQ(r.vb(1).get_exception_status(), sNMP_SYNTAX_NOSUCHINSTANCE);
  EXPECT_EQ(r.vb(1).get_oid(), kMissingInstance);
  EXPECT_EQ(r.vb(2).get_exception_status(), sNMP_SYNTAX_NOSUCHOBJECT);
  EXPECT_EQ(text_of(r.vb(3)), "row-2");
}

TEST_F(DispatcherTest, SnmpV1GetStopsAtTheFirstMissingBinding) {
  const Pdux r = run(sNMP_PDU_GET, {Vbx(kInt), Vbx(kMissingObject), Vbx(kText)}, version1);
  ASSERT_EQ(r.get_vb_count(), 3);
  EXPECT_EQ(int_of(r.vb(0)), 42);
  EXPECT_EQ(r.vb(1).get_exception_status(), sNMP_SYNTAX_NOSUCHOBJECT);
  // Not processed: still the NULL of the request.
  EXPECT_EQ(r.vb(2).get_syntax(), sNMP_SYNTAX_NULL);
}

TEST_F(DispatcherTest, GetOutsideTheViewIsNoSuchObject) {
  // The excluded object exists, yet the answer is the same as for one that does not, and the
  // binding after it is answered as usual.
  const Pdux r = run(sNMP_PDU_GET, {Vbx(kHidden), Vbx(kLast)}, version2c, "limited");
  EXPECT_EQ(r.vb(0).get_exception_status(), sNMP_SYNTAX_NOSUCHOBJECT);
  EXPECT_EQ(int_of(r.vb(1)), 5);
}

TEST_F(DispatcherTest, GetWithAViewThatDoesNotExistIsAnAuthorizationError) {
  const Pdux r = run(sNMP_PDU_GET, {Vbx(kInt)}, version2c, "nosuchview");
  EXPECT_EQ(r.get_error_status(), SNMP_ERROR_AUTH_ERR);
  // Index 0 blames no single binding, because the view fails the request as a whole.
  EXPECT_EQ(r.get_error_index(), 0);
}

// ---- GETNEXT -------------------------------------------------------------------------------

TEST_F(DispatcherTest, GetNextFindsTheSuccessor) {
  struct Case {
    Oidx from;
    snmp_version version;
    const char* view;
    Oidx expected;
  };
  // In OID order the fixture has kInt, kText, kBig, kHidden and kLast, then the table and the two
  // recording leaves. The start need not be an instance: the bare table entry leads to the first
  // cell of column 2, and 100.6 leads to 100.7.0. After row 3, the last of column 2, the walk goes
  // on with row 1 of column 3.
  const Case cases[] = {
      {kInt, version2c, "full", kText},
      {kText, version2c, "full", kBig},          // a Counter64 for SNMPv2c
      {kText, version1, "full", kHidden},        // skipped by SNMPv1
      {kBig, version2c, "limited", kLast},       // kHidden is outside the view
      {kTableEntry, version2c, "full", cell(2, 1)},
      {cell(2, 3), version2c, "full", cell(3, 1)},  // on into the next column
      {Oidx("1.3.6.1.4.1.32473.100.6"), version2c, "full", kRecordedA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.get_printable() + " " + c.view);
    const Pdux r = run(sNMP_PDU_GETNEXT, {Vbx(c.from)}, c.version, c.view);
    ASSERT_EQ(r.get_vb_count(), 1);
    EXPECT_EQ(r.get_error_status(), 0);
    EXPECT_EQ(r.vb(0).get_oid(), c.expected);
    EXPECT_EQ(r.vb(0).get_exception_status(), 0);
  }
}

TEST_F(DispatcherTest, GetNextPastTheLastObjectIsEndOfMibViewWithTheRequestedOid) {
  // The bindings are independent: the first still gets its successor although the second has none.
  const Pdux r = run(sNMP_PDU_GETNEXT, {Vbx(kInt), Vbx(kPastEverything)});
  ASSERT_EQ(r.get_vb_count(), 2);
  EXPECT_EQ(r.vb(0).get_oid(), kText);
  EXPECT_EQ(r.vb(1).get_exception_status(), sNMP_SYNTAX_ENDOFMIBVIEW);
  EXPECT_EQ(r.vb(1).get_oid(), kPastEverything);
}

// A view that cannot be decided fails the request at once instead of
// testing every instance of the table against it.
TEST_F(DispatcherTest, GetNextWithAViewThatDoesNotExistIsAnAuthorizationError) {
  // The view tree family table is the last entry: testing each of its rows
  // would end in endOfMibView instead.
  for (const Oidx& from : {kTableEntry, kInt, Oidx("1.3.6.1.6.3.16.1.5.2")}) {
    const Pdux r = run(sNMP_PDU_GETNEXT, {Vbx(from)}, version2c, "nosuchview");
    EXPECT_EQ(r.get_error_status(), SNMP_ERROR_AUTH_ERR) << from.get_printable();
    EXPECT_EQ(r.get_error_index(), 0);
  }
}

// ---- GETBULK ---------------------------------------------------------------------------------

TEST_F(DispatcherTest, GetBulkAnswersNonRepeatersThenRows) {
  // An entry OID with only a column number sorts before all cells of that column, so the first
  // repetition returns row 1.
  Oidx names(kTableEntry);
  names += 2;
  Oidx values(kTableEntry);
  values += 3;
  // One non-repeater plus two repeaters times three repetitions makes 1 + 2 * 3 = 7 bindings.
  const Pdux r = run(sNMP_PDU_GETBULK, {Vbx(kInt), Vbx(names), Vbx(values)}, version2c, "full", 1, 3);
  ASSERT_EQ(r.get_vb_count(), 7);
  EXPECT_EQ(r.vb(0).get_oid(), kText);
  for (unsigned row = 1; row <= 3; ++row) {
    // The two columns alternate after the non-repeater at position 0, so row 2, for example, has
    // its name at 3 and its value at 4.
    const Vb& name = r.vb(static_cast<int>(2 * row - 1));
    const Vb& value = r.vb(static_cast<int>(2 * row));
    EXPECT_EQ(name.get_oid(), cell(2, row));
    EXPECT_EQ(text_of(name), "row-" + std::to_string(row));
    EXPECT_EQ(value.get_oid(), cell(3, row));
    EXPECT_EQ(int_of(value), static_cast<int>(row * 10));
  }
}

TEST_F(DispatcherTest, GetBulkEndsAfterTheFirstRowThatIsAllEndOfMibView) {
  const Oidx also_past("1.3.6.1.6.3.98");
  // Five repetitions would allow 1 + 2 * 5 = 11 bindings. Both repeaters are past the end in the
  // first repetition, so the answer stops after 1 + 2 = 3. Each endOfMibView keeps the OID that
  // was asked for.
  const Pdux r = run(sNMP_PDU_GETBULK, {Vbx(kInt), Vbx(kPastEverything), Vbx(also_past)}, version2c, "full", 1, 5);
  ASSERT_EQ(r.get_vb_count(), 3);
  EXPECT_EQ(r.vb(0).get_oid(), kText);
  EXPECT_EQ(r.vb(1).get_exception_status(), sNMP_SYNTAX_ENDOFMIBVIEW);
  EXPECT_EQ(r.vb(1).get_oid(), kPastEverything);
  EXPECT_EQ(r.vb(2).get_exception_status(), sNMP_SYNTAX_ENDOFMIBVIEW);
  EXPECT_EQ(r.vb(2).get_oid(), also_past);
}

TEST_F(DispatcherTest, GetBulkWhoseNonRepeaterIsAtTheEndStillAnswersTheRows) {
  // The end of the MIB reached by a non-repeater must not be taken for the end of the rows: 1 + 1
  // * 2 = 3 bindings are still due.
  const Pdux r = run(sNMP_PDU_GETBULK, {Vbx(kPastEverything), Vbx(kTableEntry)}, version2c, "full", 1, 2);
  ASSERT_EQ(r.get_vb_count(), 3);
  EXPECT_EQ(r.vb(0).get_exception_status(), sNMP_SYNTAX_ENDOFMIBVIEW);
  EXPECT_EQ(r.vb(1).get_oid(), cell(2, 1));
  EXPECT_EQ(r.vb(2).get_oid(), cell(2, 2));
}

TEST_F(DispatcherTest, GetBulkWithoutRepetitionsAnswersTheNonRepeatersOnly) {
  // The third binding is a repeater, and with zero repetitions it gets no binding in the answer at
  // all.
  const Pdux r = run(sNMP_PDU_GETBULK, {Vbx(kInt), Vbx(kText), Vbx(kTableEntry)}, version2c, "full", 2, 0);
  ASSERT_EQ(r.get_vb_count(), 2);
  EXPECT_EQ(r.vb(0).get_oid(), kText);
  EXPECT_EQ(r.vb(1).get_oid(), kBig);
}

// Rows are added only while the response stays within 4096 octets.
TEST_F(DispatcherTest, GetBulkStopsAddingRowsWhenTheResponseIsFull) {
  // Together with the three rows of the fixture this makes 400. Their names alone come to about
  // 16,000 octets, so the size limit ends the answer long before the 400 repetitions do.
  for (unsigned row = 4; row <= 400; ++row) {
    Oidx index;
    index += row;
    MibTableRow* r = table->add_row(index);
    r->get_nth(0)->set_value(OctetStr(std::string(40, 'n').c_str()));
    r->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
  }
  const Pdux r = run(sNMP_PDU_GETBULK, {Vbx(kTableEntry)}, version2c, "full", 0, 400);
  // At 40 octets each, no more than 102 of the long names fit into 4096, even without their OIDs.
  // The lower bound catches an answer that gives up much too early.
  EXPECT_GT(r.get_vb_count(), 40);
  EXPECT_LT(r.get_vb_count(), 400);
  EXPECT_LE(r.get_asn1_length(), MAX_SNMP_PACKET);
  // The answer is cut at its end only: binding i has to be row i + 1, with no row skipped or
  // repeated.
  for (int i = 0; i < r.get_vb_count(); ++i) EXPECT_EQ(r.vb(i).get_oid(), cell(2, static_cast<unsigned>(i + 1)));
}

// A table that counts the successor searches asked of it.
class CountingTable : public testing::TestTable {
 public:
  CountingTable() : TestTable(3) {}
  Oidx find_succ(const Oidx& o, Request* req) override {
    // Counts the call and leaves the search itself to the base class, so the answers are those of
    // an ordinary TestTable.
    ++searches;
    return TestTable::find_succ(o, req);
  }
  int searches = 0;
};

// The registry's search and the access check share one successor search per
// binding; a cell outside the view sends the check on to the next cell, which
// must then be searched afresh rather than answered from the first search.
TEST(GetBulkSuccessorSearch, OneSearchPerBindingAndAFreshOneAfterASkippedCell) {
  RecordingList list;
  Mib mib(OctetStr(""));
  mib.set_persistent_objects_path(nullptr);
  mib.set_request_list(&list);
  auto* table = new CountingTable();
  mib.add(table);
  Vacm vacm(mib);
  const int nv = storageType_nonVolatile;
  ASSERT_EQ(vacm.addNewView("no-row-2", "1.3.6.1", "", 1, nv), 1);
  ASSERT_EQ(vacm.addNewView("no-row-2", cell(2, 2), "", 2, nv), 1);

  Oidx names(kTableEntry);
  names += 2;
  Pdux pdu;
  pdu += Vbx(names);
  pdu.set_type(sNMP_PDU_GETBULK);
  pdu.set_request_id(7);
  pdu.set_non_repeaters(0);
  pdu.set_max_repetitions(4);
  auto* req = new Request(pdu, target(version2c));
  req->init_vacm(&vacm, OctetStr("no-row-2"));
  mib.do_process_request(req);

  ASSERT_EQ(list.answered.size(), 1u);
  const Pdux& r = list.answered.back();
  // The searches behind these four answers: column 2 gives row 1; row 1 gives row 2, which is
  // outside the view, so a second search gives row 3; row 3 gives row 1 of column 3; that gives
  // row 2. This makes 1 + 2 + 1 + 1 = 5.
  const std::vector<Oidx> expected = {cell(2, 1), cell(2, 3), cell(3, 1), cell(3, 2)};
  ASSERT_EQ(r.get_vb_count(), static_cast<int>(expected.size()));
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(r.vb(static_cast<int>(k)).get_oid(), expected[k]) << k;
  // The value has to belong to the OID. An answer reused from the first search would pair the OID
  // of row 3 with "row-2".
  EXPECT_EQ(text_of(r.vb(1)), "row-3");
  EXPECT_EQ(int_of(r.vb(3)), 20);
  // One search for each of the four bindings and one more for the skipped cell.
  EXPECT_EQ(table->searches, 5);
}

// ---- SET ---------------------------------------------------------------------------------------

TEST_F(DispatcherTest, SetChangesEveryBinding) {
  const Pdux r = run(sNMP_PDU_SET, {Vbx(kInt, SnmpInt32(7)), Vbx(kText, OctetStr("bye")), Vbx(kRecordedA, SnmpInt32(3))});
  EXPECT_EQ(r.get_error_status(), 0);
  // Reads the values back with a request of its own, because the response to a SET does not prove
  // that the objects changed.
  const Pdux read = run(sNMP_PDU_GET, {Vbx(kInt), Vbx(kText)});
  EXPECT_EQ(int_of(read.vb(0)), 7);
  EXPECT_EQ(text_of(read.vb(1)), "bye");
  EXPECT_EQ(joined(events), "prepare:A,commit:A,cleanup:A");
}

TEST_F(DispatcherTest, PrepareFailureCleansUpTheBindingsPreparedSoFar) {
  // B is the second of three bindings, and the error index counts from 1, hence 2. B gets a
  // cleanup as well, although its own prepare failed. The third binding is not applied, so kInt
  // still reads 42.
  recorded_b->fail_prepare = SNMP_ERROR_WRONG_VALUE;
  const Pdux r = run(sNMP_PDU_SET, {Vbx(kRecordedA, SnmpInt32(1)), Vbx(kRecordedB, SnmpInt32(2)), Vbx(kInt, SnmpInt32(9))});
  EXPECT_EQ(r.get_error_status(), SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(r.get_error_index(), 2);
  EXPECT_EQ(joined(events), "prepare:A,prepare:B,cleanup:A,cleanup:B");
  EXPECT_EQ(int_of(run(sNMP_PDU_GET, {Vbx(kInt)}).vb(0)), 42);
}

TEST_F(DispatcherTest, CommitFailureUndoesEveryLockedBindingWithoutCleanup) {
  // Both prepares succeed and A is already committed when B fails. Undo then runs for both,
  // including B, whose commit did not reach MibLeaf. No cleanup follows, so undo is the last call
  // each leaf gets for this request.
  recorded_b->fail_commit = SNMP_ERROR_COMITFAIL;
  const Pdux r = run(sNMP_PDU_SET, {Vbx(kRecordedA, SnmpInt32(1)), Vbx(kRecordedB, SnmpInt32(2))});
  EXPECT_EQ(r.get_error_status(), SNMP_ERROR_COMITFAIL);
  EXPECT_EQ(r.get_error_index(), 2);
  EXPECT_EQ(joined(events), "prepare:A,prepare:B,commit:A,commit:B,undo:A,undo:B");
  // A had been set to 1 by its commit; reading 0 shows that undo brought back the old value.
  EXPECT_EQ(int_of(run(sNMP_PDU_GET, {Vbx(kRecordedA)}).vb(0)), 0);
}

TEST_F(DispatcherTest, SetRefusals) {
  struct Case {
    Vbx binding;
    const char* view;
    int status;
  };
  // Each case is refused for a different reason, and each reason has its own error status.
  const Case cases[] = {
      {Vbx(kMissingObject, SnmpInt32(1)), "full", SNMP_ERROR_NO_CREATION},
      {Vbx(kHidden, SnmpInt32(1)), "limited", SNMP_ERROR_NO_ACCESS},  // outside the view
      {Vbx(kLast, SnmpInt32(1)), "full", SNMP_ERROR_NOT_WRITEABLE},   // read-only
      {Vbx(kInt, OctetStr("x")), "full", SNMP_ERROR_WRONG_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding.get_printable_oid());
    // The list is shared by all cases, so it is emptied first. A comes before the refused binding
    // each time: the error index is therefore 2, and A must be cleaned up without having been
    // committed.
    events.clear();
    const Pdux r = run(sNMP_PDU_SET, {Vbx(kRecordedA, SnmpInt32(5)), c.binding}, version2c, c.view);
    EXPECT_EQ(r.get_error_status(), c.status);
    EXPECT_EQ(r.get_error_index(), 2);
    EXPECT_EQ(joined(events), "prepare:A,cleanup:A");
  }
  EXPECT_EQ(int_of(run(sNMP_PDU_GET, {Vbx(kRecordedA)}).vb(0)), 0);
}

// The bindings of a new row are prepared together and hold no lock of their
// own; an entry locked after them still gets its cleanup.
TEST_F(DispatcherTest, RowCreationBeforeAnotherEntryStillCleansUpThatEntry) {
  // The table has no row 9 yet. The name in column 2 and the createAndGo in column 4, the row
  // status, together create it.
  const Pdux r = run(sNMP_PDU_SET, {Vbx(cell(2, 9), OctetStr("new")), Vbx(cell(4, 9), SnmpInt32(rowCreateAndGo)),
                                    Vbx(kRecordedA, SnmpInt32(8))});
  EXPECT_EQ(r.get_error_status(), 0);
  EXPECT_EQ(joined(events), "prepare:A,commit:A,cleanup:A");
  const Pdux read = run(sNMP_PDU_GET, {Vbx(cell(2, 9)), Vbx(cell(4, 9)), Vbx(kRecordedA)});
  EXPECT_EQ(text_of(read.vb(0)), "new");
  // createAndGo is a request, not a state: once the row exists, its status reads as active.
  EXPECT_EQ(int_of(read.vb(1)), rowActive);
  EXPECT_EQ(int_of(read.vb(2)), 8);
}

// ---- Proxy hand-off -------------------------------------------------------------------------------

// Answers every request with one fixed binding.
class AnsweringForwarder : public ProxyForwarder {
 public:
  AnsweringForwarder(const OctetStr& engine, pdu_type type, int answer)
      : ProxyForwarder(engine, type), answer(answer) {}
  int process_request(Request* req) override {
    ++calls;
    // Writes the answer into the PDU of the request itself. Each forwarder is given a different
    // number, so the value in the response tells which one was chosen.
    req->get_pdu()->vb(0).set_value(SnmpInt32(answer));
    return 1;
  }
  int answer;
  int calls = 0;
};

class ProxyTest : public DispatcherTest {
 protected:
  // Unlike run(), it names a context engine, sets no view and does not insist on an answer: a
  // dropped request yields an empty PDU. The value sent does not matter where a forwarder
  // overwrites it.
  Pdux run_for(const OctetStr& engine, uint8_t type) {
    Pdux pdu;
    pdu += Vbx(kInt, type == sNMP_PDU_SET ? SnmpInt32(1) : SnmpInt32(0));
    pdu.set_type(type);
    pdu.set_request_id(++request_id);
    pdu.set_context_engine_id(engine);
    mib.do_process_request(new Request(pdu, target(version2c)));
    return list.answered.empty() ? Pdux() : list.answered.back();
  }
  const OctetStr remote = OctetStr("remote-engine");
};

TEST_F(ProxyTest, WithoutForwarderTheRequestIsReportedAsDropped) {
  // The counters are static and shared by all tests in the process. Without the reset, earlier
  // drops could make the expected 1 wrong.
  MibIIsnmpCounters::reset();
  (void)run_for(remote, sNMP_PDU_GET);
  EXPECT_TRUE(list.answered.empty());
  ASSERT_EQ(list.reported.size(), 1u);
  const Pdux& report = list.reported[0];
  ASSERT_EQ(report.get_vb_count(), 1);
  // This is snmpProxyDrops.0 of the SNMPv2-MIB. The report carries the counter after it was raised
  // for this request, hence 1.
  EXPECT_EQ(report.vb(0).get_oid(), Oidx("1.3.6.1.2.1.11.32.0"));
  Counter32 drops;
  ASSERT_EQ(report.vb(0).get_value(drops), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(drops, Counter32(1));
  EXPECT_EQ(MibIIsnmpCounters::proxyDrops(), Counter32(1));
}

// The forwarder for every class of the engine first, then the one for the
// PDU's class, then the default forwarder.
TEST_F(ProxyTest, ForwarderChoice) {
  // The fallback has an empty engine id, which makes it the default forwarder. Registered
  // forwarders are not deleted here, unlike the refused duplicate, which its unique_ptr frees.
  auto* reads = new AnsweringForwarder(remote, ProxyForwarder::READ, 2);
  auto* fallback = new AnsweringForwarder(OctetStr(), ProxyForwarder::ALL, 3);
  ASSERT_EQ(mib.register_proxy(reads), 1);
  ASSERT_EQ(mib.register_proxy(fallback), 1);
  auto duplicate = std::make_unique<AnsweringForwarder>(remote, ProxyForwarder::READ, 9);
  EXPECT_EQ(mib.register_proxy(duplicate.get()), 0);  // refused: stays ours
  // With only these two registered, a GET for the remote engine matches the READ forwarder and
  // gives 2. A SET is not a read and goes to the default, 3, as does any request for another
  // engine. Once the ALL forwarder is added, it wins over READ for the same GET and gives 4, so
  // READ has been called just once.
  EXPECT_EQ(int_of(run_for(remote, sNMP_PDU_GET).vb(0)), 2);
  EXPECT_EQ(int_of(run_for(remote, sNMP_PDU_SET).vb(0)), 3);
  EXPECT_EQ(int_of(run_for(OctetStr("other"), sNMP_PDU_GETNEXT).vb(0)), 3);
  auto* everything = new AnsweringForwarder(remote, ProxyForwarder::ALL, 4);
  ASSERT_EQ(mib.register_proxy(everything), 1);
  EXPECT_EQ(int_of(run_for(remote, sNMP_PDU_GET).vb(0)), 4);
  EXPECT_EQ(reads->calls, 1);
  EXPECT_TRUE(list.reported.empty());
}

TEST_F(ProxyTest, TheLocalEngineIdIsProcessedLocally) {
  // The same kind of request that would go to a forwarder is answered from the Mib once its engine
  // id equals the local one: 42 is the value of the leaf.
  mib.set_local_engine_id(OctetStr("local-engine"));
  const Pdux r = run_for(OctetStr("local-engine"), sNMP_PDU_GET);
  EXPECT_EQ(int_of(r.vb(0)), 42);
  EXPECT_TRUE(list.reported.empty());
}

// ---- Pool and task ---------------------------------------------------------------------------------

TEST_F(DispatcherTest, ProcessRequestRunsOnTheThreadPool) {
  mib.set_thread_pool(new ThreadPool(2));
  Pdux pdu;
  pdu += Vbx(kInt);
  pdu.set_type(sNMP_PDU_GET);
  auto* req = new Request(pdu, target(version2c));
  req->init_vacm(vacm.get(), OctetStr("full"));
  mib.process_request(req);
  // process_request() only hands the request over, so the test has to wait for the answer before
  // it looks at the list.
  ASSERT_TRUE(list.wait_answers(1));
  // The list is filled from a pool thread, so it is read under its mutex.
  std::lock_guard<std::mutex> lock(list.mutex);
  EXPECT_EQ(int_of(list.answered[0].vb(0)), 42);
}

TEST_F(DispatcherTest, WithoutPoolTheRequestIsProcessedOnTheCallingThread) {
  testing::LogCapture log;
  Pdux pdu;
  pdu += Vbx(kInt);
  pdu.set_type(sNMP_PDU_GET);
  // No wait is needed: without a pool the answer is already recorded when the call returns. The
  // missing pool is logged as an error but does not lose the request.
  mib.process_request(new Request(pdu, target(version2c)));
  EXPECT_EQ(list.answered.size(), 1u);
  EXPECT_EQ(log.count("Mib: no thread pool", ERROR_LOG | 1), 1);
}

TEST(MibTaskTest, RunCallsTheMemberAndLeavesTheRequestToIt) {
  RecordingList list;
  Mib mib(OctetStr(""));
  mib.set_persistent_objects_path(nullptr);
  mib.set_request_list(&list);
  mib.add(new MibLeaf(kInt, READONLY, new SnmpInt32(1)));
  Pdux pdu;
  pdu += Vbx(kInt);
  pdu.set_type(sNMP_PDU_GET);
  auto* req = new Request(pdu, target(version2c));
  {
    // The block destroys the task after the request is gone, so the task must not delete or use
    // the request once it has run.
    MibTask task(new MibMethodCall(&mib, &Mib::do_process_request, req));
    task.run();  // do_process_request answers and deletes the request
  }
  ASSERT_EQ(list.answered.size(), 1u);
  EXPECT_EQ(int_of(list.answered[0].vb(0)), 1);
  // With neither object nor request, run() has to return without making the call.
  MibTask empty(new MibMethodCall(nullptr, &Mib::do_process_request, nullptr));
  empty.run();  // nothing to call
}

// ---- Concurrency ---------------------------------------------------------------------------------------

// Several threads SET both value columns of one row to their own token
// while others read: every SET is applied whole (the columns never end up
// from different SETs) and nothing deadlocks.
TEST_F(DispatcherTest, ConcurrentSetsOnOneTableAreAppliedOneAfterTheOther) {
  constexpr int kWriters = 4;
  constexpr int kSetsEach = 40;
  // The counters are atomic because they are shared between threads; the flag tells the reader
  // when to stop.
  std::atomic<int> failed{0};
  std::atomic<bool> writing{true};
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int k = 0; k < kSetsEach; ++k) {
        // Every SET gets a number of its own: k stays below 40, so the ranges of the writers, 1000
        // apart, cannot overlap. The sixth SET of writer 2 has the token 2005.
        const int token = w * 1000 + k;
        Pdux pdu;
        // The same token goes into both columns within one request, once as text and once as a
        // number, so a mix of two SETs can be recognised later.
        pdu += Vbx(cell(2, 1), OctetStr(std::to_string(token).c_str()));
        pdu += Vbx(cell(3, 1), SnmpInt32(token));
        pdu.set_type(sNMP_PDU_SET);
        auto* req = new Request(pdu, target(version2c));
        req->init_vacm(vacm.get(), OctetStr("full"));
        mib.do_process_request(req);
      }
    });
  }
  // Reads run alongside the writers to put the locking of GET against SET under load. Each read is
  // counted after its request has been processed, so the total can be compared with the recorded
  // answers.
  std::thread reader([&] {
    while (writing.load()) {
      Pdux pdu;
      pdu += Vbx(cell(2, 1));
      pdu += Vbx(kInt);
      pdu.set_type(sNMP_PDU_GET);
      auto* req = new Request(pdu, target(version2c));
      req->init_vacm(vacm.get(), OctetStr("full"));
      mib.do_process_request(req);
      reads.fetch_add(1);
    }
  });
  // The order matters: the flag may drop only after the writers are done, and the reader loops
  // until it drops, so joining the reader first would hang.
  for (std::thread& t : threads) t.join();
  writing.store(false);
  reader.join();

  {
    std::lock_guard<std::mutex> lock(list.mutex);
    for (const Pdux& answer : list.answered)
      if (answer.get_error_status() != 0) failed.fetch_add(1);
    // Four writers with 40 SETs each give 160 answers, plus one for each read. A lost or doubled
    // answer breaks the sum.
    EXPECT_EQ(list.answered.size(), static_cast<std::size_t>(kWriters * kSetsEach + reads.load()));
  }
  EXPECT_EQ(failed.load(), 0);
  // The lock was released at the end of the block above, since run() makes the list record one
  // more answer.
  const Pdux last = run(sNMP_PDU_GET, {Vbx(cell(2, 1)), Vbx(cell(3, 1))});
  // Which SET came last is left to the scheduler, so the test does not expect a certain token,
  // only that the text and the number are the same one.
  EXPECT_EQ(text_of(last.vb(0)), std::to_string(int_of(last.vb(1))));
}

}  // namespace
}  // namespace tessal
