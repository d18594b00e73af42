// StorageType transitions and StorageTable persistence and reset.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mib/tc_set_helpers.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::prepare_set;
using testing::run_set;

const Oidx kScalar("1.3.6.1.4.1.32473.9.7.0");
constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT, 0, 1, 1}};

Vbx int_vb(const Oidx& oid, int32_t v) { return Vbx(oid, SnmpInt32(v)); }

// Columns: 2 a name, 3 the storage type, 4 the row status.
class TestStorageTable : public StorageTable {
 public:
  explicit TestStorageTable(bool with_status = true) : StorageTable("1.3.6.1.4.1.32473.9.7.1", kIndex, 1) {
    add_col(new SnmpDisplayString("2", READCREATE, new OctetStr("name"), VMODE_DEFAULT));
    // The table has to be told which column holds the storage type. It is remembered by position,
    // not by column number: column "3" is the second one added, so get_storage_col() gives 1.
    add_storage_col(new StorageType("3", storageType_nonVolatile));
    if (with_status) add_col(new snmpRowStatus("4", READCREATE));
  }
  using StorageTable::is_persistent;

  // Collects the indexes of removed rows in call order; the reset test compares this list.
  void row_delete(MibTableRow*, const Oidx& index, MibTable*) override { deleted.push_back(index); }
  std::vector<Oidx> deleted;

  // A row at `index` with this storage type, active when the table has a status.
  MibTableRow* add_stored_row(unsigned index, int storage) {
    Oidx idx;
    idx += index;
    MibTableRow* row = add_row(idx);
    // Writes the type directly, without the transition rules of a SET. A row can thus become
    // permanent or readOnly here, although a SET could not move it there from the default
    // nonVolatile.
    set_storage_type(row, storage);
    // Without a status column get_row_status() is null. Once the status is active, the row counts
    // as existing and the storage cell restricts further changes.
    if (row->get_row_status()) row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
    return row;
  }
};

TEST(StorageTypeTest, TransitionsOfAnExistingValue) {
  // expected[current - 1][requested - 1]
  const bool expected[5][5] = {
      {true, true, true, false, false},   // other
      {true, true, true, false, false},   // volatile
      {true, true, true, false, false},   // nonVolatile
      {false, false, false, true, false},  // permanent
      {false, false, false, false, true},  // readOnly
  };
  for (int current = 1; current <= 5; ++current) {
    // This leaf belongs to no table row, so there is no row status to mark it as being created and
    // the transition rules apply at once.
    StorageType scalar(kScalar, current);
    for (int requested = 1; requested <= 5; ++requested) {
      EXPECT_EQ(StorageType::change_allowed(current, requested), expected[current - 1][requested - 1])
          << current << " -> " << requested;
      EXPECT_EQ(scalar.value_ok(int_vb(kScalar, requested)), expected[current - 1][requested - 1] ? 1 : 0)
          << current << " -> " << requested;
    }
    // The values 0 and 6 lie just outside the five types, and the string "3" has the wrong type.
    EXPECT_EQ(scalar.value_ok(int_vb(kScalar, 0)), 0);
    EXPECT_EQ(scalar.value_ok(int_vb(kScalar, 6)), 0);
    EXPECT_EQ(scalar.value_ok(Vbx(kScalar, OctetStr("3"))), 0);
  }
}

TEST(StorageTypeTest, StateAndVolatility) {
  StorageType st(kScalar, storageType_nonVolatile);
  EXPECT_EQ(st.get_access(), READCREATE);
  EXPECT_TRUE(st.has_default());
  EXPECT_EQ(st.row_is_volatile(), 0);
  st.set_state(9);
  EXPECT_EQ(st.get_state(), storageType_nonVolatile) << "out of range values are not stored";
  st.set_state(0);
  EXPECT_EQ(st.get_state(), storageType_nonVolatile);
  // Indexed by type minus one: other and volatile make a row volatile, the remaining three do not.
  const int volatile_of[] = {1, 1, 0, 0, 0};
  for (int s = 1; s <= 5; ++s) {
    st.set_state(s);
    EXPECT_EQ(st.get_state(), s);
    EXPECT_EQ(st.row_is_volatile(), volatile_of[s - 1]) << s;
  }
}

TEST(StorageTypeTest, NewRowMayStartWithAnyType) {
  TestStorageTable table;
  MibTableRow* row = table.add_row("1");
  StorageType* cell = table.get_storage_cell(row);
  ASSERT_NE(cell, nullptr);
  const Oidx oid = cell->get_oid();
  // The cell's OID is the table's OID, then column 3, then row index 1.
  EXPECT_EQ(oid, Oidx("1.3.6.1.4.1.32473.9.7.1.3.1"));
  // The row status is still 0: the row is being created.
  for (int s = 1; s <= 5; ++s) EXPECT_EQ(cell->value_ok(int_vb(oid, s)), 1) << s;

  // Activation ends the free choice. The cell still holds nonVolatile, so volatile remains
  // possible, while permanent and readOnly, both accepted a moment ago, are now refused.
  row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
  EXPECT_EQ(cell->value_ok(int_vb(oid, storageType_volatile)), 1);
  EXPECT_EQ(cell->value_ok(int_vb(oid, storageType_permanent)), 0);
  EXPECT_EQ(cell->value_ok(int_vb(oid, storageType_readOnly)), 0);
}

