// Load driver: keeps a window of outstanding SNMP requests open against one agent on
// loopback and reports requests/s, varbinds/s and latency percentiles. Closed loop: a new
// request leaves only when an answer (or a timeout) frees its slot.
//
//   load_driver --target 127.0.0.1:16161 --mode get|getnext|getbulk|v3get|set [options]
//
// Modes: get (SNMPv2c GET of --oid, or of --oid.<random row 1..--rows>), getnext and getbulk
// (SNMPv2c walks from --oid; each slot continues from the last OID it got and starts over at
// endOfMibView or when it leaves --prefix), v3get (GET as the --user, at the level its
// protocols give), set (SNMPv2c SET of --oid to a new OCTET STRING each time; the
// community must be able to write). Prints one line of key=value pairs, client_cpu_s being the
// CPU time the driver itself used while it drove the load (to show whether the client was the
// limit). --echo 1 drives a UDP echo instead of an agent: the request coming back counts as its
// answer. --ports P1,P2,... sends the requests to the target's address at these ports in turn
// (several agents, or one process serving several devices) instead of the target's port.
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/auth.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/priv.h"
#include "tessal/snmp/snmp.h"
#include "tessal/snmp/target.h"
#include "tessal/snmp/udp_transport.h"
#include "tessal/snmp/v3mp.h"
#include "tessal/snmp/vb.h"

namespace tessal::load {

using Clock = std::chrono::steady_clock;

// Bounds that keep a run finite whatever the command line says.
constexpr int kMaxSeconds = 300;
constexpr long kMaxRequests = 50000000;
constexpr int kMaxWindow = 256;
constexpr int kMaxThreads = 32;
constexpr std::size_t kMaxPorts = 65535;
constexpr auto kRequestTimeout = std::chrono::milliseconds(2000);

enum class Mode { get, getnext, getbulk, v3get, set };

struct ModeName {
  std::string_view name;
  Mode mode;
};
constexpr ModeName kModes[] = {
    {"get", Mode::get},     {"getnext", Mode::getnext}, {"getbulk", Mode::getbulk},
    {"v3get", Mode::v3get}, {"set", Mode::set}};

struct ProtocolName {
  std::string_view name;
  int number;
};
constexpr ProtocolName kAuth[] = {{"none", SNMP_AUTHPROTOCOL_NONE},          {"md5", SNMP_AUTHPROTOCOL_HMACMD5},
                                  {"sha", SNMP_AUTHPROTOCOL_HMACSHA},        {"sha224", SNMP_AUTHPROTOCOL_HMAC128SHA224},
                                  {"sha256", SNMP_AUTHPROTOCOL_HMAC192SHA256}, {"sha384", SNMP_AUTHPROTOCOL_HMAC256SHA384},
                                  {"sha512", SNMP_AUTHPROTOCOL_HMAC384SHA512}};
constexpr ProtocolName kPriv[] = {{"none", SNMP_PRIVPROTOCOL_NONE},     {"des", SNMP_PRIVPROTOCOL_DES},
                                  {"3des", SNMP_PRIVPROTOCOL_3DESEDE},  {"aes", SNMP_PRIVPROTOCOL_AES128},
                                  {"aes128", SNMP_PRIVPROTOCOL_AES128}, {"aes192", SNMP_PRIVPROTOCOL_AES192},
                                  {"aes256", SNMP_PRIVPROTOCOL_AES256}};

template <class Table, class Value>
bool lookup(const Table& table, std::string_view name, Value& out) {
  for (const auto& entry : table) {
    if (entry.name == name) {
      if constexpr (std::is_same_v<Value, Mode>)
        out = entry.mode;
      else
        out = entry.number;
      return true;
    }
  }
  return false;
}

struct Options {
  UdpAddress target;
  Mode mode = Mode::get;
  std::string mode_name = "get";
  std::string label = "agent";
  OctetStr community{"public"};
  // SNMPv3 user NAME:AUTH:AUTHPASS:PRIV:PRIVPASS.
  std::string user_name;
  int auth = SNMP_AUTHPROTOCOL_NONE;
  int priv = SNMP_PRIVPROTOCOL_NONE;
  std::string auth_pass;
  std::string priv_pass;
  Oid oid{"1.3.6.1.2.1.1.1.0"};
  Oid prefix;  // walks: leaving it starts over; empty: the whole MIB
  long rows = 0;  // get: random row 1..rows appended to --oid
  int max_reps = 50;
  int window = 32;
  int threads = 2;
  int seconds = 5;
  long max_requests = 10000000;
  bool echo = false;  // the peer sends each request back unchanged
  std::vector<uint16_t> ports;  // empty: every request goes to `target`

