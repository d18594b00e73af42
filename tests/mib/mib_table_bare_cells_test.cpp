// Cells kept as bare values (columns that describe their cells): a table
// must answer, walk, save and copy exactly as with one object per cell, and
// must build a cell's object only when someone asks for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mib/mib_table_test_support.h"
#include "tessal/mib/column_cells.h"
#include "tessal/mib/tc_strings.h"

namespace tessal::testing {
namespace {

constexpr const char* kTable = "1.3.6.1.4.1.32473.7.9.1";

Oidx at(const std::string& suffix) {
  Oidx o(kTable);
  o += suffix.c_str();
  return o;
}

// A column whose cells answer GET with their value plus one: a class with a
// hook of its own, so its cells must stay objects.
class PlusOneLeaf : public MibLeaf {
 public:
  PlusOneLeaf(const Oidx& o, mib_access a, SnmpSyntax* v, int mode) : MibLeaf(o, a, v, mode) {}
  MibEntry* clone() override { return new PlusOneLeaf(*this); }
  void get_request(Request* req, int i) override {
    long v = 0;
    (void)get_value(v);
    req->finish(i, Vbx(get_oid(), SnmpInt32(static_cast<int32_t>(v + 1))));
  }
};

// Columns: 1 not-accessible index, 2 read-only DisplayString with default,
// 3 read-create OCTET STRING without default (valid only where set),
// 4 read-write Integer32 with default, 5 PlusOneLeaf, 6 RowStatus.
std::unique_ptr<MibTable> make_table() {
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  auto table = std::make_unique<MibTable>(Oidx(kTable), kIndex, 1);
  table->add_col(new MibLeaf(Oidx("1"), NOACCESS, new SnmpInt32(0), VMODE_DEFAULT));
  table->add_col(new SnmpDisplayString(Oidx("2"), READONLY, new OctetStr("n"), VMODE_DEFAULT));
  table->add_col(new MibLeaf(Oidx("3"), READCREATE, new OctetStr("")));
  table->add_col(new MibLeaf(Oidx("4"), READWRITE, new SnmpInt32(4), VMODE_DEFAULT));
  table->add_col(new PlusOneLeaf(Oidx("5"), READONLY, new SnmpInt32(0), VMODE_DEFAULT));
  table->add_col(new snmpRowStatus(Oidx("6")));
  return table;
}

// Rows 1, 2 and 5; the note (column 3) is set in rows 1 and 5 only.
void fill(MibTable& table) {
  for (unsigned long r : {1ul, 2ul, 5ul}) {
    Oidx idx;
    idx += r;
    MibTableRow* row = table.add_row(idx);
    row->set_value(0, SnmpInt32(static_cast<int32_t>(r)));
    if (r != 2) row->set_value(2, OctetStr(("note-" + std::to_string(r)).c_str()));
    row->set_value(3, SnmpInt32(static_cast<int32_t>(10 * r)));
    row->set_value(4, SnmpInt32(static_cast<int32_t>(100 * r)));
    row->set_status(rowActive);
  }
}

// Gives every cell of every row its object.
void ask_for_every_cell(MibTable& table) {
  for (OidListCursor<MibTableRow> cur(table.rows()); cur.get(); cur.next())
    for (int n = 0; n < cur.get()->size(); ++n) ASSERT_NE(cur.get()->get_nth(n), nullptr);
}

int bare_cells(MibTable& table) {
  int bare = 0;
  for (OidListCursor<MibTableRow> cur(table.rows()); cur.get(); cur.next())
    for (int n = 0; n < cur.get()->size(); ++n) bare += cur.get()->is_bare(n) ? 1 : 0;
  return bare;
}

std::string answer(MibTable& table, const Oidx& o, uint8_t type) {
  auto req = make_request({Vbx(o)}, type);
  if (type == sNMP_PDU_GET)
    table.get_request(req.get(), 0);
  else
    table.get_next_request(req.get(), 0);
  const Vbx vb = req->get_value(0);
  return vb.get_printable_oid() + " " + std::to_string(vb.get_syntax()) + " " + vb.get_printable_value();
}

// Everything a manager and the persistence see of the table: GETs of every
// cell and of OIDs that name none, the GETNEXT walk, and the saved block.
std::vector<std::string> observe(MibTable& table) {
  std::vector<std::string> seen;
  for (int col = 1; col <= 7; ++col)
    for (int row = 0; row <= 6; ++row)
      seen.push_back(answer(table, at(std::to_string(col) + "." + std::to_string(row)), sNMP_PDU_GET));
  Oidx o(kTable);
  for (Oidx next = table.find_succ(o); !next.empty(); next = table.find_succ(next))
    seen.push_back("next " + answer(table, next, sNMP_PDU_GETNEXT));
  char* buf = nullptr;
  int len = 0;
  EXPECT_EQ(table.serialize(buf, len), 1);
  const std::unique_ptr<char[]> block(buf);
  seen.emplace_back(buf, static_cast<std::size_t>(len));
  return seen;
}

TEST(MibTableBareCells, TableLooksTheSameWithBareCellsAndWithCellObjects) {
  auto bare = make_table();
  auto objects = make_table();
  fill(*bare);
  fill(*objects);
  // Columns 1-4 (MibLeaf, DisplayString) and the status are bare; PlusOneLeaf is an object.
  EXPECT_EQ(bare_cells(*bare), 3 * 5);
  ask_for_every_cell(*objects);
  ASSERT_EQ(bare_cells(*objects), 0);

  const std::vector<std::string> seen = observe(*bare);
  EXPECT_EQ(seen, observe(*objects));
  // Answering, walking and saving built no cell object.
  EXPECT_EQ(bare_cells(*bare), 3 * 5);
  // The column with a hook of its own answered through it.
  EXPECT_NE(std::find(seen.begin(), seen.end(), at("5.2").get_printable() + " 2 201"), seen.end());
}

TEST(MibTableBareCells, CellObjectTakesOverValueValidityAndPlace) {
  auto table = make_table();
  fill(*table);
  MibTableRow* row = table->find_index(Oidx("2"));
  ASSERT_TRUE(row->is_bare(1) && row->is_bare(2));
  MibLeaf* name = row->get_nth(1);
  MibLeaf* note = row->get_nth(2);
  EXPECT_FALSE(row->is_bare(1));
  EXPECT_EQ(typeid(*name), typeid(SnmpDisplayString));
  EXPECT_EQ(name->get_oid(), at("2.2"));
  EXPECT_EQ(name->get_reference_to_row(), row);
  EXPECT_EQ(name->get_reference_to_table(), table.get());
  EXPECT_EQ(row->index_of(name), 1);
  EXPECT_EQ(row->get_nth(1), name);  // built once
  EXPECT_TRUE(name->valid());
  EXPECT_FALSE(note->valid());  // read-create without default, never set
  EXPECT_EQ(table->find(at("3.2")), note);
  // The object is the cell from now on: a SET through it shows in GETs.
  auto req = make_request({str_vb(at("3.2"), "late")});
  ASSERT_EQ(run_set(*table, *req).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(answer(*table, at("3.2"), sNMP_PDU_GET), at("3.2").get_printable() + " 4 late");
}

TEST(MibTableBareCells, LoadingFillsBareCellsAndRefusesForeignBindings) {
  auto source = make_table();
  fill(*source);
  // Saved rows hold every cell, so a cell never set would come back valid.
  source->find_index(Oidx("2"))->set_value(2, OctetStr("note-2"));
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(source->serialize(buf, len), 1);
  const std::unique_ptr<char[]> block(buf);
  auto target = make_table();
  ASSERT_EQ(target->deserialize(buf, len), 1);
  EXPECT_EQ(observe(*target), observe(*source));
  EXPECT_EQ(bare_cells(*target), 3 * 5);

  // A binding of another syntax, or for another OID, leaves the cell alone.
  Vbx values[6];
  target->find_index(Oidx("1"))->get_vblist(values, 6);
  values[3] = str_vb(at("4.7"), "wrong type");
  values[1] = str_vb(at("2.8"), "other oid");
  values[2] = str_vb(at("3.7"), "note-7");
  MibTableRow* row = target->init_row(Oidx("7"), values);
  EXPECT_EQ(row->cell_value(3)->get_printable(), "4");
  EXPECT_EQ(row->cell_value(1)->get_printable(), "n");
  EXPECT_EQ(row->cell_value(2)->get_printable(), "note-7");
  EXPECT_TRUE(row->cell_valid(2));
  EXPECT_TRUE(row->is_bare(2));
}

TEST(MibTableBareCells, CopiesOfRowsOutliveTheTable) {
  auto table = make_table();
  fill(*table);
  std::unique_ptr<List<MibTableRow>> copies(table->get_rows_cloned(0));
  auto clone = std::unique_ptr<MibTable>(static_cast<MibTable*>(table->clone()));
  const std::vector<std::string> seen = observe(*table);
  ASSERT_EQ(copies->size(), 3);
  MibTableRow* first = copies->first();
  EXPECT_EQ(first->get_nth(3)->get_oid(), at("4.1"));
  table.reset();
  // The copies hold values of their own, and the clone rows of its own.
  EXPECT_EQ(first->get_nth(2)->get_value_object()->get_printable(), "note-1");
  EXPECT_EQ(first->get_nth(3)->get_value_object()->get_printable(), "10");
  EXPECT_EQ(observe(*clone), seen);
}

TEST(MibTableBareCells, ColumnsAddedOrReplacedLaterLeaveExistingCellsAsTheyWere) {
  auto table = make_table();
  fill(*table);
  table->add_col(new MibLeaf(Oidx("0"), READONLY, new SnmpInt32(9), VMODE_DEFAULT));  // sorts first
  table->replace_col(4, new MibLeaf(Oidx("4"), READONLY, new SnmpInt32(-1), VMODE_DEFAULT));
  MibTableRow* row = table->find_index(Oidx("5"));
  EXPECT_EQ(bare_cells(*table), 0);
  EXPECT_EQ(answer(*table, at("4.5"), sNMP_PDU_GET), at("4.5").get_printable() + " 2 50");
  EXPECT_EQ(answer(*table, at("3.5"), sNMP_PDU_GET), at("3.5").get_printable() + " 4 note-5");
  EXPECT_EQ(row->size(), 6);
  // A row added now has the new column.
  MibTableRow* added = table->add_row(Oidx("8"));
  EXPECT_EQ(added->size(), 7);
  EXPECT_EQ(answer(*table, at("0.8"), sNMP_PDU_GET), at("0.8").get_printable() + " 2 9");
}

TEST(MibTableBareCells, RemovingOrReplacingCellsOfARowKeepsItsOtherCells) {
  auto table = make_table();
  fill(*table);
  MibTableRow* row = table->find_index(Oidx("5"));
  ASSERT_EQ(row->remove(0), 1);
  EXPECT_EQ(row->size(), 5);
  EXPECT_EQ(row->cell_oid(0), at("2.5"));
  EXPECT_EQ(row->cell_value(2)->get_printable(), "50");
  MibLeaf* kept = row->get_nth(1);
  row->replace_element(1, kept);  // the same cell again: still there
  EXPECT_EQ(row->get_nth(1)->get_value_object()->get_printable(), "note-5");
  auto* other = new MibLeaf(Oidx("3"), READONLY, new OctetStr("other"), VMODE_DEFAULT);
  other->set_reference_to_table(table.get());
  row->replace_element(1, other);
  EXPECT_EQ(answer(*table, at("3.5"), sNMP_PDU_GET), at("3.5").get_printable() + " 4 other");
  EXPECT_EQ(answer(*table, at("4.5"), sNMP_PDU_GET), at("4.5").get_printable() + " 2 50");
  // Other rows still follow the template.
  EXPECT_EQ(answer(*table, at("1.1"), sNMP_PDU_GET), at("1.1").get_printable() + " 128 noSuchObject");
  EXPECT_TRUE(table->find_index(Oidx("1"))->is_bare(0));
}

TEST(MibTableBareCells, OnlyExactlyTheDescribingClassesAreBare) {
  class TaggedString : public SnmpDisplayString {
   public:
    using SnmpDisplayString::SnmpDisplayString;
    MibEntry* clone() override { return new TaggedString(*this); }
  };
  const TaggedString subclass(Oidx("1"), READONLY, new OctetStr("x"));
  EXPECT_FALSE(describes_its_cells(subclass));
  EXPECT_TRUE(describes_its_cells(MibLeaf(Oidx("1"), READONLY, new SnmpInt32(0))));
  EXPECT_FALSE(describes_its_cells(snmpRowStatus(Oidx("1"))));
}

}  // namespace
}  // namespace tessal::testing
