/*
 * Builds tables from different index descriptions and checks which row indexes they accept, which
 * free index they propose and which cells could ever be created. A description is a list of parts,
 * each with a syntax, an implied flag and a minimum and maximum length. The tables stay without
 * rows, except where two are added to steer the proposed index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mib/mib_table_test_support.h"

namespace tessal::testing {
namespace {

constexpr const char* kTable = "1.3.6.1.4.1.32473.7.8.1";

constexpr int kInt = sNMP_SYNTAX_INT32;
constexpr int kStr = sNMP_SYNTAX_OCTETS;
constexpr int kIp = sNMP_SYNTAX_IPADDR;
constexpr int kOid = sNMP_SYNTAX_OID;

struct IndexCase {
  const char* description;
  std::vector<index_info> parts;
  const char* index;
  int valid;
};

TEST(MibTableIndex, ValidationOfFixedVariableAndImpliedParts) {
  const std::vector<index_info> str16 = {{kStr, 0, 0, 16}};
  const std::vector<index_info> implied_str = {{kStr, 1, 0, 0}};
  // Equal minimum and maximum lengths make a part fixed, with no length in front: four
  // sub-identifiers for the address and one for the port, so five in all are needed.
  const std::vector<index_info> ip_port = {{kIp, 0, 4, 4}, {kInt, 0, 1, 1}};
  const std::vector<index_info> name_then_implied_oid = {{kStr, 0, 1, 32}, {kOid, 1, 0, 0}};
  // An implied part has no length and takes all that is left, so the start of a part behind it
  // could not be told. Both 97.1 and 97 are therefore refused.
  const std::vector<index_info> implied_first = {{kStr, 1, 0, 0}, {kInt, 0, 1, 1}};
  const IndexCase cases[] = {
      {"string of 3", str16, "3.97.98.99", 1},
      {"string too short", str16, "3.97.98", 0},
      {"string too long for its length", str16, "4.97.98.99", 0},
      {"string octet out of range", str16, "3.97.98.300", 0},
      {"length above max", str16, "17.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", 0},
      {"empty string", str16, "0", 1},
      {"no index at all", str16, "", 0},
      {"implied string", implied_str, "97.98", 1},
      {"implied string octet out of range", implied_str, "97.256", 0},
      {"implied OID takes anything", std::vector<index_info>{{kOid, 1, 0, 0}}, "1.300.70000", 1},
      {"fixed IpAddress and port", ip_port, "127.0.0.1.161", 1},
      {"fixed IpAddress octet out of range", ip_port, "127.0.0.256.161", 0},
      {"fixed parts too short", ip_port, "127.0.0.1", 0},
      {"fixed parts too long", ip_port, "127.0.0.1.161.1", 0},
      {"string then implied OID", name_then_implied_oid, "2.97.98.1.3.6", 1},
      {"string then nothing for the implied OID", name_then_implied_oid, "2.97.98", 0},
      {"implied part not last", implied_first, "97.1", 0},
      {"implied part not last, one sub-identifier", implied_first, "97", 0},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.description);
    const MibTable table(Oidx(kTable), c.parts.data(), static_cast<unsigned>(c.parts.size()));
    EXPECT_EQ(table.is_index_valid(Oidx(c.index)), c.valid);
  }
}

TEST(MibTableIndex, ConstructorsDescribeOidIndexes) {
  // The braces matter: with parentheses this line would declare a function taking an Oidx.
  const MibTable any{Oidx(kTable)};
  EXPECT_EQ(any.is_index_valid(Oidx("5.300.1")), 1);
  EXPECT_EQ(any.is_index_valid(Oidx("")), 0);

  const MibTable fixed(Oidx(kTable), 2u);
  EXPECT_EQ(fixed.is_index_valid(Oidx("5.6")), 1);
  EXPECT_EQ(fixed.is_index_valid(Oidx("5")), 0);
  EXPECT_EQ(fixed.is_index_valid(Oidx("5.6.7")), 0);

  // This OID index carries its length: 2.5.600 announces two sub-identifiers and has them, 2.5
  // announces two and has one.
  const MibTable prefixed(Oidx(kTable), 0u, 0);
  EXPECT_EQ(prefixed.is_index_valid(Oidx("2.5.600")), 1);
  EXPECT_EQ(prefixed.is_index_valid(Oidx("2.5")), 0);
}

TEST(MibTableIndex, NextAvailableIndexIsValidForEveryDescription) {
  const std::vector<std::vector<index_info>> descriptions = {
      {{kInt, 0, 1, 1}},
      {{kIp, 0, 4, 4}, {kInt, 0, 1, 1}},
      {{kStr, 0, 0, 16}},
      {{kStr, 0, 2, 16}, {kOid, 1, 0, 0}},
      {{kOid, 1, 0, 127}},
  };
  for (const auto& parts : descriptions) {
    MibTable table(Oidx(kTable), parts.data(), static_cast<unsigned>(parts.size()));
    const Oidx first = table.get_next_avail_index();
    SCOPED_TRACE(first.get_printable());
    EXPECT_EQ(table.is_index_valid(first), 1);
  }
  MibTable numbered(Oidx(kTable), 1u);
  EXPECT_EQ(numbered.get_next_avail_index(), Oidx("1"));
  numbered.add_row(Oidx("1"));
  numbered.add_row(Oidx("41"));
  // The proposal is the last index plus one, 41 + 1, and not the gap at 2.
  EXPECT_EQ(numbered.get_next_avail_index(), Oidx("42"));
}

TEST(MibTableIndex, CreationNeedsAReadCreateColumnAndAValidIndex) {
  // Static, because the local class below may not use an automatic variable of the enclosing
  // function.
  static constexpr index_info kIndex[] = {{kStr, 0, 1, 8}};
  struct Probe : MibTable {
    Probe() : MibTable(Oidx(kTable), kIndex, 1) {
      add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
      add_col(new MibLeaf(Oidx("3"), READWRITE, new OctetStr("")));
      add_col(new MibLeaf(Oidx("4"), READONLY, new OctetStr("")));
    }
    using MibTable::could_ever_be_managed;
  } table;
  struct Case {
    const char* suffix;
    int managed;
    int error;
  };
  const Case cases[] = {
      {"2.2.97.98", 1, 0},
      {"2.0", 0, SNMP_ERROR_NO_CREATION},        // length below min
      {"2.2.97.300", 0, SNMP_ERROR_NO_CREATION},  // octet out of range
      {"3.2.97.98", 0, SNMP_ERROR_NO_CREATION},   // writable, not creatable
      {"4.2.97.98", 0, SNMP_ERROR_NOT_WRITEABLE},
      {"7.2.97.98", 0, SNMP_ERROR_NO_CREATION},   // no such column
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    Oidx o(kTable);
    o += c.suffix;
    int error = 0;
    EXPECT_EQ(table.could_ever_be_managed(o, error), c.managed);
    if (!c.managed) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace tessal::testing
