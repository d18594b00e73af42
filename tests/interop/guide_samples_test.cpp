// The user guide's sample programs (examples/guide/), each run on an
// ephemeral port with a temporary data directory and driven with Net-SNMP's
// tools as the guide's pages tell a reader to: what the pages promise is
// what these tests check.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/agent_process.h"
#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"
#include "harness/peer_process.h"

namespace tessal::interop {
namespace {

using std::chrono::milliseconds;

// Runs each example program as a child process, learns from its log which port it got, and
// compares what the Net-SNMP tools print with fixed text. Sample owns the process, its logs and
// the port; Manager takes the sample's address when it is built, so start() has to succeed first.
// The fixture's data directory outlives the samples of a test body, which lets a second sample on
// the same directory show what the first one stored. Most tests end by checking that SIGTERM gave
// exit code 0.
constexpr const char* kSysDescr = ".1.3.6.1.2.1.1.1.0";
constexpr const char* kGreeting = ".1.3.6.1.4.1.32473.20.1.0";
constexpr const char* kFanSpeed = ".1.3.6.1.4.1.32473.20.2.1.0";
constexpr const char* kFanLabel = ".1.3.6.1.4.1.32473.20.2.2.0";
// Unlike the scalars around it, this has no instance part; job_cell() appends the column and the
// row.
constexpr const char* kJobEntry = ".1.3.6.1.4.1.32473.20.3.1";
constexpr const char* kSecureNote = ".1.3.6.1.4.1.32473.20.4.1.0";
constexpr const char* kSecondsRunning = ".1.3.6.1.4.1.32473.20.5.1.0";
constexpr const char* kSamples = ".1.3.6.1.4.1.32473.20.5.2.0";
constexpr const char* kEngineBoots = ".1.3.6.1.6.3.10.2.1.2.0";
// This and kFanAlarm identify notifications: they are looked for in the value bound to kTrapOid,
// not fetched with a GET.
constexpr const char* kColdStart = ".1.3.6.1.6.3.1.1.5.1";
constexpr const char* kFanAlarm = ".1.3.6.1.4.1.32473.20.0.1";
constexpr const char* kTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";

// The column comes before the row, as in the OID: job_cell(4, 7) ends in ".20.3.1.4.7", the status
// of job 7. The tests use column 2 for the name, 3 for the priority and 4 for the RowStatus.
std::string job_cell(int column, int row) {
  return std::string(kJobEntry) + "." + std::to_string(column) + "." + std::to_string(row);
}

std::string source_root() { return std::string(TESSAL_INTEROP_DIR) + "/../.."; }

// <build>/examples/guide/guide_NAME, beside the agent of this build tree.
std::string sample_binary(const std::string& name) {
  const std::string agent = agent_binary();  // <build>/examples/agent/tessal-agent
  // The last "/agent/" is the one to cut at, so a build tree that itself lies under a directory
  // called agent still gives the right path.
  return agent.substr(0, agent.rfind("/agent/")) + "/guide/guide_" + name;
}

// One sample program: started with its arguments, ready once it prints
// "NAME listening on 127.0.0.1:PORT", stopped with SIGTERM by its pid.
class Sample {
 public:
  explicit Sample(std::string name) : name_(std::move(name)) {}
  // Covers a test that leaves through a failed ASSERT before it reaches its own stop().
  ~Sample() { process_.stop(); }

