// The notification originator: which targets get a notification, in which
// form, and what stops it (tags, filters, notify views, parameters rows).
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modules/notification_test_agent.h"
#include "support/log_capture.h"
#include "tessal/modules/notification_originator.h"
#include "tessal/snmp/integer.h"

namespace tessal {
namespace {

using testing::NotificationReceiver;
using Received = NotificationReceiver::Received;

// Sends notifications through an originator on a test agent and checks what arrives at real UDP
// sockets on the loopback interface. The path under test starts at the notify rows, whose tags
// select target addresses; each target names a parameters row, which fixes message version and
// security name, and filters and notify views can still stop the message. The fixture prepares
// parameters and notify rows, and most tests add their own targets and call send(). Log lines are
// checked where a target is skipped, since send() still reports success then. Informs block until
// they are answered, so tests that answer one send from a second thread. Recorder, resolver and
// default community are set through static functions and are put back by the tests that change
// them.
constexpr const char* kLinkUp = "1.3.6.1.6.3.1.1.5.4";
// Two bindings that tell the views apart: the "partial" security name may be notified of the first
// but not of the second, while "public" may see both.
const Oidx kVisible("1.3.6.1.4.1.32473.5.1.0");
const Oidx kHidden("1.3.6.1.4.1.32473.7.1.0");

class OriginatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The arguments are row name, message model, security model, security name and security level.
    // A failed ASSERT in SetUp keeps the test body from running on half a configuration.
    ASSERT_NE(agent.params().add_entry("v2", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "public", 1), nullptr);
    ASSERT_NE(agent.params().add_entry("v1", kMPModelV1, SNMP_SECURITY_MODEL_V1, "public", 1), nullptr);
    ASSERT_NE(agent.params().add_entry("partial", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "partial", 1), nullptr);
    ASSERT_NE(agent.params().add_entry("stranger", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "stranger", 1), nullptr);
    // The tags differ from the row names on purpose: a target is chosen by the tag in its list,
    // "trap" or "inform", and the row then decides the kind of message.
    ASSERT_NE(agent.notifies().add_entry("traps", "trap", kNotifyTrap), nullptr);
    ASSERT_NE(agent.notifies().add_entry("informs", "inform", kNotifyInform), nullptr);
  }

  // Empty context, with 4242 as the timestamp that the first test looks for in the received
  // message. The bindings are taken by value, so the array behind data() lives until notify()
  // returns.
  int send(std::vector<Vbx> vbs = {Vbx(kVisible, SnmpInt32(7))}, const char* id = kLinkUp) {
    return originator.notify("", Oidx(id), vbs.data(), static_cast<int>(vbs.size()), 4242);
  }

  // Declared first, so the agent is built before the originator and the receiver and destroyed
  // after them.
  testing::NotificationAgent agent;
  NotificationOriginator originator;
  NotificationReceiver receiver;
};

TEST_F(OriginatorTest, V2cTrapCarriesTheNotificationAndTheParamsCommunity) {
  agent.add_target("t", receiver.address(), "trap", "v2");
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  Received got;
  ASSERT_TRUE(receiver.next(got));
  EXPECT_EQ(got.version, version2c);
  // No community resolver is set here, so the security name of the parameters row itself serves as
  // the community.
  EXPECT_EQ(got.community.to_string(), "public");
  EXPECT_EQ(got.pdu.get_type(), sNMP_PDU_TRAP);
  EXPECT_EQ(got.pdu.get_notify_id().get_printable(), kLinkUp);
  TimeTicks ticks;
  got.pdu.get_notify_timestamp(ticks);
  EXPECT_EQ(static_cast<unsigned long>(ticks), 4242U);
  // Timestamp and notification OID are read through their own accessors and are not counted as
  // bindings, which leaves the one that send() passed.
  ASSERT_EQ(got.pdu.get_vb_count(), 1);
  EXPECT_EQ(got.pdu[0].get_oid(), kVisible);
  // The "informs" row exists too, but the target has no "inform" tag, so no second message may
  // follow.
  EXPECT_TRUE(receiver.silent());
}

