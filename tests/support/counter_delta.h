// Test helper: how far the SNMP group's process-wide counters moved while a test ran.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>

#include "tessal/modules/snmp_group.h"

namespace tessal::testing {

// Reads every counter at construction; expect_only() checks that exactly
// the named counters moved, by the given amounts, and no other did.
class CounterDelta {
 public:
  using Counters = MibIIsnmpCounters;

  CounterDelta() {
    for (int i = 0; i < Counters::kCounterCount; ++i) before_[i] = Counters::value(Counters::Index(i));
  }
  uint32_t operator()(Counters::Index counter) const {
    return Counters::value(counter) - before_[static_cast<std::size_t>(counter)];
  }
  void expect_only(const std::map<Counters::Index, uint32_t>& moved) const {
    for (int i = 0; i < Counters::kCounterCount; ++i) {
      const auto counter = Counters::Index(i);
      const auto it = moved.find(counter);
      EXPECT_EQ((*this)(counter), it == moved.end() ? 0U : it->second) << "counter " << Counters::oid_of(counter);
    }
  }

 private:
  std::array<uint32_t, Counters::kCounterCount> before_{};
};

}  // namespace tessal::testing