  int security_level() const {
    if (auth == SNMP_AUTHPROTOCOL_NONE) return SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
    return priv == SNMP_PRIVPROTOCOL_NONE ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV : SNMP_SECURITY_LEVEL_AUTH_PRIV;
  }
};

void usage() {
  std::fprintf(stderr,
               "usage: load_driver --target ADDR:PORT [--mode get|getnext|getbulk|v3get|set]\n"
               "  [--community NAME] [--user NAME:AUTH:AUTHPASS:PRIV:PRIVPASS] [--oid OID]\n"
               "  [--prefix OID] [--rows N] [--max-reps N] [--window N] [--threads N]\n"
               "  [--seconds N] [--max-requests N] [--label TEXT] [--echo 0|1] [--ports P1,P2,...]\n");
}

bool parse_long(const char* text, long min, long max, long& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

bool parse_user(const std::string& spec, Options& o) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = spec.find(':', start);
    f.push_back(spec.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (f.size() != 5) return false;
  o.user_name = f[0];
  o.auth_pass = f[2];
  o.priv_pass = f[4];
  return !o.user_name.empty() && lookup(kAuth, f[1], o.auth) && lookup(kPriv, f[3], o.priv);
}

// A comma-separated list of ports 1..65535, at most kMaxPorts of them.
bool parse_ports(const char* text, std::vector<uint16_t>& ports) {
  ports.clear();
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string one(rest.substr(0, comma));
    long n = 0;
    if (!parse_long(one.c_str(), 1, 65535, n) || ports.size() >= kMaxPorts) return false;
    ports.push_back(static_cast<uint16_t>(n));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return !ports.empty();
}

bool parse_options(int argc, char** argv, Options& o) {
  bool have_target = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--target") {
      o.target = UdpAddress(value);
      have_target = o.target.valid();
    } else if (arg == "--mode") {
      o.mode_name = value;
      if (!lookup(kModes, value, o.mode)) return false;
    } else if (arg == "--community") {
      o.community = OctetStr(value);
    } else if (arg == "--user") {
      if (!parse_user(value, o)) return false;
    } else if (arg == "--oid") {
      o.oid = Oid(value);
    } else if (arg == "--prefix") {
      o.prefix = Oid(value);
    } else if (arg == "--label") {
      o.label = value;
    } else if (arg == "--rows" && parse_long(value, 0, 2147483647L, n)) {
      o.rows = n;
    } else if (arg == "--max-reps" && parse_long(value, 1, 10000, n)) {
      o.max_reps = static_cast<int>(n);
    } else if (arg == "--window" && parse_long(value, 1, kMaxWindow, n)) {
      o.window = static_cast<int>(n);
    } else if (arg == "--threads" && parse_long(value, 1, kMaxThreads, n)) {
      o.threads = static_cast<int>(n);
    } else if (arg == "--seconds" && parse_long(value, 1, kMaxSeconds, n)) {
      o.seconds = static_cast<int>(n);
    } else if (arg == "--max-requests" && parse_long(value, 1, kMaxRequests, n)) {
      o.max_requests = n;
    } else if (arg == "--echo" && parse_long(value, 0, 1, n)) {
      o.echo = n == 1;
    } else if (arg == "--ports" && parse_ports(value, o.ports)) {
    } else {
      return false;
    }
  }
  if (o.mode == Mode::v3get && o.user_name.empty()) return false;
  if (o.mode == Mode::v3get && o.ports.size() > 1) {
    std::fprintf(stderr, "load_driver: v3get talks to one engine, give one port at most\n");
    return false;
  }
  if (o.echo && o.mode != Mode::get) {
    std::fprintf(stderr, "load_driver: --echo drives SNMPv2c GET only\n");
    return false;
  }
  // SNMPv3 answers are matched through the engine's cache of sent requests,
  // which holds a bounded number of them.
  if (o.mode == Mode::v3get && static_cast<size_t>(o.window) * static_cast<size_t>(o.threads) > v3MP::kCacheCapacity) {
    std::fprintf(stderr, "load_driver: v3get keeps at most %zu requests in flight (window x threads)\n",
                 v3MP::kCacheCapacity);
    return false;
  }
  return have_target;
}

