// The columns of snmpTargetAddrTable (RFC 3413) that know more than their
// syntax: the transport domain, the transport address checked against it,
// and the name of the parameters row. Every check is O(bindings of the request).
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/address.h"

namespace tessal {

// Domain codes of the transport domains a target may name (see domain_code).
constexpr int kDomainSnmpUDP = 1;
constexpr int kDomainSnmpCLNS = 2;
constexpr int kDomainSnmpCONS = 3;
constexpr int kDomainSnmpDDP = 4;
constexpr int kDomainSnmpIPX = 5;
constexpr int kDomainUdpIpv4 = 101;
constexpr int kDomainUdpIpv6 = 102;
constexpr int kDomainTcpIpv4 = 105;

inline constexpr const char* oidSnmpUDPDomain = "1.3.6.1.6.1.1";
inline constexpr const char* oidTransportDomainUdpIpv4 = "1.3.6.1.2.1.100.1.1";
inline constexpr const char* oidTransportDomainUdpIpv6 = "1.3.6.1.2.1.100.1.2";

// The short code of a transport domain OID: the 7th sub-identifier of a
// 7-long OID (the SNMPv2 domains below 1.3.6.1.6.1), the 9th plus 100 of a
// 9-long OID (the domains below 1.3.6.1.2.1.100.1), 0 for any other length.
int domain_code(const Oid& domain);
// Whether targets of this domain code are reached over UDP (1, 101, 102).
bool is_udp_domain(int code);
// Whether a TAddress of `length` octets is well-formed for the domain code.
bool taddress_length_ok(int code, std::size_t length);

// snmpTargetAddrTDomain: an OBJECT IDENTIFIER naming one of the SNMPv2
// domains 1..5 or one of the transport domains 1..16 of RFC 3419.
class snmpTargetAddrTDomain : public MibLeaf {
 public:
  // Empty OID, READCREATE, VMODE_LOCKED.
  explicit snmpTargetAddrTDomain(const Oidx& column);
  snmpTargetAddrTDomain(const snmpTargetAddrTDomain&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;

  // The domain code of the current value (see domain_code).
  virtual int get_state();
};

// snmpTargetAddrTAddress: an OCTET STRING whose length must fit the row's
// domain (or the domain the same request gives the row).
class snmpTargetAddrTAddress : public MibLeaf {
 public:
  // Empty string, READCREATE, VMODE_LOCKED.
  explicit snmpTargetAddrTAddress(const Oidx& column);
  snmpTargetAddrTAddress(const snmpTargetAddrTAddress&) = default;

  MibEntry* clone() override;
  // wrongType for a value that is not an OCTET STRING, inconsistentValue
  // for a length the domain does not have (or a domain that is neither 7
  // nor 9 sub-identifiers long) and for a change of an active row.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  // A new UdpAddress from the value when the row's domain is a UDP one,
  // else null; the caller deletes it.
  virtual UdpAddress* getUdpAddress();

 private:
  // The row's TDomain cell, or null outside a row.
  snmpTargetAddrTDomain* domain_cell() const;
  // The domain the value is checked against (see prepare_set_request).
  Oidx domain_for(Request* req, int index) const;
};

// snmpTargetAddrParams: the name of a snmpTargetParamsTable row; a SET must
// name an existing one.
class snmpTargetAddrParams : public MibLeaf {
 public:
  // Empty string, READCREATE, mode 0.
  explicit snmpTargetAddrParams(const Oidx& column);
  snmpTargetAddrParams(const snmpTargetAddrParams&) = default;

  MibEntry* clone() override;
  // The MibLeaf checks; then wrongLength for an empty name and
  // inconsistentValue for a name the parameters table lacks (or without
  // a parameters table).
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
};

}  // namespace tessal
