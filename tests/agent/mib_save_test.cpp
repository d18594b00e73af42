// Saving what SETs change: write-through (the changed groups' files before the answer,
// nothing else rewritten), periodic, at stop only; failures reported at every level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;
using testing::file_exists;
using testing::int_leaf;
using testing::ScratchDir;

// Checks when a Mib writes the files of its groups in each save mode, and what it reports when it
// cannot. SetUp() builds a Mib with the groups alpha and beta in a scratch folder and gives it a
// FileWatchingList, which takes a snapshot of both files at the moment a response would leave.
// set() runs one SET on the calling thread, so its status and snapshot are recorded when it
// returns. The tests compare the snapshots with serialize_entries(), the state in memory. A
// restart is played by dropping the Mib and calling build() again on the same path.
constexpr const char* kAlpha = "1.3.6.1.4.1.32473.40";
constexpr const char* kA1 = "1.3.6.1.4.1.32473.40.1.0";
constexpr const char* kA2 = "1.3.6.1.4.1.32473.40.2.0";
constexpr const char* kBeta = "1.3.6.1.4.1.32473.41";
constexpr const char* kB = "1.3.6.1.4.1.32473.41.1.0";
constexpr const char* kLoose = "1.3.6.1.4.1.32473.42.1.0";  // in no group

// What a persistence file was when a response left.
struct FileState {
  bool exists = false;
  // Tells a rewrite with equal bytes from no write at all, which the content alone cannot show.
  ino_t inode = 0;
  testing::Bytes bytes;
};

// A file that is not there leaves the defaults: exists false, inode 0 and no bytes.
FileState file_state(const std::string& path) {
  FileState s;
  struct stat st {};
  s.exists = ::stat(path.c_str(), &st) == 0;
  if (s.exists) {
    s.inode = st.st_ino;
    s.bytes = testing::read_bytes(path);
  }
  return s;
}

// Turns what serialize_entries() returns into the type read_bytes() returns, so that the two can
// be compared.
testing::Bytes as_bytes(const std::vector<char>& v) { return testing::Bytes(v.begin(), v.end()); }

// Looks at the persistence files at the moment each response would leave.
class FileWatchingList : public RequestList {
 public:
  explicit FileWatchingList(std::vector<std::string> files) : files_(std::move(files)) {}
  // Records instead of sending: the base class is not called. The files are looked at first,
  // before the mutex is taken, so the snapshot is as close as possible to the moment of answering.
  // Status and snapshot are added under one lock, which keeps both vectors in step.
  void answer(Request* req) override {
    std::vector<FileState> now;
    for (const std::string& f : files_) now.push_back(file_state(f));
    const std::lock_guard<std::mutex> guard(mutex);
    statuses.push_back(req->get_pdu()->get_error_status());
    seen.push_back(std::move(now));
  }
  std::mutex mutex;
  std::vector<int> statuses;
  // The inner order is that of the constructor's list: in this fixture [0] is alpha's file and [1]
  // is beta's.
  std::vector<std::vector<FileState>> seen;  // per answer, per file

 private:
  std::vector<std::string> files_;
};

// Nothing is sent to this address, since the list only records answers.
UTarget manager() {
  UTarget t(UdpAddress("127.0.0.1/16100"), OctetStr("private"), SNMP_SECURITY_MODEL_V2);
  t.set_version(version2c);
  return t;
}

// A Mib with two persistent groups, "alpha" (two leaves) and "beta" (one),
// and a leaf outside any group, in a scratch folder.
class SavingMib : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    alpha_file = dir.file("alpha.");
    beta_file = dir.file("beta.");
    // Has to exist before build(), which passes its plain pointer to the Mib.
    list = std::make_unique<FileWatchingList>(std::vector<std::string>{alpha_file, beta_file});
    build(dir.prefix());
  }
  // Also called by tests after mib.reset(), to start again on files left behind or on another
  // path. It points alpha, beta, a1, a2 and b at the new objects; between the reset and this call
  // they dangle. A failing ASSERT in here leaves only build(), not the test that called it.
  void build(const std::string& path) {
    mib = std::make_unique<Mib>(OctetStr(path.c_str()));
    mib->set_request_list(list.get());
    alpha = new MibGroup(Oidx(kAlpha), "alpha");
    a1 = static_cast<MibLeaf*>(alpha->add(int_leaf(kA1, 0)));
    a2 = static_cast<MibLeaf*>(alpha->add(int_leaf(kA2, 0)));
    ASSERT_EQ(mib->add(alpha), alpha);
    beta = new MibGroup(Oidx(kBeta), "beta");
    b = static_cast<MibLeaf*>(beta->add(int_leaf(kB, 0)));
    ASSERT_EQ(mib->add(beta), beta);
    ASSERT_NE(mib->add(int_leaf(kLoose, 0)), nullptr);
    // Comes after the groups are added. Once it returns, a restarted Mib shows the values saved
    // before.
    ASSERT_EQ(mib->init(), 1);
  }

  // One SET on this thread; its error status.
  int set(std::initializer_list<std::pair<const char*, int>> bindings) {
    Pdux pdu;
    for (const auto& [oid, value] : bindings) pdu += Vbx(Oidx(oid), SnmpInt32(value));
    pdu.set_type(sNMP_PDU_SET);
    pdu.set_request_id(++request_id);
    // Works the request through to the end on this thread, so answer() has run before the next
    // line looks at the statuses.
    mib->do_process_request(new Request(pdu, manager()));
    // The -1 means that no answer was recorded yet, and fails any comparison with
    // SNMP_ERROR_SUCCESS.
    return list->statuses.empty() ? -1 : list->statuses.back();
  }
  // Needs at least one answer, as back() of an empty vector is undefined. The reference goes into
  // a vector that grows with the next answer, so don't keep it across a set().
  const std::vector<FileState>& last_seen() { return list->seen.back(); }

  // Members are destroyed in reverse order: the Mib goes before the list it points to and before
  // the folder it may still write to.
  ScratchDir dir;
  std::string alpha_file, beta_file;
  std::unique_ptr<FileWatchingList> list;
  std::unique_ptr<Mib> mib;
  MibGroup* alpha = nullptr;
  MibGroup* beta = nullptr;
  MibLeaf *a1 = nullptr, *a2 = nullptr, *b = nullptr;
  int32_t request_id = 0;
};

