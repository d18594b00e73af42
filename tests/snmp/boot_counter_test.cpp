/*
 * Checks how boot counts are kept in a text file with one line per engine: the engine ID in hex, a
 * space, the count. The tests save and load through saveBootCounter and getBootCounter, and use
 * the fixture's own read and write to see or plant the raw text in a temporary folder. Much of it
 * is about telling states apart: no file, no line for the engine, a damaged file and an unreadable
 * one have different results. A failed save must leave the old file as it was, since a lost count
 * could not be rebuilt.
 */
#include "tessal/snmp/boot_counter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/log_capture.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

namespace fs = std::filesystem;

// Appears as "80001f88044142" in the expected file text; the other ID has another length, so the
// two cannot be taken for each other.
const unsigned char kEngineA[] = {0x80, 0x00, 0x1f, 0x88, 0x04, 0x41, 0x42};
const unsigned char kEngineB[] = {0x80, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xff};

class BootCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tessal-boot-XXXXXX").string();
    // mkdtemp writes the real name over the X characters, so pattern has to be writable and is
    // copied to dir_ only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "snmpv3_boot_counter").string();
  }
  // One test leaves the folder at mode 0500, in which nothing can be deleted, so the owner's
  // rights are given back first. The error_code overload keeps a failed cleanup from throwing.
  void TearDown() override {
    ::chmod(dir_.c_str(), 0700);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Binary mode keeps CR and zero octets as given. The temporary stream closes at the end of the
  // statement, so the content is on disk before the next call.
  void write(const std::string& content) {
    std::ofstream(file_, std::ios::binary) << content;
  }
  std::string read() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Everything in the folder except the boot counter file itself.
  int stray_files() const {
    // Compares with the fixture's default name, so a test that changes file_ cannot use this
    // count.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "snmpv3_boot_counter") ++count;
    }
    return count;
  }

  const OctetStr a_{kEngineA, sizeof kEngineA};
  const OctetStr b_{kEngineB, sizeof kEngineB};
  fs::path dir_;
  std::string file_;
};

TEST_F(BootCounterTest, TwoEnginesShareOneFileAndKeepEachOthersLines) {
  ASSERT_EQ(saveBootCounter(file_.c_str(), a_, 5), SNMPv3_USM_OK);
  ASSERT_EQ(saveBootCounter(file_.c_str(), b_, 4000000000u), SNMPv3_USM_OK);
  // The second save for this engine must replace its line where it stands, not append one; the
  // expected text has it first, with 6. 4000000000 does not fit a signed 32-bit number, so it
  // shows the count is handled as unsigned.
  ASSERT_EQ(saveBootCounter(file_.c_str(), a_, 6), SNMPv3_USM_OK);
  EXPECT_EQ(read(), "80001f88044142 6\n8000000001020304ff 4000000000\n");

  unsigned int boot = 99;
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_OK);
  EXPECT_EQ(boot, 6u);
  EXPECT_EQ(getBootCounter(file_.c_str(), b_, boot), SNMPv3_USM_OK);
  EXPECT_EQ(boot, 4000000000u);
  EXPECT_EQ(stray_files(), 0) << "no temporary file is left behind";
}

TEST_F(BootCounterTest, MissingFileAndMissingEngineGiveZeroWithDistinctResults) {
  // 99 is a value no lookup here returns, so the zero below must have been written by the call.
  unsigned int boot = 99;
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_FILEOPEN_ERROR);
  EXPECT_EQ(boot, 0u);
  ASSERT_EQ(saveBootCounter(file_.c_str(), b_, 3), SNMPv3_USM_OK);
  boot = 99;
  // The file is sound but has no line for this engine, which differs from having no file at all.
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_UNKNOWN_ENGINEID);
  EXPECT_EQ(boot, 0u);
  EXPECT_EQ(getBootCounter(nullptr, a_, boot), SNMPv3_USM_FILEOPEN_ERROR);
}

