#include "tessal/mib/snmp_engine_id.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

// 0x80000000 | 32473 (the enterprise number), then format 5.
constexpr std::array<unsigned char, 5> kPrefix = {0x80, 0x00, 0x7E, 0xD9, 0x05};

OctetStr engine_prefix() { return OctetStr(kPrefix.data(), kPrefix.size()); }

// The name of this host, or an empty string when it cannot be read.
std::string host_name() {
  char buf[256] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) return std::string();
  buf[sizeof(buf) - 1] = '\0';
  return std::string(buf);
}

// The current local time as ctime writes it ("Wed Jun 30 21:49:08 1993\n").
std::string time_text() {
  const std::time_t now = std::time(nullptr);
  char buf[64] = {};
  if (!ctime_r(&now, buf)) return std::string();
  return std::string(buf);
}

}  // namespace

SnmpEngineID::SnmpEngineID(const Oidx& o, mib_access a, OctetStr* v) : SnmpEngineID(o, a, v, 0) {}

SnmpEngineID::SnmpEngineID(const Oidx& o, mib_access a, OctetStr* v, int mode)
    : MibLeaf(o, a, v ? v : new OctetStr(), mode) {}

MibEntry* SnmpEngineID::clone() { return new SnmpEngineID(*this); }

int SnmpEngineID::prepare_set_request(Request* req, int& index) {
  const int status = MibLeaf::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  return tc::octet_length_status(req->get_value(index), kMinLength, kMaxLength);
}

OctetStr SnmpEngineID::create_engine_id(const OctetStr& s) {
  OctetStr id = engine_prefix();
  // An identifier above 32 octets is no engine ID (RFC 3411): keep what fits.
  const std::size_t room = kMaxLength - kPrefix.size();
  id += OctetStr(s.data(), std::min(s.len(), room));
  return id;
}

OctetStr SnmpEngineID::create_engine_id(unsigned short port) {
  std::string host = host_name();
  if (host.empty()) host = time_text();
  return engine_id_for_host(host, port);
}

OctetStr SnmpEngineID::engine_id_for_host(std::string_view host, unsigned short port) {
  OctetStr id = engine_prefix();
  const std::string_view kept = host.substr(0, std::min(host.size(), kMaxHostOctets));
  id += OctetStr(kept);
  id += static_cast<unsigned char>(port >> 8);
  id += static_cast<unsigned char>(port & 0xFF);
  return id;
}

}  // namespace tessal
