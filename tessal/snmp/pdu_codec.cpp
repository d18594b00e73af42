#include "tessal/snmp/pdu_codec.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace tessal {

namespace {

constexpr int kOk = SNMP_CLASS_SUCCESS;
constexpr int kBad = SNMP_CLASS_ASN1ERROR;

constexpr uint32_t kSysUpTime0[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
constexpr uint32_t kSnmpTrapOid0[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
constexpr size_t kIpv4Octets = 4;

bool is_pdu_type(uint8_t type) { return type >= sNMP_PDU_GET && type <= sNMP_PDU_REPORT; }
bool carries_notification_prefix(uint8_t type) { return type == sNMP_PDU_INFORM || type == sNMP_PDU_TRAP; }

bool oid_equals(const Oid& oid, const uint32_t* ids, size_t count) {
  return oid.len() == count && std::memcmp(oid.data(), ids, count * sizeof(uint32_t)) == 0;
}

// A binding the codec writes in front of the Pdu's own (sysUpTime.0 and
// snmpTrapOID.0 of an SNMPv2 notification).
struct ExtraBinding {
  const uint32_t* name = nullptr;
  size_t name_count = 0;
  BerValue value;
};

// Everything about one encoding that sizing and writing must agree on,
// worked out once. Borrows from the Pdu it was planned for.
struct PduLayout {
  uint8_t type = 0;
  ExtraBinding extra[2];
  size_t extra_count = 0;
  // SNMPv1 trap fields.
  V1TrapFields trap;
  uint8_t agent_addr[kIpv4Octets] = {};
  uint32_t timestamp = 0;
  // Content lengths of the binding list and of the PDU.
  size_t list_content = 0;
  size_t pdu_content = 0;
};

size_t int_tlv(int64_t value) { return ber::tlv_size(ber::signed_content_size(value)); }

int plan_layout(const Pdu& pdu, PduLayout& layout) {
  layout.type = pdu.get_type();
  if (!is_pdu_type(layout.type)) return SNMP_CLASS_INVALID_PDU;
  TimeTicks timestamp;
  pdu.get_notify_timestamp(timestamp);
  layout.timestamp = timestamp.get_value();
  const Oid& notify_id = pdu.get_notify_id();

  if (carries_notification_prefix(layout.type) && !notify_id.empty()) {
    ExtraBinding& uptime = layout.extra[0];
    uptime.name = kSysUpTime0;
    uptime.name_count = std::size(kSysUpTime0);
    uptime.value.tag = sNMP_SYNTAX_TIMETICKS;
    uptime.value.counter = layout.timestamp;
    ExtraBinding& trap_oid = layout.extra[1];
    trap_oid.name = kSnmpTrapOid0;
    trap_oid.name_count = std::size(kSnmpTrapOid0);
    trap_oid.value.tag = sNMP_SYNTAX_OID;
    trap_oid.value.ids = notify_id.data();
    trap_oid.value.id_count = notify_id.len();
    layout.extra_count = 2;
  }

  size_t list = 0;
  for (size_t i = 0; i < layout.extra_count; ++i) {
    const ExtraBinding& e = layout.extra[i];
    const size_t content = ber::varbind_content_size(e.name, e.name_count, e.value);
    if (content == ber::kUnencodable) return SNMP_CLASS_INVALID_PDU;
    list += ber::tlv_size(content);
  }
  for (const Vb& vb : pdu.vbs()) {
    const size_t size = vb_encoded_size(vb);
    if (size == ber::kUnencodable) return SNMP_CLASS_INVALID_PDU;
    list += size;
  }
  layout.list_content = list;

  size_t body = ber::tlv_size(list);
  if (layout.type == sNMP_PDU_V1TRAP) {
    if (!v1_trap_from_notify_id(notify_id, pdu.get_notify_enterprise(), layout.trap))
      return SNMP_CLASS_INVALID_NOTIFYID;
    const Oid& enterprise = layout.trap.enterprise;
    const size_t enterprise_size = ber::oid_content_size(enterprise.data(), enterprise.len());
    if (enterprise_size == 0) return SNMP_CLASS_INVALID_NOTIFYID;
    IpAddress address;
    pdu.get_v1_trap_address(address);
    if (address.len() == kIpv4Octets) std::memcpy(layout.agent_addr, address.data(), kIpv4Octets);
    body += ber::tlv_size(enterprise_size) + ber::tlv_size(kIpv4Octets) + int_tlv(layout.trap.generic_trap) +
            int_tlv(layout.trap.specific_trap) +
            ber::tlv_size(ber::unsigned_content_size(layout.timestamp));
  } else {
    body += int_tlv(pdu.get_request_id()) + int_tlv(pdu.get_error_status()) + int_tlv(pdu.get_error_index());
  }
  layout.pdu_content = body;
  if (ber::tlv_size(body) > static_cast<size_t>(INT_MAX)) return SNMP_CLASS_INVALID_PDU;
  return kOk;
}

void write_layout(BerWriter& w, const Pdu& pdu, const PduLayout& layout) {
  w.write_header(layout.type, layout.pdu_content);
  if (layout.type == sNMP_PDU_V1TRAP) {
    w.write_oid(sNMP_SYNTAX_OID, layout.trap.enterprise.data(), layout.trap.enterprise.len());
    w.write_octets(sNMP_SYNTAX_IPADDR, layout.agent_addr, kIpv4Octets);
    w.write_signed(sNMP_SYNTAX_INT32, layout.trap.generic_trap);
    // specific-trap is an INTEGER; values above 2^31-1 are written as the
    // positive numbers they are.
    w.write_signed(sNMP_SYNTAX_INT32, layout.trap.specific_trap);
    w.write_unsigned(sNMP_SYNTAX_TIMETICKS, layout.timestamp);
  } else {
    w.write_signed(sNMP_SYNTAX_INT32, pdu.get_request_id());
    w.write_signed(sNMP_SYNTAX_INT32, pdu.get_error_status());
    w.write_signed(sNMP_SYNTAX_INT32, pdu.get_error_index());
  }
  w.write_header(sNMP_SYNTAX_SEQUENCE, layout.list_content);
  for (size_t i = 0; i < layout.extra_count; ++i) {
    const ExtraBinding& e = layout.extra[i];
    ber::write_varbind(w, e.name, e.name_count, e.value);
  }
  for (const Vb& vb : pdu.vbs()) write_vb(w, vb);
}

// ---- Decoding ----------------------------------------------------------------

// The wire fields of a PDU, collected before anything is stored in the Pdu.
struct DecodedPdu {
  uint8_t type = 0;
  int32_t request_id = 0;
  int32_t error_status = 0;
  int32_t error_index = 0;
  std::vector<Vb> vbs;
  Oid notify_id;
  Oid enterprise;
  uint32_t timestamp = 0;
  IpAddress trap_address;
};

// Enterprise, agent-addr, generic-trap, specific-trap, time-stamp of an
// SNMPv1 trap, turned into the notification fields (RFC 3584 3.1).
int read_v1_trap_fields(BerReader& body, DecodedPdu& d) {
  const uint8_t* content = nullptr;
  size_t length = 0;
  uint32_t ids[MAX_OID_LEN];
  size_t count = 0;
  int64_t generic = 0;
  int64_t specific = 0;
  if (body.expect_primitive(sNMP_SYNTAX_OID, content, length) != kOk ||
      ber::decode_oid(content, length, ids, MAX_OID_LEN, count) != kOk)
    return kBad;
  d.enterprise.set_data(ids, static_cast<unsigned>(count));
  if (body.expect_primitive(sNMP_SYNTAX_IPADDR, content, length) != kOk || length != kIpv4Octets) return kBad;
  d.trap_address = IpAddress(content, length);
  if (body.expect_primitive(sNMP_SYNTAX_INT32, content, length) != kOk ||
      ber::decode_signed(content, length, 4, generic) != kOk)
    return kBad;
  // specific-trap: any INTEGER that fits 32 bits, signed or not (senders
  // differ in how they write values above 2^31-1).
  if (body.expect_primitive(sNMP_SYNTAX_INT32, content, length) != kOk ||
      ber::decode_signed(content, length, 5, specific) != kOk || specific < INT32_MIN || specific > UINT32_MAX)
    return kBad;
  if (body.expect_primitive(sNMP_SYNTAX_TIMETICKS, content, length) != kOk ||
      ber::decode_uint32(content, length, d.timestamp) != kOk)
    return kBad;
  if (generic < 0 || generic > kV1EnterpriseSpecific) return kBad;
  if (!notify_id_from_v1_trap(d.enterprise, static_cast<int32_t>(generic), static_cast<uint32_t>(specific),
                              d.notify_id))
    return kBad;
  return kOk;
}

// Smallest VarBind content: a one-octet OID (06 01 xx) and NULL (05 00).
constexpr size_t kMinVarBindContent = 5;

// Number of VarBinds in a list, so the bindings are stored without regrowth.
// Only elements shaped like a VarBind are counted, so the storage reserved
// never exceeds what the successful decode of these bytes would need.
int count_varbinds(BerReader list, size_t& count) {
  size_t n = 0;
  while (!list.at_end()) {
    uint8_t tag = 0;
    size_t length = 0;
    if (list.read_header(tag, length) != kOk || tag != sNMP_SYNTAX_SEQUENCE || length < kMinVarBindContent)
      return kBad;
    list.skip(length);
    ++n;
  }
  count = n;
  return kOk;
}

int read_bindings(BerReader& list, std::vector<Vb>& vbs) {
  size_t count = 0;
  if (count_varbinds(list, count) != kOk) return kBad;
  vbs.reserve(count);
  while (!list.at_end()) {
    vbs.emplace_back();
    if (read_vb(list, vbs.back()) != kOk) return kBad;
  }
  return kOk;
}

// An inform or SNMPv2 trap starts with sysUpTime.0 and snmpTrapOID.0 (RFC
// 3416 4.2.6); they move into the notification fields.
void take_notification_prefix(DecodedPdu& d) {
  if (d.vbs.size() < 2 || !oid_equals(d.vbs[0].get_oid(), kSysUpTime0, std::size(kSysUpTime0)) ||
      !oid_equals(d.vbs[1].get_oid(), kSnmpTrapOid0, std::size(kSnmpTrapOid0)))
    return;
  TimeTicks timestamp;
  Oid id;
  if (d.vbs[0].get_syntax() != sNMP_SYNTAX_TIMETICKS || d.vbs[0].get_value(timestamp) != kOk ||
      d.vbs[1].get_value(id) != kOk)
    return;
  d.timestamp = timestamp.get_value();
  d.notify_id = std::move(id);
  d.vbs.erase(d.vbs.begin(), d.vbs.begin() + 2);
}

void store(DecodedPdu& d, Pdu& pdu) {
  pdu.set_type(d.type);
  pdu.set_request_id(d.request_id);
  pdu.set_error_status(d.error_status);
  pdu.set_error_index(d.error_index);
  pdu.vbs().swap(d.vbs);
  pdu.set_notify_id(d.notify_id);
  pdu.set_notify_enterprise(d.enterprise);
  pdu.set_notify_timestamp(TimeTicks(d.timestamp));
  pdu.set_v1_trap_address(d.trap_address);
}

}  // namespace

int pdu_asn1_length(const Pdu& pdu) {
  PduLayout layout;
  if (plan_layout(pdu, layout) != kOk) return -1;
  return static_cast<int>(ber::tlv_size(layout.pdu_content));
}

int Pdu::get_asn1_length() const { return pdu_asn1_length(*this); }

int encode_pdu(const Pdu& pdu, BerWriter& writer) {
  PduLayout layout;
  const int status = plan_layout(pdu, layout);
  if (status != kOk) {
    writer.fail();
    return status;
  }
  if (!writer.ok() || ber::tlv_size(layout.pdu_content) > writer.room()) {
    writer.fail();
    return SNMP_CLASS_RESOURCE_UNAVAIL;
  }
  write_layout(writer, pdu, layout);
  // The room was checked against the planned size, so a failure here means
  // sizing and writing disagree: report it rather than send a broken PDU.
  return writer.ok() ? kOk : SNMP_CLASS_INTERNAL_ERROR;
}

int encode_pdu(const Pdu& pdu, unsigned char* buf, int buf_len, int* out_len) {
  if (!buf || buf_len < 0 || !out_len) return SNMP_CLASS_RESOURCE_UNAVAIL;
  BerWriter writer(buf, static_cast<size_t>(buf_len));
  const int status = encode_pdu(pdu, writer);
  if (status == kOk) *out_len = static_cast<int>(writer.size());
  return status;
}

int decode_pdu(BerReader& reader, Pdu& pdu) {
  BerReader probe = reader;
  uint8_t tag = 0;
  BerReader body;
  BerReader list;
  if (probe.peek_tag(tag) != kOk || !is_pdu_type(tag) || probe.enter(tag, body) != kOk) return kBad;
  DecodedPdu d;
  d.type = tag;
  if (tag == sNMP_PDU_V1TRAP) {
    if (read_v1_trap_fields(body, d) != kOk) return kBad;
  } else if (body.read_int32(d.request_id) != kOk || body.read_int32(d.error_status) != kOk ||
             body.read_int32(d.error_index) != kOk) {
    return kBad;
  }
  if (body.enter(sNMP_SYNTAX_SEQUENCE, list) != kOk || !body.at_end()) return kBad;
  if (read_bindings(list, d.vbs) != kOk) return kBad;
  if (carries_notification_prefix(tag)) take_notification_prefix(d);
  store(d, pdu);
  reader = probe;
  return kOk;
}

int decode_pdu(const unsigned char* buf, int len, Pdu& pdu, int* consumed) {
  if (!buf || len < 0 || !consumed) return kBad;
  BerReader reader(buf, static_cast<size_t>(len));
  if (decode_pdu(reader, pdu) != kOk) return kBad;
  *consumed = static_cast<int>(reader.position() - buf);
  return kOk;
}

bool pdu_has_smiv2_only_values(const Pdu& pdu) {
  for (const Vb& vb : pdu.vbs())
    if (vb.get_syntax() == sNMP_SYNTAX_CNTR64 || vb.get_exception_status() != 0) return true;
  return false;
}

}  // namespace tessal
