/*
 * Exercises single table rows: building them from column templates, finding cells by OID,
 * exporting bindings, editing cells, and copying rows and whole tables. Tests fill a recording
 * table through make_row or add_row and then look at the row by position, where position 0 is
 * column 2, position 1 is column 3 and position 2 is the row status in column 4. Each test has its
 * own table, so no state passes between them.
 */
#include "tessal/mib/mib_table_row.h"

#include <gtest/gtest.h>

#include "mib/mib_table_test_support.h"

namespace tessal::testing {
namespace {

using T = RecordingTable;

// Takes the OID by value, so the caller's copy is untouched. For row 7, adding 1 to the cell of
// column 3 gives an OID that sorts after that cell and before the cell of column 4.
Oidx below(Oidx o, unsigned subid) {
  o += subid;
  return o;
}

// A column whose value is computed, never saved.
class VolatileColumn : public MibLeaf {
 public:
  VolatileColumn() : MibLeaf(Oidx("5"), READONLY, new Counter32(77), VMODE_DEFAULT) {}
  VolatileColumn(const VolatileColumn&) = default;
  // Has to return the derived type: a plain MibLeaf copy would lose the is_volatile override.
  MibEntry* clone() override { return new VolatileColumn(*this); }
  int is_volatile() const override { return 1; }
};

TEST(MibTableRow, NewRowsComeFromTheTemplateWithEmptyStatusAndInvalidRequiredCells) {
  T table;
  // Gives the template a status other than empty, so the rowEmpty expected below shows that a new
  // row does not inherit it.
  table.get_columns()->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
  MibTableRow* row = table.add_row(T::idx(1));
  ASSERT_EQ(row->size(), 3);
  EXPECT_EQ(row->get_row_status(), row->get_nth(2));
  EXPECT_EQ(row->get_row_status()->get(), rowEmpty);
  EXPECT_EQ(row->get_nth(0)->valid(), 0);  // read-create without default
  EXPECT_EQ(row->get_nth(1)->valid(), 1);  // default
  for (int p = 0; p < row->size(); ++p) {
    EXPECT_EQ(row->get_nth(p)->get_reference_to_row(), row);
    EXPECT_EQ(row->get_nth(p)->get_reference_to_table(), &table);
  }
  EXPECT_EQ(row->get_nth(1)->get_oid(), T::cell(3, 1));
}

TEST(MibTableRow, CellPositionsByOid) {
  T table;
  MibTableRow* row = table.make_row(7, rowActive);
  // Holds the expected positions: exact match, first cell at or after the OID, and last cell at or
  // before it. Outside the span from first to last cell all three are -1, even when a cell follows
  // the OID.
  struct Case {
    Oidx oid;
    int exact;
    int upper;
    int lower;
  };
  const Case cases[] = {
      {T::cell(2, 7), 0, 0, 0},
      {T::cell(3, 7), 1, 1, 1},
      {T::cell(4, 7), 2, 2, 2},
      {T::cell(3, 6), -1, 1, 0},        // between cells
      {below(T::cell(3, 7), 1), -1, 2, 1},
      {T::cell(2, 6), -1, -1, -1},      // before the first cell
      {T::cell(4, 8), -1, -1, -1},      // after the last cell
      {Oidx("1.3"), -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid.get_printable());
    EXPECT_EQ(row->index_of(c.oid), c.exact);
    EXPECT_EQ(row->contains(c.oid), c.exact >= 0);
    EXPECT_EQ(row->index_of_upper(c.oid), c.upper);
    EXPECT_EQ(row->index_of_lower(c.oid), c.lower);
    EXPECT_EQ(row->get_element(c.oid), c.exact >= 0 ? row->get_nth(c.exact) : nullptr);
  }
  EXPECT_EQ(row->index_of(row->get_nth(1)), 1);
}

TEST(MibTableRow, BindingsOptionallyNullVolatileCells) {
  T table;
  table.add_col(new VolatileColumn());
  MibTableRow* row = table.make_row(2, rowActive);
  Vbx vbs[4];
  row->get_vblist(vbs, 4, 0);
  EXPECT_EQ(vbs[3].get_oid(), T::cell(5, 2));
  EXPECT_EQ(vbs[3].get_printable_value(), "77");
  // With 1 as the last argument the volatile cell keeps its OID but loses its value, while
  // ordinary cells such as position 0 stay filled.
  row->get_vblist(vbs, 4, 1);
  EXPECT_EQ(vbs[3].get_oid(), T::cell(5, 2));
  EXPECT_EQ(vbs[3].get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(vbs[0].get_printable_value(), "x");
  Vbx two[2];
  row->get_vblist(two, 2, 0);  // bounded by n
  EXPECT_EQ(two[1].get_oid(), T::cell(3, 2));
}

TEST(MibTableRow, AccessAndCellEditing) {
  T table;
  MibTableRow* row = table.make_row(1, rowActive);
  row->read_only();
  for (int p = 0; p < row->size(); ++p) EXPECT_EQ(row->get_nth(p)->get_access(), READONLY);
  row->set_access(NOACCESS);
  EXPECT_EQ(row->get_nth(2)->get_access(), NOACCESS);

  // Position 2 is the status cell, so removing it must also make get_row_status return null
  // instead of a pointer to the removed cell.
  EXPECT_EQ(row->remove(2), 1);
  EXPECT_EQ(row->get_row_status(), nullptr);
  EXPECT_EQ(row->remove(5), 0);
  row->replace_element(0, new MibLeaf(Oidx("2"), READWRITE, new OctetStr("new")));
  EXPECT_EQ(row->get_nth(0)->get_reference_to_row(), row);
  EXPECT_EQ(row->size(), 2);
}

TEST(MibTableRow, AssignmentAndTableCopiesKeepValuesStatusAndValidity) {
  T table;
  table.make_row(1, rowActive);
  table.make_row(2, rowNotReady);

  MibTableRow copy;
  copy = *table.find_index(T::idx(1));
  EXPECT_EQ(copy.get_index(), T::idx(1));
  ASSERT_NE(copy.get_row_status(), nullptr);
  EXPECT_EQ(copy.get_row_status()->get(), rowActive);
  EXPECT_EQ(copy.get_nth(0)->valid(), 1);
  // The copied cells must refer to the copy; a reference kept from the source would tie them to
  // the wrong row.
  EXPECT_EQ(copy.get_nth(0)->get_reference_to_row(), &copy);

  std::unique_ptr<MibEntry> cloned(table.clone());
  auto* other = dynamic_cast<MibTable*>(cloned.get());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->size(), 2);
  MibTableRow* active = other->find_index(T::idx(1));
  MibTableRow* waiting = other->find_index(T::idx(2));
  EXPECT_NE(active, table.find_index(T::idx(1)));
  EXPECT_EQ(active->get_row_status()->get(), rowActive);
  EXPECT_EQ(waiting->get_row_status()->get(), rowNotReady);
  EXPECT_EQ(waiting->get_nth(0)->valid(), 0);
  EXPECT_EQ(active->get_nth(0)->get_value().get_printable_value(), "x");
  EXPECT_EQ(active->get_nth(0)->get_reference_to_table(), other);
  EXPECT_EQ(other->get_columns()->get_nth(0)->get_reference_to_table(), other);
  // The copy serves SETs on its own rows.
  auto req = make_request({int_vb(T::cell(4, 1), rowNotInService)});
  EXPECT_EQ(run_set(*other, *req).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(active->get_row_status()->get(), rowNotInService);
  EXPECT_EQ(table.status_of(1), rowActive);
}

TEST(MibTableRow, ProgrammaticRowsReplaceRowsWithTheSameIndex) {
  T table;
  table.make_row(3, rowActive);
  // Adding an index that exists first removes the old row (event 6), then reports the new one
  // (event 4), so the size stays 1.
  table.add_row(T::idx(3));
  EXPECT_EQ(table.size(), 1);
  EXPECT_EQ(table.event_list(), "6:3,4:3");
  EXPECT_EQ(table.status_of(3), rowEmpty);
}

}  // namespace
}  // namespace tessal::testing
