// Feeds arbitrary datagrams through the agent: RequestList::receive_datagram decodes, counts
// and access-checks each one; accepted requests run through the dispatcher and are answered.
// Answers, reports and errors go out through a session on 127.0.0.1 to a loopback port that
// nobody listens on. The MIB holds scalars, a read-create table, the SNMP, engine, MPD and VACM
// groups; communities "public" (read all) and "private" (write below 1.3.6.1.4.1.32473), the
// SNMPv3 users of fuzz/corpus/fuzz_message_unloadv3 (engine "tessal-fuzz", boots 0) with full access.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/agent/snmpx.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/snmp_group.h"
#include "tessal/modules/v3_engine.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/snmp/auth.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/priv.h"
#include "tessal/snmp/udp_transport.h"
#include "tessal/snmp/v3mp.h"

namespace {

using namespace tessal;

const char* const kEngineIdHex = "80007ed90474657373616c2d66757a7a";  // text "tessal-fuzz"
const char* const kAuthPassword = "maplesyrup";
const char* const kPrivPassword = "syrup-maple-priv";

struct User {
  const char* name;
  int auth;
  int priv;
  int level;
};
constexpr User kUsers[] = {
    {"noauth", SNMP_AUTHPROTOCOL_NONE, SNMP_PRIVPROTOCOL_NONE, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV},
    {"shaonly", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, SNMP_SECURITY_LEVEL_AUTH_NOPRIV},
    {"shaaes", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, SNMP_SECURITY_LEVEL_AUTH_PRIV},
    {"md5des", SNMP_AUTHPROTOCOL_HMACMD5, SNMP_PRIVPROTOCOL_DES, SNMP_SECURITY_LEVEL_AUTH_PRIV},
};

const Oidx kTableEntry("1.3.6.1.4.1.32473.100.10.1");
const index_info kTableIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};

// A loopback address with a port that nobody listens on: answers go there.
UdpAddress closed_loopback_port() {
  UdpTransport probe;
  if (probe.open(UdpAddress("127.0.0.1/0")) != SNMP_CLASS_SUCCESS) return UdpAddress("127.0.0.1/9");
  UdpAddress address = probe.local_address();
  probe.close();
  return address;
}

struct Agent {
  Agent() {
    DefaultLog::log()->set_all_filters(0);
    int status = SNMP_CLASS_ERROR;
    session = std::make_unique<Snmpx>(status, UdpAddress("127.0.0.1/0"));
    engine = std::make_unique<v3MP>(OctetStr::from_hex_string(kEngineIdHex), 0, status);
    for (const User& u : kUsers)
      (void)engine->get_usm()->add_usm_user(OctetStr(u.name), u.auth, u.priv, OctetStr(kAuthPassword),
                                            OctetStr(kPrivPassword));
    list = std::make_unique<RequestList>();
    list->set_snmp(session.get());
    list->set_v3mp(engine.get());
    mib = std::make_unique<Mib>(OctetStr(""));
    mib->set_persistent_objects_path(nullptr);
    mib->set_request_list(list.get());
    mib->add(new snmpGroup());
    mib->add(new V3SnmpEngine());
    mib->add(new MPDGroup());
    mib->add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.100.1.0"), READWRITE, new SnmpInt32(42)));
    mib->add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.100.2.0"), READWRITE, new OctetStr("hello")));
    mib->add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.100.3.0"), READONLY, new Counter64(1ull << 40)));
    auto* table = new MibTable(kTableEntry, kTableIndex, 1);
    table->add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
    table->add_col(new MibLeaf(Oidx("3"), READCREATE, new SnmpInt32(0), VMODE_DEFAULT));
    table->add_col(new snmpRowStatus(Oidx("4")));
    for (unsigned r = 1; r <= 20; ++r) {
      Oidx index;
      index += r;
      MibTableRow* row = table->add_row(index);
      row->get_nth(0)->set_value(OctetStr("row"));
      row->get_row_status()->set_value(static_cast<unsigned long>(rowActive));
    }
    mib->add(table);
    vacm = std::make_unique<Vacm>(*mib);
    list->set_vacm(vacm.get());
    const int nv = storageType_nonVolatile;
    for (int model : {SNMP_SECURITY_MODEL_V1, SNMP_SECURITY_MODEL_V2}) {
      (void)vacm->addNewGroup(model, "public", "readers", nv);
      (void)vacm->addNewGroup(model, "private", "writers", nv);
    }
    for (const User& u : kUsers) {
      (void)vacm->addNewGroup(SNMP_SECURITY_MODEL_USM, u.name, "writers", nv);
    }
    (void)vacm->addNewAccessEntry("readers", "", 0, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, vacmContextMatch_exact, "all",
                                  "", "", nv);
    (void)vacm->addNewAccessEntry("writers", "", 0, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, vacmContextMatch_exact, "all",
                                  "test", "", nv);
    (void)vacm->addNewView("all", Oidx("1.3.6.1"), "", 1, nv);
    // Writes stay below the test objects, so the access rules never change.
    (void)vacm->addNewView("test", Oidx("1.3.6.1.4.1.32473"), "", 1, nv);
    sender = closed_loopback_port();
  }

  std::unique_ptr<Snmpx> session;
  std::unique_ptr<v3MP> engine;
  std::unique_ptr<RequestList> list;
  std::unique_ptr<Mib> mib;
  std::unique_ptr<Vacm> vacm;
  UdpAddress sender;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept until the process ends.
  static Agent* agent = new Agent();
  const int len = size > 65535 ? 65535 : static_cast<int>(size);
  if (Request* req = agent->list->receive_datagram(data, len, agent->sender)) {
    // Answered (or reported) and deleted by the dispatcher.
    agent->mib->do_process_request(req);
  }
  // Nothing may stay behind: every accepted request was answered.
  if (agent->list->size() != 0) __builtin_trap();
  return 0;
}