TEST_F(SavingMib, WriteThroughWritesTheChangedGroupsBeforeTheAnswerAndNothingElse) {
  mib->set_save_mode(SaveMode::write_through);
  ASSERT_EQ(set({{kA1, 5}, {kA2, 6}}), SNMP_ERROR_SUCCESS);
  ASSERT_TRUE(last_seen()[0].exists);
  EXPECT_EQ(last_seen()[0].bytes, as_bytes(alpha->serialize_entries()));
  EXPECT_FALSE(last_seen()[1].exists);
  // Copied, to be compared with the snapshots of later SETs.
  const ino_t alpha_inode = last_seen()[0].inode;

  ASSERT_EQ(set({{kB, 7}}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(last_seen()[1].bytes, as_bytes(beta->serialize_entries()));
  EXPECT_EQ(last_seen()[0].inode, alpha_inode);  // not rewritten

  // Neither a failed SET nor one of an entry outside every group writes.
  ASSERT_NE(set({{kA1, 9}, {"1.3.6.1.4.1.32473.99.0", 1}}), SNMP_ERROR_SUCCESS);
  ASSERT_EQ(set({{kLoose, 3}}), SNMP_ERROR_SUCCESS);
  // This snapshot was taken after both SETs above, so one comparison covers the two of them.
  EXPECT_EQ(last_seen()[0].inode, alpha_inode);
  EXPECT_EQ(last_seen()[0].bytes, as_bytes(alpha->serialize_entries()));

  // A group written in one save with another comes back as one unit.
  ASSERT_EQ(set({{kA1, 11}, {kB, 12}}), SNMP_ERROR_SUCCESS);
  // Dropped before build(), because make_unique would otherwise construct the new Mib while the
  // old one still held the same files.
  mib.reset();
  build(dir.prefix());
  EXPECT_EQ(testing::int_of(a1), 11);
  // The last SET did not name a2. Its 6 comes from the first SET and survives because a group's
  // file holds all its entries.
  EXPECT_EQ(testing::int_of(a2), 6);
  EXPECT_EQ(testing::int_of(b), 12);
}

TEST_F(SavingMib, AtStopWritesOnlyWhenAskedAndFinalSaveIsTheLast) {
  EXPECT_EQ(mib->get_save_mode(), SaveMode::at_stop);
  ASSERT_EQ(set({{kA1, 3}}), SNMP_ERROR_SUCCESS);
  EXPECT_FALSE(last_seen()[0].exists);
  EXPECT_EQ(mib->final_save(), 1);
  EXPECT_EQ(testing::read_bytes(alpha_file), as_bytes(alpha->serialize_entries()));
  // After the final save the destructor leaves the files alone.
  a1->set_value(SnmpInt32(99));
  mib.reset();
  build(dir.prefix());
  // 3 is what final_save() wrote; 99 would mean that the destructor had saved again.
  EXPECT_EQ(testing::int_of(a1), 3);
}

TEST_F(SavingMib, PeriodicWritesInTheBackgroundAtMostOncePerInterval) {
  mib->set_save_mode(SaveMode::periodic, 2000);
  // Reads the file through a group of its own, leaving the live Mib alone. The probe's leaf starts
  // at -1, so a file that is missing or not loaded never matches the 1 or 2 waited for.
  const auto wait_for_a1 = [&](int value) {
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < deadline) {
      MibGroup probe(Oidx(kAlpha), "alpha");
      MibLeaf* leaf = static_cast<MibLeaf*>(probe.add(int_leaf(kA1, -1)));
      probe.load_from_file(alpha_file.c_str());
      if (testing::int_of(leaf) == value) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  ASSERT_EQ(set({{kA1, 1}}), SNMP_ERROR_SUCCESS);
  ASSERT_TRUE(wait_for_a1(1));
  ASSERT_EQ(set({{kA1, 2}}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(last_seen()[0].bytes.empty(), false);
  // The first write has just been seen, so the second SET falls within the interval: the file
  // still holds 1 while memory holds 2.
  EXPECT_NE(last_seen()[0].bytes, as_bytes(alpha->serialize_entries()));  // not yet: the interval runs
  EXPECT_TRUE(wait_for_a1(2));
  EXPECT_EQ(mib->final_save(), 1);
}

// Every level of saving answers whether the files were written.
TEST_F(SavingMib, SaveFailuresAreReported) {
  // This folder is never created, so the saves that use it have nowhere to put their files.
  const std::string missing = dir.file("missing/");
  const OctetStr missing_path(missing.c_str());
  struct Case {
    const char* what;
    std::function<int()> save;
  };
  MibContext* ctx = mib->get_default_context();
  const std::vector<Case> cases = {
      {"Mib::save", [&] { return mib->save(1, missing_path); }},
      {"Mib::save to a path that cannot be a folder", [&] { return mib->save(1, OctetStr("/nonexistent-dir/")); }},
      {"MibConfigBER::save", [&] { return mib->get_config_format(1)->save(ctx, missing_path); }},
      {"MibContext::save_to", [&] { return ctx->save_to(missing_path); }},
      {"MibGroup::save_to_file", [&] { return alpha->save_to_file((missing + "alpha.").c_str()); }},
      {"MibEntry::save_to_file", [&] { return a1->save_to_file((missing + "a1").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture log;
    EXPECT_EQ(c.save(), 0);
    // At least one line, because a call that saves both groups may fail once for each file.
    EXPECT_GE(log.count("AtomicFile: cannot create temporary file", ERROR_LOG | 1), 1);
  }
  // The same operations where the folder exists succeed.
  EXPECT_EQ(mib->save(1, OctetStr(dir.prefix().c_str())), 1);
  EXPECT_EQ(ctx->save_to(OctetStr(dir.prefix().c_str())), 1);
  EXPECT_EQ(alpha->save_to_file(alpha_file.c_str()), 1);
  EXPECT_EQ(mib->save_all(), 1);
}

// A SET whose save fails is answered (it is committed) and logged; its
// group goes with the next save that works.
TEST_F(SavingMib, AFailedWriteThroughSaveIsLoggedAndRetried) {
  mib.reset();
  const std::string later = dir.file("later/");
  // The folder does not exist yet, and build() still requires init() to answer 1.
  build(later);
  mib->set_save_mode(SaveMode::write_through);
  {
    testing::LogCapture log;
    ASSERT_EQ(set({{kA1, 21}}), SNMP_ERROR_SUCCESS);
    EXPECT_EQ(log.count("Mib: set request committed but not saved", ERROR_LOG | 1), 1);
    EXPECT_EQ(log.count("Mib: saving changed groups failed, kept for the next save", ERROR_LOG | 1), 1);
  }
  ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
  // Names only beta, yet alpha's file must appear as well, with the 21 that could not be saved
  // before.
  ASSERT_EQ(set({{kB, 22}}), SNMP_ERROR_SUCCESS);
  EXPECT_EQ(testing::read_bytes(later + "alpha."), as_bytes(alpha->serialize_entries()));
  EXPECT_EQ(testing::read_bytes(later + "beta."), as_bytes(beta->serialize_entries()));
}

TEST_F(SavingMib, FinalSaveReportsAFailure) {
  mib.reset();
  build(dir.file("gone/"));
  testing::LogCapture log;
  EXPECT_EQ(mib->final_save(), 0);
  EXPECT_EQ(log.count("Mib: final save failed", ERROR_LOG | 1), 1);
  // Cleared so that the count below covers the destructor alone.
  log.clear();
  mib.reset();  // nothing more is tried
  EXPECT_EQ(log.count("AtomicFile: cannot create temporary file"), 0);
}

TEST_F(SavingMib, ChangesOutsideSetsAreSavedAsTheModeSays) {
  mib->set_save_mode(SaveMode::write_through);
  // Changes the leaf without a request; the Mib learns of it through entry_changed().
  b->set_value(SnmpInt32(31));
  EXPECT_EQ(mib->entry_changed(OctetStr(""), Oidx(kB)), 1);
  EXPECT_EQ(testing::read_bytes(beta_file), as_bytes(beta->serialize_entries()));
  EXPECT_FALSE(file_exists(alpha_file));

  mib->set_save_mode(SaveMode::at_stop);
  b->set_value(SnmpInt32(32));
  // Answers 1 although nothing is written: at_stop leaves the file with 31 while the leaf holds
  // 32.
  EXPECT_EQ(mib->entry_changed(OctetStr(""), Oidx(kB)), 1);
  EXPECT_NE(testing::read_bytes(beta_file), as_bytes(beta->serialize_entries()));
  mib->set_save_mode(SaveMode::periodic, 3600000);
  EXPECT_EQ(mib->entry_changed(OctetStr(""), Oidx(kA1)), 1);
  // Alpha's file has to be there when this returns, however much of the long interval is left.
  EXPECT_EQ(mib->save_changes(), 1);
  EXPECT_TRUE(file_exists(alpha_file));
}

}  // namespace
}  // namespace tessal
