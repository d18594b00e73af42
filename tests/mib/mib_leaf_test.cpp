/*
 * Drives MibEntry and MibLeaf directly, calling the hooks on a single entry instead of going
 * through a table or dispatcher. The request tests wrap one binding in a Request, hand it to a
 * leaf with index 0, then read the outcome from the request, the leaf or a Listener. The SET tests
 * follow the order prepare, commit, then undo or cleanup, and also skip steps to show what a leaf
 * does when one is left out. Tests share no mutable state: each builds its own entries, and only
 * the constant OID is common.
 */
#include "tessal/mib/mib_leaf.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "request_fixture.h"
#include "support/log_capture.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {
namespace {

using testing::LogCapture;
using testing::make_target;

// Used both as the OID of the leaves and as the OID of most bindings. The two have to match,
// because storing a binding in a leaf compares OIDs before it takes the value.
const Oidx kScalar("1.3.6.1.4.1.32473.9.1.0");

// A SET or GET request for one binding kScalar = value.
Request request_with(uint8_t type, const Vbx& vb) {
  // The single binding sits at index 0, which is why the hooks below are called with 0.
  Pdux pdu;
  pdu.set_type(type);
  pdu += vb;
  return Request(pdu, make_target(version2c));
}

// An entry that records the changes it is told about.
class Listener : public MibEntry {
 public:
  // Keeps calls in arrival order with their OID and kind, so a test can check how often a change
  // was reported as well as what it said.
  void change_notification(const Oidx& oid, unsigned char kind) override { seen.emplace_back(oid, kind); }
  std::vector<std::pair<Oidx, unsigned char>> seen;
};

// Accepts only values up to 10.
class SmallNumber : public MibLeaf {
 public:
  // Starts at 1, within the limit, so only the value offered by a request can break the rule.
  SmallNumber() : MibLeaf(kScalar, READWRITE, new SnmpInt32(1)) {}
  int value_ok(const Vbx& vb) override {
    // A value that cannot be read as an int is refused by the first half of the condition; without
    // it, v would still be 0 and pass the limit.
    int v = 0;
    return vb.get_value(v) == SNMP_CLASS_SUCCESS && v <= 10;
  }
};

// An entry with no overrides refuses to take part in a SET but lets undo succeed, so a rollback
// that reaches it does not fail. The null requests show that these defaults answer without looking
// at the request.
TEST(MibEntryBase, DefaultOperations) {
  MibEntry entry(kScalar, READONLY);
  EXPECT_EQ(entry.type(), MIB_ENTRY);
  EXPECT_EQ(entry.get_access(), READONLY);
  EXPECT_EQ(*entry.key(), kScalar);
  // Compares pointers, not OIDs: the upper bound is the key object itself, so a plain entry spans
  // exactly one OID.
  EXPECT_EQ(entry.max_key(), entry.key());
  // An empty OID means no successor. The base class gives that even for 1.3, which sorts before
  // the entry's own key.
  EXPECT_EQ(entry.find_succ(Oidx("1.3"), nullptr).len(), 0u);
  int i = 0;
  EXPECT_EQ(entry.commit_set_request(nullptr, 0), SNMP_ERROR_COMITFAIL);
  EXPECT_EQ(entry.prepare_set_request(nullptr, i), SNMP_ERROR_NO_SUCH_NAME);
  EXPECT_EQ(entry.undo_set_request(nullptr, i), SNMP_ERROR_SUCCESS);
  char* buf = nullptr;
  int len = 0;
  EXPECT_EQ(entry.serialize(buf, len), 0);
  EXPECT_EQ(entry.deserialize(buf, len), 0);
  EXPECT_EQ(entry.is_empty(), 0);
  EXPECT_EQ(entry.is_volatile(), 0);
  MibEntry empty;
  EXPECT_EQ(empty.get_access(), NOACCESS);
  EXPECT_EQ(empty.key()->len(), 0u);
}

// Ordering is by numeric sub-identifier, not by text: 2 sorts before 10, although the string "10"
// would sort before "2".
TEST(MibEntryBase, ComparesByOid) {
  MibEntry a(Oidx("1.3.6.1.2"), READONLY);
  MibEntry b(Oidx("1.3.6.1.10"), READONLY);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_FALSE(a == b);
  // Access differs here, so equality rests on the OID alone.
  EXPECT_TRUE(a == MibEntry(Oidx("1.3.6.1.2"), NOACCESS));
  // A prefix sorts before its extensions: 1.3.6.1.2 comes before 1.3.6.1.2.0.
  EXPECT_TRUE(a < Oidx("1.3.6.1.2.0"));
  EXPECT_TRUE(a <= Oidx("1.3.6.1.2"));
  EXPECT_TRUE(a >= Oidx("1.3.6.1.1.9"));
  EXPECT_TRUE(a > Oidx("1.3.6.1.1.9"));
  EXPECT_TRUE(a == Oidx("1.3.6.1.2"));
}

TEST(MibEntryBase, ChangesReachEveryListenerInOrderAndCloneKeepsThem) {
  Listener first;
  Listener second;
  MibEntry entry(kScalar, READWRITE);
  entry.register_for_notifications(&first);
  entry.add_change_notification(&second);
  entry.add_change_notification(nullptr);  // ignored
  entry.notify_change(kScalar, MIB_CHANGE_ROW_ADDED);
  ASSERT_EQ(first.seen.size(), 1u);
  ASSERT_EQ(second.seen.size(), 1u);
  EXPECT_EQ(first.seen[0].first, kScalar);
  EXPECT_EQ(first.seen[0].second, MIB_CHANGE_ROW_ADDED);

  // The listeners are held by pointer and shared with the clone, so its change raises their counts
  // from 1 to 2. They have to outlive both entries.
  std::unique_ptr<MibEntry> clone(entry.clone());
  EXPECT_EQ(*clone->key(), kScalar);
  EXPECT_EQ(clone->get_access(), READWRITE);
  clone->notify_change(kScalar, MIB_CHANGE_ROW_REMOVED);
  EXPECT_EQ(first.seen.size(), 2u);
  EXPECT_EQ(second.seen.size(), 2u);
  // Copy construction starts without listeners.
  MibEntry copy(entry);
  copy.notify_change(kScalar, MIB_CHANGE_VALUE);
  EXPECT_EQ(first.seen.size(), 2u);
}

// The kind asked for and the kind created can differ: BITS is held as an octet string, while
// UINT32 and the unknown 0x99 create no value object at all.
TEST(MibLeafValues, SyntaxConstructorCreatesAnEmptyValueOfThatKind) {
  struct Case {
    unsigned long syntax;
    unsigned long want;
  };
  const Case cases[] = {
      {sNMP_SYNTAX_INT32, sNMP_SYNTAX_INT32},         {sNMP_SYNTAX_BITS, sNMP_SYNTAX_OCTETS},
      {sNMP_SYNTAX_OCTETS, sNMP_SYNTAX_OCTETS},       {sNMP_SYNTAX_OID, sNMP_SYNTAX_OID},
      {sNMP_SYNTAX_IPADDR, sNMP_SYNTAX_IPADDR},       {sNMP_SYNTAX_CNTR32, sNMP_SYNTAX_CNTR32},
      {sNMP_SYNTAX_GAUGE32, sNMP_SYNTAX_GAUGE32},     {sNMP_SYNTAX_TIMETICKS, sNMP_SYNTAX_TIMETICKS},
      {sNMP_SYNTAX_OPAQUE, sNMP_SYNTAX_OPAQUE},       {sNMP_SYNTAX_CNTR64, sNMP_SYNTAX_CNTR64},
      {sNMP_SYNTAX_UINT32, sNMP_SYNTAX_NULL},         {sNMP_SYNTAX_NULL, sNMP_SYNTAX_NULL},
      {0x99, sNMP_SYNTAX_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syntax);
    MibLeaf leaf(kScalar, READONLY, c.syntax);
    EXPECT_EQ(leaf.get_syntax(), c.want);
    EXPECT_EQ(leaf.get_value_object() != nullptr, c.want != sNMP_SYNTAX_NULL);
    // Having a value object is not enough to be valid; without a default mode the leaf stays
    // invalid until something is set.
    EXPECT_EQ(leaf.valid(), 0);
    EXPECT_EQ(leaf.type(), MIB_LEAF);
  }
}

TEST(MibLeafValues, ModesAndValidity) {
  // The 3 passed in is only a starting value. It counts as valid at once under VMODE_DEFAULT,
  // otherwise only after set_value.
  MibLeaf plain(kScalar, READONLY, new SnmpInt32(3));
  EXPECT_EQ(plain.valid(), 0);
  EXPECT_EQ(plain.has_default(), 0);
  EXPECT_EQ(plain.is_locked(), 0);
  // The mode is a set of flags, so default and locked combine. Both queries are compared with 0
  // because only zero or nonzero matters.
  MibLeaf with_default(kScalar, READONLY, new SnmpInt32(3), VMODE_DEFAULT | VMODE_LOCKED);
  EXPECT_EQ(with_default.valid(), 1);
  EXPECT_NE(with_default.has_default(), 0);
  EXPECT_NE(with_default.is_locked(), 0);
  plain.set_value(SnmpInt32(4));
  EXPECT_EQ(plain.valid(), 1);
}

TEST(MibLeafValues, SetValueFromItsOwnValueObject) {
  MibLeaf leaf(kScalar, READWRITE, new OctetStr("a text longer than any inline buffer of a value"));
  // The argument is the very object the leaf is about to replace, so set_value has to copy it
  // before releasing the old value, or it would read freed memory.
  leaf.set_value(*leaf.get_value_object());
  EXPECT_EQ(leaf.get_value().get_printable_value(), "a text longer than any inline buffer of a value");
}

TEST(MibEntryBase, DestroyingAnEntryWhoseMonitorTheCallerHoldsIsQuiet) {
  // Created before the entry so that it is listening when the destructor logs.
  LogCapture cap;
  auto* entry = new MibLeaf(kScalar, READONLY, new SnmpInt32(1));
  // The monitor is still held at the delete, so the destructor must cope with a lock its own
  // thread already owns, neither reporting recursion nor failing to unlock.
  entry->start_synch();
  delete entry;
  EXPECT_EQ(cap.count("Synchronized: recursive locking detected!"), 0);
  EXPECT_EQ(cap.count("Synchronized: unlock failed"), 0);
}

TEST(MibLeafValues, SetValueOfAnUnsignedNumberMakesAnInteger32) {
  MibLeaf leaf(kScalar, READWRITE, new Counter32(7));
  // Unlike storing a binding, this overload does not keep the existing syntax: the Counter32 is
  // replaced by an Integer32.
  leaf.set_value(42ul);
  EXPECT_EQ(leaf.get_syntax(), sNMP_SYNTAX_INT32);
  long v = 0;
  EXPECT_EQ(leaf.get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(leaf.valid(), 1);
}

TEST(MibLeafValues, SetValueFromABindingChecksOidAndSyntax) {
  struct Case {
    Vbx vb;
    int want;
  };
  // "zz" is not hexadecimal, so the binding carries an invalid value. It gives BAD_VALUE, not
  // WRONG_TYPE, even though it is an octet string offered to an integer leaf: validity is judged
  // before syntax.
  Vbx invalid(kScalar, OctetStr::from_hex_string("zz"));
  const Case cases[] = {
      {Vbx(kScalar, SnmpInt32(9)), SNMP_ERROR_SUCCESS},
      {Vbx(kScalar, OctetStr("x")), SNMP_ERROR_WRONG_TYPE},
      {Vbx(Oidx("1.3.6.1.4.1.32473.9.2.0"), SnmpInt32(9)), SNMP_ERROR_BAD_VALUE},
      {invalid, SNMP_ERROR_BAD_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vb.get_printable_value());
    MibLeaf leaf(kScalar, READWRITE, new SnmpInt32(1));
    EXPECT_EQ(leaf.set_value(c.vb), c.want);
    int v = 0;
    ASSERT_EQ(leaf.get_value(v), SNMP_CLASS_SUCCESS);
    // A refusal is all or nothing: the leaf keeps its 1 and stays invalid, and an invalid leaf can
    // still be read.
    EXPECT_EQ(v, c.want == SNMP_ERROR_SUCCESS ? 9 : 1);
    EXPECT_EQ(leaf.valid(), c.want == SNMP_ERROR_SUCCESS ? 1 : 0);
  }
}

TEST(MibLeafValues, TypedReads) {
  MibLeaf number(kScalar, READONLY, new SnmpInt32(-5));
  long l = 0;
  int i = 0;
  unsigned long u = 0;
  EXPECT_EQ(number.get_value(l), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(l, -5);
  EXPECT_EQ(number.get_value(i), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(i, -5);
  // The signed -5 is not converted to unsigned; the read reports failure instead.
  EXPECT_NE(number.get_value(u), SNMP_CLASS_SUCCESS);

  MibLeaf gauge(kScalar, READONLY, new Gauge32(70000));
  EXPECT_EQ(gauge.get_value(u), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(u, 70000ul);
  Gauge32 g;
  // The cast selects the overload that fills a caller's syntax object, here of the same kind as
  // the leaf's value.
  EXPECT_EQ(gauge.get_value(static_cast<SnmpSyntax&>(g)), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(g.get_value(), 70000u);

  MibLeaf text(kScalar, READONLY, new OctetStr("hello"));
  char buf[8] = {};
  EXPECT_EQ(text.get_value(buf), SNMP_CLASS_SUCCESS);
  EXPECT_STREQ(buf, "hello");
  char small[4] = {'x', 'x', 'x', 'x'};
  // The size includes the terminator: 4 bytes hold "hel" and the final zero, and cutting the text
  // short still counts as success.
  EXPECT_EQ(text.get_value(small, sizeof small), SNMP_CLASS_SUCCESS);
  EXPECT_STREQ(small, "hel");
  // With size 0 there is no room even for the terminator, so the read is refused.
  EXPECT_EQ(text.get_value(small, 0), SNMP_CLASS_INVALID);
  EXPECT_EQ(number.get_value(buf), SNMP_CLASS_INVALID);
  EXPECT_NE(text.get_value(l), SNMP_CLASS_SUCCESS);

  MibLeaf none(kScalar, READONLY, static_cast<SnmpSyntax*>(nullptr));
  EXPECT_EQ(none.get_syntax(), sNMP_SYNTAX_NULL);
  EXPECT_NE(none.get_value(l), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(none.get_value().get_syntax(), sNMP_SYNTAX_NULL);
}

TEST(MibLeafValues, CloneCopiesValueModeAndListeners) {
  Listener listener;
  MibLeaf leaf(kScalar, READWRITE, new OctetStr("abc"), VMODE_LOCKED);
  leaf.add_change_notification(&listener);
  std::unique_ptr<MibEntry> copy(leaf.clone());
  // clone() returns the base type; the cast proves that the copy is still a leaf and not a sliced
  // MibEntry.
  auto* clone = dynamic_cast<MibLeaf*>(copy.get());
  ASSERT_NE(clone, nullptr);
  // Different pointers mean the value was copied, so neither leaf can free or change the other's.
  EXPECT_NE(clone->get_value_object(), leaf.get_value_object());
  EXPECT_EQ(clone->get_value().get_printable_value(), "abc");
  EXPECT_NE(clone->is_locked(), 0);
  EXPECT_EQ(clone->get_access(), READWRITE);
  clone->notify_change(kScalar, MIB_CHANGE_VALUE);
  EXPECT_EQ(listener.seen.size(), 1u);
  // Independent values.
  clone->set_value(OctetStr("xyz"));
  EXPECT_EQ(leaf.get_value().get_printable_value(), "abc");
}

TEST(MibLeafGet, AnswersWithTheValueOrNullOrNoAccess) {
  MibLeaf leaf(kScalar, READONLY, new SnmpInt32(17));
  Request get = request_with(sNMP_PDU_GET, Vbx(kScalar));
  leaf.get_request(&get, 0);
  EXPECT_TRUE(get.finished());
  int v = 0;
  ASSERT_EQ(get.get_value(0).get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 17);
  EXPECT_EQ(get.get_oid(0), kScalar);

  MibLeaf empty(kScalar, READONLY, static_cast<SnmpSyntax*>(nullptr));
  Request get_empty = request_with(sNMP_PDU_GET, Vbx(kScalar));
  // A leaf answers GETNEXT with its own value, just like GET; it does not search for a successor.
  // Having no value is reported as a NULL binding, not as an error.
  empty.get_next_request(&get_empty, 0);
  EXPECT_TRUE(get_empty.finished());
  EXPECT_EQ(get_empty.get_syntax(0).get_value(), sNMP_SYNTAX_NULL);
  EXPECT_EQ(get_empty.get_error_status(), 0);

  MibLeaf hidden(kScalar, NOACCESS, new SnmpInt32(1));
  Request get_hidden = request_with(sNMP_PDU_GET, Vbx(kScalar));
  hidden.get_request(&get_hidden, 0);
  EXPECT_TRUE(get_hidden.finished());
  EXPECT_EQ(get_hidden.get_error_status(), SNMP_ERROR_NO_ACCESS);
  // Error indexes count from 1, so binding 0 is reported as 1.
  EXPECT_EQ(get_hidden.get_error_index(), 1);
}

TEST(MibLeafSet, PrepareRefusals) {
  struct Case {
    mib_access access;
    Vbx vb;
    int want;
  };
  const Case cases[] = {
      {READWRITE, Vbx(kScalar, SnmpInt32(5)), SNMP_ERROR_SUCCESS},
      {READCREATE, Vbx(kScalar, SnmpInt32(10)), SNMP_ERROR_SUCCESS},
      {READWRITE, Vbx(kScalar, OctetStr("5")), SNMP_ERROR_WRONG_TYPE},
      {READWRITE, Vbx(kScalar, SnmpInt32(11)), SNMP_ERROR_WRONG_VALUE},
      // Not writable comes before the syntax is looked at.
      {READONLY, Vbx(kScalar, OctetStr("5")), SNMP_ERROR_NOT_WRITEABLE},
      {NOACCESS, Vbx(kScalar, SnmpInt32(5)), SNMP_ERROR_NOT_WRITEABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.access << " " << c.vb.get_printable_value());
    SmallNumber leaf;
    // Replaces the READWRITE set by the constructor, so one class serves all the access cases.
    leaf.set_access(c.access);
    Request set = request_with(sNMP_PDU_SET, c.vb);
    int i = 0;
    // The checks run in the order access, syntax, value_ok. For example, 11 passes the first two
    // and fails the limit of 10, giving WRONG_VALUE, while "5" as a string stops at the syntax.
    EXPECT_EQ(leaf.prepare_set_request(&set, i), c.want);
    EXPECT_EQ(i, 0);
  }
}

TEST(MibLeafSet, IntegerToAnOctetStringLeafIsWrongType) {
  // The leaf was given no content, yet the syntax of its empty value object still decides what a
  // SET may store.
  MibLeaf leaf(kScalar, READWRITE, sNMP_SYNTAX_OCTETS);
  Request set = request_with(sNMP_PDU_SET, Vbx(kScalar, SnmpInt32(1)));
  int i = 0;
  EXPECT_EQ(leaf.prepare_set_request(&set, i), SNMP_ERROR_WRONG_TYPE);
}

TEST(MibLeafSet, CommitThenUndoRestoresTheOldValue) {
  Listener listener;
  MibLeaf leaf(kScalar, READWRITE, new OctetStr("old"));
  leaf.add_change_notification(&listener);
  Request set = request_with(sNMP_PDU_SET, Vbx(kScalar, OctetStr("new")));
  int i = 0;
  ASSERT_EQ(leaf.prepare_set_request(&set, i), SNMP_ERROR_SUCCESS);
  // Commit does three things at once: it stores the new value while keeping the old one for undo,
  // finishes the binding and notifies the listeners.
  ASSERT_EQ(leaf.commit_set_request(&set, 0), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(leaf.get_value().get_printable_value(), "new");
  EXPECT_TRUE(set.finished());
  EXPECT_EQ(set.get_value(0).get_printable_value(), "new");
  ASSERT_EQ(listener.seen.size(), 1u);
  EXPECT_EQ(listener.seen[0].first, kScalar);
  EXPECT_EQ(listener.seen[0].second, MIB_CHANGE_VALUE);

  // Swaps the kept value back in and uses it up, so a repeated undo finds nothing to restore.
  EXPECT_EQ(leaf.undo_set_request(&set, i), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(leaf.get_value().get_printable_value(), "old");
  // A second undo (tables visit leaves more than once) changes nothing.
  EXPECT_EQ(leaf.undo_set_request(&set, i), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(leaf.get_value().get_printable_value(), "old");
  leaf.cleanup_set_request(&set, i);
  EXPECT_EQ(leaf.get_value().get_printable_value(), "old");
}

TEST(MibLeafSet, CommitThenCleanupKeepsTheNewValue) {
  MibLeaf leaf(kScalar, READWRITE, new SnmpInt32(1));
  Request set = request_with(sNMP_PDU_SET, Vbx(kScalar, SnmpInt32(2)));
  int i = 0;
  // Commit works without a preceding prepare, so it must be commit that saves the undo copy.
  ASSERT_EQ(leaf.commit_set_request(&set, 0), SNMP_ERROR_SUCCESS);
  leaf.cleanup_set_request(&set, i);
  // With the undo copy gone, an undo cannot go back any more.
  EXPECT_EQ(leaf.undo_set_request(&set, i), SNMP_ERROR_SUCCESS);
  int v = 0;
  ASSERT_EQ(leaf.get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 2);
}

TEST(MibLeafSet, UndoAndCleanupWithoutCommitChangeNothing) {
  MibLeaf leaf(kScalar, READWRITE, new SnmpInt32(1));
  Request set = request_with(sNMP_PDU_SET, Vbx(kScalar, SnmpInt32(2)));
  int i = 0;
  // Nothing was committed, so there is no saved value. Undo still reports success, which lets a
  // rollback visit leaves that were never reached.
  EXPECT_EQ(leaf.undo_set_request(&set, i), SNMP_ERROR_SUCCESS);
  leaf.cleanup_set_request(&set, i);
  int v = 0;
  ASSERT_EQ(leaf.get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 1);
}

TEST(MibLeafSet, ACommitThatCannotStoreTheValueFails) {
  Listener listener;
  MibLeaf leaf(kScalar, READWRITE, new SnmpInt32(1));
  leaf.add_change_notification(&listener);
  // Wrong type reaches commit only if prepare was skipped; commit still refuses.
  Request set = request_with(sNMP_PDU_SET, Vbx(kScalar, OctetStr("x")));
  // The leaf's own refusal, a wrong type, is reported as the general commit failure. The binding
  // stays unfinished and no listener hears of a change that did not happen.
  EXPECT_EQ(leaf.commit_set_request(&set, 0), SNMP_ERROR_COMITFAIL);
  EXPECT_FALSE(set.finished());
  EXPECT_TRUE(listener.seen.empty());
  int i = 0;
  // Undo after a failed commit must not disturb the value, which was never replaced and is still
  // 1.
  EXPECT_EQ(leaf.undo_set_request(&set, i), SNMP_ERROR_SUCCESS);
  int v = 0;
  ASSERT_EQ(leaf.get_value(v), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(v, 1);
}

}  // namespace
}  // namespace tessal