TEST_F(BootCounterTest, TheFileIsOwnerOnlyEvenWhenItWasReadableByOthers) {
  write("80001f88044142 1\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
  // With the mask cleared, mode 0600 can only come from the code and not from the umask of the
  // shell. The status is checked after the mask is restored, because a failed ASSERT returns at
  // once.
  const mode_t old_mask = ::umask(0);
  const int status = saveBootCounter(file_.c_str(), a_, 2);
  ::umask(old_mask);
  ASSERT_EQ(status, SNMPv3_USM_OK);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // 07777 keeps the set-ID and sticky bits in the comparison besides the usual nine.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The temporary file's name is the file name plus a suffix; a file name at
// the length limit leaves no room for it, so creating it fails even for root.
TEST_F(BootCounterTest, OldContentSurvivesWhenTheTemporaryFileCannotBeCreated) {
  // Under the usual limit of 255 octets for a name, 250 can be created, but a suffix of more than
  // five cannot be added.
  file_ = (dir_ / std::string(250, 'b')).string();
  write("80001f88044142 7\n");
  EXPECT_EQ(saveBootCounter(file_.c_str(), a_, 8), SNMPv3_USM_FILECREATE_ERROR);
  EXPECT_EQ(read(), "80001f88044142 7\n");
  unsigned int boot = 0;
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_OK);
  EXPECT_EQ(boot, 7u);
}

TEST_F(BootCounterTest, OldContentSurvivesInAReadOnlyFolder) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root ignores folder permissions; the name-length case covers creation "
                    "failure for root";
  }
  write("80001f88044142 7\n");
  // 0500 forbids new entries, yet the existing file itself stays writable. A save that fell back
  // to writing in place would therefore succeed, and the read below would show it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  EXPECT_EQ(saveBootCounter(file_.c_str(), a_, 8), SNMPv3_USM_FILECREATE_ERROR);
  EXPECT_EQ(read(), "80001f88044142 7\n");
}

TEST_F(BootCounterTest, AFileThatCannotBeReadIsNotReplaced) {
  // A folder in place of the file: opening works, reading fails.
  fs::create_directory(file_);
  unsigned int boot = 99;
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_FILEREAD_ERROR);
  EXPECT_EQ(boot, 0u);
  // Saving reads the old lines first to keep those of other engines. If that fails, going on would
  // replace them with a single line.
  EXPECT_EQ(saveBootCounter(file_.c_str(), a_, 1), SNMPv3_USM_FILEREAD_ERROR);
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(stray_files(), 0);
}

// Every save writes a line: a file without one lost its count, and a start
// that took it for a first start would set boots back to 1.
TEST_F(BootCounterTest, AFileWithoutAnyLineIsDamageNotAFirstStart) {
  for (const std::string& content : {std::string(), std::string("\n\n"), std::string(" \t\r\n   \n")}) {
    SCOPED_TRACE("content of " + std::to_string(content.size()) + " bytes");
    write(content);
    // Made anew for each content, so the count of 1 belongs to this one lookup.
    testing::LogCapture capture;
    unsigned int boot = 99;
    EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_ERROR_CONFIGFILE);
    EXPECT_EQ(boot, 0u);
    EXPECT_EQ(capture.count("BootCounter: file holds no line, it is empty or damaged (file) (bytes) " + file_,
                            ERROR_LOG | 1),
              1);
  }
}

TEST_F(BootCounterTest, AFileThatIsThereButCannotBeOpenedIsNotAFirstStart) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens files whatever their mode";
  write("80001f88044142 7\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
  unsigned int boot = 99;
  // A missing file gives SNMPv3_USM_FILEOPEN_ERROR; one that exists but cannot be opened must not
  // share that code.
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_FILEREAD_ERROR);
  EXPECT_EQ(boot, 0u);
}

