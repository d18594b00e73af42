/*
 * Sets up the process-wide SNMPv3 engine and its users, and reports the engine id as plain hex.
 * setup_local_engine() has to run before local_engine_id_hex() is useful, because without an
 * engine the latter returns "".
 */
#include "harness/v3_setup.h"

#include <cctype>
#include <memory>
#include <mutex>

#include "tessal/snmp/v3mp.h"

namespace tessal::interop {

namespace {

std::mutex setup_mutex;
std::unique_ptr<v3MP> local_engine;

std::string ensure_engine() {
  // An engine that already exists is kept, so later calls just add users.
  if (v3MP::I != nullptr) return "";
  int status = SNMPv3_MP_ERROR;
  local_engine = std::make_unique<v3MP>(v3MP::make_engine_id("tessal-interop"), 1, status);
  if (status != SNMPv3_MP_OK) return "cannot create the local SNMPv3 engine: " + std::to_string(status);
  return "";
}

}  // namespace

std::string setup_local_engine(const std::vector<UsmUserSpec>& users) {
  std::lock_guard<std::mutex> guard(setup_mutex);
  const std::string error = ensure_engine();
  if (!error.empty()) return error;
  for (const UsmUserSpec& user : users) {
    const int status = v3MP::I->get_usm()->add_usm_user(
        OctetStr(user.name.c_str()), user.auth, user.priv, OctetStr(user.auth_pass.c_str()),
        OctetStr(user.priv_pass.c_str()));
    // Stops at the first refused user; those added before it stay in the engine.
    if (status != SNMPv3_USM_OK) return "cannot add user " + user.name + ": " + std::to_string(status);
  }
  return "";
}

std::string local_engine_id_hex() {
  if (v3MP::I == nullptr) return "";
  std::string hex;
  for (const char c : v3MP::I->get_local_engine_id().get_printable_hex()) {
    // Drops the separators of the printable form, leaving bare digits.
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return hex;
}

}  // namespace tessal::interop
