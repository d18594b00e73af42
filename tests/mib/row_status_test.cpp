/*
 * Sends SETs of a row's status column through a recording table and compares the result code, the
 * row's later state and the ordered hook calls with expected values. The life-cycle cases pair
 * starting states with requested values; their loop builds a fresh table per pass and ends a
 * request in cleanup or in undo. The later tests call the check methods, clone and unset directly,
 * count log messages and combine a destroy with another column in one request.
 */
#include "tessal/mib/row_status.h"

#include <gtest/gtest.h>

#include "mib/mib_table_test_support.h"
#include "support/log_capture.h"

namespace tessal::testing {
namespace {

// Lies outside the status values, so "no row" cannot be mistaken for rowEmpty.
constexpr int kNoRow = -1;

// One SET of the status column of row 1, optionally together with the
// required name column (bound before the status), seen through the table's
// SET phases; then the same SET once more, undone after its commit.
struct LifeCycleCase {
  const char* name;
  int from;            // status of row 1 before (kNoRow: no row)
  int requested;       // value set to the status column
  bool with_name;      // the request also sets the required column
  int status;          // SET result
  // Not always the status binding: with the name bound first, none->active blames binding 1, the
  // status, while none->notReady blames binding 0, the name.
  int error_index;     // binding at fault (0-based) when status != 0
  int after;           // status afterwards (kNoRow: no row)
  // In these cases 4 marks creation, 1 activation, 2 a row put or kept out of service and 6
  // removal. createAndGo thus gives "4:1,1:1", while createAndWait without the name stops at "4:1"
  // because the row stays notReady.
  const char* events;  // row hooks called, "<event>:<index>"
  int after_undo;      // status after commit and undo
  // Lists the calls of commit and undo together. Undoing a creation adds "6:1", going from
  // notInService back to active adds "1:1", and undoing the activation of an inactive row adds
  // "2:1". An undone destroy lists nothing, not even 6: the removal hook is called when the
  // request is cleaned up.
  const char* undo_events;
};

// clang-format off
constexpr LifeCycleCase kLifeCycle[] = {
  // no row
  {"none->active",               kNoRow, rowActive,        true,  12, 1, kNoRow, "",        kNoRow, ""},
  {"none->notInService",         kNoRow, rowNotInService,  true,  12, 1, kNoRow, "",        kNoRow, ""},
  {"none->notReady",             kNoRow, rowNotReady,      true,  10, 0, kNoRow, "",        kNoRow, ""},
  {"none->createAndGo",          kNoRow, rowCreateAndGo,   true,   0, 0, rowActive, "4:1,1:1", kNoRow, "4:1,1:1,6:1"},
  {"none->createAndGo missing",  kNoRow, rowCreateAndGo,   false, 12, 0, kNoRow, "",        kNoRow, ""},
  {"none->createAndWait",        kNoRow, rowCreateAndWait, true,   0, 0, rowNotInService, "4:1,2:1", kNoRow, "4:1,2:1,6:1"},
  {"none->createAndWait partial",kNoRow, rowCreateAndWait, false,  0, 0, rowNotReady, "4:1", kNoRow, "4:1,6:1"},
  {"none->destroy",              kNoRow, rowDestroy,       true,   0, 0, kNoRow, "",        kNoRow, ""},
  // active
  {"active->active",             rowActive, rowActive,        false,  0, 0, rowActive, "1:1", rowActive, "1:1,1:1"},
  {"active->notInService",       rowActive, rowNotInService,  false,  0, 0, rowNotInService, "2:1", rowActive, "2:1,1:1"},
  {"active->notReady",           rowActive, rowNotReady,      false, 10, 0, rowActive, "", rowActive, ""},
  {"active->createAndGo",        rowActive, rowCreateAndGo,   false, 12, 0, rowActive, "", rowActive, ""},
  {"active->createAndWait",      rowActive, rowCreateAndWait, false, 12, 0, rowActive, "", rowActive, ""},
  {"active->destroy",            rowActive, rowDestroy,       false,  0, 0, kNoRow, "6:1", rowActive, ""},
  // notInService (complete)
  {"notInService->active",       rowNotInService, rowActive,        false,  0, 0, rowActive, "1:1", rowNotInService, "1:1,2:1"},
  {"notInService->notInService", rowNotInService, rowNotInService,  false,  0, 0, rowNotInService, "2:1", rowNotInService, "2:1"},
  {"notInService->notReady",     rowNotInService, rowNotReady,      false, 10, 0, rowNotInService, "", rowNotInService, ""},
  {"notInService->createAndGo",  rowNotInService, rowCreateAndGo,   false, 12, 0, rowNotInService, "", rowNotInService, ""},
  {"notInService->createAndWait",rowNotInService, rowCreateAndWait, false, 12, 0, rowNotInService, "", rowNotInService, ""},
  {"notInService->destroy",      rowNotInService, rowDestroy,       false,  0, 0, kNoRow, "6:1", rowNotInService, ""},
  // notReady (the required name is missing)
  {"notReady->active",           rowNotReady, rowActive,        false, 12, 0, rowNotReady, "", rowNotReady, ""},
  {"notReady->active completed", rowNotReady, rowActive,        true,   0, 0, rowActive, "1:1", rowNotReady, "1:1,2:1"},
  {"notReady->notInService",     rowNotReady, rowNotInService,  false, 12, 0, rowNotReady, "", rowNotReady, ""},
  {"notReady->notInService completed", rowNotReady, rowNotInService, true, 0, 0, rowNotInService, "2:1", rowNotReady, "2:1"},
  {"notReady->notReady",         rowNotReady, rowNotReady,      false, 10, 0, rowNotReady, "", rowNotReady, ""},
  {"notReady->createAndGo",      rowNotReady, rowCreateAndGo,   false, 12, 0, rowNotReady, "", rowNotReady, ""},
  {"notReady->createAndWait",    rowNotReady, rowCreateAndWait, false, 12, 0, rowNotReady, "", rowNotReady, ""},
  {"notReady->destroy",          rowNotReady, rowDestroy,       false,  0, 0, kNoRow, "6:1", rowNotReady, ""},
};
// clang-format on

TEST(RowStatusLifeCycle, EveryStateAndRequestThroughTheTableSetPhases) {
  for (const LifeCycleCase& c : kLifeCycle) {
    for (const bool undo : {false, true}) {
      // A refused SET has nothing committed to undo, so its second pass is left out.
      if (undo && c.status != SNMP_ERROR_SUCCESS) continue;
      SCOPED_TRACE(std::string(c.name) + (undo ? " (undone)" : ""));
      RecordingTable table;
      // With kNoRow the table stays empty, so a row found afterwards was created by the SET
      // itself.
      if (c.from != kNoRow) table.make_row(1, c.from);
      std::vector<Vbx> vbs;
      if (c.with_name) vbs.push_back(str_vb(RecordingTable::cell(2, 1), "y"));
      vbs.push_back(int_vb(RecordingTable::cell(4, 1), c.requested));
      const auto req = make_request(vbs);

      const SetOutcome out = run_set(table, *req, undo ? AfterCommit::undo : AfterCommit::cleanup);
      if (!undo) {
        EXPECT_EQ(out.status, c.status);
        if (c.status != SNMP_ERROR_SUCCESS) {
          EXPECT_EQ(out.index, c.error_index);
          EXPECT_EQ(req->get_error_status(), c.status);
          // The request's error index counts from 1 and out.index from 0: a fault in binding 1
          // shows as 2 here.
          EXPECT_EQ(req->get_error_index(), c.error_index + 1);
        }
        EXPECT_EQ(table.status_of(1), c.after);
        EXPECT_EQ(table.event_list(), c.events);
      } else {
        EXPECT_EQ(out.status, SNMP_ERROR_SUCCESS);
        EXPECT_EQ(table.status_of(1), c.after_undo);
        EXPECT_EQ(table.event_list(), c.undo_events);
      }
    }
  }
}

// value_ok judges type and range, transition_ok also the current status. Neither judges whether
// the row is complete: transition_ok accepts notReady to active, a step the life-cycle case
// without the name refuses.
TEST(RowStatus, ValueAndTransitionChecksRefuseAnythingButAnAllowedInteger) {
  struct Case {
    int current;  // -1: no value object
    Vbx request;
    int value_ok;
    int transition_ok;
  };
  const Oidx col("4");
  // The integers 0 and 7 sit just outside the accepted range. The string "1" and Gauge32(1) carry
  // an acceptable number in the wrong type, so they are refused as well.
  const Case cases[] = {
      {-1, int_vb(col, rowCreateAndGo), 1, 1},
      {-1, int_vb(col, rowActive), 1, 0},
      {rowEmpty, int_vb(col, rowCreateAndWait), 1, 1},
      {rowEmpty, int_vb(col, rowDestroy), 1, 1},
      {rowEmpty, int_vb(col, rowNotInService), 1, 0},
      {rowActive, int_vb(col, rowNotReady), 0, 0},
      {rowActive, int_vb(col, 0), 0, 0},
      {rowActive, int_vb(col, 7), 0, 0},
      {rowActive, str_vb(col, "1"), 0, 0},
      {rowActive, Vbx(col, Gauge32(1)), 0, 0},
      {rowNotReady, int_vb(col, rowActive), 1, 1},
      {rowDestroy, int_vb(col, rowActive), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.current) + " <- " + c.request.get_printable_value());
    // A default-constructed object and one that never had set_value() called both act as a row
    // that does not exist yet: creation passes, going straight to active or notInService does not.
    snmpRowStatus status = c.current < 0 ? snmpRowStatus() : snmpRowStatus(col);
    if (c.current > 0) status.set_value(static_cast<unsigned long>(c.current));
    EXPECT_EQ(status.value_ok(c.request), c.value_ok);
    EXPECT_EQ(status.transition_ok(c.request), c.transition_ok);
  }
}

TEST(RowStatus, CloneStartsAtZeroInTheSameTable) {
  RecordingTable table;
  MibTableRow* row = table.make_row(1, rowActive);
  // The caller owns the clone, hence the unique_ptr. The source is active, so reading rowEmpty
  // below shows that the status value is not copied, although the table reference is the same.
  std::unique_ptr<MibEntry> copy(row->get_row_status()->clone());
  auto* status = dynamic_cast<snmpRowStatus*>(copy.get());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->get(), rowEmpty);
  EXPECT_EQ(status->get_access(), READCREATE);
  EXPECT_EQ(status->get_reference_to_table(), &table);
  EXPECT_EQ(snmpRowStatus().get(), rowEmpty);
}

