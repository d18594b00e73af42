// SNMPv3: two users with view-based access control. "alice" (SHA, AES-128)
// reads and writes everything; "bob" (SHA, no privacy) reads the system
// group only. Passphrases come from the environment (ALICE_AUTH, ALICE_PRIV,
// BOB_AUTH), never from the source. Usage: v3_users [PORT [DATA_DIR]].
#include <tessal/tessal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// A passphrase from the environment; RFC 3414 asks for at least 8 octets.
const char* passphrase(const char* name) {
  const char* value = std::getenv(name);
  if (!value || std::strlen(value) < 8) {
    std::fprintf(stderr, "v3_users: set %s to a passphrase of at least 8 characters\n", name);
    std::exit(1);
  }
  return value;
}
}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 16161;
  const std::string dir = std::string(argc > 2 ? argv[2] : "v3-data") + "/";
  std::filesystem::create_directories(dir);
  const char* alice_auth = passphrase("ALICE_AUTH");
  const char* alice_priv = passphrase("ALICE_PRIV");
  const char* bob_auth = passphrase("BOB_AUTH");

  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(port)));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  // snmpEngineBoots grows at every start and must never go back (RFC 3414
  // 2.2.2): it is counted in a file of the data directory.
  const OctetStr engine_id = v3MP::make_engine_id("v3-users");
  unsigned int boots = 0;
  const std::string boot_file = dir + kBootCounterFileName;
  if (v3MP::next_engine_boots(boot_file.c_str(), engine_id, boots) != SNMPv3_USM_OK) return 1;
  v3MP engine(engine_id, boots, status);
  if (status != SNMPv3_MP_OK) return 1;

  Mib mib(OctetStr(dir.c_str()));
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new sysGroup("SNMPv3 sample agent", Oidx("1.3.6.1.4.1.32473.20"), 72));
  mib.add(new V3SnmpEngine());                  // snmpEngineID, boots, time
  mib.add(new usm_mib(new UsmUserTable()));     // users, managed over SNMP too
  mib.add(new UsmStats());                      // usmStatsWrongDigests and the rest
  mib.add(new MibLeaf("1.3.6.1.4.1.32473.20.4.1.0", READWRITE, new OctetStr("alice may change this")));
  mib.init();

  // Users by passphrase: the keys are localized for this engine here.
  USM* usm = engine.get_usm();
  if (usm->add_usm_user("alice", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_AES128, alice_auth, alice_priv) !=
          SNMPv3_USM_OK ||
      usm->add_usm_user("bob", SNMP_AUTHPROTOCOL_HMACSHA, SNMP_PRIVPROTOCOL_NONE, bob_auth, "") != SNMPv3_USM_OK)
    return 1;

  // Views: "all" is everything under 1.3.6.1, "system" the system group.
  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewView("system", "1.3.6.1.2.1.1", "", 1, storageType_volatile);
  // Groups: a user belongs to one group per security model.
  vacm.addNewGroup(SNMP_SECURITY_MODEL_USM, "alice", "admins", storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_USM, "bob", "observers", storageType_volatile);
  // Access: admins need authPriv and get read, write and notify on "all";
  // observers need authNoPriv (or better) and read "system" only.
  vacm.addNewAccessEntry("admins", "", SNMP_SECURITY_MODEL_USM, SNMP_SECURITY_LEVEL_AUTH_PRIV,
                         vacmContextMatch_exact, "all", "all", "all", storageType_volatile);
  vacm.addNewAccessEntry("observers", "", SNMP_SECURITY_MODEL_USM, SNMP_SECURITY_LEVEL_AUTH_NOPRIV,
                         vacmContextMatch_exact, "system", "", "", storageType_volatile);

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("v3_users listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  return mib.final_save() ? 0 : 1;
}
