// Reading persistence files: only regular files within a size limit are
// read, whatever else sits at the path, and a group keeps such a file aside.
#include "tessal/mib/agent_tools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/mib_group.h"

namespace tessal {
namespace {

using testing::Bytes;
using testing::int_leaf;
using testing::int_of;
using testing::kept_copies;
using testing::LogCapture;
using testing::ScratchDir;
using testing::write_bytes;
using Status = AgentTools::ReadStatus;

// A sparse file that claims `size` bytes without using the disk.
bool make_sparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

struct Found {
  const char* name;
  std::string path;
  std::size_t limit;
  Status status;
  std::size_t size;  // of the data read
};

TEST(AgentToolsReadFile, ReadsOnlyRegularFilesWithinTheLimit) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  write_bytes(dir.file("data"), Bytes(100, 0x30));
  write_bytes(dir.file("empty"), {});
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder")));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(make_sparse(dir.file("huge"), off_t{100} << 30));  // 100 GiB
  std::filesystem::create_symlink(dir.file("data"), dir.file("link"));

  const Found cases[] = {
      {"regular file", dir.file("data"), 1000, Status::ok, 100},
      {"exactly the limit", dir.file("data"), 100, Status::ok, 100},
      {"one byte above the limit", dir.file("data"), 99, Status::too_large, 0},
      {"link to a regular file", dir.file("link"), 1000, Status::ok, 100},
      {"empty file", dir.file("empty"), 1000, Status::empty, 0},
      {"missing", dir.file("none"), 1000, Status::missing, 0},
      {"directory", dir.file("folder"), 1000, Status::not_regular, 0},
      {"FIFO without a writer (must not block)", dir.file("fifo"), 1000, Status::not_regular, 0},
      {"100 GiB sparse file", dir.file("huge"), AgentTools::kDefaultReadLimit, Status::too_large, 0},
      {"character device", "/dev/zero", AgentTools::kDefaultReadLimit, Status::not_regular, 0},
  };
  for (const Found& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> data(7, 'x');
    EXPECT_EQ(AgentTools::read_file(c.path.c_str(), data, c.limit), c.status);
    EXPECT_EQ(data.size(), c.size);
  }
  // The short form reads with the default limit and says only yes or no.
  std::vector<char> data;
  EXPECT_TRUE(AgentTools::read_file(dir.file("data").c_str(), data));
  EXPECT_FALSE(AgentTools::read_file(dir.file("folder").c_str(), data));
  EXPECT_FALSE(AgentTools::read_file(dir.file("huge").c_str(), data));
  EXPECT_TRUE(data.empty());
}

TEST(AgentToolsReadFile, AnUnreadableFileGivesItsErrno) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  write_bytes(dir.file("locked"), Bytes(10, 1));
  ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0), 0);
  std::vector<char> data;
  int error = 0;
  EXPECT_EQ(AgentTools::read_file(dir.file("locked").c_str(), data, 100, &error), Status::unreadable);
  EXPECT_EQ(error, EACCES);
}

// What a group does with a file it cannot read at all: logs why, moves it
// aside (so a save can write the file again without destroying it) and
// leaves the entries as they were.
TEST(MibGroupUnloadableFile, IsRefusedLoggedAndMovedAside) {
  struct Unloadable {
    const char* name;
    void (*make)(const std::string& path);
    const char* problem;
  };
  const Unloadable cases[] = {
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is not a regular file"},
      {"100 GiB sparse file", [](const std::string& p) { ASSERT_TRUE(make_sparse(p, off_t{100} << 30)); },
       "is larger than the limit"},
      {"above the group's limit", [](const std::string& p) { write_bytes(p, Bytes(5000, 0x30)); },
       "is larger than the limit"},
  };
  for (const Unloadable& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.file("g.");
    c.make(file);
    MibGroup group(Oidx("1.3.6.1.4.1.32473.7"), "g");
    group.set_max_file_size(4096);
    MibLeaf* a = int_leaf("1.3.6.1.4.1.32473.7.1.0", 5);
    group.add(a);
    LogCapture log;
    group.load_from_file(file.c_str());
    EXPECT_EQ(int_of(a), 5);
    const auto messages = log.messages();
    ASSERT_FALSE(messages.empty());
    const std::string refused = "MibGroup: persistence file not loaded (file)(group)(problem)(limit)(errno) " + file +
                                " 1.3.6.1.4.1.32473.7 " + c.problem;
    EXPECT_EQ(log.count(refused, ERROR_LOG | 1), 1) << messages.front().text;
    // Moved aside, owner-only, and said where to.
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::vector<std::string> kept = kept_copies(file);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testing::mode_of(kept[0]) & 0077, 0u);
    EXPECT_EQ(log.count("MibGroup: unloadable persistence file moved aside (file)(kept as) " + file + " " + kept[0],
                        WARNING_LOG | 1),
              1);
    // Now a save works and the next load is clean.
    group.save_to_file(file.c_str());
    a->set_value(SnmpInt32(0));
    log.clear();
    group.load_from_file(file.c_str());
    EXPECT_EQ(int_of(a), 5);
    EXPECT_EQ(log.count("MibGroup:"), 0);
  }
}

}  // namespace
}  // namespace tessal
