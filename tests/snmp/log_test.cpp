/*
 * Follows a log message through its stages: the filter decides by class and sub-level, the entry
 * joins text and values with spaces, and the macro leaves the values unevaluated when the filter
 * says no.
 */
#include "tessal/snmp/log.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace tessal {
namespace {

TEST(LogFilter, SubLevelPassesUpToTheClassFilterAndZeroTurnsTheClassOff) {
  // A log of its own, so the defaults of the classes not set here can be checked too.
  AgentLog log;
  log.set_filter(DEBUG_LOG, 3);
  log.set_filter(EVENT_LOG, 0);
  struct Case { int level; bool needed; };
  const Case cases[] = {
      {DEBUG_LOG | 0, true}, {DEBUG_LOG | 3, true}, {DEBUG_LOG | 4, false},
      {EVENT_LOG | 0, false}, {ERROR_LOG | 15, true},  // default: errors on
      {INFO_LOG | 1, false},                            // default: info off
      {0x05, false}, {0xF0, false},                     // not a log class
  };
  for (const auto& c : cases) EXPECT_EQ(log.log_needed(c.level), c.needed) << std::hex << c.level;
}

TEST(LogEntry, ValuesFollowTheTextInOrder) {
  LogEntry entry(WARNING_LOG | 2);
  entry += "Thread: started (tid)";
  entry += 42;
  entry += -7L;
  entry += std::string("done");
  EXPECT_EQ(entry.get_value(), "Thread: started (tid) 42 -7 done");
  EXPECT_EQ(entry.get_class(), WARNING_LOG);
  EXPECT_EQ(entry.get_sub_level(), 2);
}

TEST(LogMessage, FilteredOutMessagesDoNotEvaluateTheirValues) {
  testing::LogCapture capture;
  DefaultLog::log()->set_filter(DEBUG_LOG, 1);
  int evaluated = 0;
  // The side effect counts evaluations: a final 1 means the filtered message never called it, and
  // the written one shows that 1 as its value.
  auto value = [&] { return ++evaluated; };
  LOG_MESSAGE(DEBUG_LOG | 5, "filtered", value());
  LOG_MESSAGE(DEBUG_LOG | 1, "written", value());
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(capture.count("written", DEBUG_LOG | 1), 1);
  EXPECT_EQ(capture.count("filtered"), 0);
  EXPECT_EQ(capture.messages().front().text, "written 1");
}

}  // namespace
}  // namespace tessal
