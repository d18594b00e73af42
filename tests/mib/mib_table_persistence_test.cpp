/*
 * Saves a ten-column table into a BER block and loads it into a second table, then does the same
 * with blocks that are empty, foreign or damaged. TypesTable supplies rows whose values follow
 * from their number and records which rows loading initialised. The helpers own the buffers:
 * serialized() and load() wrap the two directions, while row_list() and table_block() assemble
 * blocks by hand so that single bytes can be changed. The checks cover the surviving rows, the
 * bytes left over, the log messages and the loss reported to LoadDamage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mib/mib_table_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/load_damage.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/asn1.h"
#include "tessal/snmp/counter64.h"

namespace tessal::testing {
namespace {

constexpr const char* kTable = "1.3.6.1.4.1.32473.7.6.1";

// A computed column: saved with its value, never restored.
class UptimeColumn : public MibLeaf {
 public:
  UptimeColumn() : MibLeaf(Oidx("11"), READONLY, new TimeTicks(5), VMODE_DEFAULT) {}
  UptimeColumn(const UptimeColumn&) = default;
  MibEntry* clone() override { return new UptimeColumn(*this); }
  // The saved block still holds a binding for this column, so a row has ten bindings. On loading,
  // the cell keeps the template's value, here 5.
  int is_volatile() const override { return 1; }
};

// One column of each value type, a status and a volatile column; rows with
// index 99 are not saved.
class TypesTable : public MibTable {
 public:
  // Cells are addressed by position, which is the column number minus 2: column 2 is position 0,
  // the status in column 10 is position 8 and the volatile column 11 is position 9.
  TypesTable() : MibTable(Oidx(kTable), 1u) {
    add_col(new MibLeaf(Oidx("2"), READCREATE, new SnmpInt32(0)));
    add_col(new MibLeaf(Oidx("3"), READCREATE, new OctetStr("")));
    add_col(new MibLeaf(Oidx("4"), READCREATE, new Oid()));
    add_col(new MibLeaf(Oidx("5"), READCREATE, new IpAddress("0.0.0.0")));
    add_col(new MibLeaf(Oidx("6"), READONLY, new Counter32(0)));
    add_col(new MibLeaf(Oidx("7"), READCREATE, new Gauge32(0)));
    add_col(new MibLeaf(Oidx("8"), READCREATE, new TimeTicks(0)));
    add_col(new MibLeaf(Oidx("9"), READONLY, new Counter64(0)));
    add_col(new snmpRowStatus(Oidx("10")));
    add_col(new UptimeColumn());
  }

  MibTableRow* fill_row(unsigned n) {
    Oidx idx;
    idx += n;
    MibTableRow* row = add_row(idx);
    const int32_t k = static_cast<int32_t>(n);
    row->get_nth(0)->set_value(SnmpInt32(-k));
    row->get_nth(1)->set_value(OctetStr(("row " + std::to_string(n)).c_str()));
    row->get_nth(2)->set_value(Oid(("1.3.6." + std::to_string(n)).c_str()));
    row->get_nth(3)->set_value(IpAddress(("10.0.0." + std::to_string(n)).c_str()));
    row->get_nth(4)->set_value(Counter32(1000u + n));
    row->get_nth(5)->set_value(Gauge32(n));
    row->get_nth(6)->set_value(TimeTicks(360000u * n));
    // Above 32 bits, so that losing the upper half on the way would be noticed.
    row->get_nth(7)->set_value(Counter64((1ull << 40) + n));
    row->get_row_status()->set_value(static_cast<unsigned long>(n % 2 ? rowActive : rowNotInService));
    row->get_nth(9)->set_value(TimeTicks(7000u + n));
    return row;
  }

  // Runs for rows made by deserialize() and init_row(), but not for those from add_row(). The list
  // thus shows which rows were loaded and in what order.
  void row_init(MibTableRow*, const Oidx& idx, MibTable*) override { loaded.push_back(idx.get_printable()); }
  int is_persistent(MibTableRow* row) override { return row->get_index() != Oidx("99"); }

  std::vector<std::string> loaded;
};

// Every cell of the row as "syntax:value".
std::vector<std::string> cells_of(MibTableRow* row) {
  // The syntax is part of the text because values of different types can print alike, such as a
  // Gauge32 and a Counter32 of 5.
  std::vector<std::string> out;
  for (int p = 0; p < row->size(); ++p) {
    const Vbx vb = row->get_nth(p)->get_value();
    out.push_back(std::to_string(vb.get_syntax()) + ":" + vb.get_printable_value());
  }
  return out;
}

std::vector<char> serialized(MibTable& table) {
  char* buf = nullptr;
  int len = 0;
  EXPECT_EQ(table.serialize(buf, len), 1);
  std::vector<char> out(buf, buf + len);
  // serialize() allocates the buffer with new[] and leaves it to the caller, so it is copied and
  // released here.
  delete[] buf;
  return out;
}

// Takes the block by value, so that deserialize() works on a private, writable copy. The length
// goes in as the bytes available and comes back as the bytes not consumed, which `left` passes on.
int load(MibTable& table, std::vector<char> block, int* left = nullptr) {
  int len = static_cast<int>(block.size());
  const int result = table.deserialize(block.data(), len);
  if (left) *left = len;
  return result;
}

// One binding list of `n` cells of `row` of the types table.
std::vector<unsigned char> row_list(MibTableRow* row, int n) {
  std::vector<Vbx> vbs(static_cast<std::size_t>(row->size()));
  row->get_vblist(vbs.data(), row->size());
  unsigned char* buf = nullptr;
  int len = 0;
  EXPECT_EQ(Vbx::to_asn1(vbs.data(), n, buf, len), SNMP_CLASS_SUCCESS);
  std::vector<unsigned char> out(buf, buf + len);
  delete[] buf;
  return out;
}

std::vector<char> table_block(const std::vector<std::vector<unsigned char>>& lists) {
  std::vector<unsigned char> body;
  for (const auto& l : lists) body.insert(body.end(), l.begin(), l.end());
  // Ten spare bytes leave room for the header, whose size depends on the body's length. The body
  // can be placed only after the header is built, and the unused rest is cut off at the end.
  std::vector<unsigned char> block(body.size() + 10);
  int room = static_cast<int>(block.size());
  unsigned char* after = asn_build_header(block.data(), &room, sNMP_SYNTAX_SEQUENCE, static_cast<int>(body.size()));
  std::memcpy(after, body.data(), body.size());
  block.resize(static_cast<std::size_t>(after - block.data()) + body.size());
  return std::vector<char>(block.begin(), block.end());
}

TEST(MibTablePersistence, RoundTripOfRowsWithEveryColumnType) {
  TypesTable source;
  // Filled out of order on purpose: the rows come back as 1, 2, 3, in index order, and 99 is left
  // out by is_persistent().
  for (unsigned n : {3u, 1u, 2u, 99u}) source.fill_row(n);
  const std::vector<char> block = serialized(source);

  // The outer SEQUENCE holds one binding list per saved row.
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(block[0]), 0x30);
  // In and out: first the bytes available, after the call the length of the SEQUENCE's content.
  int content = static_cast<int>(block.size());
  unsigned char type = 0;
  auto* p = asn_parse_header(reinterpret_cast<const unsigned char*>(block.data()), &content, &type);
  ASSERT_NE(p, nullptr);
  int rest = content;
  auto* cursor = const_cast<unsigned char*>(p);
  std::vector<int> counts;
  // from_asn1() moves the cursor past one list and lowers `rest` by its size, which ends the loop.
  // Each list starts with 0x30 0x82, a length in two further octets, so its header is four bytes
  // long; the damaged blocks below rely on that.
  while (rest > 0) {
    Vbx* vbs = nullptr;
    int n = 0;
    ASSERT_EQ(cursor[0], 0x30);
    ASSERT_EQ(cursor[1], 0x82);
    ASSERT_EQ(Vbx::from_asn1(vbs, n, cursor, rest), SNMP_CLASS_SUCCESS);
    counts.push_back(n);
    delete[] vbs;
  }
  EXPECT_EQ(counts, (std::vector<int>{10, 10, 10}));

  TypesTable target;
  int left = -1;
  ASSERT_EQ(load(target, block, &left), 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(target.loaded, (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_EQ(target.size(), 3);
  for (unsigned n : {1u, 2u, 3u}) {
    SCOPED_TRACE(n);
    Oidx idx;
    idx += n;
    std::vector<std::string> expected = cells_of(source.find_index(idx));
    expected[9] = cells_of(target.get_columns())[9];  // the volatile cell keeps the template value
    EXPECT_EQ(cells_of(target.find_index(idx)), expected);
    // This column has no default, so its cell becomes valid only through the loaded value.
    EXPECT_EQ(target.find_index(idx)->get_nth(1)->valid(), 1);
  }
  EXPECT_EQ(target.find_index(Oidx("1"))->get_row_status()->get(), rowActive);
  EXPECT_EQ(target.find_index(Oidx("2"))->get_row_status()->get(), rowNotInService);
  EXPECT_EQ(target.find_index(Oidx("99")), nullptr);
}

TEST(MibTablePersistence, ExistingRowsAreKeptAndLogged) {
  LogCapture cap;
  TypesTable source;
  source.fill_row(1);
  source.fill_row(2);
  TypesTable target;
  target.fill_row(1)->get_nth(1)->set_value(OctetStr("mine"));
  ASSERT_EQ(load(target, serialized(source)), 1);
  EXPECT_EQ(target.size(), 2);
  EXPECT_EQ(target.find_index(Oidx("1"))->get_nth(1)->get_value().get_printable_value(), "mine");
  EXPECT_EQ(target.loaded, std::vector<std::string>{"2"});
  EXPECT_EQ(cap.count("MibTable: deserialize: row exists -> not loaded (index) 1", INFO_LOG | 3), 1);
  // Logged for both rows, including row 1, which is then skipped because it exists.
  EXPECT_EQ(cap.count("MibTable: deserialize: loading row", EVENT_LOG | 4), 2);
}

TEST(MibTablePersistence, EmptyTableIsAnEmptySequence) {
  TypesTable empty;
  EXPECT_EQ(serialized(empty), (std::vector<char>{0x30, 0x00}));
  TypesTable target;
  int left = -1;
  // Two bytes follow the empty SEQUENCE. They belong to whatever comes next in the buffer and must
  // stay unconsumed.
  EXPECT_EQ(load(target, {0x30, 0x00, 0x05, 0x00}, &left), 1);
  EXPECT_EQ(left, 2);  // the bytes after the block
  EXPECT_EQ(target.size(), 0);
}

TEST(MibTablePersistence, DamagedBlocksKeepEveryRowThatDecodes) {
  TypesTable source;
  MibTableRow* one = source.fill_row(1);
  MibTableRow* two = source.fill_row(2);
  MibTableRow* three = source.fill_row(3);
  std::vector<unsigned char> foreign = row_list(one, 10);
  // The first OID octet of the first binding: 1.3... becomes 1.7...
  EXPECT_EQ(foreign[8], 0x2b);
  // Offset 8 follows the list header (4 bytes), the binding header (2) and the OID's tag and
  // length (2). The octet packs the first two sub-identifiers as 40 * 1 + 3 = 0x2b, and 40 * 1 + 7
  // = 0x2f.
  foreign[8] = 0x2f;
  // Row 2 with its length octets announcing more than the block holds.
  std::vector<unsigned char> long_two = row_list(two, 10);
  // The high octet of the two-octet length: the row now claims at least 0x7F00 = 32512 bytes.
  long_two[2] = 0x7F;
  const std::vector<char> whole = table_block({row_list(one, 10), row_list(two, 10), row_list(three, 10)});
  struct Case {
    const char* name;
    std::vector<char> block;
    int result;           // 1: taken (the table's block), 0: refused
    const char* message;  // one message that must be logged
    int level;
    int rows_kept;
    std::size_t rows_lost;  // as reported to LoadDamage
  };
  // A block is taken as soon as one row decodes, and refused if none does. Loading resumes at the
  // next row after damage: with row 2's length broken, rows 1 and 3 are kept and one is lost. In
  // the column count message, 9 bindings were found where 10 are needed, and the status 0 says
  // that the decoding itself succeeded.
  const Case cases[] = {
      {"empty buffer", {}, 0, "MibTable: deserialize: failed reading table header", ERROR_LOG | 4, 0, 0},
      {"not a sequence", {0x04, 0x00}, 0, "MibTable: deserialize: wrong header - no sequence", ERROR_LOG | 1, 0, 0},
      {"length beyond the buffer", {0x30, 0x10, 0x30}, 0, "MibTable: deserialize: table block cut short",
       ERROR_LOG | 4, 0, 0},
      {"row with fewer columns", table_block({row_list(one, 10), row_list(two, 9)}), 1,
       "MibTable: deserialize: decoding error (table)(col count)(size)(status) 1.3.6.1.4.1.32473.7.6.1 9 10 0",
       ERROR_LOG | 1, 1, 1},
      {"rows with fewer columns only", table_block({row_list(one, 9), row_list(two, 9)}), 0,
       "MibTable: deserialize: decoding error (table)(col count)(size)(status) 1.3.6.1.4.1.32473.7.6.1 9 10 0",
       ERROR_LOG | 1, 0, 0},
      {"garbage after a row", table_block({row_list(one, 10), {0x02, 0x01, 0x00}}), 1,
       "MibTable: deserialize: decoding error", ERROR_LOG | 1, 1, 1},
      {"garbage between rows", table_block({row_list(one, 10), {0x02, 0x01, 0x00}, row_list(three, 10)}), 1,
       "MibTable: deserialize: decoding error", ERROR_LOG | 1, 2, 1},
      {"a row's length damaged", table_block({row_list(one, 10), long_two, row_list(three, 10)}), 1,
       "MibTable: deserialize: decoding error", ERROR_LOG | 1, 2, 1},
      {"a row of another table first", table_block({foreign, row_list(two, 10)}), 1,
       "MibTable: deserialize: decoding error", ERROR_LOG | 1, 1, 1},
      {"row of another table", table_block({foreign}), 0, "MibTable: deserialize: decoding error", ERROR_LOG | 1, 0,
       0},
      {"cut inside the last row", std::vector<char>(whole.begin(), whole.end() - 7), 1,
       "MibTable: deserialize: table block cut short", ERROR_LOG | 4, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    TypesTable target;
    int left = -1;
    // Must exist before load(), which is not handed this object: it gathers what is reported
    // during its lifetime. A new one for each case starts the counts at zero.
    const LoadDamage damage;
    EXPECT_EQ(load(target, c.block, &left), c.result);
    // Refused and damaged blocks are consumed to the end as well.
    EXPECT_EQ(left, 0);
    EXPECT_EQ(cap.count(c.message, c.level), 1);
    EXPECT_EQ(target.size(), c.rows_kept);
    EXPECT_EQ(damage.items(), c.rows_lost);
    // A block that is taken with a loss says so; a refused one reports nothing.
    EXPECT_EQ(damage.bytes() > 0, c.result == 1);
  }
}

TEST(MibTablePersistence, InitRowTakesOnlyMatchingBindings) {
  TypesTable table;
  // One entry per column, by position. The entries left default have an empty OID and so match no
  // cell.
  Vbx values[10];
  values[0] = Vbx(Oidx("1.3.6.1.4.1.32473.7.6.1.2.4"), SnmpInt32(44));
  values[1] = Vbx(Oidx("1.3.6.1.4.1.32473.7.6.1.3.5"), OctetStr("other row"));  // another OID
  // The OID fits column 7 of row 4, but a string does not fit a Gauge32, so the cell keeps its
  // type.
  values[5] = Vbx(Oidx("1.3.6.1.4.1.32473.7.6.1.7.4"), OctetStr("wrong type"));
  MibTableRow* row = table.init_row(Oidx("4"), values);
  EXPECT_EQ(row->get_nth(0)->get_value().get_printable_value(), "44");
  EXPECT_EQ(row->get_nth(1)->valid(), 0);
  EXPECT_EQ(row->get_nth(5)->get_syntax(), sNMP_SYNTAX_GAUGE32);
  EXPECT_EQ(table.loaded, std::vector<std::string>{"4"});
}

}  // namespace
}  // namespace tessal::testing
