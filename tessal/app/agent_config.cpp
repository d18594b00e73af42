/*
 * Turns option strings, whether named on a command line or taken from a configuration file, into
 * the fields of AgentOptions. Each option name maps through one table to a handler, which parses
 * the value with small helpers that report bad input by returning false and a message.
 * apply_agent_options runs the handlers in argument order and afterwards checks that SNMPv3 trap
 * destinations name a known user, since that user may be given later than the destination.
 * load_agent_config feeds a file's entries through the same path, so both sources obey the same
 * rules.
 */
#include "tessal/app/agent_config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>

#include "tessal/app/engine_id.h"
#include "tessal/snmp/auth.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/priv.h"

namespace tessal::app {

namespace {

// Keywords are stored in lower case, because lookup_protocol folds only the text it is given, not
// the table. An entry with a capital letter would never match.
struct ProtocolKeyword {
  std::string_view keyword;
  int number;
};

// The unknown-protocol messages in parse_user list these keywords by hand, so a new entry here or
// in kPrivProtocols needs its word added there too.
constexpr std::array<ProtocolKeyword, 7> kAuthProtocols{{
    {"none", SNMP_AUTHPROTOCOL_NONE},
    {"md5", SNMP_AUTHPROTOCOL_HMACMD5},
    {"sha", SNMP_AUTHPROTOCOL_HMACSHA},
    {"sha224", SNMP_AUTHPROTOCOL_HMAC128SHA224},
    {"sha256", SNMP_AUTHPROTOCOL_HMAC192SHA256},
    {"sha384", SNMP_AUTHPROTOCOL_HMAC256SHA384},
    {"sha512", SNMP_AUTHPROTOCOL_HMAC384SHA512},
}};

// AES-192/256 extend the localized key the way Net-SNMP and most managers do.
constexpr std::array<ProtocolKeyword, 7> kPrivProtocols{{
    {"none", SNMP_PRIVPROTOCOL_NONE},
    {"des", SNMP_PRIVPROTOCOL_DES},
    {"3des", SNMP_PRIVPROTOCOL_3DESEDE},
    {"aes", SNMP_PRIVPROTOCOL_AES128},
    {"aes128", SNMP_PRIVPROTOCOL_AES128},
    {"aes192", SNMP_PRIVPROTOCOL_AES192},
    {"aes256", SNMP_PRIVPROTOCOL_AES256},
}};

// Matches without regard to case, so "SHA256" finds "sha256". When nothing matches, `number` keeps
// its old value. The size is a template parameter so that tables of different lengths can share
// the function.
template <std::size_t N>
bool lookup_protocol(const std::array<ProtocolKeyword, N>& table, std::string_view text, int& number) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ProtocolKeyword& p : table) {
    if (p.keyword == lower) {
      number = p.number;
      return true;
    }
  }
  return false;
}

// Unlike protocol names, modes must be in lower case: "RO" is refused. On failure `mode` is left
// alone.
bool parse_mode(std::string_view text, AccessMode& mode) {
  if (text == "ro") {
    mode = AccessMode::read_only;
    return true;
  }
  if (text == "rw") {
    mode = AccessMode::read_write;
    return true;
  }
  return false;
}

// A decimal number without sign in [min, max].
bool parse_number(std::string_view text, long min, long max, long& value) {
  // std::from_chars would accept a leading minus, so the first character must be a digit; this
  // also turns down "-0". The empty test comes first because front() needs a character.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check refuses trailing text such as "80x", and `ec` reports a number too large for
  // long. Both must pass before the range test means anything.
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  // Written only on success, so a caller may preset `value` with a default, as parse_save_mode
  // does.
  value = v;
  return true;
}

// The result has at least one field, and empty fields are kept: "a::b" gives "a", "" and "b",
// while "a:" gives "a" and "". The fields are views into `text`, whose characters must outlive
// them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    fields.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

// Counts octets, not displayed characters, so a UTF-8 name reaches the limit sooner. Besides user
// names, this bound also serves communities, contexts and proxy credentials.
bool valid_security_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxSecurityNameLength;
}

// Accepts numeric literals only; host names are not resolved. The address is stored without
// brackets, and stays unchanged on failure.
bool parse_address(std::string_view text, std::string& address) {
  std::string literal(text);
  // [::1] is accepted as well as ::1.
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  // Sixteen bytes are enough for an IPv6 address. The converted bytes are thrown away: inet_pton
  // serves only as a syntax check.
  unsigned char buffer[16];
  if (::inet_pton(AF_INET, literal.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, literal.c_str(), buffer) != 1) {
    return false;
  }
  address = literal;
  return true;
}

