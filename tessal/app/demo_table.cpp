/*
 * Builds a table of generated rows and gives each row's cells values computed from its index. The
 * constructor sets up the four columns first, then adds the rows and marks them active. row_added
 * fills cells by column position, so the order of the add_col calls and the position constants
 * must change together.
 */
#include "tessal/app/demo_table.h"

#include <string>

#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"

namespace tessal::app {

namespace {

constexpr index_info kDemoIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
constexpr unsigned long kMaxIndex = 2147483647;

// Column positions in the row (sub-identifiers 2 .. 5).
constexpr int kName = 0;
constexpr int kCounter = 1;
constexpr int kGauge = 2;

}  // namespace

tessalDemoEntry::tessalDemoEntry(long rows) : MibTable(Oidx(oidTessalDemoEntry), kDemoIndex, 1) {
  add_col(new SnmpDisplayString(Oidx("2"), READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 64));
  add_col(new MibLeaf(Oidx("3"), READONLY, new Counter64(0), VMODE_DEFAULT));
  add_col(new MibLeaf(Oidx("4"), READCREATE, new Gauge32(0), VMODE_DEFAULT));
  add_col(new snmpRowStatus(Oidx("5"), READCREATE));
  for (long i = 1; i <= rows; ++i) {
    Oidx index;
    index += static_cast<unsigned long>(i);
    MibTableRow* row = add_row(index);
    row->set_status(rowActive);
  }
}

MibEntry* tessalDemoEntry::clone() { return new tessalDemoEntry(*this); }

int tessalDemoEntry::is_index_valid(const Oidx& index) const {
  // The base class check comes first, so index[0] is read only once that has passed; the range
  // then refuses 0 and anything above 2147483647.
  return MibTable::is_index_valid(index) && index[0] >= 1 && index[0] <= kMaxIndex ? 1 : 0;
}

void tessalDemoEntry::row_added(MibTableRow* row, const Oidx& index, MibTable*) {
  const unsigned long i = index.len() == 1 ? index[0] : 0;
  const std::string name = "row-" + std::to_string(i);
  // Through the row, so that cells kept as bare values need no objects.
  row->set_value(kName, OctetStr(name.c_str()));
  // Widened before multiplying, since large indexes exceed 32 bits: row 5000000 gives 5000000000.
  row->set_value(kCounter, Counter64(static_cast<uint64_t>(i) * 1000));
  row->set_value(kGauge, Gauge32(static_cast<uint32_t>(i % 100)));
}

}  // namespace tessal::app
