// Several managers SET the same table of tessal-agent at once while others keep reading:
// every SET is answered (no deadlock), SETs of two cells serialise (the pair never ends up
// mixed from two requests), nobody's write is lost, and GETs and walks go on meanwhile.
// Also run against the ThreadSanitizer build of the agent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/community_manager.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/snmp.h"

namespace tessal::interop {
namespace {

constexpr int kWriters = 4;
constexpr int kSetsPerWriter = 100;
constexpr int kReaders = 2;
constexpr int kOwnRows = 3;  // rows each writer alone changes
constexpr const char* kEntry = "1.3.6.1.4.1.32473.9.1.1";
// The two rows every writer sets together, in opposite orders.
constexpr int kSharedA = 1;
constexpr int kSharedB = 2;

Oid cell(int column, int row) {
  Oid oid(kEntry);
  oid += static_cast<uint32_t>(column);
  oid += static_cast<uint32_t>(row);
  return oid;
}

int own_row(int writer, int k) { return 10 + writer * kOwnRows + k; }
int created_row(int writer, int s) { return 1000 + writer * 100 + s; }

using Manager = CommunityManager;

uint32_t gauge_of(const Vb& vb) {
  unsigned int v = 0;
  return vb.get_value(v) == SNMP_CLASS_SUCCESS ? v : 0xFFFFFFFFu;
}

TEST(AgentConcurrency, ConcurrentSetsSerialiseWhileGetsContinue) {
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  AgentProcess agent;
  ASSERT_EQ(agent.start(dir.file("cfg"), {"--community", "private:rw", "--community", "public:ro", "--demo-table",
                                          "50", "--threads", "4"}),
            "");
  const uint16_t port = agent.port();

  std::atomic<int> set_failures{0};
  std::atomic<int> get_failures{0};
  std::atomic<int> gets_done{0};
  std::atomic<bool> writing{true};
  std::vector<uint32_t> last_own(kWriters * kOwnRows, 0);

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      Manager m(port, "private");
      if (!m.ok()) {
        set_failures += kSetsPerWriter;
        return;
      }
      // The first failure ends this writer: an agent that stopped answering
      // must not keep the test waiting for every remaining timeout.
      for (int s = 1; s <= kSetsPerWriter && set_failures.load() == 0; ++s) {
        const uint32_t value = static_cast<uint32_t>(w * 1000 + s);
        // Both shared rows in one request, in an order that depends on the writer.
        const int first = w % 2 == 0 ? kSharedA : kSharedB;
        const int second = w % 2 == 0 ? kSharedB : kSharedA;
        if (m.set({Vb(cell(4, first), Gauge32(value)), Vb(cell(4, second), Gauge32(value))}) != SNMP_CLASS_SUCCESS) {
          ++set_failures;
        }
        // A row of its own.
        const int k = s % kOwnRows;
        if (m.set({Vb(cell(4, own_row(w, k)), Gauge32(value))}) == SNMP_CLASS_SUCCESS) {
          last_own[static_cast<std::size_t>(w * kOwnRows + k)] = value;
        } else {
          ++set_failures;
        }
        // A saved object too, so that the save at shutdown follows SETs of workers.
        if (s % 10 == 0) {
          const std::string where = "writer-" + std::to_string(w) + "-" + std::to_string(s);
          if (m.set({Vb(Oid("1.3.6.1.2.1.1.6.0"), OctetStr(where.c_str()))}) != SNMP_CLASS_SUCCESS) ++set_failures;
        }
        // Rows created and, every other time, destroyed again.
        if (s % 4 == 0) {
          const int row = created_row(w, s);
          if (m.set({Vb(cell(5, row), SnmpInt32(4)), Vb(cell(2, row), OctetStr("made"))}) != SNMP_CLASS_SUCCESS) {
            ++set_failures;
          }
          if (s % 8 == 0 && m.set({Vb(cell(5, row), SnmpInt32(6))}) != SNMP_CLASS_SUCCESS) ++set_failures;
        }
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      Manager m(port, "public");
      if (!m.ok()) {
        ++get_failures;
        return;
      }
      Oid walk(kEntry);
      while (writing.load() && get_failures.load() == 0) {
        Pdu pdu;
        const int status = r == 0 ? m.get({cell(4, kSharedA), cell(2, 30)}, pdu) : m.get_next(walk, pdu);
        if (status != SNMP_CLASS_SUCCESS || pdu.get_vb_count() < 1) {
          ++get_failures;
          continue;
        }
        ++gets_done;
        if (r == 1) {
          walk = pdu[0].get_oid();
          if (!Oid(kEntry).is_prefix_of(walk)) walk = Oid(kEntry);
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();
  writing = false;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(set_failures.load(), 0);
  EXPECT_EQ(get_failures.load(), 0);
  EXPECT_GT(gets_done.load(), 0);
  ASSERT_TRUE(agent.running()) << agent.log();

  Manager check(port, "public");
  ASSERT_TRUE(check.ok());
  // Serialised: the last request that set both shared rows set them both.
  Pdu pair;
  ASSERT_EQ(check.get({cell(4, kSharedA), cell(4, kSharedB)}, pair), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(gauge_of(pair[0]), gauge_of(pair[1]));
  EXPECT_EQ(gauge_of(pair[0]) % 1000, static_cast<uint32_t>(kSetsPerWriter));
  // No lost update: each writer's own rows hold what it wrote last.
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kOwnRows; ++k) {
      Pdu own;
      ASSERT_EQ(check.get({cell(4, own_row(w, k))}, own), SNMP_CLASS_SUCCESS);
      EXPECT_EQ(gauge_of(own[0]), last_own[static_cast<std::size_t>(w * kOwnRows + k)]) << w << "/" << k;
    }
    // Created rows exist unless destroyed again.
    for (int s = 4; s <= kSetsPerWriter; s += 4) {
      Pdu created;
      ASSERT_EQ(check.get({cell(2, created_row(w, s))}, created), SNMP_CLASS_SUCCESS);
      const bool exists = created[0].get_syntax() == sNMP_SYNTAX_OCTETS;
      EXPECT_EQ(exists, s % 8 != 0) << "row " << created_row(w, s);
    }
  }
  // The last request before the stop is a SET of a saved object: the save at
  // shutdown must see what a worker just wrote.
  Manager last(port, "private");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.set({Vb(Oid("1.3.6.1.2.1.1.6.0"), OctetStr("last word"))}), SNMP_CLASS_SUCCESS);
  EXPECT_EQ(agent.stop(), 0) << agent.log();
  EXPECT_EQ(agent.log().find("ThreadSanitizer"), std::string::npos) << agent.log();
}

}  // namespace
}  // namespace tessal::interop
