// The notification originator inside an in-process agent, against real peers:
// Net-SNMP's snmptrapd receives SNMPv1, SNMPv2c and SNMPv3 traps and informs,
// pysnmp receives SNMPv3 informs, and snmpset configures targets, filters and
// row states over SNMP; what the receivers logged is compared with what was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_support/netsnmp_tools.h"
#include "harness/netsnmp_peers.h"
#include "harness/pysnmp_peer.h"
#include "harness/v3_setup.h"
#include "modules/notification_test_agent.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/snmp/integer.h"

namespace tessal::interop {
namespace {

constexpr const char* kSnmpTrapOid = ".1.3.6.1.6.3.1.1.4.1.0";
constexpr const char* kColdStart = "1.3.6.1.6.3.1.1.5.1";
// An upper limit for slow arrivals; the waits end as soon as the expected number is logged.
constexpr auto kArrival = std::chrono::milliseconds(5000);
// Two separate subtrees, 32473.5 and 32473.7, so that access control and filters can treat one
// binding differently from the other.
const Oidx kVisible("1.3.6.1.4.1.32473.5.1.0");
const Oidx kHidden("1.3.6.1.4.1.32473.7.1.0");

// SHA and SHA-2, without and with AES privacy.
std::vector<UsmUserSpec> v3_users() {
  std::vector<UsmUserSpec> chosen;
  for (const UsmUserSpec& u : netsnmp_user_matrix()) {
    if (u.name == "sha_none" || u.name == "sha_aes" || u.name == "sha256_none" || u.name == "sha256_aes" ||
        u.name == "sha512_aes") {
      chosen.push_back(u);
    }
  }
  return chosen;
}

std::vector<PysnmpUser> pysnmp_users() {
  std::vector<PysnmpUser> users;
  for (const UsmUserSpec& u : v3_users()) {
    // Leaves sha_aes, sha256_aes and sha512_aes. V3InformsToPysnmp sends at level 3,
    // authentication with privacy, so a user without privacy could not be used there.
    if (u.priv == 1) continue;
    // The fallback to sha512 and the fixed "aes" hold just for the users v3_users() picks; a new
    // one there may need its own keyword here.
    users.push_back(PysnmpUser{u, u.auth == 3 ? "sha" : (u.auth == 5 ? "sha256" : "sha512"), "aes"});
  }
  return users;
}

// The hex of a TAddress (address octets then port).
std::string taddress_hex(const UdpAddress& to) {
  const OctetStr octets = to.get_transport_octets();
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < octets.len(); ++i) {
    hex += digits[octets[i] >> 4];
    hex += digits[octets[i] & 15];
  }
  return hex;
}

// ".<octets>" of a row name in an index.
std::string name_suffix(const std::string& name) {
  std::string s;
  // "mgr" becomes ".109.103.114". No length is put in front, which suits tables whose name index
  // is IMPLIED; where a length is needed the caller adds it. The cast keeps characters above 127
  // from turning into negative numbers.
  for (const char c : name) s += "." + std::to_string(static_cast<unsigned char>(c));
  return s;
}

// Engine, receivers and agent are shared by the whole suite, so their logs grow from test to test
// and a test must compare against a count taken beforehand. The target, notify and filter tables
// are emptied after each test instead. A setup failure is kept in error_ and makes each test fail
// with that text.
class NotificationInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    *error_ = NetSnmpTools::check("snmpset");
    // Each step runs only while error_ is empty, so the first failure is the one reported. The
    // engine has to come before the receivers: they are given its id, which would be "" without
    // it.
    if (error_->empty()) *error_ = setup_local_engine(v3_users());
    trapd_ = new SnmptrapdPeer();
    if (error_->empty()) *error_ = trapd_->start(v3_users(), local_engine_id_hex());
    pysnmp_ = new PysnmpPeer();
    if (error_->empty()) *error_ = pysnmp_->start("receiver", pysnmp_users(), local_engine_id_hex());
    if (error_->empty()) {
      // Stays null when an earlier step failed; the assertion in SetUp() keeps the tests from
      // using it then.
      agent_ = new testing::NotificationAgent(v3MP::I);
      for (const UsmUserSpec& u : v3_users()) agent_->allow_user(u.name);
      agent_->start_receive_loop();
    }
  }
  static void TearDownTestSuite() {
    delete agent_;
    delete pysnmp_;
    delete trapd_;
    agent_ = nullptr;
    pysnmp_ = nullptr;
    trapd_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown() still runs, which is why that
    // checks the table pointers for null.
    ASSERT_TRUE(error_->empty()) << *error_;
    tools_.set_target(agent_->netsnmp_target());
  }
  void TearDown() override {
    // Every test starts from empty tables.
    if (snmpTargetAddrEntry::instance) snmpTargetAddrEntry::instance->clear();
    if (snmpTargetParamsEntry::instance) snmpTargetParamsEntry::instance->clear();
    if (snmpNotifyEntry::instance) snmpNotifyEntry::instance->clear();
    if (snmpNotifyFilterProfileEntry::instance) snmpNotifyFilterProfileEntry::instance->clear();
    if (snmpNotifyFilterEntry::instance) snmpNotifyFilterEntry::instance->clear();
  }

  // Rows through the library: a parameters row, a notify row and a target.
  static void add_destination(const std::string& name, const UdpAddress& to, int mp_model, int security_model,
                              const std::string& security_name, int level, int type) {
    // The one name does several jobs: it is the key of all three rows, the tag that links the
    // notify row to the target, and the parameters row the target refers to. Each destination thus
    // has its own notify type, and a single notify() can send a trap to one and an inform to
    // another. Names must differ within a test.
    const OctetStr n{std::string_view(name)};
    // A failed ASSERT returns from this helper alone; the calling test goes on and fails later on
    // missing notifications.
    ASSERT_NE(snmpTargetParamsEntry::instance->add_entry(n, mp_model, security_model,
                                                          OctetStr(std::string_view(security_name)), level),
              nullptr);
    ASSERT_NE(snmpNotifyEntry::instance->add_entry(n, n, type), nullptr);
    const bool v6 = to.get_ip_version() == IpAddress::version_ipv6;
    // The domain has to agree with the octets that follow: 6 for IPv4 with its port, 18 for IPv6.
    ASSERT_NE(snmpTargetAddrEntry::instance->add_entry(n, Oidx(v6 ? oidTransportDomainUdpIpv6 : oidSnmpUDPDomain),
                                                        to.get_transport_octets(), n, n),
              nullptr);
  }

  static int notify(const char* id, std::vector<Vbx> vbs = {Vbx(kVisible, OctetStr("payload"))}) {
    // vbs is a copy owned by this call, so the array handed over stays valid until notify()
    // returns, and a caller may pass {} to send no payload.
    return agent_->mib->notify("", Oidx(id), vbs.data(), static_cast<int>(vbs.size()), 0);
  }

  // The notifications snmptrapd logs for `send`: waits for `count`, then a
  // little longer for any that should not be there.
  template <typename Send>
  std::vector<ReceivedTrap> delivered(std::size_t count, Send&& send) {
    // The log already holds what earlier tests received, so new entries are those past this index.
    const std::size_t before = trapd_->received().size();
    send();
    (void)trapd_->wait_for(before + count, kArrival);
    // Asking for one more than expected makes this wait run its full 400 ms unless a surplus
    // notification arrives. With before = 3 and count = 2, the first wait is for 5 entries and
    // this one for 6; normally it returns 5, and the last 2 are the result. Callers compare the
    // size with count, which catches both lost and extra ones.
    const std::vector<ReceivedTrap> all = trapd_->wait_for(before + count + 1, std::chrono::milliseconds(400));
    return std::vector<ReceivedTrap>(all.begin() + static_cast<long>(before), all.end());
  }

  ProgramResult snmpset(const std::vector<std::string>& triples) {
    // Triples are OID, type letter and value, as snmpset takes them: i integer, s string, x hex
    // octets, o object identifier. One call is one SET request, so its columns are accepted or
    // refused together.
    return tools_.run("snmpset", {"-v2c", "-c", "private"}, triples);
  }

  static inline std::string* error_ = new std::string();
  static inline SnmptrapdPeer* trapd_ = nullptr;
  static inline PysnmpPeer* pysnmp_ = nullptr;
  static inline testing::NotificationAgent* agent_ = nullptr;
  NetSnmpTools tools_;
};

