/*
 * Builds two table layouts of four columns under one table OID and fills them with predictable
 * rows. A make function returns an empty table that the caller owns, and the fill function of the
 * same layout then adds rows 1 to the given count. The pairs must not be mixed, because the fill
 * functions address columns by position and each value's type has to suit its column.
 */
#include "bench_tables.h"

#include <string>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal::bench {

namespace {

constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};

Oidx index_of_row(int r) {
  Oidx idx;
  idx += static_cast<unsigned long>(r);
  return idx;
}

}  // namespace

std::unique_ptr<MibTable> make_plain_table(bool hidden_first) {
  auto table = std::make_unique<MibTable>(Oidx(kBenchTableOid), kIndex, 1);
  table->add_col(new MibLeaf(Oidx("1"), hidden_first ? NOACCESS : READCREATE, new SnmpInt32(0), VMODE_DEFAULT));
  table->add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
  table->add_col(new MibLeaf(Oidx("3"), READONLY, new Counter32(0), VMODE_DEFAULT));
  table->add_col(new snmpRowStatus(Oidx("4")));
  return table;
}

void fill_plain_table(MibTable& table, int rows) {
  for (int r = 1; r <= rows; ++r) {
    MibTableRow* row = table.add_row(index_of_row(r));
    // Positions count from 0 in the order of the add_col calls, so position 0 here is column 1.
    // Position 2, the counter, keeps its default.
    row->set_value(0, SnmpInt32(r));
    row->set_value(1, OctetStr(("row-" + std::to_string(r)).c_str()));
    row->set_status(rowActive);
  }
}

std::unique_ptr<MibTable> make_demo_layout_table() {
  auto table = std::make_unique<MibTable>(Oidx(kBenchTableOid), kIndex, 1);
  table->add_col(new SnmpDisplayString(Oidx("2"), READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 64));
  table->add_col(new MibLeaf(Oidx("3"), READONLY, new Counter64(0), VMODE_DEFAULT));
  table->add_col(new MibLeaf(Oidx("4"), READCREATE, new Gauge32(0), VMODE_DEFAULT));
  table->add_col(new snmpRowStatus(Oidx("5"), READCREATE));
  return table;
}

void fill_demo_layout_table(MibTable& table, int rows) {
  for (int r = 1; r <= rows; ++r) {
    MibTableRow* row = table.add_row(index_of_row(r));
    // Position 0 is column 2 in this layout, whose column OIDs start at 2.
    row->set_value(0, OctetStr(("row-" + std::to_string(r)).c_str()));
    // Widened before multiplying, since row 3000000 gives 3000000000, too large for a 32-bit int.
    row->set_value(1, Counter64(static_cast<uint64_t>(r) * 1000));
    row->set_value(2, Gauge32(static_cast<uint32_t>(r % 100)));
    row->set_status(rowActive);
  }
}

}  // namespace tessal::bench
