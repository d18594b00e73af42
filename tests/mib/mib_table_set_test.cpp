/*
 * Drives SET requests through MibTable and checks row creation and removal, value checks, undo,
 * voting, size limits, timed clean-up, listeners and concurrent reading. Most tests build a
 * request, pass it to run_set, and compare the returned status and zero-based binding index with
 * the table's rows and recorded events. Tests that need a state between the phases call prepare,
 * commit and cleanup themselves, in that order. CheckedTable supplies columns that refuse a value
 * at prepare or fail at commit, so that both kinds of failure can be produced at will.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "mib/mib_table_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_table_voter.h"

namespace tessal::testing {
namespace {

using T = RecordingTable;

// An Integer32 column that accepts 0..99 and whose commit fails for 666.
class LevelColumn : public MibLeaf {
 public:
  LevelColumn() : MibLeaf(Oidx("3"), READCREATE, new SnmpInt32(7), VMODE_DEFAULT) {}
  LevelColumn(const LevelColumn&) = default;
  // Row cells are copies of the column, so the clone must keep the derived type for value_ok and
  // set to apply to them.
  MibEntry* clone() override { return new LevelColumn(*this); }
  // Lets 666 through next to 0..99, so that prepare succeeds and the failure comes only at commit.
  // Values such as 100 or 500 are already refused here, and so is a binding that does not hold an
  // integer.
  int value_ok(const Vbx& vb) override {
    long v = 0;
    return (vb.get_value(v) == SNMP_CLASS_SUCCESS && ((v >= 0 && v < 100) || v == 666)) ? 1 : 0;
  }
  // Returns 1, a failure, for 666 before MibLeaf::set is reached, so the stored value is left as
  // it was.
  int set(const Vbx& vb) override {
    long v = 0;
    if (vb.get_value(v) == SNMP_CLASS_SUCCESS && v == 666) return 1;
    return MibLeaf::set(vb);
  }
};

// The recording table with a range-checked level (column 3) and a
// read-only counter (column 5).
class CheckedTable : public RecordingTable {
 public:
  // The base constructor has already added its columns, so position 1 exists and is column 3.
  // Column 5 is appended after the status column, which leaves the positions of the others
  // unchanged.
  CheckedTable() {
    replace_col(1, new LevelColumn());
    add_col(new MibLeaf(Oidx("5"), READONLY, new Counter32(0)));
  }
};

// Records change notifications as "<kind>:<oid>".
class ChangeRecorder : public MibEntry {
 public:
  void change_notification(const Oidx& o, unsigned char kind) override {
    // The unsigned char is promoted to int here, so the kind is written as digits, not as a
    // character. A row's creation shows up as "2:5" and its removal as "1:1", with the row index
    // as the OID.
    seen.push_back(std::to_string(kind) + ":" + o.get_printable());
  }
  std::vector<std::string> seen;
};

// Asks the table directly for a single binding. A missing instance is not a failure here: it comes
// back as the syntax of the returned binding, which callers can test.
Vbx get_one(MibTable& table, const Oidx& o) {
  auto req = make_request({Vbx(o)}, sNMP_PDU_GET);
  table.get_request(req.get(), 0);
  return req->get_value(0);
}

TEST(MibTableSet, CreateAndGoBuildsAnActiveRowServedByGet) {
  T table;
  ChangeRecorder recorder;
  table.register_for_notifications(&recorder);
  auto req = make_request({int_vb(T::cell(4, 5), rowCreateAndGo), str_vb(T::cell(2, 5), "five"),
                           int_vb(T::cell(3, 5), 42)});
  const SetOutcome out = run_set(table, *req);
  ASSERT_EQ(out.status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.status_of(5), rowActive);
  // The numbers are row status codes: 4 when the row is created, then 1 when it becomes active.
  EXPECT_EQ(table.event_list(), "4:5,1:5");
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"2:5"});
  // Every binding is answered with the value it set.
  EXPECT_EQ(req->get_value(0).get_printable_value(), "4");
  EXPECT_TRUE(req->is_done(1) && req->is_done(2));

  EXPECT_EQ(get_one(table, T::cell(2, 5)).get_printable_value(), "five");
  EXPECT_EQ(get_one(table, T::cell(3, 5)).get_printable_value(), "42");
  // The request is answered with the 4 it sent, but a later GET gives 1: createAndGo is an action,
  // and the status that stays in the row is active.
  EXPECT_EQ(get_one(table, T::cell(4, 5)).get_printable_value(), "1");
}

TEST(MibTableSet, CreateAndGoUsesDefaultsForOptionalColumns) {
  T table;
  // The name comes before the status binding, so the table has to look further into the request
  // before it can decide whether row 3 may be created. Column 3 is left out and takes its default
  // of 7.
  auto req = make_request({str_vb(T::cell(2, 3), "three"), int_vb(T::cell(4, 3), rowCreateAndGo)});
  ASSERT_EQ(run_set(table, *req).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(get_one(table, T::cell(3, 3)).get_printable_value(), "7");
}

TEST(MibTableSet, CreateAndWaitWaitsForTheMissingColumnThenServes) {
  T table;
  // Column 2 has no default, so a row created without it cannot be more than notReady.
  auto wait = make_request({int_vb(T::cell(4, 2), rowCreateAndWait)});
  ASSERT_EQ(run_set(table, *wait).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.status_of(2), rowNotReady);
  // The missing name is not an instance yet.
  EXPECT_EQ(get_one(table, T::cell(2, 2)).get_syntax(), sNMP_SYNTAX_NOSUCHINSTANCE);

  // No status binding is sent: supplying the last missing value moves the row from notReady to
  // notInService by itself. It does not become active until a manager asks for that.
  auto name = make_request({str_vb(T::cell(2, 2), "two")});
  ASSERT_EQ(run_set(table, *name).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.status_of(2), rowNotInService);
  // Creation is reported as 4 for createAndWait too; the 2 is the later step to notInService.
  EXPECT_EQ(table.event_list(), "4:2,2:2");

  auto go = make_request({int_vb(T::cell(4, 2), rowActive)});
  ASSERT_EQ(run_set(table, *go).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.status_of(2), rowActive);
}

TEST(MibTableSet, DestroyRemovesTheRowAtCleanupAndTellsListenersThen) {
  T table;
  ChangeRecorder recorder;
  table.register_for_notifications(&recorder);
  table.make_row(1, rowActive);
  table.make_row(2, rowActive);
  auto req = make_request({int_vb(T::cell(4, 1), rowDestroy)});
  // Runs the phases one by one, because run_set would show only the state after cleanup.
  int at = 0;
  ASSERT_EQ(table.prepare_set_request(req.get(), at), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(table.commit_set_request(req.get(), 0), SNMP_ERROR_SUCCESS);
  // Committed, not yet cleaned up: the row is still there, marked destroy.
  EXPECT_EQ(table.status_of(1), rowDestroy);
  EXPECT_EQ(table.event_list(), "");
  EXPECT_TRUE(recorder.seen.empty());
  table.cleanup_set_request(req.get(), at);
  EXPECT_EQ(table.size(), 1);
  // status_of gives -1 for a row that does not exist.
  EXPECT_EQ(table.status_of(1), -1);
  EXPECT_EQ(table.event_list(), "6:1");
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"1:1"});
}

// A later binding of the request may still fail after a destroy was
// committed: the undo then finds the rows as they were.
TEST(MibTableSet, DestroyIsUndoneWhenALaterCommitFails) {
  CheckedTable table;
  ChangeRecorder recorder;
  table.register_for_notifications(&recorder);
  table.make_row(1, rowActive);
  table.make_row(2, rowNotInService);
  // Uses 11 rather than the default 7, so an undo that merely reset the cell to its default would
  // be noticed.
  table.find_index(T::idx(1))->get_nth(1)->set_value(SnmpInt32(11));

  // Both destroys and the change to 12 commit before 666 fails. The last two bindings name the
  // same cell, so the undo has to get back to 11 and not stop at the intermediate 12.
  auto failing = make_request({int_vb(T::cell(4, 1), rowDestroy), int_vb(T::cell(4, 2), rowDestroy),
                               int_vb(T::cell(3, 1), 12), int_vb(T::cell(3, 1), 666)});
  const SetOutcome out = run_set(table, *failing);
  EXPECT_EQ(out.status, SNMP_ERROR_COMITFAIL);
  EXPECT_EQ(out.index, 3);
  EXPECT_EQ(table.status_of(1), rowActive);
  EXPECT_EQ(table.status_of(2), rowNotInService);
  EXPECT_EQ(get_one(table, T::cell(3, 1)).get_printable_value(), "11");
  EXPECT_EQ(get_one(table, T::cell(2, 2)).get_printable_value(), "x");
  EXPECT_EQ(table.event_list(), "");  // nothing was removed, so nothing was reported
  // Notifications of other kinds may occur; only kind 1, the removal of a row, must be absent.
  for (const std::string& seen : recorder.seen) EXPECT_NE(seen.substr(0, 2), "1:") << seen;
}

TEST(MibTableSet, CheckCreationRefusals) {
  struct Case {
    const char* name;
    std::vector<Vbx> vbs;
    int status;
    int index;  // binding reported
  };
  // The same fault can give different errors depending on what comes first. With the status
  // binding in front, the whole new row is checked and the unknown column 9 gives
  // SNMP_ERROR_INCONSIST_VAL at its own index 1; alone in the request it gives
  // SNMP_ERROR_NO_CREATION. A read-only column gives SNMP_ERROR_NOT_WRITEABLE either way.
  const Case cases[] = {
      {"no status binding", {str_vb(T::cell(2, 1), "a")}, SNMP_ERROR_INCONSIS_NAME, 0},
      {"status of another row", {str_vb(T::cell(2, 1), "a"), int_vb(T::cell(4, 2), rowCreateAndGo)},
       SNMP_ERROR_INCONSIS_NAME, 0},
      {"status not an integer", {str_vb(T::cell(2, 1), "a"), str_vb(T::cell(4, 1), "4")}, SNMP_ERROR_WRONG_TYPE, 0},
      {"status active", {str_vb(T::cell(2, 1), "a"), int_vb(T::cell(4, 1), rowActive)}, SNMP_ERROR_INCONSIST_VAL, 1},
      {"status out of range", {int_vb(T::cell(4, 1), 9)}, SNMP_ERROR_WRONG_VALUE, 0},
      {"createAndGo without required", {int_vb(T::cell(3, 1), 5), int_vb(T::cell(4, 1), rowCreateAndGo)},
       SNMP_ERROR_INCONSIST_VAL, 1},
      {"value refused by its column",
       {int_vb(T::cell(4, 1), rowCreateAndGo), str_vb(T::cell(2, 1), "a"), int_vb(T::cell(3, 1), 100)},
       SNMP_ERROR_INCONSIST_VAL, 2},
      {"wrong type for a column",
       {int_vb(T::cell(4, 1), rowCreateAndGo), str_vb(T::cell(2, 1), "a"), str_vb(T::cell(3, 1), "x")},
       SNMP_ERROR_INCONSIST_VAL, 2},
      {"read-only column of the new row",
       {int_vb(T::cell(4, 1), rowCreateAndGo), str_vb(T::cell(2, 1), "a"), Vbx(T::cell(5, 1), Counter32(1))},
       SNMP_ERROR_NOT_WRITEABLE, 2},
      {"unknown column of the new row", {int_vb(T::cell(4, 1), rowCreateAndWait), int_vb(T::cell(9, 1), 1)},
       SNMP_ERROR_INCONSIST_VAL, 1},
      {"read-only column first", {Vbx(T::cell(5, 1), Counter32(1))}, SNMP_ERROR_NOT_WRITEABLE, 0},
      {"unknown column first", {int_vb(T::cell(9, 1), 1)}, SNMP_ERROR_NO_CREATION, 0},
      {"index too long", {int_vb(Oidx("1.3.6.1.4.1.32473.7.1.1.4.1.1"), rowCreateAndGo)}, SNMP_ERROR_NO_CREATION, 0},
      {"outside every column", {int_vb(Oidx("1.3.6.1.4.1.32473.7.1.1"), 1)}, SNMP_ERROR_NO_CREATION, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case keeps a row made by one case from turning the next creation into
    // a change of an existing row.
    CheckedTable table;
    auto req = make_request(c.vbs);
    const SetOutcome out = run_set(table, *req);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.index, c.index);
    // A creation refused at prepare must leave neither a row nor an event behind.
    EXPECT_EQ(table.size(), 0);
    EXPECT_EQ(table.event_list(), "");
  }
}

TEST(MibTableSet, ExistingCellChecks) {
  struct Case {
    const char* name;
    Vbx vb;
    int status;
  };
  // The row exists here, so each cell answers for itself: a level of 100 gives
  // SNMP_ERROR_WRONG_VALUE, where the same value in a row being created gives
  // SNMP_ERROR_INCONSIST_VAL. The accepted 99 is the top of the range.
  const Case cases[] = {
      {"read-only cell", Vbx(T::cell(5, 1), Counter32(3)), SNMP_ERROR_NOT_WRITEABLE},
      {"wrong type", str_vb(T::cell(3, 1), "x"), SNMP_ERROR_WRONG_TYPE},
      {"value refused", int_vb(T::cell(3, 1), 100), SNMP_ERROR_WRONG_VALUE},
      {"status wrong type", str_vb(T::cell(4, 1), "1"), SNMP_ERROR_WRONG_TYPE},
      {"accepted", int_vb(T::cell(3, 1), 99), SNMP_ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedTable table;
    table.make_row(1, rowActive);
    auto req = make_request({c.vb});
    EXPECT_EQ(run_set(table, *req).status, c.status);
  }
}

TEST(MibTableSet, FailedCommitIsUndoneAndReportsCommitFailed) {
  CheckedTable table;
  table.make_row(1, rowActive);
  // The name is committed first and then 666 fails, so the undo has a change to take back: the
  // name must return to "x".
  auto req = make_request({str_vb(T::cell(2, 1), "changed"), int_vb(T::cell(3, 1), 666)});
  const SetOutcome out = run_set(table, *req);
  EXPECT_EQ(out.status, SNMP_ERROR_COMITFAIL);
  EXPECT_EQ(req->get_error_status(), SNMP_ERROR_COMITFAIL);
  // The request counts bindings from 1, so the second binding is 2; the index in SetOutcome counts
  // from 0.
  EXPECT_EQ(req->get_error_index(), 2);
  EXPECT_EQ(get_one(table, T::cell(2, 1)).get_printable_value(), "x");
  EXPECT_EQ(get_one(table, T::cell(3, 1)).get_printable_value(), "7");
}

TEST(MibTableSet, FailedCommitOfANewRowLeavesNoRow) {
  CheckedTable table;
  auto req = make_request(
      {int_vb(T::cell(4, 1), rowCreateAndGo), str_vb(T::cell(2, 1), "a"), int_vb(T::cell(3, 1), 666)});
  EXPECT_EQ(run_set(table, *req).status, SNMP_ERROR_COMITFAIL);
  EXPECT_EQ(table.size(), 0);
  // The creation is reported during commit, so the undo has to report the removal with 6 to keep
  // event consumers in step. No 1 appears because the row never became active.
  EXPECT_EQ(table.event_list(), "4:1,6:1");
}

TEST(MibTableSet, ActivationChecksTheRowsStoredValues) {
  LogCapture cap;
  CheckedTable table;
  MibTableRow* row = table.make_row(1, rowNotInService);
  // set_value does not go through value_ok, so 500 is stored and the column's range is not applied
  // until activation.
  row->get_nth(1)->set_value(SnmpInt32(500));  // set by the agent, out of the column's range
  auto go = make_request({int_vb(T::cell(4, 1), rowActive)});
  EXPECT_EQ(run_set(table, *go).status, SNMP_ERROR_INCONSIST_VAL);
  EXPECT_EQ(cap.count("MibTable: ready_for_service: failed on (col)(value) 1.3.6.1.4.1.32473.7.1.1.3.1 500",
                      DEBUG_LOG | 3),
            1);
  // Fixing the value in the same request makes the row ready.
  auto fixed = make_request({int_vb(T::cell(4, 1), rowActive), int_vb(T::cell(3, 1), 50)});
  // The status binding comes before the new level, so the readiness check must use the 50 from the
  // request in place of the stored 500.
  EXPECT_EQ(run_set(table, *fixed).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.status_of(1), rowActive);
}

// Requests whose cleanup never reached the table (the dispatcher stops its
// cleanup at the first binding it holds no lock for) leave nothing behind.
TEST(MibTableSet, RowSetsOfAnUnfinishedRequestDoNotLeakIntoTheNext) {
  CheckedTable table;
  table.make_row(2, rowNotInService);
  // Created row 1, and prepared (then abandoned) the destroy of row 2.
  auto first = make_request({int_vb(T::cell(4, 1), rowCreateAndGo), str_vb(T::cell(2, 1), "a")});
  // Each request here has its own transaction id, 1 to 4, so that an unfinished request can be
  // told apart from the one that follows it.
  first->set_transaction_id(1);
  int at = 0;
  ASSERT_EQ(table.prepare_set_request(first.get(), at), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(table.commit_set_request(first.get(), 0), SNMP_ERROR_SUCCESS);
  auto abandoned = make_request({int_vb(T::cell(4, 2), rowDestroy)});
  abandoned->set_transaction_id(2);
  // Only prepare runs for this destroy, so row 2 must keep its notInService status.
  ASSERT_EQ(table.prepare_set_request(abandoned.get(), at), SNMP_ERROR_SUCCESS);

  // A later SET of row 2 is not taken for part of the destroy.
  auto change = make_request({int_vb(T::cell(3, 2), 5)});
  change->set_transaction_id(3);
  EXPECT_EQ(run_set(table, *change).status, SNMP_ERROR_SUCCESS);
  // A later failing SET does not undo the creation of row 1.
  auto failing = make_request({int_vb(T::cell(3, 1), 5), int_vb(T::cell(3, 1), 666)});
  failing->set_transaction_id(4);
  EXPECT_EQ(run_set(table, *failing).status, SNMP_ERROR_COMITFAIL);
  EXPECT_EQ(table.status_of(1), rowActive);
  EXPECT_EQ(table.status_of(2), rowNotInService);
}

TEST(MibTableSet, TableWithoutRowStatusCreatesRowsOnCommit) {
  // Static storage keeps the index description valid for as long as the table may refer to it.
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  MibTable table(Oidx("1.3.6.1.4.1.32473.7.2.1"), kIndex, 1);
  table.add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
  table.add_col(new LevelColumn());
  const Oidx name("1.3.6.1.4.1.32473.7.2.1.2.8");
  const Oidx level("1.3.6.1.4.1.32473.7.2.1.3.8");

  // Without a status column there is no creation check over the whole row, so a refused binding
  // reports its own type or value error. The missing row 8 must still not be created.
  auto wrong = make_request({str_vb(level, "x")});
  EXPECT_EQ(run_set(table, *wrong).status, SNMP_ERROR_WRONG_TYPE);
  auto refused = make_request({int_vb(level, 500)});
  EXPECT_EQ(run_set(table, *refused).status, SNMP_ERROR_WRONG_VALUE);
  EXPECT_EQ(table.size(), 0);

  // Both bindings name row 8. The first creates the row at commit and the second must find it,
  // which is why the size is 1 and not 2.
  auto req = make_request({str_vb(name, "eight"), int_vb(level, 8)});
  ASSERT_EQ(run_set(table, *req).status, SNMP_ERROR_SUCCESS);
  ASSERT_EQ(table.size(), 1);
  EXPECT_EQ(get_one(table, name).get_printable_value(), "eight");
  EXPECT_EQ(get_one(table, level).get_printable_value(), "8");
}

// ---- Voting ------------------------------------------------------------------

struct Vote {
  MibTable* table;
  std::string index;
  int current;
  int requested;
};

class RecordingVoter : public MibTableVoter {
 public:
  // The default of -1 matches no row status, so a voter built without arguments agrees to every
  // change and only records it.
  explicit RecordingVoter(int veto_requested = -1, int result = SNMP_ERROR_SUCCESS)
      : veto_requested_(veto_requested), result_(result) {}
  int is_transition_ok(MibTable* table, MibTableRow*, const Oidx& idx, int current, int requested) override {
    // The vote is stored before the answer is chosen, so vetoed requests are recorded as well.
    votes.push_back({table, idx.get_printable(), current, requested});
    return requested == veto_requested_ ? result_ : SNMP_ERROR_SUCCESS;
  }
  std::vector<Vote> votes;

 private:
  int veto_requested_;
  int result_;
};

// A table that vetoes its own activation of row 13.
class SelfVetoTable : public RecordingTable {
 public:
  int is_transition_ok(MibTable* table, MibTableRow*, const Oidx& idx, int, int requested) override {
    // A table voting on its own rows is called with a null table, unlike a registered voter, which
    // gets the table's address. An override must therefore not dereference this pointer.
    asked_with_null_table = table == nullptr;
    return (requested == rowActive && idx == RecordingTable::idx(13)) ? SNMP_ERROR_AUTH_ERR : 0;
  }
  bool asked_with_null_table = false;
};

TEST(MibTableVoting, VotersSeeEveryStatusChangeAndTheFirstVetoWins) {
  T table;
  RecordingVoter first(rowNotInService, SNMP_ERROR_NO_ACCESS);
  RecordingVoter second;
  table.add_voter(&first);
  table.add_voter(&second);
  // Rows made through make_row are not voted on, although both voters are already registered: the
  // counts below cover only the SETs.
  table.make_row(1, rowActive);

  auto create = make_request({int_vb(T::cell(4, 2), rowCreateAndGo), str_vb(T::cell(2, 2), "b")});
  EXPECT_EQ(run_set(table, *create).status, SNMP_ERROR_SUCCESS);
  auto pause = make_request({int_vb(T::cell(4, 1), rowNotInService)});
  const SetOutcome vetoed = run_set(table, *pause);
  // The veto's own code becomes the status of the SET, so a voter chooses the error the manager
  // sees.
  EXPECT_EQ(vetoed.status, SNMP_ERROR_NO_ACCESS);
  EXPECT_EQ(table.status_of(1), rowActive);

  ASSERT_EQ(first.votes.size(), 2u);
  EXPECT_EQ(first.votes[0].table, &table);
  EXPECT_EQ(first.votes[0].index, "2");
  EXPECT_EQ(first.votes[0].current, rowEmpty);
  EXPECT_EQ(first.votes[0].requested, rowActive);
  EXPECT_EQ(first.votes[1].index, "1");
  EXPECT_EQ(first.votes[1].current, rowActive);
  EXPECT_EQ(first.votes[1].requested, rowNotInService);
  // The second voter is not asked once the first has vetoed.
  ASSERT_EQ(second.votes.size(), 1u);

  table.remove_voter(&first);
  auto again = make_request({int_vb(T::cell(4, 1), rowNotInService)});
  EXPECT_EQ(run_set(table, *again).status, SNMP_ERROR_SUCCESS);
  // The count is still 2, so a removed voter is no longer asked.
  EXPECT_EQ(first.votes.size(), 2u);
}

TEST(MibTableVoting, CreationVotesUseTheTargetStatusOfEachRequest) {
  struct Case {
    int requested;
    int voted;
  };
  // Voters see the status the row is heading for, not the action: createAndGo is voted on as
  // active and createAndWait as notInService. Destroying the missing row 1 is also voted on, with
  // rowEmpty as the current status, and the request succeeds.
  for (const Case c : {Case{rowCreateAndGo, rowActive}, Case{rowCreateAndWait, rowNotInService},
                       Case{rowDestroy, rowDestroy}}) {
    T table;
    RecordingVoter voter;
    table.add_voter(&voter);
    auto req = make_request({int_vb(T::cell(4, 1), c.requested), str_vb(T::cell(2, 1), "a")});
    EXPECT_EQ(run_set(table, *req).status, SNMP_ERROR_SUCCESS);
    ASSERT_EQ(voter.votes.size(), 1u);
    EXPECT_EQ(voter.votes[0].current, rowEmpty);
    EXPECT_EQ(voter.votes[0].requested, c.voted);
  }
}

TEST(MibTableVoting, TheTableVotesOnItsOwnRowsFirst) {
  SelfVetoTable table;
  RecordingVoter voter;
  table.add_voter(&voter);
  // createAndGo is put to the vote as active, which is what the table's own veto for index 13
  // looks for. The registered voter is then not asked at all.
  auto req = make_request({int_vb(T::cell(4, 13), rowCreateAndGo), str_vb(T::cell(2, 13), "m")});
  const SetOutcome out = run_set(table, *req);
  EXPECT_EQ(out.status, SNMP_ERROR_AUTH_ERR);
  EXPECT_TRUE(table.asked_with_null_table);
  EXPECT_TRUE(voter.votes.empty());
  EXPECT_EQ(table.size(), 0);
}

TEST(MibTableSizePolicy, LimitRefusesTheNextCreationButNeverADestroy) {
  T table;
  // Limits this table to 2 rows; the last constructor argument below is the default limit for
  // tables that are not listed.
  const table_size_def defs[] = {{Oidx("1.3.6.1.4.1.32473.7.1.1"), 2}};
  MibTableSizePolicy policy(defs, 1, 0);
  table.add_voter(&policy);
  for (unsigned row : {1u, 2u}) {
    auto req = make_request({int_vb(T::cell(4, row), rowCreateAndGo), str_vb(T::cell(2, row), "r")});
    ASSERT_EQ(run_set(table, *req).status, SNMP_ERROR_SUCCESS);
  }
  // Rows 1 and 2 fill the limit, so either way of creating row 3 is refused, and the error names
  // the status binding at index 0.
  for (int requested : {rowCreateAndGo, rowCreateAndWait}) {
    auto third = make_request({int_vb(T::cell(4, 3), requested), str_vb(T::cell(2, 3), "r")});
    const SetOutcome out = run_set(table, *third);
    EXPECT_EQ(out.status, SNMP_ERROR_RESOURCE_UNAVAIL);
    EXPECT_EQ(out.index, 0);
  }
  // Changes of existing rows and destroys pass.
  auto pause = make_request({int_vb(T::cell(4, 2), rowNotInService)});
  EXPECT_EQ(run_set(table, *pause).status, SNMP_ERROR_SUCCESS);
  // Row 3 does not exist and the table is full, but a destroy adds nothing and must pass.
  auto destroy_missing = make_request({int_vb(T::cell(4, 3), rowDestroy)});
  EXPECT_EQ(run_set(table, *destroy_missing).status, SNMP_ERROR_SUCCESS);
  auto destroy = make_request({int_vb(T::cell(4, 1), rowDestroy)});
  EXPECT_EQ(run_set(table, *destroy).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.size(), 1);
  // Destroying row 1 took the size from 2 to 1, so row 3 is now within the limit.
  auto now_fits = make_request({int_vb(T::cell(4, 3), rowCreateAndGo), str_vb(T::cell(2, 3), "r")});
  EXPECT_EQ(run_set(table, *now_fits).status, SNMP_ERROR_SUCCESS);
}

TEST(MibTableSizePolicy, LimitsPerTableAndDefault) {
  MibTableSizePolicy policy;
  const Oidx a("1.3.6.1.4.1.32473.7.1.1");
  const Oidx b("1.3.6.1.4.1.32473.7.9.1");
  EXPECT_EQ(policy.get_limit(a), 0u);
  policy.set_policy(a, 5);
  policy.set_policy(a, 3);  // replaces
  EXPECT_EQ(policy.get_limit(a), 3u);
  EXPECT_EQ(policy.get_limit(b), 0u);
  policy.remove_policy(a);
  EXPECT_EQ(policy.get_limit(a), 0u);

  MibTableSizePolicy with_default(nullptr, 0, 1);
  T table;
  table.make_row(1, rowActive);
  // Calls the policy directly: one row already meets the default limit of 1, so another creation
  // is refused. Changes to an existing row and destroys pass, and so does a call with a null
  // table, which has no rows to count.
  EXPECT_EQ(with_default.is_transition_ok(&table, nullptr, T::idx(2), rowEmpty, rowCreateAndGo),
            SNMP_ERROR_RESOURCE_UNAVAIL);
  EXPECT_EQ(with_default.is_transition_ok(&table, nullptr, T::idx(1), rowActive, rowNotInService), 0);
  EXPECT_EQ(with_default.is_transition_ok(&table, nullptr, T::idx(2), rowEmpty, rowDestroy), 0);
  EXPECT_EQ(with_default.is_transition_ok(nullptr, nullptr, T::idx(2), rowEmpty, rowCreateAndGo), 0);
}

TEST(MibTableSizePolicy, RegisterPolicyAddsItToTheTablesItLimits) {
  MibTableSizePolicy per_table;
  per_table.set_policy(Oidx("1.3.6.1.4.1.32473.7.1.1"), 1);
  MibTableSizePolicy everywhere(nullptr, 0, 2);
  MibContext context;
  auto* limited = new T();
  auto* other = new MibTable(Oidx("1.3.6.1.4.1.32473.7.5.1"));
  other->add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
  other->add_col(new snmpRowStatus(Oidx("3")));
  ASSERT_NE(context.add(limited), nullptr);
  // A plain leaf among the entries: registering a policy walks a context that does not hold tables
  // alone.
  ASSERT_NE(context.add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.7.6.0"), READONLY, new SnmpInt32(1))), nullptr);
  ASSERT_NE(context.add(other), nullptr);
  MibTableSizePolicy::register_policy(&context, &per_table);

  for (unsigned row : {1u, 2u}) {
    auto req = make_request({int_vb(T::cell(4, row), rowCreateAndGo), str_vb(T::cell(2, row), "r")});
    // The limit is 1, so row 1 is created and row 2 is refused.
    EXPECT_EQ(run_set(*limited, *req).status, row == 1 ? SNMP_ERROR_SUCCESS : SNMP_ERROR_RESOURCE_UNAVAIL);
  }
  // The default limit reaches every table of the context.
  MibTableSizePolicy::register_policy(&context, &everywhere);
  const char* rows[] = {"1.3.6.1.4.1.32473.7.5.1.3.1", "1.3.6.1.4.1.32473.7.5.1.3.2", "1.3.6.1.4.1.32473.7.5.1.3.3"};
  const int expected[] = {SNMP_ERROR_SUCCESS, SNMP_ERROR_SUCCESS, SNMP_ERROR_RESOURCE_UNAVAIL};
  for (int k = 0; k < 3; ++k) {
    auto req = make_request({int_vb(Oidx(rows[k]), rowCreateAndWait)});
    EXPECT_EQ(run_set(*other, *req).status, expected[k]);
  }
}

// ---- Row clean-up -------------------------------------------------------------

// Waits (bounded) until the wall clock has moved past a timer of 1 second.
void wait_for_timer_expiry(const Timer& timer) {
  // The deadline uses the steady clock, so a change of the wall clock cannot prolong the wait. The
  // function may return with the timer still running, so callers have to check it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (timer.in_time() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(MibTableCleanup, NotReadyRowsGoAfterTwoExpiredScans) {
  LogCapture cap;
  T table;
  table.timer.set_life(1);
  table.make_row(1, rowNotReady);
  table.make_row(2, rowNotReady);
  table.make_row(3, rowActive);

  table.remove_unused_rows();  // first scan: remembers rows 1 and 2
  EXPECT_EQ(table.size(), 3);
  table.remove_unused_rows();  // timer running: nothing happens
  EXPECT_EQ(table.size(), 3);

  // Row 2 is completed and activated before the next scan.
  auto go = make_request({str_vb(T::cell(2, 2), "two"), int_vb(T::cell(4, 2), rowActive)});
  ASSERT_EQ(run_set(table, *go).status, SNMP_ERROR_SUCCESS);
  // Drops the events of the activation, so the list checked below holds only what the scan does.
  table.events.clear();

  wait_for_timer_expiry(table.timer);
  ASSERT_FALSE(table.timer.in_time());
  // A row goes only if it was remembered by the earlier scan and is still notReady. Row 1 meets
  // both conditions, row 2 is active by now, and row 3 was never remembered.
  table.remove_unused_rows();
  EXPECT_EQ(table.status_of(1), -1);
  EXPECT_EQ(table.status_of(2), rowActive);
  EXPECT_EQ(table.status_of(3), rowActive);
  EXPECT_EQ(table.event_list(), "6:1");
  EXPECT_EQ(cap.count("MibTable: removing row due to timeout 1", EVENT_LOG | 2), 1);
}

TEST(MibTableCleanup, TablesWithoutRowStatusKeepTheirRows) {
  // The using-declaration makes remove_unused_rows a public member of this struct, so the test can
  // call it.
  struct PlainTable : MibTable {
    PlainTable() : MibTable(Oidx("1.3.6.1.4.1.32473.7.3.1")) {
      add_col(new MibLeaf(Oidx("2"), READONLY, new SnmpInt32(1)));
    }
    using MibTable::remove_unused_rows;
  } table;
  table.add_row(Oidx("1"));
  table.add_row(Oidx("2"));
  for (int scan = 0; scan < 2; ++scan) table.remove_unused_rows();
  EXPECT_EQ(table.size(), 2);
}

TEST(MibTableCleanup, RemoveObsoleteRowsKeepsOnlyTheListedIndexes) {
  LogCapture cap;
  T table;
  for (unsigned row = 1; row <= 5; ++row) table.make_row(row, rowActive);
  OrderedList<Oidx> keep;
  // The indexes are added out of order, and 9 has no row in the table: such an entry must be
  // passed over without creating or removing anything.
  keep.add(new Oidx("4"));
  keep.add(new Oidx("2"));
  keep.add(new Oidx("9"));
  table.remove_obsolete_rows(keep);
  // The call empties the list it is given, so a caller that still needs the indexes has to keep
  // its own copy.
  EXPECT_TRUE(keep.empty());
  ASSERT_EQ(table.size(), 2);
  EXPECT_EQ(table.status_of(2), rowActive);
  EXPECT_EQ(table.status_of(4), rowActive);
  EXPECT_EQ(table.event_list(), "");  // no hooks
  // The text without an index matches once for each removed row, 1, 3 and 5; the next check picks
  // out row 3 alone.
  EXPECT_EQ(cap.count("MibTable: update: removing row", EVENT_LOG | 3), 3);
  EXPECT_EQ(cap.count("MibTable: update: removing row 3", EVENT_LOG | 3), 1);
}

TEST(MibTableListeners, RowEventsReachListenerTablesWithTheirSource) {
  T table;
  T listener;
  table.add_listener(&listener);
  EXPECT_TRUE(table.has_listeners());
  // The cursor is handed to the caller, who must delete it; the listener it points to is a local
  // of this test.
  std::unique_ptr<ListCursor<MibTable>> cursor(table.get_listeners());
  EXPECT_EQ(cursor->get(), &listener);

  auto req = make_request({int_vb(T::cell(4, 4), rowCreateAndGo), str_vb(T::cell(2, 4), "d")});
  ASSERT_EQ(run_set(table, *req).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.event_list(), "4:4,1:4");
  // The listener gets the same events in the same order, and the suffix tells them from events of
  // its own rows.
  EXPECT_EQ(listener.event_list(), "4:4@listener,1:4@listener");

  table.remove_listener(&listener);
  table.remove_row(T::idx(4));
  EXPECT_EQ(listener.event_list(), "4:4@listener,1:4@listener");
  // The removal after remove_listener reaches the table itself but no longer the former listener.
  EXPECT_EQ(table.event_list(), "4:4,1:4,6:4");
}

TEST(MibTableConcurrency, ReadersSeeWholeRowsWhileSetsCreateAndDestroyThem) {
  T table;
  // The threads share these counters, so they are atomic; the reader only counts bad rows, and the
  // main thread checks the total after the join.
  std::atomic<bool> stop{false};
  std::atomic<int> bad_rows{0};
  std::atomic<int> copies{0};
  // Bounded in time rather than in rounds: on a busy machine the reader may
  // otherwise run all its rounds before the writer has made a single row.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::thread reader([&] {
    // Goes on after stop until at least one row has been copied. The writer ends with row 6 in
    // place, so a late reader still finds one, and the deadline bounds the loop in any case.
    while ((!stop.load() || copies.load() == 0) && std::chrono::steady_clock::now() < deadline) {
      // The clones belong to the reader, so it can examine them while the writer destroys the
      // originals.
      std::unique_ptr<List<MibTableRow>> rows(table.get_rows_cloned(0));
      for (ListCursor<MibTableRow> cur(rows.get()); cur.get(); cur.next()) {
        copies.fetch_add(1);
        // A complete row has three cells and the name "r"; a row caught halfway through its
        // creation would fail one of these tests.
        if (cur.get()->size() != 3 || cur.get()->get_nth(0)->get_value().get_printable_value() != "r") bad_rows.fetch_add(1);
      }
      (void)table.find_succ(Oidx("1.3.6.1.4.1.32473.7.1.1"));
    }
  });
  // The writer holds the table's monitor around each request, as the
  // dispatcher does.
  for (unsigned k = 0; k < 300; ++k) {
    const unsigned row = 1 + k % 7;
    auto create = make_request({int_vb(T::cell(4, row), rowCreateAndGo), str_vb(T::cell(2, row), "r")});
    // Destroys the row before the one just created, wrapping from 1 to 7, so one row is left after
    // each round. In the first round row 7 does not exist yet, and its destroy succeeds all the
    // same.
    auto destroy = make_request({int_vb(T::cell(4, row == 1 ? 7 : row - 1), rowDestroy)});
    table.start_synch();
    EXPECT_EQ(run_set(table, *create).status, SNMP_ERROR_SUCCESS);
    // Releasing the monitor between the two requests lets the reader in while both rows exist.
    table.end_synch();
    table.start_synch();
    EXPECT_EQ(run_set(table, *destroy).status, SNMP_ERROR_SUCCESS);
    table.end_synch();
  }
  // Must come before the join, or the reader would run on until its deadline.
  stop = true;
  reader.join();
  EXPECT_EQ(bad_rows.load(), 0);
  EXPECT_GT(copies.load(), 0);
}

}  // namespace
}  // namespace tessal::testing
