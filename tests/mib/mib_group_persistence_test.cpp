// Saving and loading a group's file: the byte layout, round trips, the
// block-skipping load, damaged files, permissions and failed saves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_group.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::block_of;
using testing::Bytes;
using testing::concat;
using testing::int_leaf;
using testing::int_of;
using testing::LogCapture;
using testing::read_bytes;
using testing::RecordingEntry;
using testing::ScratchDir;
using testing::write_bytes;

// These three are the fixed beginnings of log messages. The names in parentheses give the order of
// the values that follow, so a test can search for the beginning and then check the values.
const char* const kCannotReadLength = "MibGroup: loading persistent data failed, cannot read length (file)(oid)(size)";
// Expected where the data does not begin with a SEQUENCE tag and a usable definite length.
const char* const kBadHeader = "MibGroup: loading from file failed (file)(oid)(n)(header)(type)";
// Expected where the header is readable but fewer content octets follow than it announces.
const char* const kShortBlock = "MibGroup: loading from file failed (file)(oid)(n)(read)(size)";

TEST(MibGroupPersistence, ScalarBlockIsOneBindingListWithTwoOctetLength) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MibGroup group(Oidx("1.3.6.1.2.1.1"), "system");
  MibLeaf* services = int_leaf("1.3.6.1.2.1.1.7.0", 72);
  ASSERT_EQ(group.add(services), services);
  const std::string file = dir.file("system.");
  group.save_to_file(file.c_str());

  // The lengths nest: the OID takes 2 + 8 = 10 octets and the INTEGER 3, which gives 0x0D for the
  // VarBind; its own 2 header octets bring the list to 15, 0x0F. That would fit one length octet,
  // but the list header uses two (0x82, 0x00, 0x0F), so a block header is 4 octets long. The first
  // OID octet, 0x2B, is 43 = 1 * 40 + 3 and holds "1.3".
  const Bytes expected = {0x30, 0x82, 0x00, 0x0F,                                      // binding list
                          0x30, 0x0D,                                                  // VarBind
                          0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x07, 0x00,  // 1.3.6.1.2.1.1.7.0
                          0x02, 0x01, 0x48};                                           // INTEGER 72
  EXPECT_EQ(read_bytes(file), expected);

  // Clears the leaf so that the 72 expected next must come from the file.
  services->set_value(SnmpInt32(0));
  group.load_from_file(file.c_str());
  EXPECT_EQ(int_of(services), 72);
}

TEST(MibGroupPersistence, RoundTripKeepsEveryValueKind) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Begins with a zero octet, so any step that treated the value as a C string would lose it, and
  // has octets above 0x7F, which sign extension would spoil.
  const unsigned char binary[] = {0x00, 0xFF, 0x80, 0x0A};
  // Extreme values sit beside plain ones: the smallest 32-bit integer, the largest counter, a
  // 64-bit counter with both halves in use and an empty string. The integer is written as a
  // subtraction because 2147483648 does not fit an int before it is negated.
  const std::vector<Vbx> saved = {
      Vbx(Oid("1.3.6.1.4.1.32473.7.1.0"), SnmpInt32(-2147483647 - 1)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.2.0"), OctetStr(binary, sizeof binary)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.3.0"), Oid("1.3.6.1.4.1.32473.1.2.3")),
      Vbx(Oid("1.3.6.1.4.1.32473.7.4.0"), Counter32(4294967295u)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.5.0"), Gauge32(7)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.6.0"), TimeTicks(123456)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.7.0"), Counter64(0x12345678u, 0x9ABCDEF0u)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.8.0"), IpAddress("192.0.2.7")),
      Vbx(Oid("1.3.6.1.4.1.32473.7.9.0"), OpaqueStr(binary, sizeof binary)),
      Vbx(Oid("1.3.6.1.4.1.32473.7.10.0"), OctetStr("")),
  };
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "kinds");
  std::vector<MibLeaf*> leaves;
  for (const Vbx& vb : saved) {
    // Each leaf owns a clone, so the values in the saved list stay untouched for the comparison at
    // the end.
    leaves.push_back(new MibLeaf(vb.get_oid(), READWRITE, vb.get_value()->clone()));
    ASSERT_NE(group.add(leaves.back()), nullptr);
  }
  const std::string file = dir.file("kinds.");
  group.save_to_file(file.c_str());
  // Swaps in an object of another type and not just another number, so loading has to bring back
  // the syntax as well.
  for (MibLeaf* leaf : leaves) leaf->replace_value(new SnmpInt32(1));

  group.load_from_file(file.c_str());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(saved[i].get_printable_oid());
    const Vbx now = leaves[i]->get_value();
    // Both checks are needed: a Gauge32 of 7 and an INTEGER of 7 may print alike, and only the
    // syntax tells them apart.
    EXPECT_EQ(now.get_syntax(), saved[i].get_syntax());
    EXPECT_EQ(now.get_printable_value(), saved[i].get_printable_value());
  }
}

