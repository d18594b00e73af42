/*
 * Checks how a GETBULK Request grows, refreshes and shrinks its bindings. Each test builds a
 * request from numbered OIDs, changes its rows with add_rep_row, init_rep_row or trim_request, or
 * fills in answers and lets trim_bulk_response cut the result, and then reads the bindings back.
 * With one non-repeater and two repeating columns, row r sits at positions 1+2r and 2+2r; the
 * literal positions below follow from that. The PDU's binding count and subrequests() have to stay
 * equal after each change.
 */
#include <gtest/gtest.h>

#include "request_fixture.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::make_pdu;
using testing::make_target;
using testing::test_oid;

// Callers pass test_oid(500), an OID that no column asked for, so a binding that was not renamed
// is easy to spot.
Vbx end_of_view(const Oidx& oid) {
  Vbx vb(oid);
  vb.set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
  return vb;
}

// N=1 non-repeater, R=2 repeating columns, M repetitions.
Request bulk_request(int max_rep, int scoped = 0) {
  // GETBULK carries its two counts in the error-status and error-index fields, so the 1 and
  // max_rep travel through make_pdu's last two arguments.
  Pdux pdu = make_pdu(sNMP_PDU_GETBULK, 3, 1, max_rep);
  // Has to be set before the Request is built, because the Request works on its own copy. The
  // limit counts only for version3; 0 means unknown and falls back to MAX_SNMP_PACKET.
  pdu.set_maxsize_scopedpdu(scoped);
  return Request(pdu, make_target(version3));
}

TEST(RequestBulkRows, AddRepRowAppendsACopyOfTheLastRow) {
  Request req = bulk_request(5);
  // The answers rename both columns, so the copied row shows that the current OIDs are used and
  // not the received ones.
  req.finish(1, Vbx(test_oid(21), SnmpInt32(1)));
  req.finish(2, Vbx(test_oid(31), SnmpInt32(2)));
  req.set_ready(2);
  // Only position 0 is unanswered, so this is 1 and becomes 3 with the new row; being ready does
  // not lower the count.
  const int outstanding = req.get_outstanding();
  ASSERT_EQ(req.add_rep_row(), 1);
  EXPECT_EQ(req.subrequests(), 5);
  EXPECT_EQ(req.get_pdu()->get_vb_count(), 5);
  EXPECT_EQ(req.get_outstanding(), outstanding + 2);
  EXPECT_EQ(req.get_oid(3), test_oid(21));
  EXPECT_EQ(req.get_oid(4), test_oid(31));
  // New positions start pending; old flags are kept.
  EXPECT_EQ(req.is_done(3), 0);
  EXPECT_EQ(req.is_ready(4), 0);
  EXPECT_EQ(req.is_done(1), 1);
  EXPECT_EQ(req.is_ready(2), 1);
  // The next row copies the row just added.
  req.finish(3, Vbx(test_oid(22), SnmpInt32(3)));
  ASSERT_EQ(req.add_rep_row(), 1);
  EXPECT_EQ(req.get_oid(5), test_oid(22));
  // Position 4 was never finished, yet its OID is carried on: a pending binding is copied like an
  // answered one.
  EXPECT_EQ(req.get_oid(6), test_oid(31));
}

TEST(RequestBulkRows, AddRepRowNeedsRepeatersAndACompleteRow) {
  Request only_non_repeaters(make_pdu(sNMP_PDU_GETBULK, 2, 2, 4), make_target(version2c));
  EXPECT_EQ(only_non_repeaters.add_rep_row(), 0);
  EXPECT_EQ(only_non_repeaters.subrequests(), 2);

  // After trimming away the only row there is no complete row to copy.
  Request req = bulk_request(4);
  // Only the non-repeater at position 0 is left.
  ASSERT_EQ(req.trim_request(1), 1);
  EXPECT_EQ(req.add_rep_row(), 0);
  EXPECT_EQ(req.subrequests(), 1);
}

