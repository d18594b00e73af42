// Decisions on several threads while SETs and configuration calls change the
// tables: every answer is one the configuration allowed at some moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modules/vacm_test_support.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"

namespace tessal {
namespace {

using testing::cell;
using testing::int_vb;
using testing::run_set_all;
using testing::TestVacm;

constexpr int kUsm = SNMP_SECURITY_MODEL_USM;
constexpr int kNoAuth = SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;

TEST(VacmConcurrencyTest, DecisionsRunWhileTablesChange) {
  TestVacm vacm;
  ASSERT_EQ(vacm.addNewGroup(kUsm, "bob", "readers", storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewAccessEntry("readers", "", 0, kNoAuth, vacmContextMatch_prefix, "rv", "", "",
                                   storageType_nonVolatile),
            1);
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.2.1", "", 1, storageType_nonVolatile), 1);
  ASSERT_EQ(vacm.addNewView("rv", "1.3.6.1.2.1.4", "", 2, storageType_nonVolatile), 1);
  const Oidx toggled = cell(oidVacmViewTreeFamilyEntry, 6, vacm_index::view_family("rv", Oidx("1.3.6.1.2.1.4")));

  constexpr int kReaders = 4;
  constexpr int kMaxReads = 200000;
  constexpr int kWrites = 200;
  std::atomic<bool> writing{true};
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < kMaxReads && writing.load(); ++i) {
        // The toggled family is either in service (excluded) or not.
        const int toggled_result =
            vacm.isAccessAllowed(kUsm, "bob", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.4.20.1"));
        // Families elsewhere are never affected.
        const int stable = vacm.isAccessAllowed(OctetStr("rv"), Oidx("1.3.6.1.2.1.1.1.0"));
        if ((toggled_result != VACM_accessAllowed && toggled_result != VACM_notInView) ||
            stable != VACM_accessAllowed)
          ++wrong;
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // The writes must meet running readers, not finish before they start.
  const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reads.load() == 0 && std::chrono::steady_clock::now() < started_by) std::this_thread::yield();
  int failed_sets = 0;
  for (int w = 0; w < kWrites; ++w) {
    if (run_set_all(vacm.views(), {int_vb(toggled, w % 2 ? rowActive : rowNotInService)}) != SNMP_ERROR_SUCCESS)
      ++failed_sets;
    const OctetStr temp("tmp" + std::to_string(w % 7));
    (void)vacm.addNewView(temp, Oidx("1.3.6.1.4.1"), "", 1, storageType_volatile);
    vacm.deleteView(temp, Oidx("1.3.6.1.4.1"));
    (void)vacm.addNewGroup(kUsm, OctetStr("user" + std::to_string(w % 5)), "readers", storageType_volatile);
  }
  writing = false;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(failed_sets, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // The last SET (active) is what every decision sees now.
  EXPECT_EQ(vacm.isAccessAllowed(kUsm, "bob", kNoAuth, mibView_read, "", Oidx("1.3.6.1.2.1.4.20.1")),
            VACM_notInView);
  EXPECT_EQ(vacm.views().view_count(), 1);
}

}  // namespace
}  // namespace tessal