// Splits at colons outside brackets, so "[::1]/128" stays one field.
std::vector<std::string_view> split_outside_brackets(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    // The depth test keeps a stray ']' from taking the count below zero, which would stop later
    // colons from splitting.
    if (text[i] == ']' && depth > 0) --depth;
    if (text[i] == ':' && depth == 0) {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last colon is a field too, even when empty, so there is at least one field.
  fields.push_back(text.substr(start));
  return fields;
}

// ADDR/PREFIX with ADDR an IPv4 or (bracketed) IPv6 literal and PREFIX at
// most the address's bit count.
bool parse_network(std::string_view text, std::string& network, int& prefix) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string address(text.substr(0, slash));
  const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
  if (bracketed) address = address.substr(1, address.size() - 2);
  unsigned char buffer[16];
  long bits = 0;
  if (::inet_pton(AF_INET, address.c_str(), buffer) == 1) {
    if (bracketed) return false;
    bits = 32;
  } else if (::inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
    bits = 128;
  } else {
    return false;
  }
  long length = 0;
  // The limit follows the address family: /33 is refused for IPv4 but fine for IPv6. A prefix of 0
  // is allowed. The outputs are set only after this check.
  if (!parse_number(text.substr(slash + 1), 0, bits, length)) return false;
  network = address;
  prefix = static_cast<int>(length);
  return true;
}

// The fields after MODE: none, [ADDR/PREFIX], or [ADDR/PREFIX or empty, CONTEXT].
bool parse_community_tail(const std::vector<std::string_view>& tail, CommunitySpec& spec) {
  if (tail.size() > 2) return false;
  // An empty first field means no network restriction and is how a context is given without one:
  // "public:ro::ctx" has the tail "" and "ctx".
  if (!tail.empty() && !tail[0].empty() && !parse_network(tail[0], spec.network, spec.prefix)) return false;
  // A single empty field comes from a trailing colon, as in "public:ro:", and is refused rather
  // than read as no network.
  if (tail.size() == 1 && tail[0].empty()) return false;
  if (tail.size() == 2) {
    if (!valid_security_name(tail[1])) return false;  // contexts are 1..32 octets here
    spec.context = std::string(tail[1]);
  }
  return true;
}

}  // namespace

// For example, "a:ro:rw" splits into a, ro and rw. At "ro" the rest is "rw", which is not a
// network, so the search goes on; at "rw" nothing follows, and the community is "a:ro" with write
// access. `spec` is assigned only on success.
bool parse_community(std::string_view text, CommunitySpec& spec, std::string& error) {
  // A community may contain colons: the first "ro" or "rw" field that is
  // followed by a well-formed rest ends the name.
  const std::vector<std::string_view> fields = split_outside_brackets(text);
  // Starts at 1 because the first field belongs to the name, even when it reads "ro".
  for (std::size_t m = 1; m < fields.size(); ++m) {
    // A fresh candidate for each attempt: a tail with a good network but a bad context has already
    // stored the network when it is rejected.
    CommunitySpec candidate;
    if (!parse_mode(fields[m], candidate.mode)) continue;
    const std::vector<std::string_view> tail(fields.begin() + static_cast<std::ptrdiff_t>(m) + 1, fields.end());
    if (!parse_community_tail(tail, candidate)) continue;
    // The fields point into `text`, so the pointer difference is the offset of MODE, and one less
    // is the colon before it. In "public:ro" MODE is at 7, so the name is the first 6 characters,
    // with any colons of its own intact.
    const std::size_t name_end = static_cast<std::size_t>(fields[m].data() - text.data()) - 1;
    candidate.name = std::string(text.substr(0, name_end));
    if (!valid_security_name(candidate.name)) {
      error = "--community: the name must have 1 to 32 characters";
      return false;
    }
    spec = candidate;
    return true;
  }
  error = "--community: expected NAME:MODE[:ADDR/PREFIX[:CONTEXT]]: MODE must be ro or rw, ADDR/PREFIX a "
          "network (IPv6 in brackets), CONTEXT 1 to 32 characters";
  return false;
}