TEST(MibGroupPersistence, EntryWritingNothingPassesTheNextBlockOn) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "abc");
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 11);
  // Has no data of its own, so it adds nothing to the file and turns down a block that is offered
  // to it.
  auto* b = new RecordingEntry("1.3.6.1.4.1.32473.7.2");
  MibLeaf* c = int_leaf("1.3.6.1.4.1.32473.7.3.0", 33);
  group.add(a);
  group.add(b);
  group.add(c);
  const std::string file = dir.file("abc.");
  group.save_to_file(file.c_str());
  // The file has no marker for the silent entry; its two blocks simply follow each other. Loading
  // must find the owner of a block by offering it to the entries in order.
  EXPECT_EQ(read_bytes(file), concat({block_of(a), block_of(c)}));

  a->set_value(SnmpInt32(0));
  c->set_value(SnmpInt32(0));
  group.load_from_file(file.c_str());
  EXPECT_EQ(int_of(a), 11);
  EXPECT_EQ(b->offered, 1);  // C's block went to B first
  EXPECT_EQ(int_of(c), 33);
}

TEST(MibGroupPersistence, EntryInsertedSinceSavingIsPassedOver) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("grown.");
  {
    MibGroup before(Oidx("1.3.6.1.4.1.32473.7"), "grown");
    before.add(int_leaf("1.3.6.1.4.1.32473.7.1.0", 11));
    before.add(int_leaf("1.3.6.1.4.1.32473.7.3.0", 33));
    before.save_to_file(file.c_str());
  }
  LogCapture log;
  MibGroup after(Oidx("1.3.6.1.4.1.32473.7"), "grown");
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 0);
  // Stands between the two saved leaves but was not there when the file was written. It is offered
  // the second block, declines it, and the block must then go on to the leaf behind it.
  auto* x = new RecordingEntry("1.3.6.1.4.1.32473.7.2");
  MibLeaf* b = int_leaf("1.3.6.1.4.1.32473.7.3.0", 0);
  after.add(a);
  after.add(x);
  after.add(b);
  after.load_from_file(file.c_str());
  EXPECT_EQ(int_of(a), 11);
  EXPECT_EQ(x->offered, 1);
  EXPECT_EQ(int_of(b), 33);
  // Not even a warning: both blocks found their leaf, and an added entry that gets nothing is not
  // damage.
  EXPECT_EQ(log.count("MibGroup:"), 0);
}

TEST(MibGroupPersistence, VolatileEntriesAreNeitherSavedNorLoaded) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "vol");
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 11);
  auto* v = new testing::VolatileLeaf("1.3.6.1.4.1.32473.7.2.0", 22);
  // The last argument makes this entry volatile. It is then skipped outright, with 0 blocks
  // offered, whereas the entry that merely writes nothing in the tests above was offered one.
  auto* r = new RecordingEntry("1.3.6.1.4.1.32473.7.3", nullptr, 1);
  MibLeaf* c = int_leaf("1.3.6.1.4.1.32473.7.4.0", 44);
  group.add(a);
  group.add(v);
  group.add(r);
  group.add(c);
  const std::string file = dir.file("vol.");
  group.save_to_file(file.c_str());
  EXPECT_EQ(read_bytes(file), concat({block_of(a), block_of(c)}));

  a->set_value(SnmpInt32(0));
  // Neither the 22 held while saving nor the 44 of the last leaf, so a saved value and a block
  // landing in the wrong leaf would both show.
  v->set_value(SnmpInt32(5));
  c->set_value(SnmpInt32(0));
  group.load_from_file(file.c_str());
  EXPECT_EQ(int_of(a), 11);
  EXPECT_EQ(int_of(v), 5);  // never handed a block
  EXPECT_EQ(r->offered, 0);
  EXPECT_EQ(int_of(c), 44);
}