TEST_F(OriginatorTest, TargetsGetOneMessagePerMatchingNotifyRow) {
  // "trap inform" matches both notify rows: one trap and one inform.
  agent.add_target("both", receiver.address(), "trap inform", "v2");
  agent.add_target("none", receiver.address(), "other", "v2");
  testing::LogCapture log;
  // The inform waits for its acknowledgement: send from another thread.
  int result = SNMP_CLASS_ERROR;
  std::thread sender([&] { result = send(); });
  // Asks for up to three messages although two are expected, so that a surplus one would show up;
  // the loop then ends when nothing arrives for a second.
  std::vector<uint8_t> types;
  Received got;
  while (types.size() < 3 && receiver.next(got, 1000)) types.push_back(got.pdu.get_type());
  // The result is a plain int written by the other thread, so it may be read only after the join.
  sender.join();
  EXPECT_EQ(result, SNMP_CLASS_SUCCESS);
  // The trap and the inform may arrive in either order. Sorted by PDU type, the inform (0xA6)
  // comes before the trap (0xA7).
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<uint8_t>{sNMP_PDU_INFORM, sNMP_PDU_TRAP}));
  // The target "none" is the one without a matching tag, hence a single line.
  EXPECT_EQ(log.count("NotificationOriginator: generate: could not find valid tag", DEBUG_LOG | 6), 1);
  EXPECT_EQ(log.count("NotificationGenerator: sent inform", EVENT_LOG | 1), 1);
}

TEST_F(OriginatorTest, AnInformWithV1ParametersIsSentAsAV1Trap) {
  agent.add_target("t", receiver.address(), "inform", "v1");
  // SNMPv1 has no inform PDU, so nothing is awaited and the call can run on this thread. The OID
  // has a zero before its last arc, so it travels as enterprise 1.3.6.1.4.1.32473 with specific
  // trap 9, and the receiver can rebuild the same OID from the two.
  EXPECT_EQ(send({}, "1.3.6.1.4.1.32473.0.9"), SNMP_CLASS_SUCCESS);
  Received got;
  ASSERT_TRUE(receiver.next(got));
  EXPECT_EQ(got.version, version1);
  EXPECT_EQ(got.pdu.get_type(), sNMP_PDU_V1TRAP);
  EXPECT_EQ(got.pdu.get_notify_id().get_printable(), "1.3.6.1.4.1.32473.0.9");
  IpAddress agent_addr;
  got.pdu.get_v1_trap_address(agent_addr);
  EXPECT_EQ(agent_addr.get_printable(), "127.0.0.1");

  // snmpTrapAddress.0 among the bindings names the agent-addr (RFC 3584 3.2).
  EXPECT_EQ(send({Vbx(Oidx("1.3.6.1.6.3.18.1.3.0"), IpAddress("10.9.8.7"))}, "1.3.6.1.4.1.32473.0.9"),
            SNMP_CLASS_SUCCESS);
  ASSERT_TRUE(receiver.next(got));
  got.pdu.get_v1_trap_address(agent_addr);
  EXPECT_EQ(agent_addr.get_printable(), "10.9.8.7");
}

TEST_F(OriginatorTest, NothingIsSentWithoutMatchingRows) {
  // Success means that no send failed, not that anything was sent.
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);  // no targets at all
  agent.notifies().remove_row(admin_rows::name_index("traps"));
  agent.notifies().remove_row(admin_rows::name_index("informs"));
  // With its tag and parameters this target would get a trap if the "traps" row were still there.
  // The silence checked below covers the first send as well.
  agent.add_target("t", receiver.address(), "trap", "v2");
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);  // no notify rows
  EXPECT_TRUE(receiver.silent());
  // A notify row with the empty tag selects nothing, not even a target
  // whose tag list is empty.
  ASSERT_NE(agent.notifies().add_entry("untagged", "", kNotifyTrap), nullptr);
  agent.add_target("untagged", receiver.address(), "", "v2");
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  EXPECT_TRUE(receiver.silent());
}

