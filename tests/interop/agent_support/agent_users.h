// SNMPv3 users as tessal-agent's --user option takes them, built from the
// harness's user descriptions (Tessal protocol numbers, passphrases).
#pragma once

#include <string>
#include <vector>

#include "harness/netsnmp_peers.h"

namespace tessal::interop {

// The agent's keyword for an auth / priv protocol number.
inline std::string agent_auth_keyword(int auth) {
  static const char* const names[] = {"", "none", "md5", "sha", "sha224", "sha256", "sha384", "sha512"};
  return auth >= 1 && auth <= 7 ? names[auth] : "?";
}
inline std::string agent_priv_keyword(int priv) {
  static const char* const names[] = {"", "none", "des", "3des", "aes", "aes192", "aes256"};
  return priv >= 1 && priv <= 6 ? names[priv] : "?";
}

// NAME:AUTH:AUTHPASS:PRIV:PRIVPASS:MODE
inline std::string agent_user_spec(const UsmUserSpec& u, const std::string& mode = "rw") {
  return u.name + ":" + agent_auth_keyword(u.auth) + ":" + u.auth_pass + ":" + agent_priv_keyword(u.priv) + ":" +
         u.priv_pass + ":" + mode;
}

// "--user SPEC" for each user.
inline std::vector<std::string> agent_user_options(const std::vector<UsmUserSpec>& users,
                                                   const std::string& mode = "rw") {
  std::vector<std::string> args;
  for (const UsmUserSpec& u : users) {
    args.push_back("--user");
    args.push_back(agent_user_spec(u, mode));
  }
  return args;
}

}  // namespace tessal::interop
