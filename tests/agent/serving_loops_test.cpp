// Several receive loops on one session answering GETs themselves (Mib::serve_request) while
// SETs go through the pool and the lock queue: every request is answered once, reads see
// whole values, each writer reads back what it wrote, and the SNMP group's counters, which
// every loop and worker adds to at once, count every message. The ThreadSanitizer stage
// runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "tessal/modules/snmp_group.h"

namespace tessal::testing {
namespace {

constexpr int kLoops = 4;
constexpr int kWriters = 2;
constexpr int kReaders = 3;
constexpr int kRoundsPerThread = 60;

// Column 3 (Integer32) of the writer's own row.
Oidx value_cell(int writer) { return cell(3, static_cast<unsigned>(writer + 1)); }

TEST(ServingLoops, GetsOnTheLoopsAndSetsOnThePoolServeEveryManager) {
  AgentOptions options;
  options.rows = kWriters;
  options.threads = 2;
  options.serving_loops = kLoops;
  TestAgent agent(options);
  const UdpAddress address = agent.address();
  using Counters = MibIIsnmpCounters;
  const Counters::Index counted[] = {Counters::k_inPkts, Counters::k_inGetRequests, Counters::k_inGetNexts,
                                     Counters::k_inSetRequests, Counters::k_outGetResponses};
  uint32_t before[std::size(counted)];
  for (std::size_t i = 0; i < std::size(counted); ++i) before[i] = Counters::value(counted[i]);

  std::atomic<int> failures{0};
  std::vector<std::string> problems(kWriters + kReaders);
  std::vector<std::thread> managers;
  for (int w = 0; w < kWriters; ++w) {
    managers.emplace_back([&, w] {
      Manager m;
      const CTarget target = Manager::target(address, version2c, "private");
      for (int k = 1; k <= kRoundsPerThread; ++k) {
        Pdu set;
        set += Vb(value_cell(w), SnmpInt32(w * 1000 + k));
        Pdu get = Manager::pdu_of({value_cell(w)});
        int got = -1;
        if (m.snmp->set(set, target) != SNMP_CLASS_SUCCESS || set.get_error_status() != 0 ||
            m.snmp->get(get, target) != SNMP_CLASS_SUCCESS || get[0].get_value(got) != SNMP_CLASS_SUCCESS ||
            got != w * 1000 + k) {
          problems[static_cast<std::size_t>(w)] = "writer " + std::to_string(w) + " round " + std::to_string(k) +
                                                  " read back " + std::to_string(got);
          ++failures;
          return;
        }
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    managers.emplace_back([&, r] {
      Manager m;
      const CTarget target = Manager::target(address, version2c);
      for (int k = 0; k < kRoundsPerThread; ++k) {
        Pdu get = Manager::pdu_of({kText, kInt});
        Pdu next = Manager::pdu_of({kText});
        Pdu bulk = Manager::pdu_of({kTableEntry});
        OctetStr text;
        const bool ok = m.snmp->get(get, target) == SNMP_CLASS_SUCCESS && get[0].get_value(text) == SNMP_CLASS_SUCCESS &&
                        text == OctetStr("hello") && m.snmp->get_next(next, target) == SNMP_CLASS_SUCCESS &&
                        next[0].get_oid() == kBig && m.snmp->get_bulk(bulk, target, 0, 10) == SNMP_CLASS_SUCCESS &&
                        bulk.get_vb_count() == 10 && bulk[0].get_oid() == cell(2, 1);
        if (!ok) {
          problems[static_cast<std::size_t>(kWriters + r)] = "reader " + std::to_string(r) + " round " + std::to_string(k);
          ++failures;
          return;
        }
      }
    });
  }
  for (std::thread& t : managers) t.join();
  for (const std::string& p : problems) EXPECT_TRUE(p.empty()) << p;
  EXPECT_EQ(failures.load(), 0);
  // Nothing is left half-done in the list once every manager has its answers.
  EXPECT_EQ(agent.list->size(), 0);
  // Each writer's round is a SET and a GET, each reader's a GET, a GETNEXT
  // and a GETBULK (counted with the GETNEXTs); every one is answered. The
  // answers are counted once encoded, before they leave.
  constexpr uint32_t kSets = kWriters * kRoundsPerThread;
  constexpr uint32_t kGets = (kWriters + kReaders) * kRoundsPerThread;
  constexpr uint32_t kNexts = 2 * kReaders * kRoundsPerThread;
  const uint32_t expected[] = {kSets + kGets + kNexts, kGets, kNexts, kSets, kSets + kGets + kNexts};
  for (std::size_t i = 0; i < std::size(counted); ++i)
    EXPECT_EQ(Counters::value(counted[i]) - before[i], expected[i]) << Counters::oid_of(counted[i]);
}

}  // namespace
}  // namespace tessal::testing
