// Net-SNMP's snmpget and snmpbulkget, several at once over SNMPv3, against tessal-agent: users
// of every security level (the agent grants each user its own level), two managers of one
// user, each manager its own process and port. Every
// request is answered under its own security (no retries allowed), and no request is taken
// for a doubled message (snmpInvalidMsgs stays). Also run against the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/agent_users.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"

namespace tessal::interop {
namespace {

constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kSystem = ".1.3.6.1.2.1.1";
constexpr const char* kInvalidMsgs = ".1.3.6.1.6.3.11.2.1.2.0";
constexpr int kRunsPerManager = 60;

UsmUserSpec alice() { return UsmUserSpec{"alice", 3, 4, "SHA", "AES", "alice-auth-pass", "alice-priv-pass"}; }
UsmUserSpec bob() { return UsmUserSpec{"bob", 2, 2, "MD5", "DES", "bob-auth-pass", "bob-priv-pass"}; }
UsmUserSpec carol() { return UsmUserSpec{"carol", 5, 1, "SHA-256", "", "carol-auth-pass", ""}; }
UsmUserSpec dave() { return UsmUserSpec{"dave", 1, 1, "", "", "", ""}; }

// One answer, no retry: a lost or unreadable answer fails the run.
ProgramResult run_once(NetSnmpTools& tools, const std::string& tool, const UsmUserSpec& user,
                       const std::vector<std::string>& tail) {
  std::vector<std::string> args = v3_options(user);
  args.insert(args.end(), {"-t", "5", "-r", "0"});
  return tools.run(tool, args, tail);
}

TEST(AgentV3Concurrency, ManagersAtEveryLevelAreAnsweredUnderTheirOwnSecurity) {
  ASSERT_EQ(NetSnmpTools::check("snmpget"), "");
  ASSERT_EQ(NetSnmpTools::check("snmpbulkget"), "");
  TempDir dir;
  ASSERT_TRUE(dir.valid());
  AgentProcess agent;
  std::vector<std::string> args = agent_user_options({alice(), bob(), carol(), dave()});
  args.insert(args.end(), {"--threads", "4"});
  ASSERT_EQ(agent.start(dir.file("cfg"), args), "");

  NetSnmpTools check(agent.netsnmp_target());
  const auto invalid_msgs = [&] {
    const auto vars = parse_vars(run_once(check, "snmpget", alice(), {kInvalidMsgs}).output);
    return vars.size() == 1 ? vars[0].value : "(unreadable)";
  };
  const std::string invalid_before = invalid_msgs();
  ASSERT_NE(invalid_before, "(unreadable)") << agent.log();

  const std::vector<UsmUserSpec> managers = {alice(), alice(), bob(), carol(), dave()};
  std::atomic<int> failures{0};
  std::vector<std::string> first_failure(managers.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < managers.size(); ++i) {
    threads.emplace_back([&, i] {
      NetSnmpTools tools(agent.netsnmp_target());
      // Half the runs GET one object, half GETBULK three.
      for (int run = 0; run < kRunsPerManager && failures.load() < 5; ++run) {
        const bool bulk = (run + static_cast<int>(i)) % 2 == 0;
        const ProgramResult r = bulk ? run_once(tools, "snmpbulkget", managers[i], {"-Cn0", "-Cr3", kSystem})
                                     : run_once(tools, "snmpget", managers[i], {kSysDescr});
        const auto vars = parse_vars(r.output);
        const bool ok = r.exit_code == 0 && vars.size() == (bulk ? 3u : 1u) && !vars[0].type.empty();
        if (!ok && failures.fetch_add(1) == 0) first_failure[i] = r.output;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0) << [&] {
    std::string all;
    for (const std::string& f : first_failure) all += f;
    return all;
  }();
  EXPECT_EQ(invalid_msgs(), invalid_before);
  ASSERT_TRUE(agent.running()) << agent.log();
  EXPECT_EQ(agent.stop(), 0) << agent.log();
  EXPECT_EQ(agent.log().find("ThreadSanitizer"), std::string::npos) << agent.log();
}

}  // namespace
}  // namespace tessal::interop
