// tessal-sim-agent: simulates devices. A device starts in configuration
// mode and lets a manager load its data over SNMP (sysDescr, interface rows,
// ...) with any SET; once the manager writes tessalSimMode = 1 on it, it
// serves that data as the device would, read-only where the device is.
//
//   tessal-sim-agent [PORT [DATA-DIR]]
//       one device on PORT (default 16171) with its data in DATA-DIR
//       (default sim-data/); port 0 lets the system choose, the ready line
//       names it.
//   tessal-sim-agent --devices N [--port P] [--data-dir DIR] [--threads T]
//       N devices (1..kMaxDevices) on the ports P .. P+N-1 (P 0: each one
//       the system chooses), device n (1..N) storing its data in
//       DIR/device-n/, served by T threads (default 4) together. One line
//       per device names its port and engine id, then a ready line.
//
// Community "public" on 127.0.0.1. Each device has its own data, mode and
// engine id (snmpEngineID, derived from its port); its data, mode
// included, is saved at stop and loaded at the next start.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_poller.h"
#include "sim_device.h"
#include "tessal/snmp/v3mp.h"

using namespace tessal;

namespace {

constexpr int kMaxDevices = 10000;
constexpr int kMaxThreads = 64;

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

struct Options {
  bool several = false;  // --devices given: one data directory per device
  int devices = 1;
  long port = 16171;
  std::string data = "sim-data/";
  int threads = 4;
};

bool parse_number(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || end == text || v < min || v > max) return false;
  out = v;
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    long n = 0;
    if (arg == "--devices" && has_value && parse_number(argv[++i], 1, kMaxDevices, n)) {
      o.several = true;
      o.devices = static_cast<int>(n);
    } else if (arg == "--port" && has_value && parse_number(argv[++i], 0, 65535, n)) {
      o.port = n;
    } else if (arg == "--data-dir" && has_value) {
      o.data = argv[++i];
    } else if (arg == "--threads" && has_value && parse_number(argv[++i], 1, kMaxThreads, n)) {
      o.threads = static_cast<int>(n);
    } else if (arg.rfind("--", 0) != 0 && positional.size() < 2) {
      positional.push_back(arg);
    } else {
      return false;
    }
  }
  if (!positional.empty() && !parse_number(positional[0].c_str(), 0, 65535, o.port)) return false;
  if (positional.size() > 1) o.data = positional[1];
  if (o.data.empty()) return false;
  if (o.data.back() != '/') o.data += '/';
  // Fixed ports must all exist.
  return o.port == 0 || o.port + o.devices - 1 <= 65535;
}

// One socket per device: lets the process open as many files as its hard
// limit allows when the soft one would not be enough.
void allow_files_for(int devices) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(devices) * 2 + 64;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

std::string hex(const OctetStr& s) {
  std::string out;
  char byte[3];
  for (unsigned i = 0; i < s.len(); ++i) {
    std::snprintf(byte, sizeof byte, "%02X", s[i]);
    out += byte;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: tessal-sim-agent [PORT [DATA-DIR]]\n"
                 "       tessal-sim-agent --devices N [--port P] [--data-dir DIR] [--threads T]\n");
    return 2;
  }
  allow_files_for(o.devices);

  std::vector<std::unique_ptr<SimDevice>> devices;
  for (int n = 1; n <= o.devices; ++n) {
    const auto port = static_cast<unsigned short>(o.port == 0 ? 0 : o.port + n - 1);
    const std::string dir = o.several ? o.data + "device-" + std::to_string(n) + "/" : o.data;
    devices.push_back(std::make_unique<SimDevice>(n, port, dir));
    if (!devices.back()->ok()) {
      std::fprintf(stderr, "tessal-sim-agent: device %d cannot open port %u\n", n, static_cast<unsigned>(port));
      return 1;
    }
  }
  // SNMPv3 message processing exists once per process: the devices share
  // it, with the first device's engine id.
  int status = 0;
  v3MP engine(devices.front()->engine_id(), 1, status);
  if (status != SNMPv3_MP_OK) return 1;
  std::vector<SimDevice*> served;
  for (const auto& d : devices) {
    d->start(engine);
    served.push_back(d.get());
  }
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  for (const SimDevice* d : served) {
    const char* mode = d->in_configuration_mode() ? "configuration" : "normal";
    if (o.several)
      std::printf("tessal-sim-agent device %d listening on 127.0.0.1:%u (%s mode, engine id %s)\n", d->number(),
                  static_cast<unsigned>(d->port()), mode, hex(d->engine_id()).c_str());
    else
      std::printf("tessal-sim-agent listening on 127.0.0.1:%u (%s mode)\n", static_cast<unsigned>(d->port()), mode);
  }
  if (o.several) std::printf("tessal-sim-agent serving %d devices\n", o.devices);
  std::fflush(stdout);

  DevicePoller poller(served, o.threads);
  poller.start();
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  poller.stop();
  bool saved = true;
  for (SimDevice* d : served) saved = d->save() && saved;
  devices.clear();  // before the engine they use
  return saved ? 0 : 1;
}
