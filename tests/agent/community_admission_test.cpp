// Admission of SNMPv1/v2c requests through the community MIB: the row gives
// security name, model, level and context; unknown communities and refused
// source addresses are dropped, counted and reported as authentication
// failures (at a bounded rate).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_fixture.h"
#include "support/log_capture.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/community_mib.h"
#include "tessal/modules/target_mib.h"

namespace tessal::testing {
namespace {

constexpr const char* kAuthFailure = "RequestList: authentication failure";

class CommunityAdmissionTest : public ::testing::Test {
 protected:
  CommunityAdmissionTest() {
    int status = SNMP_CLASS_ERROR;
    session = std::make_unique<Snmpx>(status, UdpAddress("127.0.0.1/0"));
    engine = std::make_unique<v3MP>(kEngineId, 1, status);
    list = std::make_unique<RequestList>();
    list->set_snmp(session.get());
    list->set_v3mp(engine.get());
    mib = std::make_unique<Mib>(OctetStr(""));
    mib->set_persistent_objects_path(nullptr);
    mib->set_request_list(list.get());
    mib->add(new snmpGroup());
    mib->add(new snmp_target_mib());
    mib->add(new snmp_community_mib());
    mib->add(new MibLeaf(kInt, READWRITE, new SnmpInt32(42)));
    vacm = std::make_unique<Vacm>(*mib);
    list->set_vacm(vacm.get());
    const int nv = storageType_nonVolatile;
    EXPECT_EQ(vacm->addNewContext("ctx"), 1);
    for (const char* name : {"ops", "lanops"}) {
      for (int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) vacm->addNewGroup(model, name, "g", nv);
    }
    for (const char* context : {"", "ctx"}) {
      vacm->addNewAccessEntry("g", context, 0, 1, vacmContextMatch_exact, "full", "full", "full", nv);
    }
    vacm->addNewView("full", "1.3.6.1", "", 1, nv);

    snmpCommunityEntry& communities = *snmpCommunityEntry::instance;
    communities.set_row(communities.add_row(admin_rows::name_index("r1")), "s3cret", "ops", kEngineId, "ctx", "",
                        storageType_volatile, rowActive);
    communities.set_row(communities.add_row(admin_rows::name_index("r2")), "lan", "lanops", kEngineId, "", "lan",
                        storageType_volatile, rowActive);
    // 127.0.0.2, any port.
    snmpTargetAddrEntry::instance->add_entry("src", Oidx(oidSnmpUDPDomain), OctetStr::from_hex_string("7F0000020000"),
                                             "lan", "");
    snmpTargetAddrExtEntry& ext = *snmpTargetAddrExtEntry::instance;
    ext.set_row(ext.find_index(admin_rows::name_index("src")), OctetStr::from_hex_string("FFFFFFFF0000"), 484);
  }
  ~CommunityAdmissionTest() override {
    admitted.clear();
    mib.reset();
    vacm.reset();
    list.reset();
    session.reset();
    engine.reset();
  }

  // What receive makes of a GET with `community` from `from`; the request
  // (or null) is kept in `admitted` until the test ends.
  Request* receive(const char* community, snmp_version version, const char* from) {
    Pdu pdu = Manager::pdu_of({kInt});
    pdu.set_type(sNMP_PDU_GET);
    pdu.set_request_id(++request_id);
    const Bytes bytes = RawManager::encode(pdu, community, version);
    Request* req = list->receive_datagram(bytes.data(), static_cast<int>(bytes.size()), UdpAddress(from));
    if (req) admitted.emplace_back(req, [this](Request* r) { list->remove_request(r); });
    return req;
  }

  static void enable_auth_traps(int state) {
    ASSERT_NE(snmpEnableAuthenTraps::instance, nullptr);
    snmpEnableAuthenTraps::instance->set_state(state);
  }