TEST_F(OriginatorTest, ANotifyViewStopsTheNotificationForThatTargetOnly) {
  // A second socket, so that each target's outcome can be seen on its own.
  NotificationReceiver other;
  agent.add_target("full", receiver.address(), "trap", "v2");
  agent.add_target("part", other.address(), "trap", "partial");
  testing::LogCapture log;
  // One binding outside the view stops the whole notification for "part"; it is not sent with the
  // hidden binding left out.
  EXPECT_EQ(send({Vbx(kVisible, SnmpInt32(1)), Vbx(kHidden, SnmpInt32(2))}), SNMP_CLASS_SUCCESS);
  Received got;
  EXPECT_TRUE(receiver.next(got));
  EXPECT_TRUE(other.silent());
  EXPECT_EQ(log.count("Notification not sent (reason) (addr) (params)", EVENT_LOG | 2), 1);
  // Without the hidden binding the partial target gets it too.
  EXPECT_EQ(send({Vbx(kVisible, SnmpInt32(1))}), SNMP_CLASS_SUCCESS);
  EXPECT_TRUE(receiver.next(got));
  EXPECT_TRUE(other.next(got));
  // A security name without a group gets nothing.
  agent.add_target("nogroup", other.address(), "trap", "stranger");
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  EXPECT_TRUE(receiver.next(got));
  EXPECT_TRUE(other.next(got));  // from "part"
  EXPECT_TRUE(other.silent());
}

TEST_F(OriginatorTest, InactiveParametersAndFiltersSkipATarget) {
  agent.add_target("t", receiver.address(), "trap", "v2");
  MibTableRow* params = agent.params().find_index(admin_rows::name_index("v2"));
  // The target row itself stays active; only the parameters row it points to is taken out of
  // service.
  params->get_row_status()->set_value(static_cast<unsigned long>(rowNotInService));
  {
    testing::LogCapture log;
    EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
    EXPECT_TRUE(receiver.silent());
    ASSERT_EQ(log.count("NotificationOriginator: generate: target addr parameter row not found.", WARNING_LOG | 3),
              1);
    bool reason = false;
    // The cause is logged as text of its own, so every captured message is searched for it and not
    // just the warning counted above.
    for (const auto& m : log.messages()) reason = reason || m.text.find("no active row found") != std::string::npos;
    EXPECT_TRUE(reason);
  }
  // Active again, so that the filter set up next is the only thing left that can stop the trap.
  params->get_row_status()->set_value(static_cast<unsigned long>(rowActive));

  // A profile for "v2" that excludes the snmpTraps subtree.
  MibTableRow* profile = snmpNotifyFilterProfileEntry::instance->add_row(admin_rows::name_index("v2"));
  // The profile row is indexed by the parameters name "v2" and leads to the profile name "quiet".
  // The filter row then has to start with that name and its length, 5.113.117.105.101.116,
  // followed by the subtree, or the lookup would not find it.
  admin_rows::set_at(profile, filter_profile_col::kName, OctetStr("quiet"));
  admin_rows::set_integer_at(profile, filter_profile_col::kRowStatus, rowActive);
  Oidx filter_index = Oidx::from_string(OctetStr("quiet"), 1);
  filter_index += Oidx("1.3.6.1.6.3.1.1.5");
  MibTableRow* filter = snmpNotifyFilterEntry::instance->add_row(filter_index);
  admin_rows::set_integer_at(filter, filter_col::kType, kFilterExcluded);
  admin_rows::set_integer_at(filter, filter_col::kRowStatus, rowActive);
  testing::LogCapture log;
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  EXPECT_TRUE(receiver.silent());
  EXPECT_EQ(log.count("NotificationOriginator: generate: event did not pass notification filter", INFO_LOG | 2), 1);
}

TEST_F(OriginatorTest, WithoutVacmNothingIsSent) {
  agent.add_target("t", receiver.address(), "trap", "v2");
  // Without access control no notify view can be checked, and the originator then sends nothing
  // rather than sending unchecked. The call still returns success, so the error log is the one
  // sign of it.
  agent.list->set_vacm(nullptr);
  testing::LogCapture log;
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  EXPECT_TRUE(receiver.silent());
  EXPECT_EQ(log.count("NotificationOriginator: Mib or its requestList are not initialized, aborting!", ERROR_LOG), 1);
}