TEST_F(BootCounterTest, MalformedLinesAreSkippedReportedAndDroppedOnSave) {
  // Apart from the first, third and ninth entries' special forms, the lines stay close to a valid
  // one for engine A. 4294967296 is 2^32, one more than fits. The last entry holds a zero octet,
  // hence the explicit length 8 + 1 + 7 = 16; its literal is split so that the digits after \0 are
  // not read as part of the escape.
  const std::string bad_lines[] = {
      "zz001f88044142 5",                  // not hex
      "80001f8804414 5",                   // odd number of hex digits
      "80001f88044142",                    // no boots
      "80001f88044142 -1",                 // negative
      "80001f88044142 5x",                 // trailing junk
      "80001f88044142 5 6",                // two values
      "80001f88044142 4294967296",         // above 32 bits
      "80001f88044142 99999999999999999",  // far above 32 bits
      std::string(70, 'a') + " 5",         // engine ID longer than 32 octets
      std::string("80001f88\0" "44142 5", 16),
  };
  for (const std::string& bad : bad_lines) {
    // Surrounds the bad line with an empty line, a valid line ending in CRLF and a line of blanks,
    // none of which may be reported.
    write("\n8000000001020304ff 12\r\n" + bad + "\n   \n");
    testing::LogCapture capture;
    unsigned int boot = 99;
    EXPECT_EQ(getBootCounter(file_.c_str(), b_, boot), SNMPv3_USM_OK) << bad;
    EXPECT_EQ(boot, 12u) << "a valid line (with CRLF) next to: " << bad;
    // The result is not the one for an unknown engine, because the unreadable line may have been
    // this engine's.
    EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_ERROR_CONFIGFILE) << bad;
    EXPECT_EQ(boot, 0u);
    // One warning for each of the two lookups above.
    EXPECT_EQ(capture.count("BootCounter: ignoring malformed line", WARNING_LOG | 1), 2) << bad;

    ASSERT_EQ(saveBootCounter(file_.c_str(), a_, 1), SNMPv3_USM_OK);
    // The save writes back only what it understood: the blank lines, the CR and the bad line are
    // gone.
    EXPECT_EQ(read(), "8000000001020304ff 12\n80001f88044142 1\n") << bad;
  }
}

TEST_F(BootCounterTest, RepeatedLinesCountWithTheirLargestValueAndCollapseOnSave) {
  // The largest value, 30, stands in the middle, so taking the first or the last line would fail.
  // The lines also vary the case of the hex digits and the blanks around the fields.
  write("80001f88044142 9\n80001F88044142 30\n\t80001f88044142   2 \n");
  unsigned int boot = 0;
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_OK);
  EXPECT_EQ(boot, 30u);
  ASSERT_EQ(saveBootCounter(file_.c_str(), a_, 31), SNMPv3_USM_OK);
  EXPECT_EQ(read(), "80001f88044142 31\n");
}

TEST_F(BootCounterTest, OversizedFilesAndUnusableEngineIdsAreRefused) {
  // One octet over the limit. It holds newlines only, so without the size check it would be
  // reported as a file without a line.
  write(std::string(kMaxBootCounterFileSize + 1, '\n'));
  unsigned int boot = 99;
  EXPECT_EQ(getBootCounter(file_.c_str(), a_, boot), SNMPv3_USM_FILEREAD_ERROR);
  EXPECT_EQ(boot, 0u);
  EXPECT_EQ(saveBootCounter(file_.c_str(), a_, 1), SNMPv3_USM_FILEREAD_ERROR);

  // 33 octets, one more than an engine ID may have; the empty ID is the other end.
  const unsigned char long_id[33] = {0x80};
  for (const OctetStr& id : {OctetStr(), OctetStr(long_id, 33)}) {
    EXPECT_EQ(saveBootCounter(file_.c_str(), id, 1), SNMPv3_USM_ERROR) << id.len();
    EXPECT_EQ(getBootCounter(file_.c_str(), id, boot), SNMPv3_USM_ERROR) << id.len();
  }
  // A missing folder is an error and is not created.
  EXPECT_EQ(saveBootCounter((dir_ / "no-such-folder" / "f").c_str(), a_, 1),
            SNMPv3_USM_FILECREATE_ERROR);
}

}  // namespace
}  // namespace tessal
