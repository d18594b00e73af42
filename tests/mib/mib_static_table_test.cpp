// MibStaticTable: a read-only subtree of fixed bindings; GET, GETNEXT and the
// successor search the dispatcher uses, with entries kept relative to the base.
#include "tessal/mib/mib_static_entry.h"

#include <gtest/gtest.h>

#include <memory>

#include "mib/request_fixture.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {
namespace {

const Oidx kBase("1.3.6.1.4.1.32473.1");

Oidx under_base(const char* relative) {
  Oidx full(kBase);
  full += relative;
  return full;
}

// base.1.1 = 11, base.2.1 = "two" (the first added with a full OID, the
// second with a relative one).
std::unique_ptr<MibStaticTable> sample_table() {
  auto table = std::make_unique<MibStaticTable>(kBase);
  table->add(MibStaticEntry(under_base("1.1"), SnmpInt32(11)));
  table->add(MibStaticEntry(Oidx("2.1"), OctetStr("two")));
  return table;
}

// Runs one GET or GETNEXT for `oid` and returns the answered binding.
Vbx answer(MibStaticTable& table, uint8_t type, const Oidx& oid) {
  Pdux pdu;
  pdu.set_type(type);
  pdu += Vb(oid);
  Request req(pdu, testing::make_target(version2c));
  if (type == sNMP_PDU_GET)
    table.get_request(&req, 0);
  else
    table.get_next_request(&req, 0);
  EXPECT_TRUE(req.is_done(0));
  return req.get_value(0);
}

TEST(MibStaticTable, EntriesAreStoredRelativeToTheBase) {
  auto table = sample_table();
  EXPECT_EQ(table->type(), MIB_COMPLEX_ENTRY);
  EXPECT_EQ(table->get_access(), NOACCESS);
  EXPECT_EQ(*table->max_key(), Oidx("1.3.6.1.4.1.32473.2"));
  ASSERT_NE(table->get(Oidx("1.1"), 1), nullptr);
  EXPECT_EQ(*table->get(Oidx("1.1"), 1)->key(), Oidx("1.1"));
  EXPECT_EQ(table->get(under_base("2.1"), 0), table->get(Oidx("2.1"), 1));
  EXPECT_EQ(table->get(Oidx("1.3.6.1.4.1.32473.2.1"), 0), nullptr);  // not below the base
  EXPECT_EQ(table->get(kBase, 0), nullptr);

  // An entry with the same OID replaces the old one.
  table->add(MibStaticEntry(under_base("1.1"), SnmpInt32(12)));
  EXPECT_EQ(table->size(), 2);
  EXPECT_EQ(answer(*table, sNMP_PDU_GET, under_base("1.1")).get_printable_value(), "12");

  table->remove(under_base("1.1"));
  table->remove(Oidx("2.1"));  // a relative OID is not below the base: ignored
  EXPECT_EQ(table->size(), 1);
  EXPECT_EQ(table->get(Oidx("1.1"), 1), nullptr);
  table->remove(under_base("2.1"));
  EXPECT_TRUE(table->is_empty());
}

TEST(MibStaticTable, SuccessorWalksTheEntriesInOrder) {
  auto table = sample_table();
  struct Case {
    Oidx from;
    Oidx successor;  // empty: none
  };
  const Case cases[] = {
      {Oidx("1.3.6.1.4.1.32473"), under_base("1.1")},  // before the base
      {kBase, under_base("1.1")},
      {under_base("1"), under_base("1.1")},
      {under_base("1.1"), under_base("2.1")},
      {under_base("1.1.7"), under_base("2.1")},
      {under_base("2.1"), Oidx()},
      {under_base("3"), Oidx()},
      {Oidx("1.3.6.1.4.1.32473.2"), Oidx()},      // after the subtree
      {Oidx("1.3.6.1.4.1.32474"), Oidx()},        // shorter than the base, greater
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.from.get_printable());
    EXPECT_EQ(table->find_succ(test.from), test.successor);
  }
  MibStaticTable empty(kBase);
  EXPECT_EQ(empty.find_succ(kBase), Oidx());
  EXPECT_TRUE(empty.is_empty());
}

