/*
 * Checks what a SET may put into the domain, address and parameters name of a target row, and
 * turns a stored address into a UdpAddress. A domain OID is reduced to a small code, which selects
 * the address lengths that fit and tells whether the address is a UDP one. The address cell takes
 * its domain from the same request when that sets one, else from its own row, so both can be set
 * together.
 */
#include "tessal/modules/target_mib_columns.h"

#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

namespace {

// Position of snmpTargetAddrTDomain in a row of snmpTargetAddrTable.
constexpr int kPosTDomain = 0;

// Accepted TAddress lengths per domain code (RFC 3417 2, RFC 3419).
struct LengthRule {
  int code;
  std::size_t min;
  std::size_t max;
};
// Bounds are inclusive, and a code may have two entries: CLNS and CONS take 1 octet or 4 to 85, so
// 2 and 3 are refused. The 6 of UDP over IPv4 is 4 address octets plus 2 for the port, the 18 of
// IPv6 is 16 plus 2. A code without an entry fits no length.
constexpr LengthRule kLengthRules[] = {
    {kDomainSnmpUDP, 6, 6},    {kDomainSnmpCLNS, 1, 1},  {kDomainSnmpCLNS, 4, 85}, {kDomainSnmpCONS, 1, 1},
    {kDomainSnmpCONS, 4, 85},  {kDomainSnmpDDP, 3, 99},  {kDomainSnmpIPX, 12, 12}, {kDomainUdpIpv4, 6, 6},
    {kDomainUdpIpv6, 18, 18},  {kDomainTcpIpv4, 6, 6},
};

const Oid* oid_value(const MibLeaf& leaf) { return dynamic_cast<const Oid*>(leaf.get_value_object()); }

// A leaf outside a row, or in a row without a status column, counts as not active.
bool is_active(const MibLeaf& leaf) {
  const MibTableRow* row = leaf.get_reference_to_row();
  return row && row->has_status() && row->get_status() == rowActive;
}

}  // namespace

// 1.3.6.1.6.1.1 has 7 sub-identifiers and gives 1; 1.3.6.1.2.1.100.1.2 has 9 and gives 2 + 100 =
// 102. The offset keeps the two families from sharing codes.
int domain_code(const Oid& domain) {
  if (domain.len() == 7) return static_cast<int>(domain[6]);
  if (domain.len() == 9) return static_cast<int>(domain[8]) + 100;
  return 0;
}

bool is_udp_domain(int code) { return code == kDomainSnmpUDP || code == kDomainUdpIpv4 || code == kDomainUdpIpv6; }

bool taddress_length_ok(int code, std::size_t length) {
  for (const LengthRule& rule : kLengthRules) {
    if (rule.code == code && length >= rule.min && length <= rule.max) return true;
  }
  return false;
}

// ---- snmpTargetAddrTDomain --------------------------------------------------------------

snmpTargetAddrTDomain::snmpTargetAddrTDomain(const Oidx& column)
    : MibLeaf(column, READCREATE, new Oid(), VMODE_LOCKED) {}

MibEntry* snmpTargetAddrTDomain::clone() { return new snmpTargetAddrTDomain(*this); }

int snmpTargetAddrTDomain::value_ok(const Vbx& vb) {
  Oid domain;
  if (vb.get_value(domain) != SNMP_CLASS_SUCCESS) return 0;
  LOG_MESSAGE(DEBUG_LOG | 6, "snmpTargetAddrTDomain: checking (domain)", domain.get_printable());
  // Only the last sub-identifier is looked at, as the domain code does.
  if (domain.len() == 7) return domain[6] >= 1 && domain[6] <= 5 ? 1 : 0;
  if (domain.len() == 9) return domain[8] >= 1 && domain[8] <= 16 ? 1 : 0;
  return 0;
}

// A new cell holds an empty OID, which gives 0, a code that is not UDP and fits no address length.
int snmpTargetAddrTDomain::get_state() {
  const Oid* domain = oid_value(*this);
  return domain ? domain_code(*domain) : 0;
}