// A block as a table writes it: an outer SEQUENCE around one binding list
// per row. A leaf must refuse it.
Bytes table_shaped_block() {
  // One table row: columns 2 and 3 at index 5.
  const Vbx row[2] = {Vbx(Oid("1.3.6.1.4.1.32473.8.1.2.5"), SnmpInt32(1)),
                      Vbx(Oid("1.3.6.1.4.1.32473.8.1.3.5"), OctetStr("x"))};
  unsigned char* buf = nullptr;
  int len = 0;
  // Allocates the buffer and sets its length; the caller has to free it with delete[], which
  // happens once the octets are copied.
  EXPECT_EQ(Vbx::to_asn1(row, 2, buf, len), SNMP_CLASS_SUCCESS);
  Bytes block(static_cast<size_t>(len) + 2);
  block[0] = 0x30;
  // A single length octet can only express up to 127, which is ample for this one short row. A
  // longer row would need the multi-octet form and a larger header than the 2 octets reserved
  // above.
  block[1] = static_cast<unsigned char>(len);
  std::copy(buf, buf + len, block.begin() + 2);
  delete[] buf;
  return block;
}

// Both leaves are set to 0 before each load, so 0 in a or c means that nothing reached the leaf. A
// null error is a demand too: the load must then log no ERROR at all, though warnings are allowed.
struct DamagedFile {
  const char* name;
  Bytes bytes;
  long a;             // A's value after loading (0: untouched)
  long c;             // C's value after loading
  const char* error;  // an ERROR message that must name the file and where the damage was, or null for none
  bool kept;          // the file as it was is kept beside it
};

// The first message that starts with `prefix`, or "".
std::string message_starting(const LogCapture& log, const std::string& prefix) {
  // Searching backwards from position 0 can only match at the very beginning, which makes this a
  // test for a prefix.
  for (const auto& m : log.messages())
    if (m.text.rfind(prefix, 0) == 0) return m.text;
  return "";
}

