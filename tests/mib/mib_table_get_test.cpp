#include <gtest/gtest.h>

#include <random>

#include "mib/mib_table_test_support.h"

namespace tessal::testing {
namespace {

// Table 1.3.6.1.4.1.32473.7.4.1 with a two-part index (Integer32, Integer32):
//   1 index  not-accessible
//   2 name   read-only OCTET STRING (valid in every row)
//   3 note   read-create OCTET STRING, no default (valid only where set)
//   4 level  read-write Integer32 with default
constexpr const char* kTable = "1.3.6.1.4.1.32473.7.4.1";

class WalkTable : public MibTable {
 public:
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}, {sNMP_SYNTAX_INT32, 0, 1, 1}};

  WalkTable() : MibTable(Oidx(kTable), kIndex, 2) {
    add_col(new MibLeaf(Oidx("1"), NOACCESS, new SnmpInt32(0), VMODE_DEFAULT));
    add_col(new MibLeaf(Oidx("2"), READONLY, new OctetStr("n"), VMODE_DEFAULT));
    add_col(new MibLeaf(Oidx("3"), READCREATE, new OctetStr("")));
    add_col(new MibLeaf(Oidx("4"), READWRITE, new SnmpInt32(4), VMODE_DEFAULT));
  }
};

Oidx at(const char* suffix) {
  Oidx o(kTable);
  o += suffix;
  return o;
}

// Rows 1.1, 1.3 and 2.1; the note is set in rows 1.1 and 2.1 only.
void fill(WalkTable& table) {
  for (const char* idx : {"1.1", "1.3", "2.1"}) table.add_row(Oidx(idx));
  table.find_index(Oidx("1.1"))->get_nth(2)->set_value(OctetStr("a"));
  table.find_index(Oidx("2.1"))->get_nth(2)->set_value(OctetStr("c"));
}

Vbx answer(MibTable& table, const Oidx& o, uint8_t type) {
  auto req = make_request({Vbx(o)}, type);
  if (type == sNMP_PDU_GET)
    table.get_request(req.get(), 0);
  else
    table.get_next_request(req.get(), 0);
  return req->get_value(0);
}

TEST(MibTableGet, AnswersByCellAndColumn) {
  WalkTable table;
  fill(table);
  struct Case {
    const char* oid;
    uint8_t syntax;
    const char* value;
  };
  const Case cases[] = {
      {"2.1.1", sNMP_SYNTAX_OCTETS, "n"},
      {"3.1.1", sNMP_SYNTAX_OCTETS, "a"},
      {"3.1.3", sNMP_SYNTAX_NOSUCHINSTANCE, ""},   // cell without a value
      {"1.1.1", sNMP_SYNTAX_NOSUCHOBJECT, ""},     // not-accessible column
      {"2.7.7", sNMP_SYNTAX_NOSUCHINSTANCE, ""},   // below a column, no such row
      {"2.1", sNMP_SYNTAX_NOSUCHINSTANCE, ""},     // partial index below a column
      {"2", sNMP_SYNTAX_NOSUCHOBJECT, ""},         // the column itself
      {"9.1.1", sNMP_SYNTAX_NOSUCHOBJECT, ""},     // below no column
      {"", sNMP_SYNTAX_NOSUCHOBJECT, ""},          // the table entry OID
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    const Oidx o = *c.oid ? at(c.oid) : Oidx(kTable);
    const Vbx vb = answer(table, o, sNMP_PDU_GET);
    EXPECT_EQ(vb.get_syntax(), c.syntax);
    EXPECT_EQ(vb.get_oid(), o);
    if (c.syntax == sNMP_SYNTAX_OCTETS) {
      EXPECT_EQ(vb.get_printable_value(), c.value);
    }
  }
}

TEST(MibTableGet, GetNextWalksColumnByColumnSkippingInvalidAndNotAccessibleCells) {
  WalkTable table;
  fill(table);
  const char* expected[] = {"2.1.1", "2.1.3", "2.2.1", "3.1.1", "3.2.1", "4.1.1", "4.1.3", "4.2.1"};
  Oidx o("1.3.6.1.4.1.32473.7.4");  // before the table
  for (const char* next : expected) {
    o = table.find_succ(o);
    ASSERT_EQ(o, at(next));
    const Vbx vb = answer(table, o, sNMP_PDU_GETNEXT);
    EXPECT_NE(vb.get_syntax(), sNMP_SYNTAX_NOSUCHINSTANCE);
  }
  EXPECT_TRUE(table.find_succ(o).empty());
  EXPECT_TRUE(table.find_succ(*table.max_key()).empty());
}

