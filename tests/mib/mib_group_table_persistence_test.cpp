// Tables in persistent groups: the table block layout, round trips through a
// group and a context, reset before load, and blocks of other tables or of
// leaves passed over to the entry they belong to.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_table.h"

namespace tessal {
namespace {

using testing::block_of;
using testing::Bytes;
using testing::concat;
using testing::int_leaf;
using testing::int_of;
using testing::LogCapture;
using testing::read_bytes;
using testing::ScratchDir;

// A table with a one-sub-identifier index and columns 2 (Integer32) and 3
// (OCTET STRING).
MibTable* make_table(const char* oid) {
  auto* table = new MibTable(Oidx(oid), 1);
  table->add_col(new MibLeaf(Oidx("2"), READCREATE, new SnmpInt32(0)));
  table->add_col(new MibLeaf(Oidx("3"), READCREATE, new OctetStr("")));
  return table;
}

Oidx row_index(unsigned n) {
  Oidx index;
  index += n;
  return index;
}

void put_row(MibTable* table, unsigned n, int32_t number, const char* text) {
  MibTableRow* row = table->add_row(row_index(n));
  row->get_nth(0)->replace_value(new SnmpInt32(number));
  row->get_nth(1)->replace_value(new OctetStr(text));
}

// "index:number:text" for every row, in index order.
std::string rows_of(MibTable* table) {
  std::string out;
  for (OidListCursor<MibTableRow> c(table->rows()); MibTableRow* row = c.get(); c.next()) {
    if (!out.empty()) out += ' ';
    out += row->get_index().get_printable() + ":" + std::to_string(int_of(row->get_nth(0))) + ":" +
           testing::printable_of(row->get_nth(1));
  }
  return out;
}

const char* const kTable = "1.3.6.1.4.1.32473.8.1";
const char* const kOtherTable = "1.3.6.1.4.1.32473.8.2";

// leaf 8.9.0, table 8.1, leaf 8.10.0
struct Module {
  MibGroup* group;
  MibLeaf* first;
  MibTable* table;
  MibLeaf* last;
};

Module make_module(int32_t first, int32_t last) {
  Module m{new MibGroup(Oidx("1.3.6.1.4.1.32473.8"), "tables"), int_leaf("1.3.6.1.4.1.32473.8.9.0", first),
           make_table(kTable), int_leaf("1.3.6.1.4.1.32473.8.10.0", last)};
  m.group->add(m.first);
  m.group->add(m.table);
  m.group->add(m.last);
  return m;
}

TEST(MibGroupTablePersistence, TableBlockIsOneSequenceOfRowLists) {
  std::unique_ptr<MibTable> table(make_table(kTable));
  EXPECT_EQ(block_of(table.get()), (Bytes{0x30, 0x00}));  // no rows

  put_row(table.get(), 1, 10, "a");
  put_row(table.get(), 5, 50, "e");
  const Bytes block = block_of(table.get());
  ASSERT_GE(block.size(), 2u);
  ASSERT_EQ(block[0], 0x30);

  // The rows: binding lists in index order, one binding per column, named
  // by each cell's full instance OID.
  const Vbx row1[2] = {Vbx(Oid("1.3.6.1.4.1.32473.8.1.2.1"), SnmpInt32(10)),
                       Vbx(Oid("1.3.6.1.4.1.32473.8.1.3.1"), OctetStr("a"))};
  const Vbx row5[2] = {Vbx(Oid("1.3.6.1.4.1.32473.8.1.2.5"), SnmpInt32(50)),
                       Vbx(Oid("1.3.6.1.4.1.32473.8.1.3.5"), OctetStr("e"))};
  Bytes rows;
  for (const Vbx* row : {row1, row5}) {
    unsigned char* buf = nullptr;
    int len = 0;
    ASSERT_EQ(Vbx::to_asn1(row, 2, buf, len), SNMP_CLASS_SUCCESS);
    rows.insert(rows.end(), buf, buf + len);
    delete[] buf;
  }
  ASSERT_LT(rows.size(), 128u);  // short-form outer length
  EXPECT_EQ(block, concat({{0x30, static_cast<unsigned char>(rows.size())}, rows}));
}

TEST(MibGroupTablePersistence, RoundTripThroughAContext) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const OctetStr path(dir.prefix().c_str());
  {
    MibContext context(OctetStr("ctx1"));
    Module saved = make_module(1, 2);
    put_row(saved.table, 1, 10, "a");
    put_row(saved.table, 5, 50, "e");
    ASSERT_EQ(context.add(saved.group), saved.group);
    EXPECT_EQ(context.save_to(path), 1);
    EXPECT_EQ(read_bytes(dir.file("tables.ctx1")),
              concat({block_of(saved.first), block_of(saved.table), block_of(saved.last)}));
  }
  LogCapture log;
  MibContext context(OctetStr("ctx1"));
  Module loaded = make_module(0, 0);
  context.add(loaded.group);
  EXPECT_EQ(context.init_from(path), 1);
  EXPECT_EQ(int_of(loaded.first), 1);
  EXPECT_EQ(rows_of(loaded.table), "1:10:a 5:50:e");
  EXPECT_EQ(int_of(loaded.last), 2);
  EXPECT_EQ(log.count("", ERROR_LOG | 1), 0);
}

TEST(MibGroupTablePersistence, ContextLoadResetsTablesWhileGroupLoadKeepsExistingRows) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const OctetStr path(dir.prefix().c_str());
  MibContext context;
  Module m = make_module(1, 2);
  put_row(m.table, 1, 10, "a");
  put_row(m.table, 5, 50, "e");
  context.add(m.group);
  context.save_to(path);