TEST_F(NotificationInterop, V1TrapsCarryEnterpriseGenericSpecificAndAgentAddress) {
  add_destination("v1", trapd_->address_v4(), kMPModelV1, SNMP_SECURITY_MODEL_V1, "public", 1, kNotifyTrap);
  const auto traps = delivered(2, [] {
    // An SNMPv1 trap has no notification OID, so it is split up. In 32473.99.0.17 the last number
    // becomes the specific code 17, the 0 before it is dropped, 32473.99 is left as the
    // enterprise, and generic is 6, enterpriseSpecific.
    EXPECT_EQ(notify("1.3.6.1.4.1.32473.99.0.17"), SNMP_CLASS_SUCCESS);
    // The standard traps map to generic = last number - 1, so 5.3 gives 2 with specific 0.
    EXPECT_EQ(notify("1.3.6.1.6.3.1.1.5.3"), SNMP_CLASS_SUCCESS);  // linkDown
  });
  ASSERT_EQ(traps.size(), 2U) << trapd_->log();
  // Version as carried in the message: 0 is SNMPv1, 1 is SNMPv2c, 3 is SNMPv3.
  EXPECT_EQ(traps[0].version, 0);
  EXPECT_EQ(traps[0].security, "public");
  EXPECT_EQ(traps[0].enterprise, ".1.3.6.1.4.1.32473.99");
  EXPECT_EQ(traps[0].generic, 6);
  EXPECT_EQ(traps[0].specific, 17);
  EXPECT_EQ(traps[0].agent_address, "127.0.0.1");
  EXPECT_EQ(traps[0].value_of("." + kVisible.get_printable()), "STRING: \"payload\"");
  EXPECT_EQ(traps[1].generic, 2);
  EXPECT_EQ(traps[1].specific, 0);
}

