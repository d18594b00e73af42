// A read-write scalar that checks what managers write: a fan speed in percent
// (0..100) that refuses other numbers with wrongValue before anything
// changes, and a label of 1..32 characters (wrongLength otherwise).
// Usage: validated_scalar [PORT] (0: any free port).
#include <tessal/tessal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

// A percentage. value_ok runs in the prepare phase of a SET: a refusal
// there leaves every binding of the request unchanged.
class FanSpeed : public MibLeaf {
 public:
  FanSpeed() : MibLeaf("1.3.6.1.4.1.32473.20.2.1.0", READWRITE, new SnmpInt32(50)) {}

  int value_ok(const Vbx& vb) override {
    long percent = 0;
    return vb.get_value(percent) == SNMP_CLASS_SUCCESS && percent >= 0 && percent <= 100;
  }

  // Runs in the commit phase, once every binding of the SET was accepted.
  int set(const Vbx& vb) override {
    const int status = MibLeaf::set(vb);
    long percent = 0;
    if (status == SNMP_ERROR_SUCCESS && vb.get_value(percent) == SNMP_CLASS_SUCCESS) {
      LOG_MESSAGE(EVENT_LOG | 1, "fan speed set to (percent)", percent);
    }
    return status;
  }

  MibEntry* clone() override { return new FanSpeed(*this); }
};
}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 16161;
  DefaultLog::log()->set_filter(EVENT_LOG, 1);
  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(port)));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id("validated-scalar"), 1, status);

  Mib mib;
  mib.set_persistent_objects_path(nullptr);  // nothing is saved in this sample
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new FanSpeed());
  // A DisplayString of 1 to 32 characters: the class checks the convention
  // (printable ASCII) and the size.
  mib.add(new SnmpDisplayString("1.3.6.1.4.1.32473.20.2.2.0", READWRITE, new OctetStr("fan 1"), VMODE_DEFAULT, 1, 32));

  // "private" may read and write everything under 1.3.6.1 with SNMPv2c.
  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "private", "writers", storageType_volatile);
  vacm.addNewAccessEntry("writers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "all", "all", "", storageType_volatile);

  mib.init();
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("validated_scalar listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
  }
  mib.final_save();
}