TEST_F(OriginatorTest, InformsAreAcknowledgedOrTimeOutWithoutHoldingUpOtherTargets) {
  // A port where nothing answers: a bound socket that never reads.
  int status = SNMP_CLASS_ERROR;
  // Port 0 lets the system choose a free port; the target below takes the real one from
  // get_listen_address().
  Snmp silent(status, UdpAddress("127.0.0.1/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  // The names place the dead target before the live one in index order, so the trap that reaches
  // "b-alive" shows that an unanswered inform does not end the work for later targets.
  MibTableRow* dead = agent.add_target("a-dead", silent.get_listen_address(), "inform", "v2");
  // The column counts hundredths of a second.
  admin_rows::set_integer_at(dead, target_addr_col::kTimeout, 20);  // 0.2 s
  // Two retries after the first attempt make three sends, so the timeout is due after 3 x 0.2 s =
  // 0.6 s. The lower bound below leaves 10 ms for timer rounding, the upper one allows for a busy
  // machine.
  admin_rows::set_integer_at(dead, target_addr_col::kRetryCount, 2);
  agent.add_target("b-alive", receiver.address(), "trap", "v2");

  const auto start = std::chrono::steady_clock::now();
  // The timeout of one target becomes the result of the whole call, although the other target was
  // served.
  EXPECT_EQ(send(), SNMP_CLASS_TIMEOUT);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Three attempts of 0.2 s each, and not much more.
  EXPECT_GE(elapsed, std::chrono::milliseconds(590));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  Received got;
  ASSERT_TRUE(receiver.next(got));
  EXPECT_EQ(got.pdu.get_type(), sNMP_PDU_TRAP);

  // An acknowledged inform succeeds.
  agent.targets().remove_row(admin_rows::name_index("a-dead"));
  // Both old targets go, so that the result below depends on "c" alone.
  agent.targets().remove_row(admin_rows::name_index("b-alive"));
  agent.add_target("c", receiver.address(), "inform", "v2");
  int result = SNMP_CLASS_ERROR;
  // send() blocks until the inform is answered, and the answer has to come from the receiver on
  // this thread; with both on one thread the inform would time out.
  std::thread sender([&] { result = send(); });
  EXPECT_TRUE(receiver.next(got, 3000, true));
  sender.join();
  EXPECT_EQ(got.pdu.get_type(), sNMP_PDU_INFORM);
  EXPECT_EQ(result, SNMP_CLASS_SUCCESS);
}

// At namespace scope because the recorder is a plain function and cannot capture a local counter.
std::atomic<int> recorded{0};
void count_recorded(const UTarget&, const Pdux& pdu, const OctetStr&) {
  // Counts linkUp alone, the default OID of send(), so other notifications would not disturb the
  // total.
  if (pdu.get_notify_id() == Oid(kLinkUp)) ++recorded;
}

TEST_F(OriginatorTest, ANotificationTooBigForOneMessageIsCountedAndDropped) {
  // An SNMPv3 authPriv user, for traps from the agent's own engine.
  ASSERT_EQ(agent.own_engine->get_usm()->add_usm_user(OctetStr("big"), SNMP_AUTHPROTOCOL_HMACSHA,
                                                      SNMP_PRIVPROTOCOL_AES128, OctetStr("big-auth-pass"),
                                                      OctetStr("big-priv-pass")),
            SNMPv3_USM_OK);
  agent.allow_user("big");
  // Level 3 is authPriv, which needs both the authentication and the privacy password given to the
  // user above.
  ASSERT_NE(agent.params().add_entry("v3", kMPModelV3, SNMP_SECURITY_MODEL_USM, "big", 3), nullptr);
  struct Case {
    const char* params;
    const char* tag;
  };
  // The inform case can run without a second thread: the message is refused before it is sent, so
  // there is no answer to wait for.
  const Case cases[] = {{"v2", "trap"}, {"v2", "inform"}, {"v3", "trap"}};
  // Used in two bindings, which makes 6000 octets of values before any encoding.
  const std::string big(3000, 'x');
  // The recorder (the notification log) sees each notification although its send failed.
  NotificationOriginator::set_notification_recorder(count_recorded);
  recorded = 0;
  uint64_t oversized = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " " + c.tag);
    // The same row name serves each round with another tag and parameters row, which is why the
    // row is removed at the end of the loop body.
    agent.add_target("t", receiver.address(), c.tag, c.params);
    testing::LogCapture log;
    EXPECT_EQ(send({Vbx(kVisible, OctetStr(std::string_view(big))), Vbx(kVisible, OctetStr(std::string_view(big)))}),
              SNMP_ERROR_TOO_BIG);
    // The counter belongs to the originator and runs on over the rounds, so 1, 2 and 3 are
    // expected. The log capture is new in each round and finds one line each time.
    EXPECT_EQ(originator.get_oversized_count(), ++oversized);
    EXPECT_EQ(log.count("NotificationOriginator: notification too big", ERROR_LOG | 2), 1);
    EXPECT_TRUE(receiver.silent());
    agent.targets().remove_row(admin_rows::name_index("t"));
  }
  // Set through a static function, so it does not go away with this test's originator and has to
  // be cleared by hand.
  NotificationOriginator::set_notification_recorder(nullptr);
  // One linkUp for each of the three cases.
  EXPECT_EQ(recorded.load(), 3);
}