TEST_F(NotificationInterop, V2cTrapsAndInformsOverIpv4AndIpv6) {
  add_destination("trap4", trapd_->address_v4(), kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1, kNotifyTrap);
  add_destination("inform6", trapd_->address_v6(), kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1, kNotifyInform);
  // One notify() serves both rows. Success also covers the inform, which needs snmptrapd's
  // acknowledgement. The checks below are the same for both entries, so their arrival order does
  // not matter.
  const auto traps = delivered(2, [] { EXPECT_EQ(notify(kColdStart), SNMP_CLASS_SUCCESS); });
  ASSERT_EQ(traps.size(), 2U) << trapd_->log();
  for (const ReceivedTrap& t : traps) {
    EXPECT_EQ(t.version, 1);
    EXPECT_EQ(t.security, "public");
    EXPECT_EQ(t.value_of(kSnmpTrapOid), std::string("OID: .") + kColdStart);
    EXPECT_EQ(t.value_of("." + kVisible.get_printable()), "STRING: \"payload\"");
  }
}

TEST_F(NotificationInterop, V3TrapsAndInformsForShaAndSha2) {
  std::vector<std::string> expected;
  for (const UsmUserSpec& u : v3_users()) {
    // The suffixes keep the two rows of a user apart, since the name is the table key.
    add_destination(u.name + "-t", trapd_->address_v4(), kMPModelV3, SNMP_SECURITY_MODEL_USM, u.name,
                    u.security_level(), kNotifyTrap);
    add_destination(u.name + "-i", trapd_->address_v4(), kMPModelV3, SNMP_SECURITY_MODEL_USM, u.name,
                    u.security_level(), kNotifyInform);
    // Once for the trap and once for the inform: five users make ten entries.
    expected.push_back(u.name);
    expected.push_back(u.name);
  }
  const auto traps = delivered(expected.size(), [] { EXPECT_EQ(notify(kColdStart), SNMP_CLASS_SUCCESS); });
  ASSERT_EQ(traps.size(), expected.size()) << trapd_->log();
  std::vector<std::string> senders;
  for (const ReceivedTrap& t : traps) {
    EXPECT_EQ(t.version, 3);
    EXPECT_EQ(t.value_of(kSnmpTrapOid), std::string("OID: .") + kColdStart);
    senders.push_back(t.security);
  }
  // Compared as sorted lists, so the test does not depend on the order in which the targets are
  // served, yet a user with a missing or doubled notification still shows.
  std::sort(senders.begin(), senders.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(senders, expected);
}

TEST_F(NotificationInterop, V3InformsToPysnmp) {
  for (const PysnmpUser& u : pysnmp_users()) {
    add_destination(u.spec.name, pysnmp_->address(), kMPModelV3, SNMP_SECURITY_MODEL_USM, u.spec.name, 3,
                    kNotifyInform);
  }
  // The receiver's log is shared by the suite; entries from this index on belong to this test.
  const std::size_t before = pysnmp_->received().size();
  EXPECT_EQ(notify(kColdStart), SNMP_CLASS_SUCCESS);
  const auto got = pysnmp_->wait_for(before + pysnmp_users().size(), kArrival);
  ASSERT_EQ(got.size(), before + pysnmp_users().size()) << pysnmp_->log();
  for (std::size_t i = before; i < got.size(); ++i) {
    // pysnmp prints OIDs without the leading dot, so kSnmpTrapOid, which has one, would not match
    // here.
    EXPECT_EQ(got[i].value_of("1.3.6.1.6.3.1.1.4.1.0"), kColdStart) << pysnmp_->log();
  }
}

TEST_F(NotificationInterop, AnInformNobodyAnswersTimesOutWithoutDelayingOthersBeyondIt) {
  int status = SNMP_CLASS_ERROR;
  // Port 0 lets the system choose a free one. Keeping the socket open matters: a closed port could
  // be answered with an ICMP error, which may end the wait early.
  Snmp silent(status, UdpAddress("127.0.0.1/0"));  // bound, never reads
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  add_destination("a-silent", silent.get_listen_address(), kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1,
                  kNotifyInform);
  MibTableRow* row = snmpTargetAddrEntry::instance->find_index(admin_rows::name_index("a-silent"));
  // The column counts hundredths of a second. It is changed after add_destination(), which takes
  // no timeout or retry count.
  admin_rows::set_integer_at(row, target_addr_col::kTimeout, 30);  // 0.3 s
  admin_rows::set_integer_at(row, target_addr_col::kRetryCount, 2);
  add_destination("b-trap", trapd_->address_v4(), kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1, kNotifyTrap);
  const auto start = std::chrono::steady_clock::now();
  // The result is the timeout of the silent target, although the trap to the other one is
  // delivered.
  const auto traps = delivered(1, [] { EXPECT_EQ(notify(kColdStart), SNMP_CLASS_TIMEOUT); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(traps.size(), 1U) << trapd_->log();
  EXPECT_EQ(traps[0].version, 1);
  // timeout x (1 + retries) = 0.9 s before the result, and the trap came after that at most.
  EXPECT_GE(elapsed, std::chrono::milliseconds(890));
  // Also has to cover the 400 ms that delivered() spends looking for surplus traps: about 0.9 +
  // 0.4 = 1.3 s when nothing is slow.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(NotificationInterop, TargetsFiltersAndRowStatesConfiguredWithSnmpset) {
  const std::string p = name_suffix("mgr");
  // Table entry prefixes; a full name is prefix, column, then row index. The status column of
  // "mgr" is thus addr + "9" + ".109.103.114".
  const std::string addr = "1.3.6.1.6.3.12.1.2.1.";
  const std::string params = "1.3.6.1.6.3.12.1.3.1.";
  const std::string notif = "1.3.6.1.6.3.13.1.1.1.";
  // Parameters, target and notify rows by createAndGo.
  ProgramResult r = snmpset({params + "2" + p, "i", "1", params + "3" + p, "i", "2", params + "4" + p, "s", "public",
                             params + "5" + p, "i", "1", params + "7" + p, "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Column 6 holds the tag that the notify row below selects by, and column 7 names the parameters
  // row created above. Status 4 is createAndGo, so the row has to be complete in this one request.
  r = snmpset({addr + "2" + p, "o", "1.3.6.1.6.1.1", addr + "3" + p, "x", taddress_hex(trapd_->address_v4()),
               addr + "6" + p, "s", "mgrtag", addr + "7" + p, "s", "mgr", addr + "9" + p, "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Type 1 is trap. With this row in place the tag reaches the target, and the next notification
  // goes out.
  r = snmpset({notif + "2" + p, "s", "mgrtag", notif + "3" + p, "i", "1", notif + "5" + p, "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(delivered(1, [] { EXPECT_EQ(notify(kColdStart), SNMP_CLASS_SUCCESS); }).size(), 1U) << trapd_->log();

  // A second target on the same tag whose security name may not see 32473.7.
  const std::string q = name_suffix("part");
  r = snmpset({params + "2" + q, "i", "1", params + "3" + q, "i", "2", params + "4" + q, "s", "partial",
               params + "5" + q, "i", "1", params + "7" + q, "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = snmpset({addr + "2" + q, "o", "1.3.6.1.6.1.1", addr + "3" + q, "x", taddress_hex(trapd_->address_v4()),
               addr + "6" + q, "s", "mgrtag", addr + "7" + q, "s", "part", addr + "9" + q, "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The default payload lies in 32473.5, which "partial" may see, so both targets receive it. This
  // shows the new row works before access is tested.
  const auto both = delivered(2, [] { EXPECT_EQ(notify(kColdStart), SNMP_CLASS_SUCCESS); });
  ASSERT_EQ(both.size(), 2U) << trapd_->log();
  const auto hidden = delivered(1, [] {
    // One binding outside the view is enough to withhold the whole notification from "partial"; it
    // is not sent with that binding removed.
    EXPECT_EQ(notify(kColdStart, {Vbx(kVisible, SnmpInt32(1)), Vbx(kHidden, SnmpInt32(2))}), SNMP_CLASS_SUCCESS);
  });
  ASSERT_EQ(hidden.size(), 1U) << trapd_->log();
  EXPECT_EQ(hidden[0].security, "public");  // the "partial" target got nothing

  // A filter profile for "mgr": include snmpTraps, exclude 1.3.6.1.4.1.32473.7.
  const std::string profile = "1.3.6.1.6.3.13.1.2.1.";
  // This row is indexed by the parameters name, "mgr", and gives the filter profile "prof" to
  // targets using those parameters.
  r = snmpset({profile + "1" + p, "s", "prof", profile + "3" + p, "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string filter = "1.3.6.1.6.3.13.1.3.1.";
  // The profile name is followed by a subtree in the index, so its length has to come first:
  // ".4.112.114.111.102".
  const std::string prof = ".4" + name_suffix("prof");
  // Type 1 includes the standard traps. Once a profile applies, the notification's own OID must
  // fall in an included subtree, so without this row coldStart would be held back whatever it
  // carries.
  r = snmpset({filter + "3" + prof + ".1.3.6.1.6.3.1.1.5", "i", "1", filter + "5" + prof + ".1.3.6.1.6.3.1.1.5", "i",
               "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Type 2 excludes 32473.5, the subtree of kVisible. The default payload of notify() therefore
  // triggers the filter, while an empty payload does not.
  r = snmpset({filter + "3" + prof + ".1.3.6.1.4.1.32473.5", "i", "2", filter + "5" + prof + ".1.3.6.1.4.1.32473.5",
               "i", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The "part" target has no profile and still gets it; "mgr" is filtered.
  const auto filtered = delivered(1, [] { EXPECT_EQ(notify(kColdStart), SNMP_CLASS_SUCCESS); });
  ASSERT_EQ(filtered.size(), 1U) << trapd_->log();
  EXPECT_EQ(filtered[0].security, "partial");
  // Without a binding in the excluded subtree both targets get it.
  EXPECT_EQ(delivered(2, [] { EXPECT_EQ(notify(kColdStart, {}), SNMP_CLASS_SUCCESS); }).size(), 2U);

  // notInService stops a target at once.
  r = snmpset({addr + "9" + q, "i", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto after = delivered(1, [] { EXPECT_EQ(notify(kColdStart, {}), SNMP_CLASS_SUCCESS); });
  ASSERT_EQ(after.size(), 1U) << trapd_->log();
  EXPECT_EQ(after[0].security, "public");
}

TEST_F(NotificationInterop, NonsenseRowsAreRefusedWithTheirErrors) {
  const std::string params = "1.3.6.1.6.3.12.1.3.1.";
  const std::string p = name_suffix("ok");
  // A usable parameters row for the targets below to name, so that a refusal comes from the column
  // under test.
  ASSERT_EQ(snmpset({params + "4" + p, "s", "public", params + "7" + p, "i", "4"}).exit_code, 0);
  const std::string addr = "1.3.6.1.6.3.12.1.2.1.";
  const std::string t = name_suffix("bad");
  struct Case {
    std::vector<std::string> triples;
    const char* error;
  };
  const std::string row_status = addr + "9" + t;
  // Each case tries to create the same row "bad". That works because a refused SET leaves nothing
  // behind; if one were accepted, the later cases would meet an existing row.
  const Case cases[] = {
      // A 6-octet address for the IPv6 domain.
      {{addr + "2" + t, "o", "1.3.6.1.2.1.100.1.2", addr + "3" + t, "x", "7f0000010001", addr + "7" + t, "s", "ok",
        row_status, "i", "4"},
       "inconsistentValue"},
      // A domain nobody defined.
      {{addr + "2" + t, "o", "1.3.6.1.6.1.9", addr + "3" + t, "x", "7f0000010001", addr + "7" + t, "s", "ok",
        row_status, "i", "4"},
       "inconsistentValue"},
      // A parameters row that does not exist.
      {{addr + "2" + t, "o", "1.3.6.1.6.1.1", addr + "3" + t, "x", "7f0000010001", addr + "7" + t, "s", "nosuch",
        row_status, "i", "4"},
       "inconsistentValue"},
      {{addr + "2" + t, "o", "1.3.6.1.6.1.1", addr + "3" + t, "x", "7f0000010001", addr + "7" + t, "s", "", row_status,
        "i", "4"},
       "wrongLength"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = snmpset(c.triples);
    EXPECT_NE(r.exit_code, 0) << r.output;
    // snmpset prints the error status by name, so this tells the expected refusal from some other
    // failure such as a timeout.
    EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
  }
  // On a row that exists (notInService): bad tag lists and out-of-range numbers.
  ASSERT_EQ(snmpset({addr + "2" + t, "o", "1.3.6.1.6.1.1", addr + "3" + t, "x", "7f0000010001", addr + "7" + t, "s",
                     "ok", row_status, "i", "5"})
                .exit_code,
            0);
  // A number or tag list that is wrong by itself gives wrongValue: 256 is above the retry limit of
  // 255, and tags are separated by exactly one delimiter with none in front. The five-octet
  // address gives inconsistentValue, as its length is judged against the row's domain.
  const Case on_row[] = {
      {{addr + "6" + t, "s", "two  spaces"}, "wrongValue"},
      {{addr + "6" + t, "s", " leading"}, "wrongValue"},
      {{addr + "4" + t, "i", "-1"}, "wrongValue"},
      {{addr + "5" + t, "i", "256"}, "wrongValue"},
      {{addr + "3" + t, "x", "7f00000100"}, "inconsistentValue"},
  };
  for (const Case& c : on_row) {
    const ProgramResult r = snmpset(c.triples);
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace tessal::interop