  // Rows changed and added since the save.
  m.table->remove_row(row_index(1));
  put_row(m.table, 1, 11, "changed");
  put_row(m.table, 7, 70, "new");

  // Loading the group's file alone creates only missing rows.
  {
    LogCapture log;
    m.group->load_from_file(context.persistency_file(path, *m.group).c_str());
    EXPECT_EQ(rows_of(m.table), "1:11:changed 5:50:e 7:70:new");
    EXPECT_EQ(log.count("MibTable: deserialize: row exists -> not loaded (index)", INFO_LOG | 3), 2);
  }
  // The context resets first: exactly the saved rows come back.
  context.load_from(path);
  EXPECT_EQ(rows_of(m.table), "1:10:a 5:50:e");
}

TEST(MibGroupTablePersistence, BlocksOfOtherEntriesArePassedOn) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("moved.");
  {
    // Saved when the module had the second table and a leaf only.
    MibGroup before(Oidx("1.3.6.1.4.1.32473.8"), "moved");
    MibTable* other = make_table(kOtherTable);
    put_row(other, 3, 30, "c");
    before.add(other);
    before.add(int_leaf("1.3.6.1.4.1.32473.8.10.0", 99));
    before.save_to_file(file.c_str());
  }
  // Now a new table comes first, then the old table, then a leaf whose block
  // must not be swallowed by the tables.
  MibGroup after(Oidx("1.3.6.1.4.1.32473.8"), "moved");
  MibTable* added = make_table(kTable);
  MibTable* other = make_table(kOtherTable);
  MibLeaf* leaf = int_leaf("1.3.6.1.4.1.32473.8.10.0", 0);
  after.add(added);
  after.add(other);
  after.add(leaf);

  LogCapture log;
  after.load_from_file(file.c_str());
  EXPECT_EQ(rows_of(added), "");  // the other table's rows do not belong to it
  EXPECT_EQ(rows_of(other), "3:30:c");
  EXPECT_EQ(int_of(leaf), 99);
  // The block names the other table: the new one is not asked.
  EXPECT_EQ(log.count("MibTable: deserialize: decoding error", ERROR_LOG | 1), 0);
  EXPECT_EQ(log.count("MibGroup:"), 0);
}

TEST(MibGroupTablePersistence, LeafBlockOfferedToATableGoesToTheLeafAfterIt) {
  MibLeaf* source = int_leaf("1.3.6.1.4.1.32473.8.9.0", 42);
  const Bytes data = block_of(source);
  delete source;
  MibGroup group(Oidx("1.3.6.1.4.1.32473.8"), "x");
  MibTable* table = make_table(kTable);
  MibLeaf* leaf = int_leaf("1.3.6.1.4.1.32473.8.9.0", 0);
  group.add(table);
  group.add(leaf);
  LogCapture log;
  group.load_blocks(reinterpret_cast<const char*>(data.data()), data.size(), "mem");
  EXPECT_EQ(rows_of(table), "");
  EXPECT_EQ(int_of(leaf), 42);
}

TEST(MibGroupTablePersistence, TruncatedTableBlockKeepsItsCompleteRows) {
  MibGroup group(Oidx("1.3.6.1.4.1.32473.8"), "t");
  MibTable* table = make_table(kTable);
  put_row(table, 1, 10, "a");
  put_row(table, 2, 20, "b");
  group.add(table);
  const Bytes full = block_of(table);
  table->clear();
  put_row(table, 9, 90, "kept");
  const Bytes cut(full.begin(), full.end() - 5);  // inside the second row
  LogCapture log;
  const MibGroup::LoadResult result =
      group.load_blocks(reinterpret_cast<const char*>(cut.data()), cut.size(), "mem");
  EXPECT_EQ(rows_of(table), "1:10:a 9:90:kept");
  EXPECT_EQ(log.count("MibGroup: loading from file failed (file)(oid)(n)(read)(size)", ERROR_LOG | 1), 1);
  EXPECT_EQ(log.count("MibGroup: entry loaded in part (file)(oid)(n)(bytes lost)(rows lost) mem " +
                          std::string(kTable) + " 0 ",
                      ERROR_LOG | 1),
            1);
  EXPECT_FALSE(result.complete());
}

}  // namespace
}  // namespace tessal