  // "" when it started and printed its ready line, else what went wrong.
  std::string start(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{sample_binary(name_)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = agent_environment(logs_.path());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // The counter gives each start a log of its own, such as proxy-1.log, so the ready line of an
    // earlier run cannot be taken for that of a new one.
    log_ = logs_.file(name_ + "-" + std::to_string(++starts_) + ".log");
    write_file(log_, "");
    if (!process_.start(argv, env, log_)) return "cannot start " + argv[0];
    const std::string ready = name_ + " listening on 127.0.0.1:";
    if (!wait_for_text(log_, ready, milliseconds(30000), &process_)) return name_ + " did not get ready:\n" + log();
    const std::string text = log();
    port_ = std::stoi(text.substr(text.find(ready) + ready.size()));
    return "";
  }
  // The exit code after SIGTERM (-1 when it did not exit by itself).
  int stop() { return stop_with(SIGTERM); }
  // Sends the signal, then polls every 10 ms for up to 20 seconds so that the program can save and
  // exit in its own time. A program that had already exited gets no signal, and its exit code is
  // still returned.
  int stop_with(int signal_number) {
    if (process_.running()) {
      ::kill(process_.pid(), signal_number);
      const auto deadline = std::chrono::steady_clock::now() + milliseconds(20000);
      while (process_.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    }
    // Reached on both paths, also when the deadline passed with the program still running; the
    // status is read after it.
    process_.stop();
    const int status = process_.exit_status();
    // The status is in the form wait() gives, so it has to be unpacked. Death by a signal is not a
    // normal exit and yields -1, which is also the result after SIGKILL.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The port is 0 until start() has read the ready line, so an address taken earlier leads
  // nowhere.
  std::string target() const { return "udp:127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::string log() const { return read_file(log_); }

 private:
  std::string name_;
  TempDir logs_;
  PeerProcess process_;
  std::string log_;
  int starts_ = 0;
  int port_ = 0;
};

// The tools aimed at one sample, with the answers as parsed bindings.
class Manager {
 public:
  Manager(const Sample& sample, std::vector<std::string> security)
      : tools_(sample.target()), security_(std::move(security)) {}

  // The security options come first, then the extra ones, and tail holds what follows the agent's
  // address on the command line. With "-r", "0" as extra, a v2c manager passes "-v2c -c public -r
  // 0".
  ProgramResult run(const std::string& tool, const std::vector<std::string>& tail,
                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = security_;
    args.insert(args.end(), extra.begin(), extra.end());
    return tools_.run(tool, args, tail);
  }
  // The printed value of one GET, or the tool's whole output when it did
  // not answer with exactly one binding.
  std::string get(const std::string& oid) {
    const ProgramResult r = run("snmpget", {oid});
    const auto vars = parse_vars(r.output);
    // A missing object still comes back as one binding, whose value is the exception text, so
    // tests can compare it with kNoSuchInstanceText. A timeout has no binding, and returning the
    // output puts the tool's message into the failed expectation.
    return vars.size() == 1 ? vars[0].value : r.output;
  }
  // Each triple is an OID, a type letter and a value. All triples of one call travel in a single
  // SET request, which the tests of all-or-nothing writes depend on.
  ProgramResult set(const std::vector<std::string>& triples) { return run("snmpset", triples); }
  const std::string& dir() const { return tools_.dir(); }

 private:
  NetSnmpTools tools_;
  std::vector<std::string> security_;
};

class GuideSamples : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a machine without the tools reports
  // that one reason.
  void SetUp() override { ASSERT_EQ(NetSnmpTools::check("snmpset"), ""); }
  // Google Test builds a new fixture for each test, so stored data is shared between the samples
  // of one test but not between tests.
  TempDir dir;
};

// The first agent twice: with Agent, and built from the classes underneath.
class GuideFirstAgent : public GuideSamples, public ::testing::WithParamInterface<const char*> {};

TEST_P(GuideFirstAgent, AnswersItsCommunityInV1AndV2cAndNoOtherCommunity) {
  Sample agent(GetParam());
  ASSERT_EQ(agent.start({"0", dir.file("data")}), "");
  // The std::string matters: comparing two const char pointers would compare addresses, not text.
  // A further sample in the instantiation below needs its description chosen here as well.
  const std::string descr = GetParam() == std::string("first_agent") ? "\"Tessal SNMP agent\"" : "\"My first agent\"";
  for (const char* version : {"-v1", "-v2c"}) {
    Manager manager(agent, {version, "-c", "public"});
    EXPECT_EQ(manager.get(kSysDescr), descr) << version;
    EXPECT_EQ(manager.get(kGreeting), "\"hello, manager\"") << version;
  }
  // No answer for an unknown community, nor for a SET with one that has no
  // write view: community messages have no error for either (RFC 3584).
  Manager intruder(agent, {"-v2c", "-c", "guess"});
  // One try is enough where silence is the expected result; each retry would only add another
  // timeout to the test.
  const std::vector<std::string> no_retry{"-r", "0"};
  ProgramResult r = intruder.run("snmpget", {kSysDescr}, no_retry);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("Timeout"), std::string::npos) << r.output;
  Manager reader(agent, {"-v2c", "-c", "public"});
  r = reader.run("snmpset", {kGreeting, "s", "changed"}, no_retry);
  EXPECT_NE(r.output.find("Timeout"), std::string::npos) << r.output;
  // A timeout alone does not prove that the SET was dropped, since the write could have happened
  // without a reply; reading the old value back does.
  EXPECT_EQ(reader.get(kGreeting), "\"hello, manager\"");
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

// Each value is used as the sample's name, so it must match a binary called guide_ plus that name.
INSTANTIATE_TEST_SUITE_P(BothWays, GuideFirstAgent, ::testing::Values("first_agent", "first_agent_classes"));

TEST_F(GuideSamples, ValidatedScalarRefusesBadWritesBeforeAnythingChanges) {
  Sample agent("validated_scalar");
  ASSERT_EQ(agent.start({"0"}), "");
  Manager manager(agent, {"-v2c", "-c", "private"});
  struct Case {
    std::vector<std::string> set;
    const char* error;
  };
  // One octet string past the longest label; together with the empty label it tests both ends of
  // the length check.
  const std::string too_long(33, 'x');
  const Case refused[] = {
      {{kFanSpeed, "i", "101"}, "wrongValue"},
      {{kFanSpeed, "i", "-1"}, "wrongValue"},
      {{kFanSpeed, "s", "fast"}, "wrongType"},
      {{kFanLabel, "s", ""}, "wrongLength"},
      {{kFanLabel, "s", too_long}, "wrongLength"},
      // A good label with a bad speed: the label is not written either.
      {{kFanLabel, "s", "fan two", kFanSpeed, "i", "150"}, "wrongValue"},
  };
  for (const Case& c : refused) {
    const ProgramResult r = manager.set(c.set);
    // Index 2 is the value in the first triple, which tells the cases apart in a failure message;
    // for the last case it prints the good label, not the bad speed.
    EXPECT_NE(r.exit_code, 0) << c.set[2];
    EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
  }
  // Both objects still hold their starting values after six refusals. The last case is the telling
  // one: had its label been written before the speed 150 was refused, this would read "fan two".
  EXPECT_EQ(manager.get(kFanSpeed), "50");
  EXPECT_EQ(manager.get(kFanLabel), "\"fan 1\"");

  // With -1 and 101 refused above, accepting 0 and 100 pins the range at both ends.
  for (const char* edge : {"0", "100"}) {
    ASSERT_EQ(manager.set({kFanSpeed, "i", edge}).exit_code, 0) << edge;
    EXPECT_EQ(manager.get(kFanSpeed), edge);
  }
  ASSERT_EQ(manager.set({kFanLabel, "s", "fan two", kFanSpeed, "i", "75"}).exit_code, 0);
  EXPECT_EQ(manager.get(kFanLabel), "\"fan two\"");
  EXPECT_EQ(manager.get(kFanSpeed), "75");
  // The commit hook logs each accepted speed.
  EXPECT_NE(agent.log().find("fan speed set to (percent) 75"), std::string::npos) << agent.log();
  EXPECT_EQ(agent.stop(), 0);
}

class GuideTable : public GuideSamples {
 protected:
  // Two samples in one test get the same path, so the second loads the rows that the first one
  // saved.
  std::string data() const { return dir.file("data"); }
  std::string start(Sample& agent) { return agent.start({"0", data()}); }
};

TEST_F(GuideTable, RowStatusCreatesRowsOnlyWhenTheyHaveAName) {
  Sample agent("rowstatus_table");
  ASSERT_EQ(start(agent), "");
  Manager manager(agent, {"-v2c", "-c", "private"});
  // createAndGo without a name: not ready for service.
  ProgramResult r = manager.set({job_cell(4, 1), "i", "4"});
  EXPECT_NE(r.output.find("inconsistentValue"), std::string::npos) << r.output;
  // The refused request must not leave a half-made row behind.
  EXPECT_EQ(manager.get(job_cell(4, 1)), kNoSuchInstanceText);
  // createAndGo with a name in the same request.
  ASSERT_EQ(manager.set({job_cell(2, 1), "s", "backup", job_cell(4, 1), "i", "4"}).exit_code, 0);
  // The 4 that was written is an action, not a state: the row reads back as 1, active.
  EXPECT_EQ(manager.get(job_cell(4, 1)), "1");
  EXPECT_EQ(manager.get(job_cell(3, 1)), "5");  // the priority's default
  // createAndWait, then the name, then active.
  ASSERT_EQ(manager.set({job_cell(4, 7), "i", "5"}).exit_code, 0);
  EXPECT_EQ(manager.get(job_cell(4, 7)), "3");  // notReady: no name yet
  r = manager.set({job_cell(4, 7), "i", "1"});
  EXPECT_NE(r.output.find("inconsistentValue"), std::string::npos) << r.output;
  // Nothing writes the status here; giving the row its name is what moves it from notReady to
  // notInService.
  ASSERT_EQ(manager.set({job_cell(2, 7), "s", "rotate logs", job_cell(3, 7), "i", "2"}).exit_code, 0);
  EXPECT_EQ(manager.get(job_cell(4, 7)), "2");  // notInService: ready now
  ASSERT_EQ(manager.set({job_cell(4, 7), "i", "1"}).exit_code, 0);

  // snmptable with the guide's MIB module names the columns.
  const std::string mib_path = source_root() + "/examples/guide:" + source_root() + "/mibs:" + source_root() +
                               "/mibs/base";
  // The "|" separator keeps a name with a space, such as "rotate logs", in one field, and -Ci adds
  // the index as the first column.
  r = manager.run("snmptable", {"TESSAL-GUIDE-MIB::guideJobTable"},
                  {"-M", mib_path, "-m", "TESSAL-GUIDE-MIB", "-Cf", "|", "-Ci"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("index|guideJobName|guideJobPriority|guideJobStatus"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1|backup|5|active"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("7|rotate logs|2|active"), std::string::npos) << r.output;

  ASSERT_EQ(manager.set({job_cell(4, 1), "i", "6"}).exit_code, 0);
  EXPECT_EQ(manager.get(job_cell(2, 1)), kNoSuchInstanceText);
  EXPECT_EQ(agent.stop(), 0) << agent.log();
}

TEST_F(GuideTable, AcknowledgedSetsSurviveAKill) {
  {
    Sample agent("rowstatus_table");
    ASSERT_EQ(start(agent), "");
    Manager manager(agent, {"-v2c", "-c", "private"});
    ASSERT_EQ(manager.set({job_cell(2, 3), "s", "kept", job_cell(4, 3), "i", "4"}).exit_code, 0);
    ASSERT_EQ(manager.set({job_cell(2, 4), "s", "dropped", job_cell(4, 4), "i", "4"}).exit_code, 0);
    // A row that was saved and then destroyed must not come back from the files.
    ASSERT_EQ(manager.set({job_cell(4, 4), "i", "6"}).exit_code, 0);
    // Sent in a request after the one that created the row, so a change to an existing row has to
    // be stored too; 9 also differs from the default 5.
    ASSERT_EQ(manager.set({job_cell(3, 3), "i", "9"}).exit_code, 0);
    // SIGKILL cannot be caught, so whatever the next sample finds was stored while the SETs were
    // handled. The result, -1 here, is of no interest.
    agent.stop_with(SIGKILL);  // no chance to save at stop
  }
  Sample agent("rowstatus_table");
  ASSERT_EQ(start(agent), "");
  Manager manager(agent, {"-v2c", "-c", "private"});
  EXPECT_EQ(manager.get(job_cell(2, 3)), "\"kept\"");
  EXPECT_EQ(manager.get(job_cell(3, 3)), "9");
  EXPECT_EQ(manager.get(job_cell(4, 3)), "1");
  EXPECT_EQ(manager.get(job_cell(2, 4)), kNoSuchInstanceText);
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(GuideTable, ADamagedFileLosesOnlyItsDamageAndIsKeptAside) {
  {
    Sample agent("rowstatus_table");
    ASSERT_EQ(start(agent), "");
    Manager manager(agent, {"-v2c", "-c", "private"});
    ASSERT_EQ(manager.set({job_cell(2, 1), "s", "first", job_cell(4, 1), "i", "4"}).exit_code, 0);
    ASSERT_EQ(manager.set({job_cell(2, 2), "s", "second", job_cell(4, 2), "i", "4"}).exit_code, 0);
    // The program has to be gone before its file is read and cut, or a save during its shutdown
    // could overwrite the damage.
    ASSERT_EQ(agent.stop(), 0);
  }
  // Cut the file inside its last row.
  const std::string file = data() + "/jobs.";
  const std::string whole = read_file(file);
  // The sizes are unsigned: for a file shorter than 10 octets the subtraction below would wrap
  // round and cut nothing.
  ASSERT_GT(whole.size(), 20u);
  ASSERT_TRUE(write_file(file, whole.substr(0, whole.size() - 10)));

  Sample agent("rowstatus_table");
  ASSERT_EQ(start(agent), "");
  Manager manager(agent, {"-v2c", "-c", "private"});
  EXPECT_EQ(manager.get(job_cell(2, 1)), "\"first\"");
  EXPECT_EQ(manager.get(job_cell(2, 2)), kNoSuchInstanceText);
  const std::string log = agent.log();
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("damaged persistence file kept"), std::string::npos) << log;
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data())) {
    // rfind with position 0 is a test for a prefix. The two dots are right: the file is called
    // "jobs." and the copy's name goes on with ".damaged-".
    if (entry.path().filename().string().rfind("jobs..damaged-", 0) != 0) continue;
    ++copies;
    // The copy must hold the cut file exactly as the agent found it, not a cleaned or rewritten
    // form.
    EXPECT_EQ(read_file(entry.path().string()), whole.substr(0, whole.size() - 10));
  }
  EXPECT_EQ(copies, 1);
  // The agent goes on: new rows are saved again.
  ASSERT_EQ(manager.set({job_cell(2, 2), "s", "again", job_cell(4, 2), "i", "4"}).exit_code, 0);
  EXPECT_EQ(agent.stop(), 0);
}

class GuideV3 : public GuideSamples {
 protected:
  const std::vector<std::string> env{"ALICE_AUTH=alice-auth-phrase", "ALICE_PRIV=alice-priv-phrase",
                                     "BOB_AUTH=bob-auth-phrase"};
  // The phrases have to equal those in env, since the agent and the tools each derive the keys
  // from them. bob's list has no privacy options, and env gives him no privacy phrase either.
  const std::vector<std::string> alice{"-v3", "-u", "alice", "-l", "authPriv", "-a", "SHA", "-A",
                                       "alice-auth-phrase", "-x", "AES", "-X", "alice-priv-phrase"};
  const std::vector<std::string> bob{"-v3", "-u", "bob", "-l", "authNoPriv", "-a", "SHA", "-A", "bob-auth-phrase"};
};

TEST_F(GuideV3, ViewsAndSecurityLevelsDecideWhatEachUserMayDo) {
  Sample agent("v3_users");
  ASSERT_EQ(agent.start({"0", dir.file("data")}, env), "");
  Manager admin(agent, alice);
  EXPECT_EQ(admin.get(kSysDescr), "\"SNMPv3 sample agent\"");
  ASSERT_EQ(admin.set({kSecureNote, "s", "changed by alice"}).exit_code, 0);
  EXPECT_EQ(admin.get(kSecureNote), "\"changed by alice\"");

  Manager observer(agent, bob);
  EXPECT_EQ(observer.get(kSysDescr), "\"SNMPv3 sample agent\"");
  // A GET outside the read view is not an error in SNMPv2c and v3: the binding carries
  // noSuchObject, as if the object did not exist. The refused SET below does get an error.
  EXPECT_EQ(observer.get(kSecureNote), kNoSuchObjectText);  // outside bob's view
  ProgramResult r = observer.set({"1.3.6.1.2.1.1.5.0", "s", "bob was here"});
  EXPECT_NE(r.output.find("authorizationError"), std::string::npos) << r.output;

  // alice's group asks for authPriv: authNoPriv gets no access at all.
  Manager weaker(agent, {"-v3", "-u", "alice", "-l", "authNoPriv", "-a", "SHA", "-A", "alice-auth-phrase"});
  r = weaker.run("snmpget", {kSysDescr});
  EXPECT_NE(r.output.find("authorizationError"), std::string::npos) << r.output;
  // Each of the following managers gets one thing wrong, so each failure has its own report.
  // Authentication is checked before decryption, which is why a wrong privacy phrase needs the
  // right authentication phrase to reach its own error.
  Manager wrong(agent, {"-v3", "-u", "alice", "-l", "authPriv", "-a", "SHA", "-A", "not-alices-phrase", "-x", "AES",
                        "-X", "alice-priv-phrase"});
  r = wrong.run("snmpget", {kSysDescr});
  EXPECT_NE(r.output.find("Authentication failure"), std::string::npos) << r.output;
  Manager stranger(agent, {"-v3", "-u", "carol", "-l", "noAuthNoPriv"});
  r = stranger.run("snmpget", {kSysDescr});
  EXPECT_NE(r.output.find("Unknown user name"), std::string::npos) << r.output;
  Manager bad_priv(agent, {"-v3", "-u", "alice", "-l", "authPriv", "-a", "SHA", "-A", "alice-auth-phrase", "-x", "AES",
                           "-X", "not-alices-phrase"});
  r = bad_priv.run("snmpget", {kSysDescr});
  EXPECT_NE(r.output.find("Decryption error"), std::string::npos) << r.output;
  // bob has no privacy key: authPriv is a level the agent cannot serve him.
  Manager bob_priv(agent, {"-v3", "-u", "bob", "-l", "authPriv", "-a", "SHA", "-A", "bob-auth-phrase", "-x", "AES",
                           "-X", "any-priv-phrase"});
  r = bob_priv.run("snmpget", {kSysDescr});
  EXPECT_NE(r.output.find("Unsupported security level"), std::string::npos) << r.output;
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(GuideV3, BootsGrowAtEveryStartAndPassphrasesAreRequired) {
  // Both rounds use one data directory and the first sample is gone before the second starts, so a
  // stored counter goes from 1 to 2; without storage the second round would read 1 again.
  for (const char* boots : {"1", "2"}) {
    Sample agent("v3_users");
    ASSERT_EQ(agent.start({"0", dir.file("data")}, env), "");
    Manager admin(agent, alice);
    EXPECT_EQ(admin.get(kEngineBoots), boots);
    EXPECT_EQ(agent.stop(), 0);
  }
  // The users' keys are not written to the data directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("data"))) {
    EXPECT_EQ(read_file(entry.path().string()).find("alice-auth-phrase"), std::string::npos) << entry.path();
  }
  // Run directly and not as a Sample, because the program is expected to exit without a ready
  // line. The phrase "short" has 5 characters, below the required 8.
  const ProgramResult r = run_program({sample_binary("v3_users"), "0", dir.file("data")},
                                      {"PATH=/usr/bin:/bin", "ALICE_AUTH=short"}, dir.file("refused.out"),
                                      milliseconds(20000));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("set ALICE_AUTH to a passphrase of at least 8 characters"), std::string::npos) << r.output;
}

TEST_F(GuideSamples, NotificationsReachSnmptrapd) {
  // The fixture has checked for snmpset; this test needs the trap receiver as well.
  ASSERT_EQ(NetSnmpTools::check("snmptrapd"), "");
  SnmptrapdPeer receiver;
  // The receiver goes first: its port is an argument of the sample, and a coldStart sent before
  // anyone listens would be lost.
  ASSERT_EQ(receiver.start({}, ""), "");
  Sample agent("notifications");
  ASSERT_EQ(agent.start({"0", std::to_string(receiver.address_v4().get_port())}), "");
  std::vector<ReceivedTrap> traps = receiver.wait_for(1, milliseconds(10000));
  ASSERT_EQ(traps.size(), 1u) << receiver.log();
  EXPECT_EQ(traps[0].version, 1);
  EXPECT_EQ(traps[0].security, "public");
  EXPECT_NE(traps[0].value_of(kTrapOid).find(kColdStart), std::string::npos) << receiver.log();

  Manager manager(agent, {"-v2c", "-c", "public"});
  ASSERT_EQ(manager.set({kFanSpeed, "i", "80"}).exit_code, 0);  // below the alarm
  ASSERT_EQ(manager.set({kFanSpeed, "i", "95"}).exit_code, 0);
  // The list includes the coldStart from before, so the alarm is the second entry.
  traps = receiver.wait_for(2, milliseconds(10000));
  ASSERT_EQ(traps.size(), 2u) << receiver.log();
  EXPECT_NE(traps[1].value_of(kTrapOid).find(kFanAlarm), std::string::npos) << receiver.log();
  EXPECT_EQ(traps[1].value_of(kFanSpeed), "INTEGER: 95") << receiver.log();
  // Nothing more comes for the speed below the alarm.
  std::this_thread::sleep_for(milliseconds(1500));
  // A trap for speed 80 would either have taken the second place above or come as a third here;
  // the pause gives a late one time to arrive.
  EXPECT_EQ(receiver.received().size(), 2u) << receiver.log();
  EXPECT_EQ(agent.stop(), 0);
}

TEST_F(GuideSamples, ProxyForwardsItsCommunityAndAnswersTheOtherItself) {
  Sample upstream("first_agent");
  ASSERT_EQ(upstream.start({"0", dir.file("upstream")}), "");
  Sample proxy("proxy");
  // The proxy is told the upstream's port, which is known once that sample has started.
  ASSERT_EQ(proxy.start({"0", std::to_string(upstream.port())}), "");
  Manager through(proxy, {"-v2c", "-c", "public"});
  // This is the text first_agent gives for itself, so the answer came from upstream; the community
  // "local" below gets the proxy's own description.
  EXPECT_EQ(through.get(kSysDescr), "\"Tessal SNMP agent\"");
  EXPECT_EQ(through.get(kGreeting), "\"hello, manager\"");
  const ProgramResult walk = through.run("snmpwalk", {"1.3.6.1.2.1.1"});
  ASSERT_EQ(walk.exit_code, 0) << walk.output;
  // The system group has seven classic scalars, sysDescr to sysServices; an agent may add more,
  // hence a lower bound.
  EXPECT_GE(parse_vars(walk.output).size(), 7u) << walk.output;
  Manager local(proxy, {"-v2c", "-c", "local"});
  EXPECT_EQ(local.get(kSysDescr), "\"Proxy agent\"");

  // Reads only: a SET for the proxied agent finds no proxy row and is dropped.
  ProgramResult r = through.run("snmpset", {"1.3.6.1.2.1.1.5.0", "s", "x"}, {"-r", "0"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("Timeout"), std::string::npos) << r.output;
  // A proxied agent that does not answer: genErr.
  ASSERT_EQ(upstream.stop(), 0);
  // The long timeout leaves the proxy time to give up on the stopped agent and send its error
  // before the tool itself stops waiting.
  r = through.run("snmpget", {kSysDescr}, {"-t", "4", "-r", "0"});
  EXPECT_NE(r.output.find("genError"), std::string::npos) << r.output;
  EXPECT_EQ(proxy.stop(), 0);
}

TEST_F(GuideSamples, ApplicationThreadUpdatesWhileWorkersAnswerAndLogLevelsFilter) {
  Sample agent("background_updates");
  ASSERT_EQ(agent.start({"0", "5"}), "");
  Manager manager(agent, {"-v2c", "-c", "public"});
  // stol throws when get() returned a tool's error message instead of a number, and that fails the
  // test.
  const long first = std::stol(manager.get(kSamples));
  std::this_thread::sleep_for(milliseconds(600));
  const long second = std::stol(manager.get(kSamples));
  // Only a lower bound is checked: a slow machine stretches the pause and adds samples, so an
  // upper one would fail at random.
  EXPECT_GE(second - first, 3) << first << " then " << second;
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_GE(std::stol(manager.get(kSecondsRunning)), 1);
  EXPECT_EQ(agent.stop(), 0);
  // Read after stop(), so that the line about stopping is in it.
  std::string log = agent.log();
  EXPECT_NE(log.find("DEBUG 5: background_updates: sample taken (count)"), std::string::npos) << log;
  EXPECT_NE(log.find("EVENT 1: background_updates: stopped"), std::string::npos) << log;

  // Without a level: events up to 1, no debugging.
  Sample quiet("background_updates");
  ASSERT_EQ(quiet.start({"0"}), "");
  // Long enough for the thread to take samples, whose debug lines would then show if the default
  // level let them through.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(quiet.stop(), 0);
  log = quiet.log();
  EXPECT_NE(log.find("EVENT 1: background_updates: started (port)"), std::string::npos) << log;
  EXPECT_EQ(log.find("DEBUG"), std::string::npos) << log;
}

TEST_F(GuideSamples, FileLogWritesWhatItsFiltersLetThrough) {
  struct Case {
    std::string filter;
    bool detailed_event;
  };
  for (const Case& c : {Case{"", false}, Case{"5", true}}) {
    // The filter is part of the name, so the second run does not find the first one's lines in its
    // file.
    const std::string file = dir.file("agent-" + c.filter + ".log");
    std::vector<std::string> argv{sample_binary("file_log"), file};
    // Without a filter the argument is left out altogether, which tests the sample's default and
    // not its handling of an empty string.
    if (!c.filter.empty()) argv.push_back(c.filter);
    const ProgramResult r = run_program(argv, {"PATH=/usr/bin:/bin"}, dir.file("run.out"), milliseconds(20000));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");  // nothing on stderr while the file sink is installed
    const std::string log = read_file(file);
    EXPECT_NE(log.find("ERROR 1: file_log: an error (code) 42\n"), std::string::npos) << log;
    EXPECT_NE(log.find("EVENT 1: file_log: an important event\n"), std::string::npos) << log;
    // Compares whether the line is there with whether it should be: the level 5 event is missing
    // by default and present with the filter "5".
    EXPECT_EQ(log.find("EVENT 5: file_log: a detailed event (items) 3 queued\n") != std::string::npos,
              c.detailed_event)
        << log;
    EXPECT_EQ(log.find("never written"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tessal::interop
