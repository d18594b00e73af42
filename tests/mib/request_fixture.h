// Builders shared by the Request tests: PDUs of a given type with numbered
// OIDs, and targets of each SNMP version.
#pragma once

#include <string>

#include "tessal/core/pdux.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/target.h"

namespace tessal::testing {

// 1.3.6.1.4.1.32473.9.<n>
inline Oidx test_oid(unsigned n) {
  Oidx oid("1.3.6.1.4.1.32473.9");
  oid += n;
  return oid;
}

// `count` bindings test_oid(1) .. test_oid(count), NULL values.
inline Pdux make_pdu(uint8_t type, int count, int32_t status_or_non_rep = 0, int32_t index_or_max_rep = 0) {
  Pdux pdu;
  pdu.set_type(type);
  pdu.set_request_id(4711);
  for (int i = 1; i <= count; ++i) pdu += Vb(test_oid(static_cast<unsigned>(i)));
  pdu.set_error_status(status_or_non_rep);
  pdu.set_error_index(index_or_max_rep);
  return pdu;
}

inline UTarget make_target(snmp_version version, const char* name = "public") {
  UTarget target(UdpAddress("127.0.0.1/16100"), name);
  target.set_version(version);
  if (version != version3) target.set_security_model(version == version1 ? 1 : 2);
  return target;
}

// A Request that exposes the protected parts the tests need.
class TestRequest : public Request {
 public:
  using Request::Request;
  explicit TestRequest(const Request& other) : Request(other) {}
  using Request::get_max_response_length;
  Synchronized& own_monitor() { return monitor(); }
};

}  // namespace tessal::testing