TEST(MibStaticTable, GetAnswersValuesAndTheRightException) {
  auto table = sample_table();
  struct Case {
    Oidx oid;
    uint8_t syntax;
    const char* value;
  };
  const Case cases[] = {
      {under_base("1.1"), sNMP_SYNTAX_INT32, "11"},
      {under_base("2.1"), sNMP_SYNTAX_OCTETS, "two"},
      {under_base("1.5"), sNMP_SYNTAX_NOSUCHINSTANCE, nullptr},  // object 1 exists
      {under_base("2"), sNMP_SYNTAX_NOSUCHINSTANCE, nullptr},
      {under_base("3.1"), sNMP_SYNTAX_NOSUCHOBJECT, nullptr},
      {kBase, sNMP_SYNTAX_NOSUCHOBJECT, nullptr},  // not strictly below
      {Oidx("1.3.6.1.4.1.32473.2.1"), sNMP_SYNTAX_NOSUCHOBJECT, nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.oid.get_printable());
    const Vbx vb = answer(*table, sNMP_PDU_GET, test.oid);
    EXPECT_EQ(vb.get_syntax(), test.syntax);
    EXPECT_EQ(vb.get_oid(), test.oid);
    if (test.value) {
      EXPECT_EQ(vb.get_printable_value(), test.value);
    }
  }

  // Only an entry below the object makes it exist: with 2.1 alone, 1.5 is
  // an unknown object, not a missing instance.
  MibStaticTable sparse(kBase);
  sparse.add(MibStaticEntry(Oidx("2.1"), SnmpInt32(2)));
  EXPECT_EQ(answer(sparse, sNMP_PDU_GET, under_base("1.5")).get_syntax(), sNMP_SYNTAX_NOSUCHOBJECT);
}

TEST(MibStaticTable, GetNextAnswersTheEntryAtOrAfterTheAdvancedOid) {
  auto table = sample_table();
  // The dispatcher has already moved the binding to find_succ's result.
  Vbx vb = answer(*table, sNMP_PDU_GETNEXT, table->find_succ(kBase));
  EXPECT_EQ(vb.get_oid(), under_base("1.1"));
  EXPECT_EQ(vb.get_printable_value(), "11");

  vb = answer(*table, sNMP_PDU_GETNEXT, under_base("1.2"));
  EXPECT_EQ(vb.get_oid(), under_base("2.1"));
  EXPECT_EQ(vb.get_printable_value(), "two");

  EXPECT_EQ(answer(*table, sNMP_PDU_GETNEXT, under_base("2.2")).get_syntax(), sNMP_SYNTAX_NOSUCHINSTANCE);
  EXPECT_EQ(answer(*table, sNMP_PDU_GETNEXT, kBase).get_syntax(), sNMP_SYNTAX_NOSUCHOBJECT);
}

TEST(MibStaticTable, IsReadOnlyAndClonesDeeply) {
  auto table = sample_table();
  Pdux pdu;
  pdu.set_type(sNMP_PDU_SET);
  pdu += Vb(under_base("1.1"), SnmpInt32(5));
  Request req(pdu, testing::make_target(version2c));
  int index = 0;
  EXPECT_EQ(table->prepare_set_request(&req, index), SNMP_ERROR_NOT_WRITEABLE);

  std::unique_ptr<MibEntry> copy(table->clone());
  auto* static_copy = dynamic_cast<MibStaticTable*>(copy.get());
  ASSERT_NE(static_copy, nullptr);
  table->remove(under_base("1.1"));
  EXPECT_EQ(static_copy->size(), 2);
  EXPECT_EQ(answer(*static_copy, sNMP_PDU_GET, under_base("1.1")).get_printable_value(), "11");
}

TEST(MibStaticEntry, KeyFollowsTheBindingOid) {
  MibStaticEntry e(Oidx("1.2"), Gauge32(7));
  EXPECT_EQ(*e.key(), Oidx("1.2"));
  e.set_oid(Oid("3.4"));
  EXPECT_EQ(*e.key(), Oidx("3.4"));
  EXPECT_EQ(e.get_oid(), Oidx("3.4"));
  const MibStaticEntry from_vb(Vbx(Oid("5.6"), SnmpInt32(1)));
  EXPECT_EQ(*from_vb.key(), Oidx("5.6"));
  EXPECT_EQ(from_vb.get_printable_value(), "1");
}

}  // namespace
}  // namespace tessal