namespace {

// Checks one protocol/passphrase pair of a --user argument. `what` is
// "authentication" or "privacy".
bool check_passphrase(const UserSpec& user, const char* what, bool none, std::string_view passphrase,
                      std::string& error) {
  // A passphrase that would go unused is treated as a mistake, so that nobody believes the user is
  // protected by it.
  if (none && !passphrase.empty()) {
    error = "--user " + user.name + ": " + what + " passphrase given for protocol none";
    return false;
  }
  if (!none && passphrase.size() < kMinPassphraseLength) {
    error = "--user " + user.name + ": " + what + " passphrase shorter than " + std::to_string(kMinPassphraseLength) +
            " characters";
    return false;
  }
  return true;
}

// NAME:AUTH:AUTHPASS:PRIV:PRIVPASS[:MODE]. The argument holds passphrases,
// so errors name the user, never repeat the argument.
bool parse_user(std::string_view text, UserSpec& user, std::string& error) {
  // Splits at each colon, with no quoting, so a passphrase containing one shifts the fields after
  // it. PRIV and PRIVPASS are required even when the protocol is none: "joe:none::none:" has five
  // fields.
  const std::vector<std::string_view> f = split(text, ':');
  if (f.size() != 5 && f.size() != 6) {
    error = "--user: expected NAME:AUTH:AUTHPASS:PRIV:PRIVPASS[:MODE] (passphrases cannot contain ':')";
    return false;
  }
  user.name = std::string(f[0]);
  // Checked before the other fields because the messages below quote the name.
  if (!valid_security_name(user.name)) {
    error = "--user: the name must have 1 to 32 characters";
    return false;
  }
  if (!lookup_protocol(kAuthProtocols, f[1], user.auth_protocol)) {
    error = "--user " + user.name + ": unknown authentication protocol '" + std::string(f[1]) +
            "' (none, md5, sha, sha224, sha256, sha384, sha512)";
    return false;
  }
  if (!lookup_protocol(kPrivProtocols, f[3], user.priv_protocol)) {
    error = "--user " + user.name + ": unknown privacy protocol '" + std::string(f[3]) +
            "' (none, des, 3des, aes, aes128, aes192, aes256)";
    return false;
  }
  const bool no_auth = user.auth_protocol == SNMP_AUTHPROTOCOL_NONE;
  const bool no_priv = user.priv_protocol == SNMP_PRIVPROTOCOL_NONE;
  // USM has no level with privacy but without authentication, and security_level() would report
  // such a user as having neither.
  if (no_auth && !no_priv) {
    error = "--user " + user.name + ": privacy needs an authentication protocol";
    return false;
  }
  if (!check_passphrase(user, "authentication", no_auth, f[2], error) ||
      !check_passphrase(user, "privacy", no_priv, f[4], error)) {
    return false;
  }
  user.auth_passphrase = std::string(f[2]);
  user.priv_passphrase = std::string(f[4]);
  // MODE is optional here, unlike for a community, and without it the user may write.
  user.mode = AccessMode::read_write;
  if (f.size() == 6 && !parse_mode(f[5], user.mode)) {
    error = "--user " + user.name + ": MODE must be ro or rw";
    return false;
  }
  return true;
}

// ADDR:PORT:VERSION with VERSION v1, v2c, v2c-inform, v3:USER or
// v3-inform:USER; an IPv6 ADDR in brackets.
bool parse_trap_dest(std::string_view text, TrapDestSpec& dest, std::string& error) {
  const std::string usage = "--trap-dest: expected ADDR:PORT:VERSION with VERSION v1, v2c, v2c-inform, v3:USER or "
                            "v3-inform:USER (IPv6 ADDR in brackets)";
  std::size_t after_address = 0;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // The length test must come before the index: for "[::1]" the position after the bracket is
    // already past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = usage;
      return false;
    }
    // This is the index of the colon after the bracket. In "[::1]:162:v2c" the bracket closes at
    // 4, so this is 5, and the rest is "162:v2c".
    after_address = close + 1;
  } else {
    // An unbracketed IPv6 address is cut at its first colon and then fails parse_address, which is
    // why brackets are required.
    after_address = text.find(':');
  }
  if (after_address == std::string_view::npos) {
    error = usage;
    return false;
  }
  if (!parse_address(text.substr(0, after_address), dest.address)) {
    error = "--trap-dest: not an IPv4 or IPv6 address: '" + std::string(text.substr(0, after_address)) + "'";
    return false;
  }
  const std::string_view rest = text.substr(after_address + 1);
  const std::size_t colon = rest.find(':');
  long port = 0;
  // Port 0 is refused here, though --port allows it: a destination needs a real port, while a
  // listener can let the system choose.
  if (colon == std::string_view::npos || !parse_number(rest.substr(0, colon), 1, 65535, port)) {
    error = usage;
    return false;
  }
  dest.port = static_cast<uint16_t>(port);
  const std::vector<std::string_view> version = split(rest.substr(colon + 1), ':');
  const std::string_view kind = version[0];
  dest.inform = kind == "v2c-inform" || kind == "v3-inform";
  // There is no "v1-inform" because SNMPv1 has no inform message. The size test refuses extra
  // fields, as in "v2c:joe".
  if ((kind == "v1" || kind == "v2c" || kind == "v2c-inform") && version.size() == 1) {
    dest.mp_model = kind == "v1" ? 0 : 1;
    return true;
  }
  // Only the length of the user name is checked here; whether the user exists is settled in
  // apply_agent_options, once all arguments have been read.
  if ((kind == "v3" || kind == "v3-inform") && version.size() == 2 && valid_security_name(version[1])) {
    dest.mp_model = 3;
    dest.user = std::string(version[1]);
    return true;
  }
  error = usage;
  return false;
}

