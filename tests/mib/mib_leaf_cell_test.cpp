// A MibLeaf as a cell of a table row: its full OID, GET of a cell without a
// value, and the VMODE_LOCKED rule against the row's status.
#include <gtest/gtest.h>

#include "request_fixture.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::make_target;

// Prefix of the OIDs built by full_oid(). With column 2 and row index 7.1 the instance is
// 1.3.6.1.4.1.32473.9.5.1.2.7.1.
const Oidx kEntry("1.3.6.1.4.1.32473.9.5.1");

// Column 2: a locked Integer32, column 3: a plain octet string, column 4: the row status.
class CellTable : public ::testing::Test {
 protected:
  // The order of the add_col calls sets the position used by get_nth(), so column 2 is cell 0.
  void SetUp() override {
    table.add_col(new MibLeaf(Oidx("2"), READCREATE, new SnmpInt32(0), VMODE_LOCKED));
    table.add_col(new MibLeaf(Oidx("3"), READCREATE, new OctetStr()));
    table.add_col(new snmpRowStatus(Oidx("4")));
    row = table.add_row(Oidx("7.1"));
    ASSERT_NE(row, nullptr);
  }

  MibLeaf* cell(int column) { return row->get_element(full_oid(column)); }
  // The string form of += appends two sub-identifiers, 7 and 1, so the index here must match the
  // one given to add_row() or cell() looks up another row.
  static Oidx full_oid(int column) {
    Oidx oid(kEntry);
    oid += static_cast<unsigned long>(column);
    oid += "7.1";
    return oid;
  }
  // The PDU carries a single binding, which is why the tests address it with index 0.
  static Request request(uint8_t type, const Vbx& vb) {
    Pdux pdu;
    pdu.set_type(type);
    pdu += vb;
    return Request(pdu, make_target(version2c));
  }

  MibTable table{kEntry};
  MibTableRow* row = nullptr;
};

TEST_F(CellTable, ACellIsNamedByTableColumnAndRowIndex) {
  MibLeaf* locked = row->get_nth(0);
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->get_oid(), full_oid(2));
  EXPECT_EQ(locked->get_value().get_oid(), full_oid(2));
  // The key stays the bare column number; the full OID is composed from table, column and row when
  // asked for.
  EXPECT_EQ(*locked->key(), Oidx("2"));
  // A column template (no row) answers with its own column OID.
  MibLeaf alone(Oidx("2"), READCREATE, new SnmpInt32(0));
  // A table reference alone does not lengthen the OID; the leaf must also belong to a row.
  alone.set_reference_to_table(&table);
  EXPECT_EQ(alone.get_oid(), Oidx("2"));
}

TEST_F(CellTable, ACellWithoutAValueAnswersNoSuchInstance) {
  MibLeaf* text = cell(3);
  ASSERT_NE(text, nullptr);
  // The template for column 3 was built from an empty OctetStr(), so the new cell starts out not
  // valid.
  ASSERT_EQ(text->valid(), 0);
  Request get = request(sNMP_PDU_GET, Vbx(full_oid(3)));
  text->get_request(&get, 0);
  EXPECT_TRUE(get.finished());
  // The missing value is reported as an exception in the binding's syntax, and the request still
  // counts as finished.
  EXPECT_EQ(get.get_syntax(0).get_value(), sNMP_SYNTAX_NOSUCHINSTANCE);
  EXPECT_EQ(get.get_oid(0), full_oid(3));

  text->set_value(OctetStr("now"));
  // The first request is already finished, so a fresh one reads the new value.
  Request again = request(sNMP_PDU_GET, Vbx(full_oid(3)));
  text->get_request(&again, 0);
  EXPECT_EQ(again.get_value(0).get_printable_value(), "now");
}

TEST_F(CellTable, ALockedColumnRefusesChangesWhileTheRowIsActive) {
  MibLeaf* locked = cell(2);
  MibLeaf* plain = cell(3);
  ASSERT_NE(locked, nullptr);
  ASSERT_NE(row->get_row_status(), nullptr);
  struct Case {
    unsigned long status;
    int want_locked;
  };
  // In RowStatus terms 1 is active, 2 notInService and 3 notReady; only active blocks the locked
  // column.
  for (const Case& c : {Case{1, SNMP_ERROR_INCONSIST_VAL}, Case{2, SNMP_ERROR_SUCCESS},
                        Case{3, SNMP_ERROR_SUCCESS}}) {
    SCOPED_TRACE(c.status);
    row->get_row_status()->set_value(c.status);
    Request set = request(sNMP_PDU_SET, Vbx(full_oid(2), SnmpInt32(5)));
    int i = 0;
    EXPECT_EQ(locked->prepare_set_request(&set, i), c.want_locked);
    Request set_plain = request(sNMP_PDU_SET, Vbx(full_oid(3), OctetStr("x")));
    // The unlocked column is the control: it accepts the change in all three states, so the
    // refusal comes from VMODE_LOCKED and not from the row alone.
    EXPECT_EQ(plain->prepare_set_request(&set_plain, i), SNMP_ERROR_SUCCESS);
  }
}

TEST_F(CellTable, CommitNotifiesWithTheCellsFullOid) {
  struct Recorder : MibEntry {
    void change_notification(const Oidx& oid, unsigned char kind) override {
      last = oid;
      last_kind = kind;
    }
    Oidx last;
    unsigned char last_kind = 0;
  } recorder;
  MibLeaf* text = cell(3);
  text->add_change_notification(&recorder);
  Request set = request(sNMP_PDU_SET, Vbx(full_oid(3), OctetStr("v")));
  // Commit is called directly, without a prepare step, on a cell that had no value before; it both
  // notifies and makes the cell valid.
  ASSERT_EQ(text->commit_set_request(&set, 0), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(recorder.last, full_oid(3));
  EXPECT_EQ(recorder.last_kind, MIB_CHANGE_VALUE);
  EXPECT_EQ(text->valid(), 1);
}

}  // namespace
}  // namespace tessal