  std::unique_ptr<Snmpx> session;
  std::unique_ptr<v3MP> engine;
  std::unique_ptr<RequestList> list;
  std::unique_ptr<Mib> mib;
  std::unique_ptr<Vacm> vacm;
  std::vector<std::unique_ptr<Request, std::function<void(Request*)>>> admitted;
  int32_t request_id = 0;
};

TEST_F(CommunityAdmissionTest, RowGivesSecurityNameModelLevelAndContext) {
  struct Case {
    snmp_version version;
    int model;
  };
  for (const Case c : {Case{version1, SNMP_SECURITY_MODEL_V1}, Case{version2c, SNMP_SECURITY_MODEL_V2}}) {
    Request* req = receive("s3cret", c.version, "127.0.0.1/40000");
    ASSERT_NE(req, nullptr) << c.model;
    OctetStr name;
    req->get_security_name(name);
    EXPECT_EQ(name.to_string(), "ops");
    EXPECT_EQ(req->get_address()->get_security_model(), c.model);
    EXPECT_EQ(req->get_pdu()->get_security_level(), SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    EXPECT_EQ(req->get_context().to_string(), "ctx");
    EXPECT_EQ(req->get_pdu()->get_context_engine_id(), kEngineId);
  }
}

TEST_F(CommunityAdmissionTest, UnknownCommunityIsDroppedCountedAndNeverLoggedInClear) {
  LogCapture log;
  const uint32_t before = MibIIsnmpCounters::inBadCommunityNames();
  // A prefix, an extension and the security name of a row are no communities.
  for (const char* community : {"s3cre", "s3cret!", "ops", ""}) {
    EXPECT_EQ(receive(community, version2c, "127.0.0.1/40000"), nullptr) << community;
  }
  EXPECT_EQ(MibIIsnmpCounters::inBadCommunityNames() - before, 4u);
  EXPECT_GE(log.count("RequestList: v1/v2c bad community (comm)(rid): ", WARNING_LOG | 1), 1);
  for (const LoggedMessage& m : log.messages()) EXPECT_EQ(m.text.find("s3cre"), std::string::npos) << m.text;
}

TEST_F(CommunityAdmissionTest, SourceAddressIsCheckedOnlyWithValidationOn) {
  struct Case {
    int validation;
    const char* community;
    const char* from;
    bool admitted;
  };
  const Case cases[] = {
      {1, "lan", "127.0.0.2/1025", true},  {1, "lan", "127.0.0.1/1025", false},
      {1, "s3cret", "127.0.0.1/9", true},  // no transport tag: from anywhere
      {0, "lan", "127.0.0.1/1025", true},
  };
  for (const Case& c : cases) {
    LogCapture log;
    list->set_address_validation(c.validation);
    const uint32_t before = MibIIsnmpCounters::inBadCommunityNames();
    EXPECT_EQ(receive(c.community, version2c, c.from) != nullptr, c.admitted) << c.community << " " << c.from;
    EXPECT_EQ(MibIIsnmpCounters::inBadCommunityNames() - before, c.admitted ? 0u : 1u);
    EXPECT_EQ(log.count("RequestList: unauthorized v1/v2c request (from)(rid): "), c.admitted ? 0 : 1);
  }
}

TEST_F(CommunityAdmissionTest, AuthenticationFailuresAreNotifiedWhenEnabledAtABoundedRate) {
  {
    LogCapture log;
    enable_auth_traps(2);
    EXPECT_EQ(receive("guess", version2c, "127.0.0.1/40000"), nullptr);
    EXPECT_EQ(log.count(kAuthFailure), 0);
  }
  LogCapture log;
  enable_auth_traps(1);
  constexpr int kGuesses = 50;
  for (int i = 0; i < kGuesses; ++i) EXPECT_EQ(receive("guess", version2c, "127.0.0.1/40000"), nullptr);
  const int notified = log.count(kAuthFailure);
  EXPECT_GE(notified, 1);
  EXPECT_LE(notified, 10);  // 5 per second; the loop may span a second boundary
}

// The request list's own hook, callable from a test.
class ExposedList : public RequestList {
 public:
  using RequestList::authenticationFailure;
};

TEST_F(CommunityAdmissionTest, NotInTimeWindowNeverCausesANotification) {
  enable_auth_traps(1);
  ExposedList exposed;
  // Past any limit an earlier test may have used up in this second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  LogCapture log;
  exposed.authenticationFailure(OctetStr(), GenAddress("127.0.0.1"), SNMPv3_MP_NOT_IN_TIME_WINDOW);
  EXPECT_EQ(log.count(kAuthFailure), 0);
  exposed.authenticationFailure(OctetStr(), GenAddress("127.0.0.1"), SNMPv3_USM_AUTHENTICATION_FAILURE);
  EXPECT_EQ(log.count(kAuthFailure), 1);
  enable_auth_traps(2);
}

// A manager creating a target row with its mask in one SET, as the
// dispatcher runs it: the lock queue holds the target table and its
// extension table, and the listener adds the extension row the mask goes to.
TEST_F(CommunityAdmissionTest, TargetRowAndMaskCreatedInOneSet) {
  mib->set_thread_pool(new ThreadPool(2));
  ASSERT_EQ(snmpTargetParamsEntry::instance->add_entry("p", kMPModelV2c, SNMP_SECURITY_MODEL_V2, "ops", 1) != nullptr,
            true);
  const Oidx index = admin_rows::name_index("made");
  const auto cell = [&](const char* entry, unsigned long column) {
    Oidx o(entry);
    o += column;
    o += index;
    return o;
  };
  Pdu pdu;
  pdu += Vb(cell(oidSnmpTargetAddrEntry, 2), Oid(oidSnmpUDPDomain));
  pdu += Vb(cell(oidSnmpTargetAddrEntry, 3), OctetStr::from_hex_string("0A0000010000"));
  pdu += Vb(cell(oidSnmpTargetAddrEntry, 6), OctetStr("made"));
  pdu += Vb(cell(oidSnmpTargetAddrEntry, 7), OctetStr("p"));
  pdu += Vb(cell(oidSnmpTargetAddrEntry, 9), SnmpInt32(rowCreateAndGo));
  pdu += Vb(cell(oidSnmpTargetAddrExtEntry, 1), OctetStr::from_hex_string("FF0000000000"));
  pdu.set_type(sNMP_PDU_SET);
  pdu.set_request_id(77);
  // "s3cret" works in context "ctx"; the tables are in the default one.
  snmpCommunityEntry& communities = *snmpCommunityEntry::instance;
  communities.set_row(communities.add_row(admin_rows::name_index("r0")), "admin", "ops", kEngineId, "", "",
                      storageType_volatile, rowActive);
  const Bytes bytes = RawManager::encode(pdu, "admin", version2c);
  Request* req = list->receive_datagram(bytes.data(), static_cast<int>(bytes.size()), UdpAddress("127.0.0.1/9"));
  ASSERT_NE(req, nullptr);
  mib->process_request(req);
  const MibTableRow* ext = nullptr;
  for (int i = 0; i < 500 && !ext; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    snmpTargetAddrExtEntry::instance->start_synch();
    const MibTableRow* row = snmpTargetAddrExtEntry::instance->find_index(index);
    if (row && admin_rows::octets_at(row, target_ext_col::kTMask).len() == 6) ext = row;
    snmpTargetAddrExtEntry::instance->end_synch();
  }
  ASSERT_NE(ext, nullptr);
  // The row is committed before the answer is sent and the request leaves
  // the list, so give the pool thread a bounded moment to finish.
  for (int i = 0; i < 500 && list->size() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(list->size(), 0);
  // The new row restricts its tag's communities to 10.x.x.x.
  snmpTargetAddrExtEntry& ext_table = *snmpTargetAddrExtEntry::instance;
  EXPECT_EQ(ext_table.passes_filter(OctetStr("made"), UTarget(UdpAddress("10.9.9.9/1"), "x")), 1);
  EXPECT_EQ(ext_table.passes_filter(OctetStr("made"), UTarget(UdpAddress("11.0.0.1/1"), "x")), 0);
}

// The request list outside admission: requests leave it from the front, the
// middle and the end, and every lookup sees exactly those still there.
TEST_F(CommunityAdmissionTest, RequestsLeaveTheListFromAnyPosition) {
  std::vector<Request*> held;
  for (int i = 0; i < 5; ++i) {
    Pdu pdu = Manager::pdu_of({kInt});
    pdu.set_type(sNMP_PDU_GET);
    pdu.set_request_id(100 + i);
    const Bytes bytes = RawManager::encode(pdu, "s3cret", version2c);
    Request* req =
        list->receive_datagram(bytes.data(), static_cast<int>(bytes.size()), UdpAddress("127.0.0.1/40000"));
    ASSERT_NE(req, nullptr);
    held.push_back(req);
  }
  ASSERT_EQ(list->size(), 5);
  // Positions 2 (middle), 0 (front), 4 (end); 1 and 3 stay.
  for (const int leaving : {2, 0, 4}) {
    const unsigned long tid = held[static_cast<std::size_t>(leaving)]->get_transaction_id();
    list->remove_request(held[static_cast<std::size_t>(leaving)]);
    held[static_cast<std::size_t>(leaving)] = nullptr;
    EXPECT_EQ(list->get_request(tid), nullptr);
    EXPECT_EQ(list->find_request_on_id(static_cast<unsigned long>(100 + leaving)), nullptr);
  }
  EXPECT_EQ(list->size(), 2);
  for (const int staying : {1, 3}) {
    Request* req = held[static_cast<std::size_t>(staying)];
    EXPECT_EQ(list->get_request(req->get_transaction_id()), req);
    EXPECT_EQ(list->find_request_on_id(static_cast<unsigned long>(100 + staying)), req);
  }
  // A request answered leaves the list and may be answered elsewhere; the
  // list's end moved, so a new request is found behind the one left.
  list->remove_request(held[3]);
  Pdu pdu = Manager::pdu_of({kInt});
  pdu.set_type(sNMP_PDU_GET);
  pdu.set_request_id(200);
  const Bytes bytes = RawManager::encode(pdu, "s3cret", version2c);
  Request* late = list->receive_datagram(bytes.data(), static_cast<int>(bytes.size()), UdpAddress("127.0.0.1/40000"));
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(list->size(), 2);
  EXPECT_EQ(list->find_request_on_id(200), late);
  EXPECT_EQ(list->find_request_on_id(101), held[1]);
  // The rest goes with the list (the fixture's teardown).
}

}  // namespace
}  // namespace tessal::testing