// 26 octets plus the 6 of "-write" make the 32 that a row name may have.
constexpr std::size_t kMaxProxyName = 26;

// NAME:ENGINEID:ADDR:PORT:CREDENTIAL[:rw], an IPv6 ADDR in brackets.
bool parse_proxy(std::string_view text, ProxySpec& proxy, std::string& error) {
  const std::string usage =
      "--proxy: expected NAME:ENGINEID:ADDR:PORT:COMMUNITY-OR-v3USER[:rw] (ENGINEID in hex, IPv6 ADDR in brackets)";
  const std::size_t first = text.find(':');
  // The npos case is passed on explicitly, since npos + 1 wraps to 0 and would restart the search
  // at the beginning.
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  // The name and a suffix ("-write") name rows of at most 32 octets.
  if (second == std::string_view::npos || !valid_security_name(text.substr(0, first)) || first > kMaxProxyName) {
    error = usage;
    return false;
  }
  proxy.name = std::string(text.substr(0, first));
  std::string why;
  if (!parse_engine_id_hex(text.substr(first + 1, second - first - 1), proxy.engine_id, why)) {
    error = "--proxy " + proxy.name + ": " + why;
    return false;
  }
  // The rest has the form of a --trap-dest: ADDR:PORT:...
  TrapDestSpec where;
  // A string of its own, because text is appended to part of it below. The views in `tail` point
  // into it, so it must stay unchanged while they are used.
  std::string rest(text.substr(second + 1));
  std::vector<std::string_view> tail;
  const std::size_t bracket = rest.find(']');
  // Searching from the closing bracket skips the colons inside an IPv6 address. In
  // "[::1]:161:public" the bracket is at 4, the port colon at 5 and the credential colon at 9.
  const std::size_t port_colon = rest.find(':', bracket == std::string::npos ? 0 : bracket);
  const std::size_t cred_colon = port_colon == std::string::npos ? port_colon : rest.find(':', port_colon + 1);
  // Appending ":v1" completes a trap destination, so the address and port get the same checks.
  // Only those two are taken from `where`, and its --trap-dest message is replaced by the proxy
  // usage.
  if (cred_colon == std::string::npos || !parse_trap_dest(rest.substr(0, cred_colon) + ":v1", where, error)) {
    error = usage;
    return false;
  }
  proxy.address = where.address;
  proxy.port = where.port;
  tail = split(std::string_view(rest).substr(cred_colon + 1), ':');
  // The credential cannot contain a colon, and the only word allowed after it is "rw"; read-only
  // is expressed by leaving it out.
  if (tail.size() > 2 || (tail.size() == 2 && tail[1] != "rw") || !valid_security_name(tail[0])) {
    error = usage;
    return false;
  }
  proxy.credential = std::string(tail[0]);
  proxy.writable = tail.size() == 2;
  return true;
}

