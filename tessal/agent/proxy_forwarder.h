// ProxyForwarder: forwards requests addressed to another SNMP engine, chosen
// by context engine id and PDU class; the agent keeps them keyed (O(log n) lookup).
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class Request;

// The Mib owns every forwarder registered with register_proxy. Concrete
// forwarders implement process_request.
class ProxyForwarder {
 public:
  // The PDU class a forwarder serves: the last sub-identifier of its key.
  enum pdu_type {
    ALL = 0,     // every class (also responses and unknown PDU types)
    WRITE = 1,   // SET
    READ = 2,    // GET, GETNEXT, GETBULK
    NOTIFY = 3,  // SNMPv1 and SNMPv2 traps
    INFORM = 4,
  };

  // Key: the context engine id as an OID with length prefix, then `type`.
  // An empty engine id with ALL gives 0.0, the default forwarder.
  ProxyForwarder(const OctetStr& context_engine_id, pdu_type type)
      : my_key(make_key(context_engine_id, type)) {}
  ProxyForwarder(const ProxyForwarder&) = delete;
  ProxyForwarder& operator=(const ProxyForwarder&) = delete;
  virtual ~ProxyForwarder() = default;

  // Forwards the request: 1 when it was forwarded (the request's PDU holds
  // the answer), 0 when not.
  virtual int process_request(Request* req) = 0;

  Oidx* key() { return &my_key; }
  const Oidx* key() const { return &my_key; }

  static Oidx make_key(const OctetStr& context_engine_id, unsigned long type) {
    Oidx k = Oidx::from_string(context_engine_id, 1);
    k += type;
    return k;
  }

 protected:
  Oidx my_key;
};

}  // namespace tessal