TEST(RequestBulkRows, RowsStopAtTheMaximumResponseLength) {
  for (int scoped : {300, 1000, 0}) {
    SCOPED_TRACE(scoped);
    // add_rep_row does not stop at max-repetitions by itself, so only the length limit can end the
    // loop below.
    Request req = bulk_request(10000, scoped);
    const int limit = scoped ? scoped : MAX_SNMP_PACKET;
    // The received bindings already form the first row.
    int rows = 1;
    while (req.add_rep_row() == 1) {
      ++rows;
      ASSERT_LT(rows, 2000) << "rows must stop at the length limit";
    }
    EXPECT_LE(req.get_pdu()->get_asn1_length(), limit);
    EXPECT_EQ(req.subrequests(), 1 + 2 * rows);
    EXPECT_EQ(req.get_pdu()->get_vb_count(), req.subrequests());
    EXPECT_EQ(req.get_outstanding(), req.subrequests());
    // One more row would not have fitted.
    Pdux bigger(*req.get_pdu());
    // The same index expression picks both columns, since the count grows in between: with 5
    // bindings it takes vb(3), then, at 6, vb(4).
    bigger += bigger.vb(bigger.get_vb_count() - 2);
    bigger += bigger.vb(bigger.get_vb_count() - 2);
    EXPECT_GT(bigger.get_asn1_length(), limit);
  }
}

TEST(RequestBulkRows, InitRepRowCopiesThePreviousRowsOidsIntoPendingBindings) {
  Request req = bulk_request(5);
  ASSERT_EQ(req.add_rep_row(), 1);
  ASSERT_EQ(req.add_rep_row(), 1);  // rows 0, 1, 2: positions 1-2, 3-4, 5-6
  req.finish(3, Vbx(test_oid(41), SnmpInt32(1)));
  req.finish(4, Vbx(test_oid(42), SnmpInt32(1)));
  req.finish(5, Vbx(test_oid(99), SnmpInt32(1)));  // done: must stay
  // Position 6 is pending and takes the OID of position 4, one row up; position 5 is done and
  // keeps its own.
  ASSERT_EQ(req.init_rep_row(2), 1);
  EXPECT_EQ(req.get_oid(5), test_oid(99));
  EXPECT_EQ(req.get_oid(6), test_oid(42));

  // Row 0 has no row above it to copy from.
  EXPECT_EQ(req.init_rep_row(0), 0);
  EXPECT_EQ(req.init_rep_row(-1), 0);
  EXPECT_EQ(req.init_rep_row(3), 0);  // the row does not exist
}

TEST(RequestBulkRows, InitRepRowSkipsReadyBindings) {
  Request req = bulk_request(5);
  req.finish(1, Vbx(test_oid(21), SnmpInt32(1)));
  req.finish(2, Vbx(test_oid(31), SnmpInt32(1)));
  ASSERT_EQ(req.add_rep_row(), 1);
  req.set_oid(test_oid(60), 3);
  req.set_oid(test_oid(61), 4);
  req.set_ready(3);
  ASSERT_EQ(req.init_rep_row(1), 1);
  EXPECT_EQ(req.get_oid(3), test_oid(60));
  // Position 4 was renamed to 61 but is neither ready nor done, so it is reset to the OID at
  // position 2.
  EXPECT_EQ(req.get_oid(4), test_oid(31));
}

TEST(RequestBulkRows, TrimRequestKeepsTheFirstBindings) {
  Request req = bulk_request(5);
  EXPECT_EQ(req.trim_request(4), 0);   // more than there are
  EXPECT_EQ(req.trim_request(-1), 0);
  EXPECT_EQ(req.subrequests(), 3);
  EXPECT_EQ(req.trim_request(2), 1);
  EXPECT_EQ(req.subrequests(), 2);
  EXPECT_EQ(req.get_pdu()->get_vb_count(), 2);
  EXPECT_EQ(req.get_oid(1), test_oid(2));
  EXPECT_EQ(req.is_done(2), 0);
}

TEST(RequestBulkTrim, RowsBeyondMaxRepetitionsAreDropped) {
  Request req = bulk_request(2);
  for (int r = 0; r < 3; ++r) ASSERT_EQ(req.add_rep_row(), 1);  // 4 rows
  // Plain values everywhere, so the number of rows is the only reason to cut: 1 + 2*4 = 9 bindings
  // shrink to 1 + 2*2 = 5.
  for (int j = 0; j < req.subrequests(); ++j) req.finish(j, Vbx(test_oid(100 + j), SnmpInt32(j)));
  req.trim_bulk_response();
  EXPECT_EQ(req.get_pdu()->get_vb_count(), 1 + 2 * 2);
  EXPECT_EQ(req.subrequests(), 5);
}

