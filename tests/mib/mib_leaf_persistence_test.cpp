/*
 * Checks how a single leaf is turned into BER bytes and back, first in memory and then through
 * files. The helpers wrap serialize() and deserialize(), whose length argument goes in as the
 * bytes available and comes out as the bytes left over. A successful load returns 1 and consumes
 * one block, while a failed one returns 0 and leaves both length and value as they were. The file
 * tests apply the same rule to save_to_file() and load_from_file(), where a failed or empty
 * operation must not disturb what is already there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {
namespace {

using testing::LogCapture;

const Oidx kServices("1.3.6.1.2.1.1.7.0");

// An empty result means serialize() reported nothing to write. Otherwise the caller owns the new[]
// buffer, which the holder frees after the bytes are copied out.
std::vector<unsigned char> serialized(MibEntry& entry) {
  char* buf = nullptr;
  int len = 0;
  if (!entry.serialize(buf, len)) return {};
  std::unique_ptr<char[]> holder(buf);
  return std::vector<unsigned char>(buf, buf + len);
}

// The bytes are taken by value because deserialize() wants a mutable buffer; the caller's vector
// stays intact for later comparisons.
int load(MibEntry& entry, std::vector<unsigned char> bytes, int& len) {
  len = static_cast<int>(bytes.size());
  return entry.deserialize(reinterpret_cast<char*>(bytes.data()), len);
}

// Returns -1 when the leaf gives no integer, so tests using it must store other values.
long int_value(const MibLeaf& leaf) {
  long v = -1;
  return leaf.get_value(v) == SNMP_CLASS_SUCCESS ? v : -1;
}

// A folder under the test temp dir, removed with its files afterwards.
class TempDir {
 public:
  // mkdtemp() replaces the XXXXXX in place, so the pattern holds the real folder name afterwards.
  TempDir() {
    std::string pattern = ::testing::TempDir() + "leafXXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  // rmdir() removes only an empty folder, so files must be deleted first. Names that were never
  // created just make remove() fail without effect.
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  // Registers the name for cleanup but does not create the file.
  std::string file(const char* name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(MibLeafPersistence, AScalarIsOneBindingListWithATwoOctetLength) {
  MibLeaf leaf(kServices, READONLY, new SnmpInt32(72));
  const std::vector<unsigned char> bytes = serialized(leaf);
  const std::vector<unsigned char> want = {
      0x30, 0x82, 0x00, 0x0f,                                            // binding list
      0x30, 0x0d,                                                        // VarBind
      0x06, 0x08, 0x2b, 0x06, 0x01, 0x02, 0x01, 0x01, 0x07, 0x00,        // 1.3.6.1.2.1.1.7.0
      0x02, 0x01, 0x48,                                                  // INTEGER 72
  };
  EXPECT_EQ(bytes, want);
  ASSERT_GE(bytes.size(), 4u);
  // The length octets 00 0f give 15, which is the VarBind's 2 header octets plus 13 of content (10
  // for the OID, 3 for the integer). The whole block is 19 bytes, and 19 - 4 = 15.
  EXPECT_EQ(static_cast<std::size_t>((bytes[2] << 8) | bytes[3]), bytes.size() - 4);
}

TEST(MibLeafPersistence, RoundTripRestoresTheValueAndKeepsTheMode) {
  struct Case {
    SnmpSyntax* value;
    int mode;
  };
  const Case cases[] = {
      {new SnmpInt32(72), 0},
      {new OctetStr("a longer text that does not fit any inline buffer at all"), VMODE_DEFAULT},
      {new Counter32(4000000000u), VMODE_LOCKED},
      {new Oid("1.3.6.1.4.1.32473"), VMODE_DEFAULT | VMODE_LOCKED},
      {new TimeTicks(12345), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value->get_printable());
    // The source gets a clone because the original value is handed to the target leaf below.
    MibLeaf source(kServices, READWRITE, c.value->clone());
    const std::vector<unsigned char> bytes = serialized(source);
    ASSERT_FALSE(bytes.empty());

    MibLeaf target(kServices, READWRITE, c.value, c.mode);
    // For the cases that are not Integer32 this changes the type as well as the value, so the
    // syntax check below shows that the type comes from the loaded bytes.
    target.set_value(SnmpInt32(0));  // something else
    int len = 0;
    ASSERT_EQ(load(target, bytes, len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(target.get_syntax(), source.get_syntax());
    EXPECT_EQ(target.get_value().get_printable_value(), source.get_value().get_printable_value());
    // Mode bits are not part of the block; the target keeps those it was constructed with.
    EXPECT_EQ(target.has_default(), c.mode & VMODE_DEFAULT);
    EXPECT_EQ(target.is_locked(), c.mode & VMODE_LOCKED);
    // Only leaves with a default count as valid after loading.
    EXPECT_EQ(target.valid(), (c.mode & VMODE_DEFAULT) ? 1 : 0);
  }
}

TEST(MibLeafPersistence, DeserializeConsumesOneListAndIgnoresTheStoredOid) {
  MibLeaf other(Oidx("1.3.6.1.4.1.32473.1.0"), READONLY, new SnmpInt32(5));
  std::vector<unsigned char> bytes = serialized(other);
  const std::size_t block = bytes.size();
  bytes.push_back(0x30);  // the start of the next block
  bytes.push_back(0x00);
  MibLeaf leaf(kServices, READONLY, new SnmpInt32(1));
  int len = 0;
  ASSERT_EQ(load(leaf, bytes, len), 1);
  // Two bytes were appended after the first block, so 2 must remain for the next reader.
  EXPECT_EQ(len, static_cast<int>(bytes.size() - block));
  EXPECT_EQ(int_value(leaf), 5);
  // The block names 1.3.6.1.4.1.32473.1.0, yet the leaf takes the value 5 and stays under its own
  // OID. Matching a block to its entry is therefore up to the caller.
  EXPECT_EQ(*leaf.key(), kServices);
}

TEST(MibLeafPersistence, BadInputLeavesTheValueAlone) {
  MibLeaf good(kServices, READONLY, new SnmpInt32(72));
  const std::vector<unsigned char> bytes = serialized(good);
  std::vector<std::vector<unsigned char>> inputs = {
      {},
      {0x30},
      {0x30, 0x82, 0x00, 0x00},  // an empty list
      {0x04, 0x82, 0x00, 0x00},  // not a SEQUENCE
      {0x30, 0x82, 0xff, 0xff, 0x30, 0x00},
      std::vector<unsigned char>(bytes.begin(), bytes.end() - 1),  // truncated
  };
  std::vector<unsigned char> bad_value = bytes;
  // The block ends in 02 01 48, so this octet is the integer's length. It now claims five content
  // octets where one is left, while the outer lengths still agree, so the error shows only when
  // the value itself is decoded.
  bad_value[bad_value.size() - 2] = 0x05;  // INTEGER length beyond the end
  inputs.push_back(bad_value);
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(k);
    MibLeaf leaf(kServices, READONLY, new SnmpInt32(1));
    int len = 0;
    EXPECT_EQ(load(leaf, inputs[k], len), 0);
    // The length is untouched on failure, which tells the caller that no bytes were consumed.
    EXPECT_EQ(len, static_cast<int>(inputs[k].size()));
    EXPECT_EQ(int_value(leaf), 1);
  }
  MibLeaf leaf(kServices, READONLY, new SnmpInt32(1));
  int len = 10;
  // A null buffer is refused even though the length claims 10 bytes.
  EXPECT_EQ(leaf.deserialize(nullptr, len), 0);
}

TEST(MibLeafPersistence, FileRoundTripWithOwnerOnlyPermissions) {
  TempDir dir;
  const std::string path = dir.file("leaf.bin");
  MibLeaf source(kServices, READWRITE, new SnmpInt32(72));
  source.save_to_file(path.c_str());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds exactly the serialized block, with no header or trailer.
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), serialized(source).size());

  MibLeaf target(kServices, READWRITE, new SnmpInt32(0));
  target.load_from_file(path.c_str());
  EXPECT_EQ(int_value(target), 72);

  // Saving again replaces the file whole.
  source.set_value(SnmpInt32(9));
  source.save_to_file(path.c_str());
  target.load_from_file(path.c_str());
  EXPECT_EQ(int_value(target), 9);
}

TEST(MibLeafPersistence, NothingToSaveLeavesTheFileAlone) {
  TempDir dir;
  const std::string missing = dir.file("never.bin");
  MibEntry entry(kServices, READONLY);
  // A plain MibEntry has nothing to serialize, so saving it must not even create the file.
  entry.save_to_file(missing.c_str());
  EXPECT_NE(access(missing.c_str(), F_OK), 0);

  const std::string existing = dir.file("keep.bin");
  MibLeaf leaf(kServices, READONLY, new SnmpInt32(72));
  leaf.save_to_file(existing.c_str());
  struct stat before {};
  ASSERT_EQ(stat(existing.c_str(), &before), 0);
  entry.save_to_file(existing.c_str());
  struct stat after {};
  ASSERT_EQ(stat(existing.c_str(), &after), 0);
  // An existing file must be neither truncated nor replaced; an emptied one would show size 0
  // here.
  EXPECT_EQ(after.st_size, before.st_size);
}

TEST(MibLeafPersistence, MissingEmptyOrBadFilesChangeNothing) {
  TempDir dir;
  const std::string empty = dir.file("empty.bin");
  std::fclose(std::fopen(empty.c_str(), "wb"));
  const std::string junk = dir.file("junk.bin");
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The text starts with 'n' (0x6e) instead of the SEQUENCE tag 0x30.
  std::fputs("not BER at all", f);
  std::fclose(f);
  for (const std::string& path : {dir.file("missing.bin"), empty, junk}) {
    SCOPED_TRACE(path);
    MibLeaf leaf(kServices, READONLY, new SnmpInt32(3));
    leaf.load_from_file(path.c_str());
    EXPECT_EQ(int_value(leaf), 3);
  }
  MibLeaf leaf(kServices, READONLY, new SnmpInt32(3));
  leaf.load_from_file(nullptr);
  EXPECT_EQ(int_value(leaf), 3);
}

TEST(MibLeafPersistence, AFailedSaveIsLoggedAndKeepsNoPartialFile) {
  LogCapture cap;
  TempDir dir;
  // The parent folder does not exist, so the save cannot create its file.
  const std::string path = dir.file("no-such-folder/leaf.bin");
  MibLeaf leaf(kServices, READONLY, new SnmpInt32(72));
  EXPECT_EQ(leaf.save_to_file(path.c_str()), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(cap.count("MibEntry: could not save entry (oid)(path)(result)", ERROR_LOG | 1), 1);
}

}  // namespace
}  // namespace tessal