TEST(RowStatus, ReadinessCheckLogsItsOutcomeAndSeesTheRequestsValues) {
  LogCapture cap;
  RecordingTable table;
  MibTableRow* row = table.make_row(2, rowNotReady);
  // The refusal below depends on this cell having no valid value; with a value in it, the first
  // SET would be accepted.
  ASSERT_EQ(row->get_nth(0)->valid(), 0);

  auto refused = make_request({int_vb(RecordingTable::cell(4, 2), rowActive)});
  EXPECT_EQ(run_set(table, *refused).status, SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(cap.count("snmpRowStatus: row is NOT READY", DEBUG_LOG | 4), 1);

  // The same SET with the missing value in a later binding succeeds.
  auto accepted =
      make_request({int_vb(RecordingTable::cell(4, 2), rowActive), str_vb(RecordingTable::cell(2, 2), "n")});
  // The status is prepared while the stored name is still invalid, so the readiness check has to
  // find the pending name in binding 1 of the request.
  EXPECT_EQ(run_set(table, *accepted).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(cap.count("snmpRowStatus: row is READY", DEBUG_LOG | 4), 1);
  EXPECT_EQ(table.status_of(2), rowActive);
}

TEST(RowStatus, DestroyOfAnInactiveRowRefusesOtherColumnsOfThatRow) {
  RecordingTable table;
  table.make_row(1, rowNotInService);
  // Alone, this destroy would succeed, as in notInService->destroy above. The binding for column 3
  // of the same row is refused at index 1, which fails the whole SET, so the row survives.
  auto req = make_request({int_vb(RecordingTable::cell(4, 1), rowDestroy), int_vb(RecordingTable::cell(3, 1), 9)});
  const SetOutcome out = run_set(table, *req);
  EXPECT_EQ(out.status, SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(out.index, 1);
  EXPECT_EQ(table.status_of(1), rowNotInService);

  // The mark lasts for one request: the next SET of that column works.
  auto next = make_request({int_vb(RecordingTable::cell(3, 1), 9)});
  EXPECT_EQ(run_set(table, *next).status, SNMP_ERROR_SUCCESS);
}

TEST(RowStatus, DestroyOfAnActiveRowIsNotUndoneByAnotherColumnOfTheRequest) {
  RecordingTable table;
  table.make_row(1, rowActive);
  auto req = make_request({int_vb(RecordingTable::cell(4, 1), rowDestroy), int_vb(RecordingTable::cell(3, 1), 9)});
  // Same bindings as in the previous test, but the row is active: both pass, and the row is gone
  // despite the value sent for column 3.
  EXPECT_EQ(run_set(table, *req).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.status_of(1), kNoRow);
  EXPECT_EQ(table.size(), 0);
}

TEST(RowStatus, UnsetWithoutCommitChangesNothing) {
  RecordingTable table;
  MibTableRow* row = table.make_row(1, rowNotInService);
  // With no commit before it there is no earlier status to restore, so unset() reports success and
  // calls no hook.
  EXPECT_EQ(row->get_row_status()->unset(), 0);
  EXPECT_EQ(table.status_of(1), rowNotInService);
  EXPECT_EQ(table.event_list(), "");
}

}  // namespace
}  // namespace tessal::testing