TEST(MibGroupPersistence, DamagedFilesLoseOnlyTheirDamageAndAreKept) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 11);
  MibLeaf* c = int_leaf("1.3.6.1.4.1.32473.7.3.0", 33);
  // The blocks must be taken now, while the leaves still hold 11 and 33; the loop below sets both
  // to 0.
  const Bytes block_a = block_of(a);
  const Bytes block_c = block_of(c);
  const Bytes short_c(block_c.begin(), block_c.end() - 1);
  // A's INTEGER tag turned into one no value has; and A's length one too long.
  Bytes bad_value_a = block_a;
  // The block ends in tag, length and one value octet (0x02, 0x01, 0x0B), so the third octet from
  // the end is the tag.
  bad_value_a[bad_value_a.size() - 3] = 0x1F;
  Bytes long_a = block_a;
  // Octet 3 is the low half of the two-octet length. With one more, A's block also claims the
  // first octet of C's block, its SEQUENCE tag, and yet C has to be found.
  ++long_a[3];
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "damaged");
  group.add(a);
  group.add(c);
  const char* const kDamagedBlock = "MibGroup: damaged block not loaded (file)(oid)(n)(bytes)";

  // Some headers are built by hand: 0x84 announces four length octets, here 2147483647 with a
  // single octet behind them; 0x82 followed by one octet lacks the second; 0x80 is BER's
  // indefinite form. In the cases that have no error but are kept, the entries load fully, and it
  // is the surplus data that makes the file worth keeping.
  const DamagedFile cases[] = {
      {"complete", concat({block_a, block_c}), 11, 33, nullptr, false},
      {"bytes after the last entry's block", concat({block_a, block_c, {0xDE, 0xAD}}), 11, 33, nullptr, true},
      {"second block missing", block_a, 11, 0, kCannotReadLength, true},
      {"one octet of the second block", concat({block_a, {0x30}}), 11, 0, kCannotReadLength, true},
      {"second block cut short", concat({block_a, short_c}), 11, 0, kShortBlock, true},
      {"length beyond the file", concat({block_a, {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x00}}), 11, 0, kShortBlock,
       true},
      {"not a SEQUENCE", concat({block_a, {0x04, 0x02, 'h', 'i'}}), 11, 0, kBadHeader, true},
      {"length octets missing", concat({block_a, {0x30, 0x82, 0x00}}), 11, 0, kBadHeader, true},
      {"indefinite length", concat({block_a, {0x30, 0x80, 0x00, 0x00}}), 11, 0, kBadHeader, true},
      // Reading resumes at the next block an entry takes.
      {"garbage first", concat({{0xFF, 0xFF, 0xFF}, block_c}), 0, 33, kBadHeader, true},
      {"garbage between the blocks", concat({block_a, {0xFF, 0x00, 0x30}, block_c}), 11, 33, kBadHeader, true},
      // A's own block refused: C's block must not land in A.
      {"A's value damaged", concat({bad_value_a, block_c}), 0, 33, kDamagedBlock, true},
      {"A's length one too long", concat({long_a, block_c}), 0, 33, kDamagedBlock, true},
      // Blocks no entry writes: passed over with a warning, the entries keep their place.
      {"table-shaped block", concat({block_a, table_shaped_block(), block_c}), 11, 33, nullptr, true},
      {"empty binding list", concat({block_a, {0x30, 0x82, 0x00, 0x00}, block_c}), 11, 33, nullptr, true},
  };
  for (const DamagedFile& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh folder for each case, so that the kept copies counted below belong to this file
    // alone.
    ScratchDir here;
    ASSERT_TRUE(here.ok());
    const std::string file = here.file("damaged.");
    write_bytes(file, test.bytes);
    a->set_value(SnmpInt32(0));
    c->set_value(SnmpInt32(0));
    LogCapture log;
    group.load_from_file(file.c_str());
    EXPECT_EQ(int_of(a), test.a);
    EXPECT_EQ(int_of(c), test.c);
    // Compares two truth values, so an ERROR that was not expected fails the case just as a
    // missing one does.
    EXPECT_EQ(log.count("MibGroup:", ERROR_LOG | 1) > 0, test.error != nullptr);
    if (test.error) {
      const std::string text = message_starting(log, test.error);
      ASSERT_FALSE(text.empty()) << test.error;
      EXPECT_NE(text.find(file), std::string::npos) << text;
      // If A was loaded, the damage lies where C was awaited; otherwise it was met while A was
      // still due. For "garbage first" a is 0, so the message must give A's OID although C loads.
      const std::string damaged_at = test.a ? "1.3.6.1.4.1.32473.7.3.0" : "1.3.6.1.4.1.32473.7.1.0";
      EXPECT_NE(text.find(damaged_at), std::string::npos) << text;
    }
    // Every message about the file names it.
    for (const auto& m : log.messages()) {
      if (m.text.rfind("MibGroup:", 0) == 0) {
        EXPECT_NE(m.text.find(file), std::string::npos) << m.text;
      }
    }
    const std::vector<std::string> kept = testing::kept_copies(file);
    ASSERT_EQ(kept.size(), test.kept ? 1u : 0u);
    if (test.kept) {
      // The copy holds the damaged octets unchanged, not a repaired form, and the file itself is
      // left as it was.
      EXPECT_EQ(read_bytes(kept[0]), test.bytes);
      EXPECT_EQ(read_bytes(file), test.bytes);  // loading never changes the file itself
      // The copy has the same content as a saved file and so carries the same owner-only mode.
      EXPECT_EQ(testing::mode_of(kept[0]), 0600u);
      // The space at the end closes the file name, so a longer name that merely begins the same
      // would not match. The number of lost bytes follows and is left open here.
      EXPECT_EQ(log.count("MibGroup: damaged persistence file kept (file)(kept as)(bytes lost) " + file + " " +
                              kept[0] + " ",
                          WARNING_LOG | 1),
                1);
    }
  }
}

TEST(MibGroupPersistence, ShortBlockMessageGivesBlockNumberBytesPresentAndAnnounced) {
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 11);
  MibLeaf* c = int_leaf("1.3.6.1.4.1.32473.7.3.0", 33);
  const Bytes block_a = block_of(a);
  const Bytes block_c = block_of(c);
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "damaged");
  group.add(a);
  group.add(c);
  // The second block (n = 1) announces len - 4 content octets, 3 are missing.
  const Bytes data = concat({block_a, Bytes(block_c.begin(), block_c.end() - 3)});
  LogCapture log;
  // Loads straight from memory. The name passed last is used only in the messages here, in the
  // place of a file name.
  const MibGroup::LoadResult result =
      group.load_blocks(reinterpret_cast<const char*>(data.data()), data.size(), "mem");
  // The 4 octets taken off are the block header. C's block has 22 octets, so 18 are announced and
  // 15 are present.
  const std::string announced = std::to_string(block_c.size() - 4);
  const std::string present = std::to_string(block_c.size() - 4 - 3);
  EXPECT_EQ(message_starting(log, kShortBlock),
            std::string(kShortBlock) + " mem 1.3.6.1.4.1.32473.7.3.0 1 " + present + " " + announced);
  // Then how much was lost: C's block from its first octet to the end.
  EXPECT_EQ(message_starting(log, "MibGroup: damaged data skipped"),
            "MibGroup: damaged data skipped (file)(oid)(offset)(bytes lost)(entries not loaded) mem "
            "1.3.6.1.4.1.32473.7.3.0 " +
                std::to_string(block_a.size()) + " " + std::to_string(block_c.size() - 3) + " 1");
  // The loss counts the header as well: 22 octets less the 3 cut off are 19, although only 15 of
  // them are content.
  EXPECT_EQ(result.bytes_lost, block_c.size() - 3);
  EXPECT_FALSE(result.complete());
}