// A resolver standing in for the community MIB.
int resolve_known(OctetStr& name, const OctetStr&, const OctetStr&) {
  // Returns 0 and leaves the name alone if it is unknown; otherwise the name is replaced in place
  // by the community and 1 is returned.
  if (name.to_string() != "public") return 0;
  name = OctetStr("trapcommunity");
  return 1;
}

TEST_F(OriginatorTest, TheCommunityResolverNamesTheCommunityWhenPresent) {
  agent.add_target("t", receiver.address(), "trap", "v2");
  NotificationOriginator::set_community_resolver(resolve_known);
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  Received got;
  ASSERT_TRUE(receiver.next(got));
  EXPECT_EQ(got.community.to_string(), "trapcommunity");

  // A name the resolver does not know is sent as it is, with a warning.
  agent.targets().remove_row(admin_rows::name_index("t"));
  agent.add_target("p", receiver.address(), "trap", "partial");
  testing::LogCapture log;
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  // Cleared once the last send is done, since the resolver is not tied to this test's originator.
  NotificationOriginator::set_community_resolver(nullptr);
  ASSERT_TRUE(receiver.next(got));
  EXPECT_EQ(got.community.to_string(), "partial");
  EXPECT_EQ(log.count("NotificationOriginator: community lookup failed for (securityName) (context)", WARNING_LOG | 2),
            1);
}

TEST_F(OriginatorTest, DefaultDestinationsAreCreatedOnce) {
  // Returns 1 when the destination is new and 0 when it exists already. The row is named after the
  // printed address, which is how the second call meets the first one's row.
  EXPECT_EQ(originator.add_v1_trap_destination(UdpAddress("10.1.2.3/162")), 1);
  EXPECT_EQ(originator.add_v1_trap_destination(UdpAddress("10.1.2.3/162")), 0);
  MibTableRow* row = agent.targets().find_index(admin_rows::name_index("10.1.2.3/162"));
  ASSERT_NE(row, nullptr);
  const OctetStr taddress = admin_rows::octets_at(row, target_addr_col::kTAddress);
  // Four address octets and the port in network order: 162 is 0x00a2. The length 6 is given
  // because the literal contains a zero octet, at which a plain C string would end.
  EXPECT_EQ(taddress.get_printable_hex(), OctetStr(std::string_view("\x0a\x01\x02\x03\x00\xa2", 6)).get_printable_hex());
  EXPECT_EQ(admin_rows::oid_at(row, target_addr_col::kTDomain).get_printable(), oidSnmpUDPDomain);
  EXPECT_EQ(admin_rows::octets_at(row, target_addr_col::kTagList).to_string(), "v1trap");
  EXPECT_EQ(admin_rows::octets_at(row, target_addr_col::kParams).to_string(), "defaultV1Trap");

  // An IPv6 address with a port other than 162 is accepted too. The call also creates a parameters
  // row and a notify row, both named "defaultV3Trap", and the notify row asks for informs, not
  // traps.
  EXPECT_EQ(originator.add_v3_trap_destination(UdpAddress("[::1]/1162")), 1);
  TargetParamsValues v3;
  ASSERT_EQ(agent.params().read_active("defaultV3Trap", v3), kParamsRowActive);
  EXPECT_EQ(v3.mpModel, kMPModelV3);
  EXPECT_EQ(v3.securityName.to_string(), "MD5DES");
  MibTableRow* notify = agent.notifies().find_index(admin_rows::name_index("defaultV3Trap"));
  ASSERT_NE(notify, nullptr);
  EXPECT_EQ(admin_rows::integer_at(notify, notify_col::kType), kNotifyInform);

  NotificationOriginator::set_default_trap_community("traps");
  EXPECT_EQ(originator.add_v2_trap_destination(receiver.address()), 1);
  // Changed again before the check: the row still says "traps", so the community was taken over
  // when the destination was added, and later changes do not reach it.
  NotificationOriginator::set_default_trap_community("vortex");
  TargetParamsValues v2;
  ASSERT_EQ(agent.params().read_active("defaultV2Trap", v2), kParamsRowActive);
  EXPECT_EQ(v2.securityName.to_string(), "traps");
}