// write-through | periodic[:MS] | at-stop.
bool parse_save_mode(std::string_view text, AgentOptions& options, std::string& error) {
  const std::size_t colon = text.find(':');
  // Without a colon the count is npos, and substr then takes the whole text.
  const std::string_view mode = text.substr(0, colon);
  if (mode == "periodic") {
    long ms = kDefaultSaveIntervalMs;
    // Plain "periodic" keeps the default interval, but "periodic:" is an error because the number
    // is empty.
    if (colon != std::string_view::npos && !parse_number(text.substr(colon + 1), 1, kMaxSaveIntervalMs, ms)) {
      error = "--save-mode periodic:MS: MS must be a number from 1 to " + std::to_string(kMaxSaveIntervalMs);
      return false;
    }
    options.save_mode = SaveMode::periodic;
    options.save_interval_ms = static_cast<unsigned int>(ms);
    return true;
  }
  // Only periodic takes an argument, so "at-stop:5" falls through to the error.
  if (colon == std::string_view::npos && (mode == "write-through" || mode == "at-stop")) {
    options.save_mode = mode == "at-stop" ? SaveMode::at_stop : SaveMode::write_through;
    return true;
  }
  error = "--save-mode: expected write-through, periodic[:MS] or at-stop, got '" + std::string(text) + "'";
  return false;
}

// The options that take a value, and what each does with it.
// Each is also a key of the configuration file: see kFileKeys in config_file.cpp.
using Handler = bool (*)(std::string_view value, AgentOptions& options, std::string& error);

// The handlers are lambdas without captures, which convert to plain function pointers; what they
// need must come through their parameters.
struct OptionHandler {
  std::string_view name;
  Handler handle;
};

bool number_option(std::string_view option, std::string_view value, long min, long max, long& out,
                   std::string& error) {
  if (parse_number(value, min, max, out)) return true;
  error = std::string(option) + ": expected a number from " + std::to_string(min) + " to " + std::to_string(max) +
          ", got '" + std::string(value) + "'";
  return false;
}

// The array size must equal the number of entries: a larger one would leave entries with an empty
// name and a null handler. Messages begin with the option's own name, whose dashes located_error
// removes for files. A repeated single-valued option overwrites the earlier value, while list
// options append.
const std::array<OptionHandler, 15> kOptions{{
    {"--address",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       if (parse_address(v, o.address)) return true;
       e = "--address: not an IPv4 or IPv6 address: '" + std::string(v) + "'";
       return false;
     }},
    {"--port",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       long port = 0;
       if (!number_option("--port", v, 0, 65535, port, e)) return false;
       o.port = static_cast<uint16_t>(port);
       return true;
     }},
    {"--config-dir",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       if (v.empty()) {
         e = "--config-dir: the directory name is empty";
         return false;
       }
       o.config_dir = std::string(v);
       return true;
     }},
    {"--community",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       CommunitySpec spec;
       if (!parse_community(v, spec, e)) return false;
       // Compares names only, so one community cannot be given twice with different networks.
       // Entries already in the options from an earlier call count as well.
       for (const CommunitySpec& c : o.communities) {
         if (c.name == spec.name) {
           e = "--community " + spec.name + ": given twice";
           return false;
         }
       }
       o.communities.push_back(spec);
       return true;
     }},
    {"--user",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       UserSpec user;
       if (!parse_user(v, user, e)) return false;
       // Names must be unique because trap destinations and proxies refer to users by name alone.
       for (const UserSpec& u : o.users) {
         if (u.name == user.name) {
           e = "--user " + user.name + ": given twice";
           return false;
         }
       }
       o.users.push_back(user);
       return true;
     }},
    {"--engine-id",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       std::string why;
       if (parse_engine_id_hex(v, o.engine_id, why)) return true;
       e = "--engine-id: " + why;
       return false;
     }},
    {"--threads",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       long n = 0;
       if (!number_option("--threads", v, 1, kMaxThreads, n, e)) return false;
       o.threads = static_cast<int>(n);
       return true;
     }},
    {"--demo-table",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       return number_option("--demo-table", v, 0, kMaxDemoRows, o.demo_rows, e);
     }},
    {"--trap-dest",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       TrapDestSpec dest;
       if (!parse_trap_dest(v, dest, e)) return false;
       // Appended in argument order, which apply_agent_options relies on to match each destination
       // with its argument.
       o.trap_destinations.push_back(dest);
       return true;
     }},
    {"--proxy",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       ProxySpec proxy;
       if (!parse_proxy(v, proxy, e)) return false;
       o.proxies.push_back(proxy);
       return true;
     }},
    {"--agentx-subagent",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       // Only emptiness and length are checked here, not the form of the address.
       if (v.empty() || v.size() > kMaxAgentxAddressLength) {
         e = "--agentx-subagent: expected a socket path or tcp:HOST:PORT";
         return false;
       }
       o.agentx_subagent = std::string(v);
       return true;
     }},
    {"--agentx-master",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       if (v.empty() || v.size() > kMaxAgentxAddressLength) {
         e = "--agentx-master: expected a socket path of 1 to " + std::to_string(kMaxAgentxAddressLength) + " characters";
         return false;
       }
       o.agentx_master = std::string(v);
       return true;
     }},
    {"--trap-community",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       if (!valid_security_name(v)) {
         e = "--trap-community: the name must have 1 to 32 characters";
         return false;
       }
       o.trap_community = std::string(v);
       return true;
     }},
    {"--log-level",
     [](std::string_view v, AgentOptions& o, std::string& e) {
       long level = 0;
       // The default of -1 cannot be written, since signs are refused; it applies only when the
       // option is left out.
       if (!number_option("--log-level", v, 0, 15, level, e)) return false;
       o.log_level = static_cast<int>(level);
       return true;
     }},
    {"--save-mode", [](std::string_view v, AgentOptions& o, std::string& e) { return parse_save_mode(v, o, e); }},
}};