TEST(MibTableGet, SuccessorsFromOidsBetweenCells) {
  WalkTable table;
  fill(table);
  struct Case {
    const char* from;
    const char* next;  // "" for none
  };
  const Case cases[] = {
      {"2", "2.1.1"},        // the column itself
      {"2.1", "2.1.1"},      // partial index
      {"2.1.2", "2.1.3"},    // between rows
      {"2.1.3.5", "2.2.1"},  // below a cell
      {"2.1.9", "2.2.1"},
      {"2.9", "3.1.1"},      // after the last row of a column
      {"3.1.1", "3.2.1"},    // invalid cell 3.1.3 skipped
      {"4.2.1", ""},
      {"5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    const Oidx succ = table.find_succ(at(c.from));
    if (*c.next)
      EXPECT_EQ(succ, at(c.next));
    else
      EXPECT_TRUE(succ.empty());
  }
  EXPECT_EQ(table.find_next(at("1"))->get_oid(), at("1.1.1"));  // raw successor: no skipping
  EXPECT_EQ(table.find_prev(at("3.2.1"))->get_oid(), at("3.1.3"));
  EXPECT_EQ(table.find_prev(at("3"))->get_oid(), at("2.2.1"));
  EXPECT_EQ(table.find_prev(at("1.1.1")), nullptr);
}

TEST(MibTableGet, GetNextOfAVanishedCellIsEndOfMibView) {
  WalkTable table;
  fill(table);
  const Vbx vb = answer(table, at("2.5.5"), sNMP_PDU_GETNEXT);
  EXPECT_EQ(vb.get_syntax(), sNMP_SYNTAX_ENDOFMIBVIEW);
  MibTable empty{Oidx(kTable)};
  EXPECT_TRUE(empty.find_succ(Oidx("1.3")).empty());
  EXPECT_EQ(empty.find_next(Oidx("1.3")), nullptr);
}

TEST(MibTableGet, LookupOfCellsAndRows) {
  WalkTable table;
  fill(table);
  EXPECT_EQ(table.size(), 3);
  EXPECT_EQ(table.find(at("4.1.3"))->get_oid(), at("4.1.3"));
  EXPECT_EQ(table.find(at("4.1")), nullptr);
  EXPECT_EQ(table.find(at("4.1.3.0")), nullptr);
  EXPECT_EQ(table.find(Oidx("1.3.6.1.4.1.32473.7.4.2.4.1.3")), nullptr);
  EXPECT_EQ(table.get(1, 2)->get_oid(), at("2.2.1"));
  EXPECT_EQ(table.get(1, 3), nullptr);
  EXPECT_EQ(table.index(at("4.1.3")), Oidx("1.3"));
  EXPECT_EQ(table.base(at("4.1.3")), Oidx(kTable));
  EXPECT_EQ(*table.max_key(), Oidx("1.3.6.1.4.1.32473.7.4.2"));
  EXPECT_EQ(table.type(), MIB_TABLE);
  EXPECT_EQ(table.get_access(), NOACCESS);
}

TEST(MibTableContents, RowsByStatusAndClonedRows) {
  RecordingTable table;
  table.make_row(1, rowActive);
  table.make_row(2, rowNotInService);
  table.make_row(3, rowActive);

  Vbx** contents = nullptr;
  int rows = 0;
  int cols = 0;
  table.get_contents(contents, rows, cols, rowActive);
  ASSERT_EQ(rows, 3);
  ASSERT_EQ(cols, 3);
  EXPECT_EQ(contents[0][0].get_oid(), RecordingTable::cell(2, 1));
  EXPECT_EQ(contents[1][2].get_oid(), RecordingTable::cell(4, 3));
  EXPECT_EQ(contents[1][2].get_printable_value(), "1");
  EXPECT_EQ(contents[2][0].get_oid(), Oidx());  // unfilled
  for (int r = 0; r < rows; ++r) delete[] contents[r];
  delete[] contents;

  std::unique_ptr<List<MibTableRow>> all(table.get_rows(0));
  EXPECT_EQ(all->size(), 3);
  EXPECT_EQ(all->first(), table.find_index(RecordingTable::idx(1)));
  all->clear();

  std::unique_ptr<List<MibTableRow>> paused(table.get_rows_cloned(rowNotInService));
  ASSERT_EQ(paused->size(), 1);
  EXPECT_NE(paused->first(), table.find_index(RecordingTable::idx(2)));
  EXPECT_EQ(paused->first()->get_index(), RecordingTable::idx(2));
  EXPECT_EQ(paused->first()->get_nth(0)->get_value().get_printable_value(), "x");

  const Oidx prefix("3");
  RecordingTable wide;
  for (const char* idx : {"3", "3.1", "3.2", "4.1"}) wide.add_row(Oidx(idx));
  std::unique_ptr<List<MibTableRow>> below(wide.get_rows_cloned(&prefix, 0));
  ASSERT_EQ(below->size(), 2);
  EXPECT_EQ(below->first()->get_index(), Oidx("3.1"));
  EXPECT_EQ(below->last()->get_index(), Oidx("3.2"));
}

// The successor as the plain rule states it: find_next, repeated from every
// skipped (not-accessible or invalid) cell.
Oidx reference_succ(MibTable& table, const Oidx& o) {
  MibLeaf* cell = table.find_next(o);
  while (cell && (cell->get_access() == NOACCESS || !cell->valid())) cell = table.find_next(cell->get_oid());
  return cell ? cell->get_oid() : Oidx();
}

// The successor by brute force: the smallest served cell OID after `o` over
// every cell of every row, sharing no search with the table.
Oidx brute_force_succ(MibTable& table, const Oidx& o) {
  Oidx best;
  for (OidListCursor<MibTableRow> rows(table.rows()); MibTableRow* row = rows.get(); rows.next()) {
    for (int p = 0; p < row->size(); ++p) {
      MibLeaf* cell = row->get_nth(p);
      if (cell->get_access() == NOACCESS || !cell->valid()) continue;
      const Oidx at = cell->get_oid();
      if (at > o && (best.empty() || at < best)) best = at;
    }
  }
  return best;
}

// A row whose cell at a column's position names another column (put there
// by replace_element) is searched by its cells' OIDs, not by position.
TEST(MibTableGet, ACellReplacedByAnotherColumnsCellIsFoundByItsOid) {
  WalkTable table;
  fill(table);
  // Row 1.3's level cell (position 3, column 4) becomes a cell of column 2.
  MibTableRow* row = table.find_index(Oidx("1.3"));
  row->replace_element(3, new MibLeaf(Oidx("2"), READONLY, new OctetStr("x"), VMODE_DEFAULT));
  row->get_nth(3)->set_reference_to_table(&table);
  EXPECT_EQ(answer(table, at("4.1.3"), sNMP_PDU_GET).get_syntax(), sNMP_SYNTAX_NOSUCHINSTANCE);
  // Walking column 4 past row 1.1 skips row 1.3, whose cell there sorts
  // before the walk's position.
  ASSERT_NE(table.find_next(at("4.1.1")), nullptr);
  EXPECT_EQ(table.find_next(at("4.1.1"))->get_oid(), at("4.2.1"));
  EXPECT_EQ(table.find_succ(at("4.1.1")), at("4.2.1"));
  EXPECT_EQ(table.find_succ(at("4.1.1")), brute_force_succ(table, at("4.1.1")));
}

TEST(MibTableGet, SuccessorAgreesWithRepeatedFindNextOnIrregularTables) {
  std::mt19937 rng(2024);
  const auto pick = [&rng](int n) { return static_cast<unsigned>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    WalkTable table;
    // Columns 1 and 3 start not accessible in some rounds.
    if (round % 2) table.get_columns()->get_nth(2)->set_access(NOACCESS);
    const int rows = 1 + static_cast<int>(pick(30));
    // Whether every row has every cell: the successor is then the smallest
    // served cell OID after the probe (with a cell missing, positions name
    // different columns in different rows, and the table searches by position).
    bool regular = true;
    for (int r = 0; r < rows; ++r) {
      Oidx idx;
      idx += pick(4);
      idx += pick(6);
      MibTableRow* row = table.add_row(idx);
      if (pick(2)) row->get_nth(2)->set_value(OctetStr("v"));
      if (pick(8) == 0) row->get_nth(1)->set_access(NOACCESS);
      if (pick(10) == 0) row->read_only();  // makes its index cell readable
      if (pick(12) == 0) {
        (void)row->remove(static_cast<int>(pick(4)));  // a row missing one cell
        regular = false;
      }
    }
    for (int probe = 0; probe < 200; ++probe) {
      Oidx o(kTable);
      if (pick(20) == 0) o = Oidx("1.3.6.1.4.1.32473.7.4");
      const unsigned depth = pick(4);
      if (depth > 0) o += 1 + pick(5);
      if (depth > 1) o += pick(5);
      if (depth > 2) o += pick(7);
      EXPECT_EQ(table.find_succ(o), reference_succ(table, o)) << o.get_printable();
      if (regular) {
        EXPECT_EQ(table.find_succ(o), brute_force_succ(table, o)) << o.get_printable();
      }
    }
    if (!regular) continue;
    // A walk from cell to cell, the way a manager's walk asks.
    for (Oidx o(kTable), next; !(next = brute_force_succ(table, o)).empty(); o = next)
      ASSERT_EQ(table.find_succ(o), next) << o.get_printable();
  }
}

}  // namespace
}  // namespace tessal::testing
