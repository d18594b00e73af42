// Notifications: coldStart at start, and guideFanAlarm whenever a manager
// sets the fan speed above 90 percent, sent as SNMPv2c traps to a receiver
// on 127.0.0.1:TRAP_PORT with the community "public".
// Usage: notifications PORT TRAP_PORT (PORT 0: any free port).
#include <tessal/tessal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

using namespace tessal;

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

constexpr const char* kFanSpeed = "1.3.6.1.4.1.32473.20.2.1.0";
constexpr const char* kFanAlarm = "1.3.6.1.4.1.32473.20.0.1";
constexpr const char* kColdStart = "1.3.6.1.6.3.1.1.5.1";
constexpr long kAlarmAbove = 90;

// The speed that calls for an alarm, -1 while none is due. A SET runs under
// the leaf's monitor, where nothing may block: the leaf only records the
// alarm, and the main loop sends it.
std::atomic<long> alarm_due{-1};

class FanSpeed : public MibLeaf {
 public:
  FanSpeed() : MibLeaf(kFanSpeed, READWRITE, new SnmpInt32(50)) {}
  int set(const Vbx& vb) override {
    const int status = MibLeaf::set(vb);
    long percent = 0;
    if (status == SNMP_ERROR_SUCCESS && vb.get_value(percent) == SNMP_CLASS_SUCCESS && percent > kAlarmAbove)
      alarm_due = percent;
    return status;
  }
  MibEntry* clone() override { return new FanSpeed(*this); }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: notifications PORT TRAP_PORT\n");
    return 2;
  }
  int status = 0;
  Snmpx session(status, UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[1]))));
  if (status != SNMP_CLASS_SUCCESS) return 1;
  v3MP engine(v3MP::make_engine_id("notifications"), 1, status);

  Mib mib;
  mib.set_persistent_objects_path(nullptr);
  RequestList requests;
  requests.set_snmp(&session);
  requests.set_v3mp(&engine);
  Vacm vacm(mib);
  requests.set_vacm(&vacm);
  mib.set_request_list(&requests);

  mib.add(new sysGroup("Notifying agent", Oidx("1.3.6.1.4.1.32473.20"), 72));  // sysUpTime for the traps
  mib.add(new snmp_target_mib());        // where notifications go
  mib.add(new snmp_notification_mib());  // which targets get traps or informs
  mib.add(new FanSpeed());

  // "public" reads and writes, and notifications may carry the whole view.
  vacm.addNewView("all", "1.3.6.1", "", 1, storageType_volatile);
  vacm.addNewGroup(SNMP_SECURITY_MODEL_V2, "public", "managers", storageType_volatile);
  vacm.addNewAccessEntry("managers", "", SNMP_SECURITY_MODEL_V2, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV,
                         vacmContextMatch_exact, "all", "all", "all", storageType_volatile);
  mib.init();

  // One SNMPv2c trap destination: rows in the target and notify tables,
  // which managers may also change over SNMP.
  auto* originator = new NotificationOriginator();
  mib.set_notification_sender(originator);  // the Mib owns it
  NotificationOriginator::set_default_trap_community("public");
  originator->add_v2_trap_destination(UdpAddress(IpAddress("127.0.0.1"), static_cast<uint16_t>(std::atoi(argv[2]))));

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  std::printf("notifications listening on 127.0.0.1:%u\n", session.get_listen_address().get_port());
  std::fflush(stdout);
  mib.notify(OctetStr(""), Oidx(kColdStart), nullptr, 0, 0);
  while (!stop_requested) {
    if (Request* req = requests.receive(1)) mib.process_request(req);
    if (const long percent = alarm_due.exchange(-1); percent >= 0) {
      Vbx speed(Oidx(kFanSpeed), SnmpInt32(static_cast<int32_t>(percent)));
      mib.notify(OctetStr(""), Oidx(kFanAlarm), &speed, 1, 0);
    }
  }
  mib.final_save();
}