TEST(RequestBulkTrim, AResponseEndsAfterTheFirstRowThatIsAllEndOfMibView) {
  Request req = bulk_request(5);
  ASSERT_EQ(req.add_rep_row(), 1);
  ASSERT_EQ(req.add_rep_row(), 1);
  req.finish(0, Vbx(test_oid(11), SnmpInt32(0)));
  req.finish(1, Vbx(test_oid(21), SnmpInt32(1)));
  req.finish(2, Vbx(test_oid(31), SnmpInt32(2)));
  // Row 1 is completely at the end of the view; row 2 is a stale copy.
  req.get_pdu()->vb(3) = end_of_view(test_oid(500));
  req.get_pdu()->vb(4) = end_of_view(test_oid(500));
  req.trim_bulk_response();
  // Seven bindings became five: the row that is all endOfMibView stays, and only what follows it
  // goes.
  ASSERT_EQ(req.get_pdu()->get_vb_count(), 5);
  // endOfMibView names the OID its column asked for: the row before.
  EXPECT_EQ(req.get_oid(3), test_oid(21));
  EXPECT_EQ(req.get_oid(4), test_oid(31));
}

TEST(RequestBulkTrim, FirstRowEndOfMibViewIsNamedByTheReceivedOid) {
  Request req = bulk_request(3);
  ASSERT_EQ(req.add_rep_row(), 1);
  // Written straight into the PDU because finish() would already rename an exception at a received
  // position, leaving trim_bulk_response nothing to show.
  req.get_pdu()->vb(1) = end_of_view(test_oid(500));
  req.get_pdu()->vb(2) = end_of_view(test_oid(500));
  req.trim_bulk_response();
  ASSERT_EQ(req.get_pdu()->get_vb_count(), 3);
  EXPECT_EQ(req.get_oid(1), test_oid(2));
  EXPECT_EQ(req.get_oid(2), test_oid(3));
}

TEST(RequestBulkTrim, AColumnThatEndsEarlyDoesNotCutOffTheOthers) {
  // Column A ends in row 0, column B still has values in rows 1 and 2:
  // every B value must stay in the response.
  Request req = bulk_request(3);
  ASSERT_EQ(req.add_rep_row(), 1);
  ASSERT_EQ(req.add_rep_row(), 1);
  req.get_pdu()->vb(1) = end_of_view(test_oid(500));
  req.finish(2, Vbx(test_oid(31), SnmpInt32(1)));
  req.get_pdu()->vb(3) = end_of_view(test_oid(500));
  req.finish(4, Vbx(test_oid(32), SnmpInt32(2)));
  req.get_pdu()->vb(5) = end_of_view(test_oid(500));
  req.finish(6, Vbx(test_oid(33), SnmpInt32(3)));
  req.trim_bulk_response();
  ASSERT_EQ(req.get_pdu()->get_vb_count(), 7);
  EXPECT_EQ(req.get_oid(4), test_oid(32));
  EXPECT_EQ(req.get_oid(6), test_oid(33));
  // Column A is at positions 1, 3 and 5. Position 1 gets the received OID and each later one takes
  // the name from the row above, so the naming must run downwards; otherwise a 500 would be passed
  // on.
  EXPECT_EQ(req.get_oid(1), test_oid(2));
  EXPECT_EQ(req.get_oid(3), test_oid(2));
  EXPECT_EQ(req.get_oid(5), test_oid(2));
}

TEST(RequestBulkTrim, OnlyGetBulkResponsesAreTrimmed) {
  Request req(make_pdu(sNMP_PDU_GETNEXT, 3), make_target(version2c));
  for (int j = 0; j < 3; ++j) req.get_pdu()->vb(j) = end_of_view(test_oid(500));
  req.trim_bulk_response();
  EXPECT_EQ(req.get_pdu()->get_vb_count(), 3);
  // The name stays at 500 too: for other PDU types the call neither cuts nor renames.
  EXPECT_EQ(req.get_oid(0), test_oid(500));
}

}  // namespace
}  // namespace tessal