// What one worker measured.
struct Tally {
  long responses = 0;
  long varbinds = 0;
  long timeouts = 0;
  long errors = 0;  // responses with an error status, undecodable answers
  std::vector<uint32_t> latencies_us;
};

// Builds request messages and reads responses for one protocol version.
class Codec {
 public:
  explicit Codec(const Options& o, const OctetStr& engine_id) : o_(o), engine_id_(engine_id) {}

  // SNMP_CLASS_SUCCESS with `out` holding the message.
  int encode(const Pdu& pdu, SnmpMessage& out) const {
    if (o_.mode == Mode::v3get) {
      return out.loadv3(pdu, engine_id_, OctetStr(o_.user_name.c_str()), SNMP_SECURITY_MODEL_USM, version3);
    }
    return out.load(pdu, o_.community, version2c);
  }

  int decode(const unsigned char* data, int len, const UdpAddress& from, Pdu& pdu) const {
    SnmpMessage message;
    if (const int s = message.load(data, len); s != SNMP_CLASS_SUCCESS) return s;
    snmp_version version = version1;
    if (o_.mode == Mode::v3get) {
      OctetStr engine_id;
      OctetStr security_name;
      long model = 0;
      return message.unloadv3(pdu, version, engine_id, security_name, model, from);
    }
    OctetStr community;
    return message.unload(pdu, community, version);
  }

 private:
  const Options& o_;
  OctetStr engine_id_;
};

// One thread: a socket and `window` slots, each with at most one request in flight.
class Worker {
 public:
  // Datagrams read between two looks at the clock.
  static constexpr int kReceiveBatch = 64;

  Worker(const Options& o, const Codec& codec, int number)
      : o_(o),
        codec_(codec),
        rng_(static_cast<unsigned>(number) * 7919u + 17u),
        next_id_(number << 24),
        next_port_(static_cast<long>(number) * o.window) {
    slots_.resize(static_cast<std::size_t>(o.window));
    for (Slot& s : slots_) s.cursor = o.oid;
  }

  bool open() {
    const UdpAddress local(o_.target.get_ip_version() == IpAddress::version_ipv6 ? "[::1]:0" : "127.0.0.1:0");
    return transport_.open(local) == SNMP_CLASS_SUCCESS;
  }

  void run(Clock::time_point end, std::atomic<long>& budget) {
    tally_.latencies_us.reserve(1 << 16);
    for (Slot& s : slots_) send(s, budget);
    unsigned char buf[UdpTransport::kReceiveBufferSize];
    while (Clock::now() < end) {
      if (in_flight() == 0) break;  // the budget is spent and every answer is in
      pollfd p{transport_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        // A bounded batch: each answer sends the next request, so against a
        // fast agent the socket may never run dry, and the end time and the
        // expiry must still be checked.
        for (int batch = 0; batch < kReceiveBatch; ++batch) {
          int len = 0;
          UdpAddress from;
          const int s = transport_.receive(buf, &len, from);
          if (s == UdpTransport::kWouldBlock || s == SNMP_CLASS_TL_FAILED) break;
          if (s == SNMP_CLASS_SUCCESS) answered(buf, len, from, budget);
        }
      }
      expire(budget);
    }
  }

