// FileSet: several persistence files replaced as one unit, the commit record that makes
// an interrupted save finish at the next start, and failed saves that change nothing.
#include "tessal/mib/file_set.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"

namespace tessal {
namespace {

using testing::file_exists;
using testing::ScratchDir;

std::vector<char> text(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

std::string contents(const std::string& path) {
  const testing::Bytes b = testing::read_bytes(path);
  return std::string(b.begin(), b.end());
}

void put(const std::string& path, const std::string& s) {
  testing::write_bytes(path, testing::Bytes(s.begin(), s.end()));
}

// Names in the folder, sorted.
std::vector<std::string> listing(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.file(""))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The commit record as a save writes it: "<length>:<name>" lines for each
// temporary and its target, then the count. Files written by an earlier
// run must keep being understood, so the layout is spelled out here.
std::string record_text(const std::vector<std::pair<std::string, std::string>>& pairs, std::size_t count) {
  std::string r = "tessal-file-set 1\n";
  for (const auto& [temp, target] : pairs) {
    r += std::to_string(temp.size()) + ":" + temp + "\n";
    r += std::to_string(target.size()) + ":" + target + "\n";
  }
  return r + "end " + std::to_string(count) + "\n";
}

TEST(FileSet, ReplacesEveryFileOwnerOnlyAndLeavesNothingElse) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  put(dir.file("a."), "old a");
  for (const std::size_t files : {1u, 3u}) {
    FileSet set(dir.prefix());
    set.add(dir.file("a."), text("new a" + std::to_string(files)));
    if (files == 3) {
      set.add(dir.file("b.ctx"), text("new b"));
      set.add(dir.file("c."), text(""));
    }
    ASSERT_TRUE(set.commit());
    EXPECT_EQ(contents(dir.file("a.")), "new a" + std::to_string(files));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("a.").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(contents(dir.file("b.ctx")), "new b");
  EXPECT_TRUE(file_exists(dir.file("c.")));
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.", "b.ctx", "c."}));
}

// Whatever stops the save, every file keeps its previous contents and no
// temporary file stays behind.
TEST(FileSet, AFailedSaveChangesNoFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* what;
    std::string bad_file;
    rlim_t size_limit;  // RLIM_INFINITY: none
  };
  const std::vector<Case> cases = {
      {"a file in a missing folder", dir.file("missing/x."), RLIM_INFINITY},
      {"a file outside the prefix", "/tmp/elsewhere.", RLIM_INFINITY},
      // Beyond the size limit the kernel raises SIGXFSZ, which would end
      // this process unless the write keeps it back.
      {"a file beyond the file size limit", dir.file("big."), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put(dir.file("a."), "old a");
    put(dir.file("big."), "old big");
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    FileSet set(dir.prefix());
    set.add(dir.file("a."), text("new a"));
    set.add(c.bad_file, std::vector<char>(8192, 'x'));
    testing::LogCapture log;
    if (c.size_limit != RLIM_INFINITY) {
      rlimit limited = previous;
      limited.rlim_cur = c.size_limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const bool committed = set.commit();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
    EXPECT_FALSE(committed);
    EXPECT_EQ(log.count("FileSet: saving failed, previous files kept", ERROR_LOG | 1), 1);
    EXPECT_EQ(contents(dir.file("a.")), "old a");
    EXPECT_EQ(contents(dir.file("big.")), "old big");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.", "big."}));
  }
}

// The states a kill can leave, and what the next start makes of them.
TEST(FileSet, RecoveryFinishesARecordedSaveAndDropsAnUnrecordedOne) {
  struct Case {
    const char* what;
    bool record;          // a commit record was written
    bool record_damaged;  // ... but cut short
    bool a_renamed;       // a's temporary was renamed before the kill
    std::string expect_a, expect_b;
  };
  const std::vector<Case> cases = {
      {"killed while writing temporaries", false, false, false, "old a", "old b"},
      {"killed after the record", true, false, false, "new a", "new b"},
      {"killed between two renames", true, false, true, "new a", "new b"},
      {"record cut short", true, true, false, "old a", "old b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string a = dir.file("a."), b = dir.file("b.ctx");
    const std::string a_temp = a + ".tmpAb12Cd", b_temp = b + ".tmpZz99Yy";
    put(a, c.a_renamed ? "new a" : "old a");
    put(b, "old b");
    if (!c.a_renamed) put(a_temp, "new a");
    put(b_temp, "new b");
    put(dir.file("unrelated.tmpAb12Cd"), "not ours");  // not a known file: kept
    put(a + ".tmpShort", "not a temporary name");     // kept
    if (c.record) {
      std::string r = record_text({{a_temp, a}, {b_temp, b}}, 2);
      if (c.record_damaged) r.resize(r.size() - 3);
      put(dir.file(kFileSetRecordName), r);
    }
    testing::LogCapture log;
    const int removed = FileSet::recover(dir.prefix(), {a, b});
    EXPECT_EQ(contents(a), c.expect_a);
    EXPECT_EQ(contents(b), c.expect_b);
    EXPECT_EQ(removed, c.record && !c.record_damaged ? 0 : (c.a_renamed ? 1 : 2));
    EXPECT_EQ(listing(dir),
              (std::vector<std::string>{"a.", "a..tmpShort", "b.ctx", "unrelated.tmpAb12Cd"}));
    EXPECT_EQ(log.count("FileSet: incomplete commit record dropped", WARNING_LOG | 1), c.record_damaged ? 1 : 0);
  }
}

TEST(FileSet, ARecordIsFollowedOnlyForFilesOfItsFolder) {
  ScratchDir dir, other;
  ASSERT_TRUE(dir.ok() && other.ok());
  const std::string outside = other.file("victim");
  put(outside, "keep me");
  put(outside + ".tmpAb12Cd", "replaced");
  const std::string nested = dir.file("sub/x.");
  std::filesystem::create_directory(dir.file("sub"));
  put(nested, "keep me too");
  put(nested + ".tmpAb12Cd", "replaced");
  put(dir.file(kFileSetRecordName),
      record_text({{outside + ".tmpAb12Cd", outside}, {nested + ".tmpAb12Cd", nested}}, 2));
  testing::LogCapture log;
  (void)FileSet::recover(dir.prefix(), {});
  EXPECT_EQ(contents(outside), "keep me");
  EXPECT_EQ(contents(nested), "keep me too");
  EXPECT_FALSE(file_exists(dir.file(kFileSetRecordName)));
  EXPECT_EQ(log.count("FileSet: commit record names a file outside the set, ignored", WARNING_LOG | 1), 2);
}

// A record left by an earlier save whose renames failed is finished before
// a newer save goes ahead, so the older contents never win.
TEST(FileSet, ACommitFinishesAnEarlierRecordFirst) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string a = dir.file("a."), b = dir.file("b.");
  put(a, "old a");
  put(b, "old b");
  put(a + ".tmpAb12Cd", "earlier a");
  put(b + ".tmpAb12Cd", "earlier b");
  put(dir.file(kFileSetRecordName), record_text({{a + ".tmpAb12Cd", a}, {b + ".tmpAb12Cd", b}}, 2));
  FileSet set(dir.prefix());
  set.add(a, text("newer a"));
  ASSERT_TRUE(set.commit());
  EXPECT_EQ(contents(a), "newer a");
  EXPECT_EQ(contents(b), "earlier b");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.", "b."}));
}

}  // namespace
}  // namespace tessal
