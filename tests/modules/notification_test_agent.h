// An in-process agent for the notification tests: Mib with the target and
// notification MIBs, request list with VACM and an SNMPv3 engine (a receive
// loop when asked for), and a receiver on 127.0.0.1 that decodes what arrives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/notification_mib.h"
#include "tessal/modules/target_mib.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/v3mp.h"
#include "tessal/threads/thread_pool.h"

namespace tessal::testing {

// A community receiver: decodes SNMPv1/v2c notifications and, when asked
// to, acknowledges informs.
class NotificationReceiver {
 public:
  struct Received {
    Pdu pdu;
    OctetStr community;
    snmp_version version = version1;
  };

  NotificationReceiver() {
    int status = SNMP_CLASS_ERROR;
    session = std::make_unique<Snmp>(status, UdpAddress("127.0.0.1/0"));
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
  }
  UdpAddress address() const { return session->get_listen_address(); }

  // The next notification within `ms`; false when none came.
  bool next(Received& out, int ms = 2000, bool acknowledge = true) {
    std::vector<unsigned char> bytes;
    UdpAddress from;
    if (session->receive_raw(bytes, from, ms) != SNMP_CLASS_SUCCESS) return false;
    SnmpMessage message;
    if (message.load(bytes.data(), static_cast<int>(bytes.size())) != SNMP_CLASS_SUCCESS) return false;
    if (message.unload(out.pdu, out.community, out.version) != SNMP_CLASS_SUCCESS) return false;
    if (acknowledge && out.pdu.get_type() == sNMP_PDU_INFORM) {
      Pdu response(out.pdu);
      response.set_type(sNMP_PDU_RESPONSE);
      SnmpMessage reply;
      if (reply.load(response, out.community, out.version) != SNMP_CLASS_SUCCESS) return false;
      EXPECT_EQ(session->send_raw(reply.data(), reply.len(), from), SNMP_CLASS_SUCCESS);
    }
    return true;
  }
  // Whether anything arrives within `ms`.
  bool silent(int ms = 300) {
    Received ignored;
    return !next(ignored, ms, false);
  }

  std::unique_ptr<Snmp> session;
};

inline const OctetStr kNotifyEngineId = v3MP::make_engine_id("tessal-notify-test");

// The agent. Communities "public" (notify view "full": 1.3.6.1) and "partial"
// (notify view "partial": 1.3.6.1 without 1.3.6.1.4.1.32473.7) may receive
// notifications, "private" may also read and write everything; "stranger"
// has no group. `engine` (not owned) is the SNMPv3 engine to use; without
// one the agent makes its own.
class NotificationAgent {
 public:
  explicit NotificationAgent(v3MP* engine = nullptr) {
    int status = SNMP_CLASS_ERROR;
    session = std::make_unique<Snmpx>(status, UdpAddress("127.0.0.1/0"));
    EXPECT_EQ(status, SNMP_CLASS_SUCCESS);
    if (!engine) {
      own_engine = std::make_unique<v3MP>(kNotifyEngineId, 1, status);
      EXPECT_EQ(status, SNMPv3_MP_OK);
      engine = own_engine.get();
    }
    list = std::make_unique<RequestList>();
    list->set_snmp(session.get());
    list->set_v3mp(engine);
    mib = std::make_unique<Mib>(OctetStr(""));
    mib->set_persistent_objects_path(nullptr);
    mib->set_request_list(list.get());
    mib->add(new snmp_target_mib());
    mib->add(new snmp_notification_mib());
    vacm = std::make_unique<Vacm>(*mib);
    list->set_vacm(vacm.get());
    for (int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
      EXPECT_EQ(vacm->addNewGroup(model, "public", "all", kStorage), 1);
      EXPECT_EQ(vacm->addNewGroup(model, "partial", "partial", kStorage), 1);
      EXPECT_EQ(vacm->addNewGroup(model, "private", "admin", kStorage), 1);
    }
    EXPECT_EQ(vacm->addNewAccessEntry("all", "", 0, 1, vacmContextMatch_exact, "", "", "full", kStorage), 1);
    EXPECT_EQ(vacm->addNewAccessEntry("partial", "", 0, 1, vacmContextMatch_exact, "", "", "partial", kStorage), 1);
    EXPECT_EQ(vacm->addNewAccessEntry("admin", "", 0, 1, vacmContextMatch_exact, "full", "full", "full", kStorage), 1);
    for (int level = 1; level <= 3; ++level) {
      EXPECT_EQ(vacm->addNewAccessEntry("usm", "", SNMP_SECURITY_MODEL_USM, level, vacmContextMatch_exact, "", "",
                                        "full", kStorage),
                1);
    }
    EXPECT_EQ(vacm->addNewView("full", "1.3.6.1", "", 1, kStorage), 1);
    EXPECT_EQ(vacm->addNewView("partial", "1.3.6.1", "", 1, kStorage), 1);
    EXPECT_EQ(vacm->addNewView("partial", "1.3.6.1.4.1.32473.7", "", 2, kStorage), 1);
  }
  ~NotificationAgent() {
    stopping.store(true);
    if (loop.joinable()) loop.join();
    mib.reset();
    vacm.reset();
    list.reset();
    session.reset();
    own_engine.reset();
  }
  NotificationAgent(const NotificationAgent&) = delete;
  NotificationAgent& operator=(const NotificationAgent&) = delete;

  // An SNMPv3 user that may receive everything at any security level.
  void allow_user(const std::string& name) {
    EXPECT_EQ(vacm->addNewGroup(SNMP_SECURITY_MODEL_USM, OctetStr(std::string_view(name)), "usm", kStorage), 1);
  }
  // Answers managers' requests from now on, on a pool of two workers.
  void start_receive_loop() {
    mib->set_thread_pool(new ThreadPool(2));
    EXPECT_EQ(mib->init(), 1);
    loop = std::thread([this] {
      while (!stopping.load()) {
        if (Request* req = list->receive(1)) mib->process_request(req);
      }
    });
  }
  // The agent as Net-SNMP's tools name it.
  std::string netsnmp_target() const {
    return "udp:127.0.0.1:" + std::to_string(session->get_listen_address().get_port());
  }

  snmpTargetAddrEntry& targets() { return *snmpTargetAddrEntry::instance; }
  snmpTargetParamsEntry& params() { return *snmpTargetParamsEntry::instance; }
  snmpNotifyEntry& notifies() { return *snmpNotifyEntry::instance; }

  // A target row `name` at `to` with the tag list and parameters row.
  MibTableRow* add_target(const char* name, const UdpAddress& to, const char* tags, const char* params_name) {
    return targets().add_entry(name, Oidx(oidSnmpUDPDomain), to.get_transport_octets(), tags, params_name);
  }

  std::unique_ptr<Snmpx> session;
  std::unique_ptr<v3MP> own_engine;
  std::unique_ptr<RequestList> list;
  std::unique_ptr<Mib> mib;
  std::unique_ptr<Vacm> vacm;

 private:
  static constexpr int kStorage = storageType_nonVolatile;
  std::thread loop;
  std::atomic<bool> stopping{false};
};

}  // namespace tessal::testing