  const Tally& tally() const { return tally_; }

 private:
  struct Slot {
    bool busy = false;
    int32_t request_id = 0;
    Clock::time_point sent;
    Oid cursor;
  };

  int in_flight() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.busy; }));
  }

  Oid request_oid(const Slot& s) {
    if (o_.mode == Mode::getnext || o_.mode == Mode::getbulk) return s.cursor;
    if (o_.rows <= 0) return o_.oid;
    Oid oid = o_.oid;
    oid += static_cast<uint32_t>(std::uniform_int_distribution<long>(1, o_.rows)(rng_));
    return oid;
  }

  void send(Slot& s, std::atomic<long>& budget) {
    if (budget.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
    Pdu pdu;
    s.request_id = next_id_++ & 0x7FFFFFFF;
    if (o_.mode == Mode::set)
      pdu += Vb(request_oid(s), OctetStr(("load-" + std::to_string(s.request_id)).c_str()));
    else
      pdu += Vb(request_oid(s));
    pdu.set_request_id(s.request_id);
    switch (o_.mode) {
      case Mode::getnext: pdu.set_type(sNMP_PDU_GETNEXT); break;
      case Mode::set: pdu.set_type(sNMP_PDU_SET); break;
      case Mode::getbulk:
        pdu.set_type(sNMP_PDU_GETBULK);
        pdu.set_non_repeaters(0);
        pdu.set_max_repetitions(o_.max_reps);
        break;
      default: pdu.set_type(sNMP_PDU_GET); break;
    }
    pdu.set_security_level(o_.mode == Mode::v3get ? o_.security_level() : SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV);
    SnmpMessage message;
    s.sent = Clock::now();
    s.busy = codec_.encode(pdu, message) == SNMP_CLASS_SUCCESS &&
             transport_.send_to(message.data(), message.len(), next_target()) == SNMP_CLASS_SUCCESS;
    if (!s.busy) ++tally_.errors;
  }

  // The target, or with --ports the target's address at the next port in turn.
  UdpAddress next_target() {
    if (o_.ports.empty()) return o_.target;
    UdpAddress to = o_.target;
    to.set_port(o_.ports[static_cast<std::size_t>(next_port_++) % o_.ports.size()]);
    return to;
  }

  void answered(const unsigned char* data, int len, const UdpAddress& from, std::atomic<long>& budget) {
    Pdu pdu;
    if (codec_.decode(data, len, from, pdu) != SNMP_CLASS_SUCCESS) {
      ++tally_.errors;
      return;
    }
    auto slot = std::find_if(slots_.begin(), slots_.end(),
                             [&](const Slot& s) { return s.busy && s.request_id == pdu.get_request_id(); });
    if (slot == slots_.end()) return;  // the answer to a request given up on
    const auto now = Clock::now();
    tally_.latencies_us.push_back(
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - slot->sent).count()));
    ++tally_.responses;
    const uint8_t expected = o_.echo ? static_cast<uint8_t>(sNMP_PDU_GET) : static_cast<uint8_t>(sNMP_PDU_RESPONSE);
    if (pdu.get_type() != expected || pdu.get_error_status() != SNMP_ERROR_SUCCESS) ++tally_.errors;
    advance(*slot, pdu);
    slot->busy = false;
    send(*slot, budget);
  }

  // Counts the values of a response and moves a walk on.
  void advance(Slot& s, const Pdu& pdu) {
    bool restart = pdu.get_vb_count() == 0;
    for (int i = 0; i < pdu.get_vb_count(); ++i) {
      const Vb& vb = pdu[i];
      const bool outside = o_.prefix.len() > 0 && !o_.prefix.is_prefix_of(vb.get_oid());
      if (vb.get_exception_status() != 0 || outside) {
        restart = true;
        break;
      }
      ++tally_.varbinds;
    }
    if (o_.mode != Mode::getnext && o_.mode != Mode::getbulk) return;
    s.cursor = restart ? o_.oid : pdu[pdu.get_vb_count() - 1].get_oid();
  }

  void expire(std::atomic<long>& budget) {
    const auto now = Clock::now();
    for (Slot& s : slots_) {
      if (!s.busy || now - s.sent < kRequestTimeout) continue;
      ++tally_.timeouts;
      s.busy = false;
      s.cursor = o_.oid;
      send(s, budget);
    }
  }

  const Options& o_;
  const Codec& codec_;
  UdpTransport transport_;
  std::vector<Slot> slots_;
  std::mt19937 rng_;
  int32_t next_id_;
  long next_port_;  // --ports: turn of the next request
  Tally tally_;
};