TEST(MibGroupPersistence, MissingFileIsSilentAndAnEmptyOneIsDamage) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "none");
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 5);
  group.add(a);
  {
    LogCapture log;
    // Silent at this level, where a group may simply never have been saved. MibContext::load_from
    // does warn about a missing file.
    group.load_from_file(dir.file("missing.").c_str());
    EXPECT_EQ(int_of(a), 5);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_FALSE(testing::file_exists(dir.file("missing.")));
  }
  // A save of this group is never empty: an empty file lost what it held.
  const std::string empty = dir.file("empty.");
  write_bytes(empty, {});
  LogCapture log;
  group.load_from_file(empty.c_str());
  EXPECT_EQ(int_of(a), 5);
  EXPECT_EQ(log.count("MibGroup: persistence file is empty, nothing loaded (file)(group) " + empty, WARNING_LOG | 1),
            1);
  // The empty file is kept like any other damaged one, even though there are no octets in it.
  EXPECT_EQ(testing::kept_copies(empty).size(), 1u);

  // A group with nothing to save writes an empty file, and reads it silently.
  MibGroup nothing(Oidx("1.3.6.1.4.1.32473.8"), "nothing");
  // This entry has nothing to write, so an empty file is exactly what a save of the group gives.
  // The same zero length that counted as damage above is correct here.
  nothing.add(new RecordingEntry("1.3.6.1.4.1.32473.8.1"));
  const std::string own = dir.file("nothing.");
  nothing.save_to_file(own.c_str());
  ASSERT_TRUE(read_bytes(own).empty());
  // Drops the warning about the other empty file; otherwise the check for silence below would fail
  // on it.
  log.clear();
  nothing.load_from_file(own.c_str());
  EXPECT_TRUE(log.messages().empty());
  EXPECT_TRUE(testing::kept_copies(own).empty());
}

TEST(MibGroupPersistence, SavedFileIsOwnerOnlyAndReplacesTheOldOneWhole) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string file = dir.file("perm.");
  // Far longer than the block about to be saved, so writing over the file without replacing it
  // would leave a tail of 0xAA octets.
  write_bytes(file, Bytes(1000, 0xAA));
  // Readable by others on purpose: the save must not take over the mode of the file it replaces.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "perm");
  MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 5);
  group.add(a);

  // With no mask in force, the 0600 checked below must come from the save itself and not from the
  // environment. The mask belongs to the whole process, so it is restored directly after the save,
  // before an assertion could leave the test.
  const mode_t old_mask = umask(0);
  group.save_to_file(file.c_str());
  umask(old_mask);

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_bytes(file), block_of(a));  // no stale bytes of the old file
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.prefix())) {
    (void)e;
    ++entries;
  }
  // Counts whatever is in the folder, so a leftover would be noticed under any name.
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST(MibGroupPersistence, FailedSaveKeepsTheOldFileAndIsLogged) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The file name itself fits, the temporary name beside it does not, so
  // the save fails before anything is written (also for root).
  const std::string file = dir.file(std::string(250, 'g'));
  // Differs from what the group would write, so any change by the failed save would show.
  const Bytes old_contents = {0x30, 0x82, 0x00, 0x00};
  write_bytes(file, old_contents);
  MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "g");
  group.add(int_leaf("1.3.6.1.4.1.32473.7.1.0", 5));

  LogCapture log;
  // The result 0 reports the failure to the caller, in addition to the log.
  EXPECT_EQ(group.save_to_file(file.c_str()), 0);
  EXPECT_EQ(read_bytes(file), old_contents);
  EXPECT_EQ(log.count("MibGroup: saving persistent data failed (file)(oid)", ERROR_LOG | 1), 1);

  // A folder that does not exist: logged, nothing created.
  const std::string nowhere = dir.file("no-such-folder/g.");
  EXPECT_EQ(group.save_to_file(nowhere.c_str()), 0);
  EXPECT_FALSE(testing::file_exists(nowhere));
  // The same capture is still running, so the second failure brings the count from 1 to 2.
  EXPECT_EQ(log.count("MibGroup: saving persistent data failed (file)(oid)", ERROR_LOG | 1), 2);
}

}  // namespace
}  // namespace tessal