// ---- snmpTargetAddrTAddress -------------------------------------------------------------

snmpTargetAddrTAddress::snmpTargetAddrTAddress(const Oidx& column)
    : MibLeaf(column, READCREATE, new OctetStr(), VMODE_LOCKED) {}

MibEntry* snmpTargetAddrTAddress::clone() { return new snmpTargetAddrTAddress(*this); }

// The cast also gives null when position 0 holds another type, as in an extension row, where the
// mask sits there.
snmpTargetAddrTDomain* snmpTargetAddrTAddress::domain_cell() const {
  const MibTableRow* row = get_reference_to_row();
  return row ? dynamic_cast<snmpTargetAddrTDomain*>(row->get_nth(kPosTDomain)) : nullptr;
}

// The full instance OID is compared, so a domain meant for another row is passed over. An empty
// result means no usable domain; a requested domain of the wrong type ends that way too and does
// not fall back to the stored one.
Oidx snmpTargetAddrTAddress::domain_for(Request* req, int index) const {
  snmpTargetAddrTDomain* cell = domain_cell();
  if (!cell) return Oidx();
  // A domain set in the same request is the one the address must fit.
  const Oidx domain_oid = cell->get_oid();
  for (int i = 0; i < req->subrequests(); ++i) {
    if (i == index || req->get_oid(i) != domain_oid) continue;
    Oid requested;
    if (req->get_value(i).get_value(requested) != SNMP_CLASS_SUCCESS) return Oidx();
    return Oidx(requested);
  }
  const Oid* current = oid_value(*cell);
  return current ? Oidx(*current) : Oidx();
}

int snmpTargetAddrTAddress::prepare_set_request(Request* req, int& index) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  const Vbx vb = req->get_value(index);
  OctetStr address;
  if (vb.get_syntax() != sNMP_SYNTAX_OCTETS || vb.get_value(address) != SNMP_CLASS_SUCCESS) {
    return SNMP_ERROR_WRONG_TYPE;
  }
  if (is_locked() && is_active(*this)) return SNMP_ERROR_INCONSIST_VAL;
  const Oidx domain = domain_for(req, index);
  // A new row whose domain is still empty stops here unless the same request sets the domain, so
  // an address cannot be set before its domain.
  if (domain.len() != 7 && domain.len() != 9) return SNMP_ERROR_INCONSIST_VAL;
  const int code = domain_code(domain);
  LOG_MESSAGE(DEBUG_LOG | 3, "snmpTargetAddrTAddress: checking address (len)(type)", address.len(), code);
  return taddress_length_ok(code, address.len()) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_INCONSIST_VAL;
}

UdpAddress* snmpTargetAddrTAddress::getUdpAddress() {
  snmpTargetAddrTDomain* cell = domain_cell();
  const auto* octets = dynamic_cast<const OctetStr*>(get_value_object());
  if (!cell || !octets || !is_udp_domain(cell->get_state())) return nullptr;
  return new UdpAddress(*octets);
}

// ---- snmpTargetAddrParams ---------------------------------------------------------------

snmpTargetAddrParams::snmpTargetAddrParams(const Oidx& column) : MibLeaf(column, READCREATE, new OctetStr(), 0) {}

MibEntry* snmpTargetAddrParams::clone() { return new snmpTargetAddrParams(*this); }

// A value that cannot be read leaves `name` empty and so ends as wrongLength too. The parameters
// row may have whatever status, since contains looks at names alone.
int snmpTargetAddrParams::prepare_set_request(Request* req, int& index) {
  const int status = MibLeaf::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  OctetStr name;
  (void)req->get_value(index).get_value(name);
  if (name.len() == 0) return SNMP_ERROR_WRONG_LENGTH;
  snmpTargetParamsEntry* params = snmpTargetParamsEntry::instance;
  return params && params->contains(name) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_INCONSIST_VAL;
}

}  // namespace tessal
