// Drives one-binding GET and SET requests through a managed object's phases
// the way the dispatcher does, for the textual-convention and module tests.
#pragma once

#include <memory>

#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal::testing {

inline std::unique_ptr<Request> one_binding_request(uint8_t type, const Vbx& vb) {
  Pdux pdu;
  pdu.set_type(type);
  pdu.set_request_id(1);
  pdu += vb;
  UTarget target(UdpAddress("127.0.0.1/16100"), "public");
  target.set_version(version2c);
  target.set_security_model(2);
  return std::make_unique<Request>(pdu, target);
}

// The prepare result of a SET of `vb` on `entry` (nothing is committed).
inline int prepare_set(MibEntry& entry, const Vbx& vb) {
  auto req = one_binding_request(sNMP_PDU_SET, vb);
  int index = 0;
  const int status = entry.prepare_set_request(req.get(), index);
  entry.cleanup_set_request(req.get(), index);
  return status;
}

// A whole SET of `vb` on `entry`: prepare, then commit, then cleanup (undo
// when the commit fails). The first error status, or 0.
inline int run_set(MibEntry& entry, const Vbx& vb) {
  auto req = one_binding_request(sNMP_PDU_SET, vb);
  int index = 0;
  int status = entry.prepare_set_request(req.get(), index);
  if (status != SNMP_ERROR_SUCCESS) {
    entry.cleanup_set_request(req.get(), index);
    return status;
  }
  status = entry.commit_set_request(req.get(), index);
  if (status != SNMP_ERROR_SUCCESS) {
    (void)entry.undo_set_request(req.get(), index);
    return status;
  }
  entry.cleanup_set_request(req.get(), index);
  return SNMP_ERROR_SUCCESS;
}

// The binding a GET of `oid` on `entry` answers.
inline Vbx run_get(MibEntry& entry, const Oidx& oid) {
  auto req = one_binding_request(sNMP_PDU_GET, Vbx(oid));
  entry.get_request(req.get(), 0);
  return req->get_value(0);
}

// A binding holding an OCTET STRING with these octets (binary safe).
inline Vbx octets_vb(const Oidx& oid, std::string_view octets) { return Vbx(oid, OctetStr(octets)); }

}  // namespace tessal::testing
