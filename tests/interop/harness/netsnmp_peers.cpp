/*
 * Builds Net-SNMP configuration text, launches snmpd or snmptrapd with it, and turns snmptrapd's
 * log back into structured notifications. Both peers' start methods assemble a config string and
 * an argument list and hand them to start_daemon, which picks ports, launches the child and polls
 * its log for the banner. That same log file is the only channel back from snmptrapd: the format
 * strings set in SnmptrapdPeer::start and the parser in received() must agree field by field.
 */
#include "harness/netsnmp_peers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <thread>

namespace tessal::interop {

namespace {

// Applies to each attempt, so a daemon that runs but stays silent costs up to three times ten
// seconds plus the stops. One that exits early is noticed sooner, because the wait also watches
// the process.
constexpr auto kStartTimeout = std::chrono::milliseconds(10000);
constexpr int kStartAttempts = 3;
// snmpd and snmptrapd print this once their ports are bound.
constexpr const char* kReadyBanner = "NET-SNMP version";

// "SHA-256" -> "sha256", for user names.
std::string lower(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The cast to unsigned char matters because std::tolower is undefined for negative char
    // values.
    if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Protocol number 1 means none, and its keyword and passphrase are left out. User "sha_aes" with
// SHA and AES gives: createUser sha_aes SHA "auth-sha-pass" AES "priv-aes-pass". A non-empty
// `engine_option` must end in a space, since the name follows it directly.
std::string create_user_line(const UsmUserSpec& user, const std::string& engine_option) {
  std::string line = "createUser " + engine_option + user.name;
  if (user.auth != 1) line += " " + user.auth_keyword + " \"" + user.auth_pass + "\"";
  if (user.priv != 1) line += " " + user.priv_keyword + " \"" + user.priv_pass + "\"";
  return line + "\n";
}

const char* level_keyword(int level) {
  return level == 3 ? "priv" : (level == 2 ? "auth" : "noauth");
}

// Writes the configuration, starts `argv` with the listening addresses (two
// fresh loopback ports) appended, and waits for the ready banner.
std::string start_daemon(PeerProcess& process, const TempDir& dir, const std::string& program,
                         const std::vector<std::string>& argv, const std::string& log_name,
                         const std::string& config_name, const std::string& config,
                         uint16_t& port_v4, uint16_t& port_v6) {
  // The "persist" directory made next is the one netsnmp_environment names. The result of mkdir is
  // not checked, so a restart in the same directory, where it already exists, goes on normally.
  if (!dir.valid()) return "cannot create a temporary directory";
  ::mkdir(dir.file("persist").c_str(), 0700);
  if (!write_file(dir.file(config_name), config)) return "cannot write " + config_name;
  const std::string log_file = dir.file(log_name);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_v4 = free_udp_port("127.0.0.1");
    port_v6 = free_udp_port("::1");
    if (port_v4 == 0 || port_v6 == 0) return "no free UDP port on loopback";
    // A fresh copy per attempt, so that the arguments carry only this attempt's address pair.
    std::vector<std::string> args = argv;
    args.push_back("udp:127.0.0.1:" + std::to_string(port_v4) + ",udp6:[::1]:" +
                   std::to_string(port_v6));
    // PeerProcess::start appends to the log, so a banner left by an earlier run would satisfy the
    // wait at once. Emptying it also means the error text below shows the last attempt only.
    write_file(log_file, "");
    if (!process.start(args, netsnmp_environment(dir.path()), log_file)) {
      return "cannot start " + program;
    }
    if (wait_for_text(log_file, kReadyBanner, kStartTimeout, &process)) return "";
    process.stop();  // most likely a port taken in between: try new ports
  }
  return program + " did not start; its log:\n" + read_file(log_file);
}

}  // namespace

const std::vector<ProtocolName>& netsnmp_auth_protocols() {
  // The static lives until the program ends, so callers may keep the returned reference. Numbers
  // start at 2 because 1 stands for no protocol.
  static const std::vector<ProtocolName> protocols{
      {2, "MD5"}, {3, "SHA"}, {4, "SHA-224"}, {5, "SHA-256"}, {6, "SHA-384"}, {7, "SHA-512"},
  };
  return protocols;
}

const std::vector<ProtocolName>& netsnmp_priv_protocols() {
  // Net-SNMP extends the localized key for AES-192/256 as
  // draft-blumenthal-aes-usm does (Tessal protocols 5 and 6); it has no 3DES.
  static const std::vector<ProtocolName> protocols{
      {2, "DES"}, {4, "AES"}, {5, "AES-192"}, {6, "AES-256"},
  };
  return protocols;
}

// Yields 1 + 6 * (1 + 4) = 31 users: one without security, then for each auth protocol one without
// privacy and four with it.
std::vector<UsmUserSpec> netsnmp_user_matrix() {
  std::vector<UsmUserSpec> users;
  users.push_back(UsmUserSpec{"none_none", 1, 1, "", "", "", ""});
  for (const ProtocolName& auth : netsnmp_auth_protocols()) {
    UsmUserSpec auth_only{lower(auth.keyword) + "_none", auth.number, 1, auth.keyword, "",
                          "auth-" + lower(auth.keyword) + "-pass", ""};
    users.push_back(auth_only);
    for (const ProtocolName& priv : netsnmp_priv_protocols()) {
      // The copy brings along the auth number, keyword and passphrase; only the name and the priv
      // fields change. SHA-256 with AES-192 becomes "sha256_aes192" with "auth-sha256-pass" and
      // "priv-aes192-pass", well above the eight characters Net-SNMP demands.
      UsmUserSpec user = auth_only;
      user.name = lower(auth.keyword) + "_" + lower(priv.keyword);
      user.priv = priv.number;
      user.priv_keyword = priv.keyword;
      user.priv_pass = "priv-" + lower(priv.keyword) + "-pass";
      users.push_back(user);
    }
  }
  return users;
}

std::string missing_program_message(const std::string& program, const std::string& package) {
  return program + " not found: install the Debian package " + package +
         " (apt-get install -y " + package + ")";
}

// The communities every snmpd peer serves.
constexpr const char* kSnmpdCommunities =
    "rocommunity public 127.0.0.1\n"
    "rwcommunity private 127.0.0.1\n"
    "rocommunity6 public ::1\n"
    "rwcommunity6 private ::1\n";

std::string SnmpdPeer::start(const std::vector<UsmUserSpec>& users) {
  std::ostringstream config;
  config << kSnmpdCommunities;
  for (const UsmUserSpec& user : users) {
    config << create_user_line(user, "");
    // The level is the minimum snmpd accepts for this user, so "md5_none" is written as "rwuser
    // md5_none auth" and cannot be used without authentication.
    config << "rwuser " << user.name << " " << level_keyword(user.security_level()) << "\n";
  }
  return start_with(config.str());
}

std::string SnmpdPeer::start_agentx_master(const std::string& socket_path, const std::string& trap_sink) {
  std::ostringstream config;
  config << kSnmpdCommunities << "master agentx\n"
         << "agentXSocket " << socket_path << "\n"
         << "agentXPerms 0700 0700\n";
  // authtrapenable: snmpd drops authenticationFailure notifications,
  // its subagents' too, unless its own switch is on.
  if (!trap_sink.empty()) config << "trap2sink " << trap_sink << " public\n" << "authtrapenable 1\n";
  return start_with(config.str());
}

std::string SnmpdPeer::start_with(const std::string& config) {
  const std::string program = find_program("snmpd");
  if (program.empty()) return missing_program_message("snmpd", "snmpd");
  // -f keeps snmpd in the foreground; otherwise it would fork away and PeerProcess would hold the
  // pid of a process that has ended. -C with -c limits configuration to the generated file, and -r
  // lets it run without root.
  const std::vector<std::string> argv{program,  "-f", "-C", "-c", dir_.file("snmpd.conf"),
                                      "-Lf",    dir_.file("snmpd.log"), "-r", "-I",
                                      "-smux"};
  return start_daemon(process_, dir_, "snmpd", argv, "snmpd.log", "snmpd.conf", config, port_v4_, port_v6_);
}

std::string ReceivedTrap::value_of(const std::string& oid) const {
  for (const auto& binding : bindings) {
    // Compares the text exactly, so `oid` needs the leading dot that -On prints. A missing OID and
    // an empty value both come back as "".
    if (binding.first == oid) return binding.second;
  }
  return "";
}

std::string SnmptrapdPeer::start(const std::vector<UsmUserSpec>& users,
                                 const std::string& sender_engine_hex) {
  const std::string program = find_program("snmptrapd");
  if (program.empty()) return missing_program_message("snmptrapd", "snmptrapd");
  // One line per notification: version|security|enterprise|generic|specific
  // |agent-addr|bindings separated by "~~".
  const std::string format = "TRAP|%s|%u|%N|%w|%q|%a|%V~~%v\\n";
  std::ostringstream config;
  // Without disableAuthorization, snmptrapd drops notifications that no auth line permits. format1
  // covers SNMPv1 and format2 the later versions; sharing one layout lets a single parser read
  // both.
  config << "disableAuthorization yes\n"
         << "format1 " << format << "\n"
         << "format2 " << format << "\n";
  for (const UsmUserSpec& user : users) {
    config << create_user_line(user, "");
    // USM keys are localized to an engine ID, and a trap is secured with the sender's engine while
    // an inform uses the receiver's. The user therefore needs a second entry bound to the sending
    // engine.
    if (!sender_engine_hex.empty()) config << create_user_line(user, "-e 0x" + sender_engine_hex + " ");
  }
  // -On prints numeric OIDs, which the tests can compare without MIB files, -Ot prints TimeTicks
  // as plain numbers, and -n skips host name lookups.
  const std::vector<std::string> argv{program, "-f", "-C", "-c", dir_.file("snmptrapd.conf"),
                                      "-Lf", dir_.file("snmptrapd.log"), "-On", "-Ot", "-n"};
  return start_daemon(process_, dir_, "snmptrapd", argv, "snmptrapd.log", "snmptrapd.conf",
                      config.str(), port_v4_, port_v6_);
}

// Parses the whole log again on each call and keeps no position, so the result holds the
// notifications in log order since the daemon's start.
std::vector<ReceivedTrap> SnmptrapdPeer::received() const {
  std::vector<ReceivedTrap> traps;
  std::istringstream lines(log());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("TRAP|", 0) != 0) continue;
    std::vector<std::string> fields;
    // Skips the five characters of "TRAP|". In "TRAP|0|public|..." the first field is "0" and
    // `start` moves from 5 to 7.
    std::size_t start = 5;
    // Splits at the first six bars only, so a bar inside a binding's value stays part of the
    // remaining text.
    for (int i = 0; i < 6; ++i) {
      const std::size_t bar = line.find('|', start);
      if (bar == std::string::npos) break;
      fields.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    if (fields.size() != 6) continue;
    ReceivedTrap trap;
    trap.version = std::atoi(fields[0].c_str());
    trap.security = fields[1];
    trap.enterprise = fields[2];
    trap.generic = std::atoi(fields[3].c_str());
    // The specific code prints with a leading dot under -On.
    trap.specific = std::atoi(fields[4].c_str() + (fields[4].rfind('.', 0) == 0 ? 1 : 0));
    trap.agent_address = fields[5];
    const std::string rest = line.substr(start);
    std::size_t pos = 0;
    while (pos < rest.size()) {
      std::size_t end = rest.find("~~", pos);
      if (end == std::string::npos) end = rest.size();
      const std::string binding = rest.substr(pos, end - pos);
      // Splits at the first " = ", so a value may contain that text itself. ".1.3 = INTEGER: 42"
      // has it at index 4, giving ".1.3" and, from index 7, "INTEGER: 42". Pieces without it are
      // dropped.
      const std::size_t eq = binding.find(" = ");
      if (eq != std::string::npos) {
        trap.bindings.emplace_back(binding.substr(0, eq), binding.substr(eq + 3));
      }
      // Steps over the two-character separator. After the last binding `end` is the full length,
      // so `pos` passes it and the loop ends.
      pos = end + 2;
    }
    traps.push_back(trap);
  }
  return traps;
}

std::vector<ReceivedTrap> SnmptrapdPeer::wait_for(std::size_t count,
                                                  std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<ReceivedTrap> traps = received();
    // Checked after reading, so even a zero timeout looks at the log once. On timeout the caller
    // gets what has arrived, which may be fewer than `count`; it may also be more.
    if (traps.size() >= count || std::chrono::steady_clock::now() >= deadline) return traps;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tessal::interop
