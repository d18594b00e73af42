// Saving and looking up while requests change the objects (also run under ThreadSanitizer):
// every saved group is a state the group had, and the skip of empty tables reads each
// table under its monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/agent_fixture.h"
#include "mib/mib_group_test_support.h"
#include "tessal/agent/mib.h"
#include "tessal/mib/request.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGroup = "1.3.6.1.4.1.32473.43";
constexpr const char* kFirst = "1.3.6.1.4.1.32473.43.1.0";
constexpr const char* kSecond = "1.3.6.1.4.1.32473.43.2.0";

UTarget manager() {
  UTarget t(UdpAddress("127.0.0.1/16100"), OctetStr("private"), SNMP_SECURITY_MODEL_V2);
  t.set_version(version2c);
  return t;
}

// A leaf whose commit takes a while, so that a save reading without locks
// would often see the first leaf of a SET changed and the second not yet.
class SlowCommitLeaf : public MibLeaf {
 public:
  explicit SlowCommitLeaf(const char* oid) : MibLeaf(Oidx(oid), READWRITE, new SnmpInt32(0)) {}
  int commit_set_request(Request* req, int i) override {
    const int status = MibLeaf::commit_set_request(req, i);
    std::this_thread::sleep_for(50us);
    return status;
  }
};

// The two leaves of a saved group file, or -1 each.
std::pair<long, long> stored_pair(const std::string& file) {
  MibGroup probe(Oidx(kGroup), "pair");
  MibLeaf* first = static_cast<MibLeaf*>(probe.add(testing::int_leaf(kFirst, -1)));
  MibLeaf* second = static_cast<MibLeaf*>(probe.add(testing::int_leaf(kSecond, -1)));
  probe.load_from_file(file.c_str());
  return {testing::int_of(first), testing::int_of(second)};
}

// Each SET writes the same number into both leaves of a group, 20,000 times,
// while another thread saves: no file may hold one leaf's new value with
// the other's old one (and ThreadSanitizer sees no unlocked read).
TEST(MibSaveConcurrency, SavesDuringSetsHoldStatesTheGroupHad) {
  testing::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const SaveMode mode : {SaveMode::at_stop, SaveMode::write_through}) {
    SCOPED_TRACE(mode == SaveMode::at_stop ? "save_all beside SETs" : "write-through SETs beside save_all");
    Mib mib(OctetStr(dir.prefix().c_str()));
    auto* group = new MibGroup(Oidx(kGroup), "pair");
    group->add(new SlowCommitLeaf(kFirst));
    group->add(testing::int_leaf(kSecond, 0));
    ASSERT_EQ(mib.add(group), group);
    ASSERT_EQ(mib.init(), 1);
    mib.set_save_mode(mode);
    // Write-through saves every SET: fewer of them in the same time.
    const int kSets = mode == SaveMode::at_stop ? 20000 : 2000;
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::atomic<bool> setting{true};
    std::atomic<int> sets{0};
    std::thread writer([&] {
      for (int n = 1; n <= kSets && std::chrono::steady_clock::now() < until; ++n) {
        Pdux pdu;
        pdu += Vbx(Oidx(kFirst), SnmpInt32(n));
        pdu += Vbx(Oidx(kSecond), SnmpInt32(n));
        pdu.set_type(sNMP_PDU_SET);
        pdu.set_request_id(n);
        mib.do_process_request(new Request(pdu, manager()));
        sets = n;
      }
      setting = false;
    });
    int saves = 0;
    int torn = 0;
    const std::string file = dir.file("pair.");
    while (setting.load() && saves < 1000000) {
      ASSERT_EQ(mib.save_all(), 1);
      const auto [first, second] = stored_pair(file);
      if (first != second) ++torn;
      ++saves;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(saves, 0);
    EXPECT_GT(sets.load(), 0);
    ASSERT_EQ(mib.final_save(), 1);
    EXPECT_EQ(stored_pair(file), std::make_pair(static_cast<long>(sets.load()), static_cast<long>(sets.load())));
  }
}

// GETNEXT's skip of empty tables while the application adds and removes the
// only row of a table under its monitor: the search lands on the table (it
// has its row) or on the leaf after it, never past both.
TEST(MibSaveConcurrency, EmptyTablesAreSkippedUnderTheirMonitor) {
  Mib mib(OctetStr(""));
  mib.set_persistent_objects_path(nullptr);
  auto* table = new testing::TestTable(0);
  ASSERT_EQ(mib.add(table), table);
  MibEntry* leaf = mib.add(testing::int_leaf("1.3.6.1.4.1.32473.100.11.0", 1));
  ASSERT_NE(leaf, nullptr);
  constexpr int kRounds = 20000;
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::atomic<bool> changing{true};
  std::thread rows([&] {
    Oidx index;
    index += 1u;
    for (int n = 0; n < kRounds && std::chrono::steady_clock::now() < until; ++n) {
      table->start_synch();
      (void)table->add_row(index);
      table->end_synch();
      table->start_synch();
      table->remove_row(index);
      table->end_synch();
    }
    changing = false;
  });
  int wrong = 0;
  int lookups = 0;
  const Oidx before("1.3.6.1.4.1.32473.100.9");
  while (changing.load() && lookups < 10000000) {
    mib.lock_mib();
    MibEntry* found = nullptr;
    const int result = mib.find_next(mib.get_default_context(), before, found, nullptr, 0);
    mib.unlock_mib();
    if (result != MIB_FOUND || (found != table && found != leaf)) ++wrong;
    ++lookups;
  }
  rows.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(lookups, 0);
}

}  // namespace
}  // namespace tessal