// The pointer refers to the static table and stays valid for the life of the program; null means
// the name is unknown.
const OptionHandler* find_option(std::string_view name) {
  for (const OptionHandler& h : kOptions) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

// A handler's error as the file reports it: "FILE:LINE: port: ..." for "--port: ...".
std::string located_error(const OptionArgument& argument, const std::string& error) {
  if (argument.origin.empty()) return error;
  // rfind with position 0 tests for a prefix, so only leading dashes go. "unknown option --x"
  // keeps its dashes because they are not at the start.
  return argument.origin + ": " + (error.rfind("--", 0) == 0 ? error.substr(2) : error);
}

}  // namespace

bool is_agent_option(std::string_view name) { return find_option(name) != nullptr; }

// Stops at the first error and does not roll back: arguments applied before it remain in
// `options`, so a caller should not use them after a false return.
bool apply_agent_options(const std::vector<OptionArgument>& arguments, AgentOptions& options, std::string& error) {
  // These point into `arguments`, which is not modified here, and keep the origin of each
  // destination for the later error message.
  std::vector<const OptionArgument*> trap_dest_arguments;
  for (const OptionArgument& argument : arguments) {
    const OptionHandler* option = find_option(argument.name);
    if (!option) {
      error = located_error(argument, "unknown option " + argument.name);
      return false;
    }
    if (!option->handle(argument.value, options, error)) {
      error = located_error(argument, error);
      return false;
    }
    // Reached only when the handler succeeded, so there is exactly one pointer for each
    // destination appended by this call.
    if (argument.name == "--trap-dest") trap_dest_arguments.push_back(&argument);
  }
  // Destinations given before this call (options.trap_destinations not
  // empty on entry) were checked when they were applied.
  const std::size_t first_new = options.trap_destinations.size() - trap_dest_arguments.size();
  for (std::size_t i = 0; i < trap_dest_arguments.size(); ++i) {
    // With 2 destinations on entry and 3 new ones, the list holds 5 and first_new is 2, so
    // argument 0 belongs to destination 2.
    const TrapDestSpec& dest = options.trap_destinations[first_new + i];
    // Runs after all arguments, so --user may follow the --trap-dest that names it. Users from an
    // earlier call count too.
    const bool known = std::any_of(options.users.begin(), options.users.end(),
                                   [&](const UserSpec& u) { return u.name == dest.user; });
    if (dest.mp_model == 3 && !known) {
      error = located_error(*trap_dest_arguments[i], "--trap-dest: user " + dest.user + " is not given with --user");
      return false;
    }
  }
  return true;
}

}  // namespace tessal::app

namespace tessal {

// Authentication is looked at first: without it the result is the lowest level, whatever
// priv_protocol says.
int UserSpec::security_level() const {
  if (auth_protocol == SNMP_AUTHPROTOCOL_NONE) return SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV;
  return priv_protocol == SNMP_PRIVPROTOCOL_NONE ? SNMP_SECURITY_LEVEL_AUTH_NOPRIV : SNMP_SECURITY_LEVEL_AUTH_PRIV;
}

// An unreadable file leaves `options` untouched, but a bad value may leave it partly filled, as
// apply_agent_options does. The warning is added only when everything succeeded.
bool load_agent_config(const std::string& path, AgentOptions& options, std::string& error) {
  std::vector<app::OptionArgument> arguments;
  std::string warning;
  if (!app::read_config_file(path, arguments, error, warning)) return false;
  if (!app::apply_agent_options(arguments, options, error)) return false;
  if (!warning.empty()) options.warnings.push_back(warning);
  return true;
}

}  // namespace tessal
