// Loads arbitrary bytes as the persistence file of a group holding a leaf,
// a table and another leaf. Loading must never crash or read past the data,
// and whatever was loaded must save and load again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/octet_str.h"

namespace {

using tessal::MibGroup;
using tessal::MibLeaf;
using tessal::MibTable;
using tessal::Oidx;

// The module the seeds were saved from: leaf 32473.8.9.0, table 32473.8.1
// (one-sub-identifier index; Integer32 column 2, OCTET STRING column 3),
// leaf 32473.8.10.0.
std::unique_ptr<MibGroup> make_group() {
  auto group = std::make_unique<MibGroup>(Oidx("1.3.6.1.4.1.32473.8"), "fuzz");
  group->add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.8.9.0"), tessal::READWRITE, new tessal::SnmpInt32(0)));
  auto* table = new MibTable(Oidx("1.3.6.1.4.1.32473.8.1"), 1);
  table->add_col(new MibLeaf(Oidx("2"), tessal::READCREATE, new tessal::SnmpInt32(0)));
  table->add_col(new MibLeaf(Oidx("3"), tessal::READCREATE, new tessal::OctetStr("")));
  group->add(table);
  group->add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.8.10.0"), tessal::READWRITE, new tessal::OctetStr("")));
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tessal::DefaultLog::log()->set_all_filters(0);
    return true;
  }();
  (void)quiet;
  if (size > 65536) return 0;
  // An exact-size private copy, so that any read past the input is caught.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);

  std::unique_ptr<MibGroup> group = make_group();
  group->load_blocks(copy.get(), size, "fuzz");
  const std::vector<char> saved = group->serialize_entries();

  std::unique_ptr<MibGroup> again = make_group();
  again->load_blocks(saved.data(), saved.size(), "fuzz");
  if (again->serialize_entries() != saved) std::abort();
  return 0;
}
