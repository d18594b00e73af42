// The configuration MIB's storage table saving and loading the agent's data
// on its own thread while other SETs are being served (also run under
// ThreadSanitizer): every operation ends as it should, every saved file
// holds a state the data had, and the last save loads back whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "modules/vacm_test_support.h"
#include "tessal/agent/mib.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/vendor/config_mib.h"

namespace tessal {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGroup = "1.3.6.1.4.1.32473.43";
constexpr const char* kFirst = "1.3.6.1.4.1.32473.43.1.0";
constexpr const char* kSecond = "1.3.6.1.4.1.32473.43.2.0";
constexpr const char* kRow = "backup";

Oidx storage_cell(unsigned long column) {
  Oidx index;
  index += static_cast<unsigned long>(std::string(kRow).size());
  for (unsigned char c : std::string(kRow)) index += static_cast<unsigned long>(c);
  return testing::cell(oidTessalCfgStorageEntry, column, index);
}

// Runs one SET through the dispatcher on the calling thread, as a worker does.
void dispatch_set(Mib& mib, const std::vector<Vbx>& vbs, int request_id) {
  Pdux pdu;
  for (const Vbx& vb : vbs) pdu += vb;
  pdu.set_type(sNMP_PDU_SET);
  pdu.set_request_id(request_id);
  UTarget manager(UdpAddress("127.0.0.1/16100"), OctetStr("private"), SNMP_SECURITY_MODEL_V2);
  manager.set_version(version2c);
  mib.do_process_request(new Request(pdu, manager));
}

// The two leaves of a saved group file, or -1 each.
std::pair<long, long> stored_pair(const std::string& file) {
  MibGroup probe(Oidx(kGroup), "pair");
  auto* first = static_cast<MibLeaf*>(probe.add(testing::int_leaf(kFirst, -1)));
  auto* second = static_cast<MibLeaf*>(probe.add(testing::int_leaf(kSecond, -1)));
  probe.load_from_file(file.c_str());
  return {testing::int_of(first), testing::int_of(second)};
}

class ConfigMibConcurrency : public ::testing::Test {
 protected:
  ConfigMibConcurrency() : mib(OctetStr(dir.prefix().c_str())) {
    auto* group = new MibGroup(Oidx(kGroup), "pair");
    first = static_cast<MibLeaf*>(group->add(testing::int_leaf(kFirst, 0)));
    second = static_cast<MibLeaf*>(group->add(testing::int_leaf(kSecond, 0)));
    mib.add(group);
    mib.add(new tessal_config_mib(&mib));
    mib.init();
  }

  tessalCfgStorageEntry& table() { return *tessalCfgStorageEntry::instance; }
  // Starts `operation` on the backup row through the dispatcher and waits
  // until its thread has ended; then the row's operation column.
  long run_operation(int operation) {
    dispatch_set(mib, {testing::int_vb(storage_cell(6), operation)}, ++request_id);
    table().wait_for_operation();
    table().start_synch();
    long state = -100;
    if (MibLeaf* cell = table().find(storage_cell(6))) (void)cell->get_value(state);
    table().end_synch();
    return state;
  }
  std::pair<long, long> live_pair() {
    first->start_synch();
    const long a = testing::int_of(first);
    first->end_synch();
    second->start_synch();
    const long b = testing::int_of(second);
    second->end_synch();
    return {a, b};
  }

  testing::ScratchDir dir;
  Mib mib;
  MibLeaf* first = nullptr;
  MibLeaf* second = nullptr;
  int request_id = 1000000;
};

// One thread SETs both leaves to n, up to 5,000 times, while this thread
// alternates saves and loads of the backup row.
TEST_F(ConfigMibConcurrency, SavesAndLoadsRunWhileSetsAreServed) {
  ASSERT_TRUE(dir.ok());
  dispatch_set(mib, {Vbx(storage_cell(2), OctetStr("backup/")), testing::int_vb(storage_cell(8), rowCreateAndGo)},
               ++request_id);
  table().start_synch();
  ASSERT_NE(table().find(storage_cell(6)), nullptr) << "the backup row was not created";
  table().end_synch();
  const std::string file = dir.prefix() + "backup/pair.";

  constexpr int kSets = 5000;
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::atomic<bool> setting{true};
  std::atomic<int> sets{0};
  std::thread writer([&] {
    for (int n = 1; n <= kSets && std::chrono::steady_clock::now() < until; ++n) {
      dispatch_set(mib, {Vbx(Oidx(kFirst), SnmpInt32(n)), Vbx(Oidx(kSecond), SnmpInt32(n))}, n);
      sets = n;
    }
    setting = false;
  });
  int saves = 0;
  int loads = 0;
  std::vector<std::string> problems;
  for (int round = 0; setting.load() && round < 400; ++round) {
    if (round % 2 == 0) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      if (run_operation(tessalCfgOp_save) != tessalCfgOp_idle) problems.push_back("save did not end idle");
      const auto [a, b] = stored_pair(file);
      if (a < 0 || a != b) problems.push_back("saved " + std::to_string(a) + "/" + std::to_string(b));
      ++saves;
    } else {
      if (run_operation(tessalCfgOp_load) != tessalCfgOp_idle) problems.push_back("load did not end idle");
      ++loads;
    }
  }
  writer.join();
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
  EXPECT_GT(saves, 0);
  EXPECT_GT(loads, 0);
  EXPECT_GT(sets.load(), 0);

  // With the SETs over, the last save is what a load brings back.
  const int last = sets.load() + 1;
  dispatch_set(mib, {Vbx(Oidx(kFirst), SnmpInt32(last)), Vbx(Oidx(kSecond), SnmpInt32(last))}, ++request_id);
  ASSERT_EQ(run_operation(tessalCfgOp_save), tessalCfgOp_idle);
  dispatch_set(mib, {Vbx(Oidx(kFirst), SnmpInt32(0)), Vbx(Oidx(kSecond), SnmpInt32(0))}, ++request_id);
  ASSERT_EQ(live_pair(), std::make_pair(0L, 0L));
  ASSERT_EQ(run_operation(tessalCfgOp_load), tessalCfgOp_idle);
  EXPECT_EQ(live_pair(), std::make_pair(static_cast<long>(last), static_cast<long>(last)));
}

}  // namespace
}  // namespace tessal