// SNMPv3: the local engine, the user, and the agent's engine id and clock
// learned by one synchronous GET.
bool setup_v3(const Options& o, std::unique_ptr<v3MP>& engine, OctetStr& engine_id) {
  int status = SNMPv3_MP_ERROR;
  engine = std::make_unique<v3MP>(v3MP::make_engine_id(OctetStr("tessal-load")), 1, status);
  if (status != SNMPv3_MP_OK) return false;
  if (engine->get_usm()->add_usm_user(OctetStr(o.user_name.c_str()), o.auth, o.priv, OctetStr(o.auth_pass.c_str()),
                                      OctetStr(o.priv_pass.c_str())) != SNMPv3_USM_OK) {
    return false;
  }
  Snmp session(status);
  if (status != SNMP_CLASS_SUCCESS) return false;
  UTarget target(o.target, OctetStr(o.user_name.c_str()), SNMP_SECURITY_MODEL_USM);
  target.set_version(version3);
  target.set_timeout(200);
  target.set_retry(2);
  Pdu pdu;
  pdu += Vb(o.oid);
  pdu.set_security_level(o.security_level());
  if (session.get(pdu, target) != SNMP_CLASS_SUCCESS) return false;
  return engine->get_usm()->lookup_engine_id(o.target, engine_id);
}

// CPU seconds (user + system) this process has used so far.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

uint32_t percentile(std::vector<uint32_t>& values, double p) {
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

int run(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    usage();
    return 2;
  }
  std::unique_ptr<v3MP> engine;
  OctetStr engine_id;
  if (o.mode == Mode::v3get && !setup_v3(o, engine, engine_id)) {
    std::fprintf(stderr, "load_driver: SNMPv3 set-up with %s failed\n", o.target.get_printable().c_str());
    return 1;
  }
  const Codec codec(o, engine_id);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < o.threads; ++t) {
    workers.push_back(std::make_unique<Worker>(o, codec, t + 1));
    if (!workers.back()->open()) {
      std::fprintf(stderr, "load_driver: cannot open a UDP socket\n");
      return 1;
    }
  }
  std::atomic<long> budget{o.max_requests};
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w, end, &budget] { w->run(end, budget); });
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double client_cpu = process_cpu_seconds() - cpu_start;

  Tally total;
  for (const auto& w : workers) {
    const Tally& t = w->tally();
    total.responses += t.responses;
    total.varbinds += t.varbinds;
    total.timeouts += t.timeouts;
    total.errors += t.errors;
    total.latencies_us.insert(total.latencies_us.end(), t.latencies_us.begin(), t.latencies_us.end());
  }
  std::printf(
      "label=%s mode=%s window=%d threads=%d seconds=%.2f requests=%ld req_per_s=%.0f varbinds_per_s=%.0f "
      "p50_us=%u p99_us=%u timeouts=%ld errors=%ld client_cpu_s=%.3f\n",
      o.label.c_str(), o.mode_name.c_str(), o.window, o.threads, seconds, total.responses,
      static_cast<double>(total.responses) / seconds, static_cast<double>(total.varbinds) / seconds,
      percentile(total.latencies_us, 0.50), percentile(total.latencies_us, 0.99), total.timeouts, total.errors, client_cpu);
  return total.responses > 0 ? 0 : 1;
}

}  // namespace tessal::load

int main(int argc, char** argv) { return tessal::load::run(argc, argv); }