TEST_F(OriginatorTest, MibNotifyUsesAnOriginatorMadeOnFirstUse) {
  agent.add_target("t", receiver.address(), "trap", "v2");
  // The fixture's originator is not registered with the MIB, so the MIB starts without a sender
  // and has to make its own.
  ASSERT_EQ(agent.mib->get_notification_sender(), nullptr);
  Vbx vb(kVisible, SnmpInt32(3));
  EXPECT_EQ(agent.mib->notify("", Oidx(kLinkUp), &vb, 1, 0), SNMP_CLASS_SUCCESS);
  // The cast gives null for a missing sender as well as for one of another type, so one check
  // covers both.
  EXPECT_NE(dynamic_cast<NotificationOriginator*>(agent.mib->get_notification_sender()), nullptr);
  Received got;
  ASSERT_TRUE(receiver.next(got));
  EXPECT_EQ(got.pdu.get_notify_id().get_printable(), kLinkUp);
}

// Several threads notify while targets are being added; every notification
// goes to the targets present when it started, and nothing races.
TEST_F(OriginatorTest, ConcurrentNotificationsWhileTargetsAreAdded) {
  agent.add_target("t0", receiver.address(), "trap", "v2");
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  // Reads while the others send, because up to 1100 datagrams left waiting could overflow the
  // socket buffer, and UDP drops what does not fit.
  std::thread drain([&] {
    Received got;
    for (;;) {
      if (receiver.next(got, 100, false)) {
        ++received;
        continue;
      }
      if (done.load()) break;  // sent, and nothing more arrived for 0.1 s
    }
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> senders;
  // The worker threads only count failures; the check itself is made on the main thread after the
  // joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (send() != SNMP_CLASS_SUCCESS) ++failures;
      }
    });
  }
  // Runs while the senders are at work, so some notifications see only t0 and others up to eleven
  // targets, t0 to t10.
  for (int n = 1; n <= 10; ++n) {
    agent.add_target(("t" + std::to_string(n)).c_str(), receiver.address(), "trap", "v2");
  }
  for (std::thread& s : senders) s.join();
  // Set after the senders have been joined, so the drain thread cannot stop while a send is still
  // to come; it looks at the flag only when a wait of 100 ms has brought nothing.
  done.store(true);
  drain.join();
  EXPECT_EQ(failures.load(), 0);
  // At least one message per notification (to t0), at most one per target.
  EXPECT_GE(received.load(), kThreads * kEach);
  // 4 threads x 25 sends make 100 notifications, so between 100 and 1100 messages are valid,
  // depending on how the threads interleave.
  EXPECT_LE(received.load(), kThreads * kEach * 11);
}

TEST_F(OriginatorTest, AnIpv6TargetIsReachedFromAnIpv4Agent) {
  int status = SNMP_CLASS_ERROR;
  Snmp v6(status, UdpAddress("[::1]/0"));
  ASSERT_EQ(status, SNMP_CLASS_SUCCESS);
  // Added to the table directly, because the transport domain has to say IPv6. The address is then
  // 18 octets long, 16 for the address and 2 for the port, against 6 for IPv4.
  ASSERT_NE(agent.targets().add_entry("six", Oidx(oidTransportDomainUdpIpv6),
                                      v6.get_listen_address().get_transport_octets(), "trap", "v2"),
            nullptr);
  EXPECT_EQ(send(), SNMP_CLASS_SUCCESS);
  std::vector<unsigned char> bytes;
  UdpAddress from;
  // Takes the bytes without decoding them, since the sender's address is what matters here.
  ASSERT_EQ(v6.receive_raw(bytes, from, 2000), SNMP_CLASS_SUCCESS);
  // An IPv6 source address shows that the trap left through an IPv6 socket and not the agent's
  // IPv4 one.
  EXPECT_EQ(from.get_ip_version(), IpAddress::version_ipv6);
}

}  // namespace
}  // namespace tessal