TEST(StorageTypeTest, ExistingRowThroughTheTable) {
  TestStorageTable table;
  table.add_stored_row(1, storageType_nonVolatile);
  table.add_stored_row(2, storageType_permanent);
  const Oidx row1("1.3.6.1.4.1.32473.9.7.1.3.1");
  const Oidx row2("1.3.6.1.4.1.32473.9.7.1.3.2");

  // The SET is addressed to the table, which has to find the cell by its OID. The change is
  // committed, so the next request starts from volatile.
  EXPECT_EQ(run_set(table, int_vb(row1, storageType_volatile)), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table.get_storage_cell(table.find_index("1"))->get_state(), storageType_volatile);
  EXPECT_EQ(run_set(table, int_vb(row1, storageType_permanent)), SNMP_ERROR_WRONG_VALUE);
  // The value 4 is left out because repeating permanent is allowed; the four others would change
  // the type.
  for (int s : {1, 2, 3, 5}) EXPECT_EQ(run_set(table, int_vb(row2, s)), SNMP_ERROR_WRONG_VALUE) << s;
  EXPECT_EQ(table.get_storage_cell(table.find_index("2"))->get_state(), storageType_permanent);
}

TEST(StorageTableTest, StorageColumnPosition) {
  TestStorageTable table;
  EXPECT_EQ(table.get_storage_col(), 1u);
  MibTableRow* row = table.add_row("7");
  table.set_storage_type(row, storageType_readOnly);
  EXPECT_EQ(table.get_storage_cell(row)->get_state(), storageType_readOnly);

  // A table without a storage column: every row counts as persistent.
  StorageTable plain("1.3.6.1.4.1.32473.9.7.2", kIndex, 1);
  plain.add_col(new MibLeaf("2", READCREATE, new SnmpInt32(0), VMODE_DEFAULT));
  MibTableRow* plain_row = plain.add_row("1");
  // A null cell is the normal answer for a table without a storage column, so callers have to
  // check for it.
  EXPECT_EQ(plain.get_storage_cell(plain_row), nullptr);
  plain.set_storage_type(plain_row, storageType_volatile);  // no storage cell: nothing happens
  std::unique_ptr<MibEntry> copy(table.clone());
  auto* clone = dynamic_cast<StorageTable*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->get_storage_col(), 1u);
  // The clone brings its rows and their values along: row 7 is found in it and still holds
  // readOnly, not the column's default.
  EXPECT_EQ(clone->get_storage_cell(clone->find_index("7"))->get_state(), storageType_readOnly);
}

TEST(StorageTableTest, VolatileRowsAreNotSaved) {
  TestStorageTable table;
  // Each row's index equals its storage type, so index 3 below means the nonVolatile row.
  for (int s = 1; s <= 5; ++s) table.add_stored_row(static_cast<unsigned>(s), s);
  for (int s = 1; s <= 5; ++s) {
    Oidx idx;
    idx += static_cast<unsigned long>(s);
    EXPECT_EQ(table.is_persistent(table.find_index(idx)), s >= 3 ? 1 : 0) << s;
  }

  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(table.serialize(buf, len), 1);
  // serialize() allocates the buffer and leaves it to the caller. The unique_ptr frees it at the
  // end of the test, after deserialize() has read it through buf.
  std::unique_ptr<char[]> owned(buf);
  // Starts empty with the same columns, so the rows found later can only come from the buffer.
  TestStorageTable loaded;
  ASSERT_EQ(loaded.deserialize(buf, len), 1);
  EXPECT_EQ(loaded.size(), 3);
  EXPECT_EQ(loaded.find_index("1"), nullptr);
  EXPECT_EQ(loaded.find_index("2"), nullptr);
  for (const char* idx : {"3", "4", "5"}) EXPECT_NE(loaded.find_index(idx), nullptr) << idx;
}

TEST(StorageTableTest, ResetKeepsPermanentAndReadOnlyRows) {
  TestStorageTable table;
  for (int s = 1; s <= 5; ++s) table.add_stored_row(static_cast<unsigned>(s), s);
  // A second permanent row, so that two rows of one type have to survive beside the readOnly one.
  table.add_stored_row(6, storageType_permanent);
  table.reset();
  EXPECT_EQ(table.size(), 3);
  for (const char* idx : {"4", "5", "6"}) EXPECT_NE(table.find_index(idx), nullptr) << idx;
  // Listeners and hooks learn about the rows that went away.
  const std::vector<Oidx> expected = {"1", "2", "3"};
  // Row 3 is nonVolatile and would be saved by serialize(), yet reset removes it: surviving a save
  // and surviving a reset are separate rules. The comparison also fixes the order of the calls,
  // ascending by index.
  EXPECT_EQ(table.deleted, expected);
}

}  // namespace
}  // namespace tessal
