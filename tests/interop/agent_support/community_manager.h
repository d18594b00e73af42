// A community manager in the test process, talking SNMPv2c to an agent on loopback
// through the library's own session: for tests that send many requests quickly.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/snmp.h"

namespace tessal::interop {

class CommunityManager {
 public:
  // `timeout_cs`: how long to wait for each answer, in hundredths of a second.
  CommunityManager(uint16_t port, const char* community, unsigned long timeout_cs = 500)
      : session_(status_), target_(UdpAddress(IpAddress("127.0.0.1"), port)) {
    target_.set_version(version2c);
    target_.set_readcommunity(OctetStr(community));
    target_.set_writecommunity(OctetStr(community));
    // Generous (sanitizer builds are slow) and without retries: a lost answer
    // shows as a failure, and a retransmitted row creation cannot be mistaken
    // for a second one.
    target_.set_timeout(timeout_cs);
    target_.set_retry(0);
  }
  bool ok() const { return status_ == SNMP_CLASS_SUCCESS; }

  int set(const std::vector<Vb>& vbs) {
    Pdu pdu;
    for (const Vb& vb : vbs) pdu += vb;
    return session_.set(pdu, target_);
  }
  int get(const std::vector<Oid>& oids, Pdu& out) {
    out = Pdu();
    for (const Oid& o : oids) out += Vb(o);
    return session_.get(out, target_);
  }
  int get_next(const Oid& oid, Pdu& out) {
    out = Pdu();
    out += Vb(oid);
    return session_.get_next(out, target_);
  }

 private:
  int status_ = SNMP_CLASS_ERROR;
  Snmp session_;
  CTarget target_;
};

}  // namespace tessal::interop
