/*
 * Converts AgentxPdu objects to AgentX wire bytes and back. Encoding writes the header with a zero
 * length, appends the payload through a PayloadWriter, then patches the length in; a failure cuts
 * the output back to where it began. Decoding validates the header first, waits until the whole
 * PDU is buffered, then reads the payload through a PayloadReader whose failure flag is sticky and
 * is tested at the end. write_payload and read_payload must list the same fields in the same order
 * for each type, since nothing on the wire names a field.
 */
#include "tessal/agentx/agentx_pdu.h"

#include <array>
#include <cstring>

#include "tessal/snmp/ber_vb.h"

namespace tessal {

namespace {

// The "internet" prefix an OID encoding may leave implicit (RFC 2741 5.1).
constexpr std::array<uint32_t, 4> kInternet = {1, 3, 6, 1};
// Five arcs: the four fixed ones and the fifth, which travels in the prefix byte.
constexpr size_t kInternetPrefixLength = kInternet.size() + 1;

// Value types of a VarBind (RFC 2741 5.4); the SMI tags, except that
// AgentX has no separate Unsigned32, which shares Gauge32's encoding.
constexpr uint16_t kVbGauge32 = sNMP_SYNTAX_GAUGE32;

// Checks the full 16-bit type before PayloadReader::vb narrows it to a one-byte tag; otherwise
// 0x0102 would pass as 0x02.
bool known_vb_type(uint16_t type) {
  switch (type) {
  case sNMP_SYNTAX_INT32:
  case sNMP_SYNTAX_OCTETS:
  case sNMP_SYNTAX_NULL:
  case sNMP_SYNTAX_OID:
  case sNMP_SYNTAX_IPADDR:
  case sNMP_SYNTAX_CNTR32:
  case sNMP_SYNTAX_GAUGE32:
  case sNMP_SYNTAX_TIMETICKS:
  case sNMP_SYNTAX_OPAQUE:
  case sNMP_SYNTAX_CNTR64:
  case sNMP_SYNTAX_NOSUCHOBJECT:
  case sNMP_SYNTAX_NOSUCHINSTANCE:
  case sNMP_SYNTAX_ENDOFMIBVIEW:
    return true;
  default:
    return false;
  }
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. A value within 3 of the top of size_t
// wraps to 0, which PayloadReader::octets checks for.
size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Appends fields in the byte order of one PDU.
class PayloadWriter {
public:
  PayloadWriter(std::vector<uint8_t> &out, bool network_order)
      : out_(out), network_order_(network_order) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void u16(uint16_t v) { put(v, 2); }
  void u32(uint32_t v) { put(v, 4); }
  // Each half gets its own byte order from u32, so only the order of the halves is chosen here.
  // 0x0000000100000002 goes out as 00 00 00 01 00 00 00 02 in network order and as 02 00 00 00 01
  // 00 00 00 otherwise.
  void u64(uint64_t v) {
    // Counter64 is two 32-bit halves, most significant first in network
    // order (RFC 2741 5.4).
    const auto high = static_cast<uint32_t>(v >> 32);
    const auto low = static_cast<uint32_t>(v);
    u32(network_order_ ? high : low);
    u32(network_order_ ? low : high);
  }

  void oid(const Oid &oid, bool include) {
    unsigned skip = 0;
    uint8_t prefix = 0;
    if (oid.len() >= kInternetPrefixLength &&
        oid[kInternetPrefixLength - 1] >= 1 &&
        oid[kInternetPrefixLength - 1] <= 255 &&
        std::equal(kInternet.begin(), kInternet.end(), oid.data())) {
      prefix = static_cast<uint8_t>(oid[kInternetPrefixLength - 1]);
      skip = kInternetPrefixLength;
    }
    u8(static_cast<uint8_t>(oid.len() - skip));
    u8(prefix);
    u8(include ? 1 : 0);
    u8(0);
    for (unsigned i = skip; i < oid.len(); ++i)
      u32(oid[i]);
  }

  // The length field holds the unpadded size, so the reader can drop the padding: 5 octets take 4
  // + 5 + 3 = 12 bytes.
  void octets(const uint8_t *data, size_t n) {
    u32(static_cast<uint32_t>(n));
    if (n > 0)
      out_.insert(out_.end(), data, data + n);
    zeros(padded(n) - n);
  }
  void octets(const OctetStr &s) { octets(s.data(), s.len()); }

  // False means the binding has no wire form. Bindings written before it are still in the buffer,
  // and encode_agentx_pdu removes them.
  [[nodiscard]] bool vb(const Vb &vb) {
    BerValue value;
    if (!vb_wire_value(vb, value))
      return false;
    if (value.tag == sNMP_SYNTAX_IPADDR && value.octet_count != 4)
      return false;
    const uint16_t type =
        value.tag == sNMP_SYNTAX_UINT32 ? kVbGauge32 : value.tag;
    u16(type);
    u16(0);
    oid(vb.get_oid(), false);
    switch (ber_value_kind(value.tag)) {
    case BerValueKind::kSigned32:
      // Passing through int32_t keeps the two's complement bits, so -1 is sent as 0xFFFFFFFF.
      u32(static_cast<uint32_t>(static_cast<int32_t>(value.integer)));
      break;
    case BerValueKind::kUnsigned32:
      u32(static_cast<uint32_t>(value.counter));
      break;
    case BerValueKind::kUnsigned64:
      u64(value.counter);
      break;
    case BerValueKind::kOctets:
      octets(value.octets, value.octet_count);
      break;
    case BerValueKind::kOid:
      oid(Oid(value.ids, static_cast<unsigned>(value.id_count)), false);
      break;
    // Kinds without a value end after the name; the type alone carries their meaning.
    case BerValueKind::kEmpty:
    case BerValueKind::kUnknown:
      break;
    }
    return true;
  }

private:
  // Emits the low bytes of v one at a time, so the host's own byte order does not matter. For
  // 0x0102 in two bytes the shifts are 8 then 0 in network order (01 02), and 0 then 8 otherwise
  // (02 01).
  void put(uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned shift = network_order_ ? 8 * (bytes - 1 - i) : 8 * i;
      out_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }

  std::vector<uint8_t> &out_;
  bool network_order_;
};

// Reads fields of one payload; any read past the end or malformed field
// marks the reader failed, and later reads return zeros.
class PayloadReader {
public:
  // Borrows the payload, which must outlive the reader and the pointers octets() returns.
  PayloadReader(const uint8_t *data, size_t len, bool network_order)
      : pos_(data), end_(data + len), network_order_(network_order) {}

  // Once false it stays false, so a run of fields can be read and checked once afterwards. Loops
  // must test it on each pass, since a failed reader stops advancing and may never be at_end().
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == end_; }
  void fail() { ok_ = false; }

  uint8_t u8() { return static_cast<uint8_t>(get(1)); }
  uint16_t u16() { return static_cast<uint16_t>(get(2)); }
  uint32_t u32() { return static_cast<uint32_t>(get(4)); }
  uint64_t u64() {
    const uint64_t first = u32();
    const uint64_t second = u32();
    return network_order_ ? (first << 32) | second : (second << 32) | first;
  }
  // Used for reserved bytes, whose values are not checked.
  void skip(size_t n) {
    if (!take(n))
      fail();
  }

  // An OID and its include byte (RFC 2741 5.1).
  Oid oid(bool *include = nullptr) {
    // Counts only the sub-identifiers that follow, not the five arcs the prefix stands for: count
    // 2, prefix 2 and words 1, 1 give 1.3.6.1.2.1.1.
    const uint8_t n_subid = u8();
    const uint8_t prefix = u8();
    const uint8_t include_byte = u8();
    skip(1);
    if (include)
      *include = include_byte != 0;
    std::array<uint32_t, MAX_OID_LEN> ids{};
    unsigned count = 0;
    if (prefix != 0) {
      std::copy(kInternet.begin(), kInternet.end(), ids.begin());
      ids[kInternet.size()] = prefix;
      count = kInternetPrefixLength;
    }
    // Has to precede the loop, which writes into a fixed array; the prefix's five arcs count
    // towards the limit.
    if (count + n_subid > MAX_OID_LEN) {
      fail();
      return Oid();
    }
    for (unsigned i = 0; i < n_subid; ++i)
      ids[count++] = u32();
    return ok_ ? Oid(ids.data(), count) : Oid();
  }

  // An Octet String with its padding (RFC 2741 5.3); points into the input.
  std::pair<const uint8_t *, size_t> octets() {
    const uint32_t n = u32();
    const uint8_t *data = pos_;
    // The last test matters where size_t is 32 bits: a length of 0xFFFFFFFE pads to 0, so take(0)
    // succeeds although the string is not there.
    if (!ok_ || !take(padded(n)) || padded(n) < n) {
      fail();
      return {nullptr, 0};
    }
    return {data, n};
  }
  OctetStr octet_str() {
    const auto [data, n] = octets();
    return OctetStr(data, n);
  }

  void vb(Vb &vb) {
    const uint16_t type = u16();
    skip(2);
    const Oid name = oid();
    if (!ok_ || !known_vb_type(type)) {
      fail();
      return;
    }
    BerValue value;
    value.tag = static_cast<uint8_t>(type);
    // Declared outside the switch because value.ids points into it until set_vb_from_wire has run.
    Oid oid_value;
    switch (ber_value_kind(value.tag)) {
    case BerValueKind::kSigned32:
      value.integer = static_cast<int32_t>(u32());
      break;
    case BerValueKind::kUnsigned32:
      value.counter = u32();
      break;
    case BerValueKind::kUnsigned64:
      value.counter = u64();
      break;
    case BerValueKind::kOctets: {
      const auto [data, n] = octets();
      value.octets = data;
      value.octet_count = n;
      break;
    }
    case BerValueKind::kOid:
      oid_value = oid();
      value.ids = oid_value.data();
      value.id_count = oid_value.len();
      break;
    case BerValueKind::kEmpty:
    case BerValueKind::kUnknown:
      break;
    }
    // A value that parses but is refused by set_vb_from_wire makes the whole payload malformed,
    // just like a truncated one.
    if (!ok_ || set_vb_from_wire(vb, value) != SNMP_CLASS_SUCCESS) {
      fail();
      return;
    }
    vb.set_oid(name);
  }

private:
  // Compares with the bytes remaining instead of forming pos_ + n, which could point beyond the
  // buffer. On failure the position does not move.
  bool take(size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n)
      return false;
    pos_ += n;
    return true;
  }
  // The counterpart of PayloadWriter::put, with the same shifts. Each byte is widened to 64 bits
  // before shifting so that no high bits are lost.
  uint64_t get(unsigned bytes) {
    const uint8_t *at = pos_;
    if (!ok_ || !take(bytes)) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned shift = network_order_ ? 8 * (bytes - 1 - i) : 8 * i;
      v |= uint64_t{at[i]} << shift;
    }
    return v;
  }

  const uint8_t *pos_;
  const uint8_t *end_;
  bool network_order_;
  bool ok_ = true;
};

// A plain range test, which relies on the AgentxType values running from kOpen to kResponse
// without gaps.
bool known_type(uint8_t type) {
  return type >= static_cast<uint8_t>(AgentxType::kOpen) &&
         type <= static_cast<uint8_t>(AgentxType::kResponse);
}

// Reads header fields, before there is a PayloadReader; the caller must have checked that 4 bytes
// are present.
uint32_t read_u32(const uint8_t *p, bool network_order) {
  uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i)
    v |= uint32_t{p[i]} << (network_order ? 8 * (3 - i) : 8 * i);
  return v;
}

// The end of a range is exclusive, so its include byte is written as 0.
void write_range(PayloadWriter &w, const AgentxSearchRange &range) {
  w.oid(range.start, range.include);
  w.oid(range.end, false);
}

[[nodiscard]] bool write_vbs(PayloadWriter &w, const std::vector<Vb> &vbs) {
  for (const Vb &vb : vbs)
    if (!w.vb(vb))
      return false;
  return true;
}

// Writes the fields in the order read_payload expects. The context comes first, and only when both
// the flag and the type allow it; the flag alone adds no field to a Response.
[[nodiscard]] bool write_payload(PayloadWriter &w, const AgentxPdu &pdu) {
  if (pdu.has_context() && agentx_type_has_context(pdu.type()))
    w.octets(pdu.context);
  switch (pdu.type()) {
  case AgentxType::kOpen:
    w.u8(pdu.timeout);
    w.zeros(3);
    w.oid(pdu.id, false);
    w.octets(pdu.descr);
    return true;
  case AgentxType::kClose:
    w.u8(pdu.reason);
    w.zeros(3);
    return true;
  case AgentxType::kRegister:
  case AgentxType::kUnregister:
    // Unregister keeps the timeout byte reserved (RFC 2741 6.2.4).
    w.u8(pdu.type() == AgentxType::kRegister ? pdu.timeout : 0);
    w.u8(pdu.priority);
    w.u8(pdu.range_subid);
    w.u8(0);
    w.oid(pdu.subtree, false);
    if (pdu.range_subid != 0)
      w.u32(pdu.upper_bound);
    return true;
  case AgentxType::kGetBulk:
    // Two 16-bit fields fill one aligned word, and the ranges then follow exactly as in Get.
    w.u16(pdu.non_repeaters);
    w.u16(pdu.max_repetitions);
    [[fallthrough]];
  case AgentxType::kGet:
  case AgentxType::kGetNext:
    for (const AgentxSearchRange &range : pdu.ranges)
      write_range(w, range);
    return true;
  case AgentxType::kTestSet:
  case AgentxType::kNotify:
  case AgentxType::kIndexAllocate:
  case AgentxType::kIndexDeallocate:
    return write_vbs(w, pdu.vbs);
  case AgentxType::kCommitSet:
  case AgentxType::kUndoSet:
  case AgentxType::kCleanupSet:
  case AgentxType::kPing:
    return true;
  case AgentxType::kAddAgentCaps:
    w.oid(pdu.id, false);
    w.octets(pdu.descr);
    return true;
  case AgentxType::kRemoveAgentCaps:
    w.oid(pdu.id, false);
    return true;
  case AgentxType::kResponse:
    w.u32(pdu.sys_uptime);
    w.u16(pdu.error);
    w.u16(pdu.index);
    return write_vbs(w, pdu.vbs);
  }
  // Reached only when header.type holds a value outside the enumeration.
  return false;
}

// Bindings carry no count, so they run to the end of the payload. Each one read successfully uses
// at least 8 bytes (type, reserved, OID header), so the payload limit also bounds the vector.
// After a failure the last element may be half filled.
void read_vbs(PayloadReader &r, std::vector<Vb> &vbs) {
  while (r.ok() && !r.at_end()) {
    vbs.emplace_back();
    r.vb(vbs.back());
  }
}

// Reports errors only through the reader, so the caller must check ok() before using the members.
void read_payload(PayloadReader &r, AgentxPdu &pdu) {
  if (pdu.has_context() && agentx_type_has_context(pdu.type()))
    pdu.context = r.octet_str();
  switch (pdu.type()) {
  case AgentxType::kOpen:
    pdu.timeout = r.u8();
    r.skip(3);
    pdu.id = r.oid();
    pdu.descr = r.octet_str();
    return;
  case AgentxType::kClose:
    pdu.reason = r.u8();
    r.skip(3);
    return;
  case AgentxType::kRegister:
  case AgentxType::kUnregister:
    pdu.timeout = r.u8();
    pdu.priority = r.u8();
    pdu.range_subid = r.u8();
    r.skip(1);
    pdu.subtree = r.oid();
    // The range sub-identifier names one of the subtree's arcs (RFC
    // 2741 6.2.3).
    if (pdu.range_subid != 0) {
      pdu.upper_bound = r.u32();
      // The position counts from 1: with a subtree of 7 arcs, 7 names the last arc and 8 is
      // refused.
      if (pdu.range_subid > pdu.subtree.len())
        r.fail();
    }
    return;
  case AgentxType::kGetBulk:
    pdu.non_repeaters = r.u16();
    pdu.max_repetitions = r.u16();
    [[fallthrough]];
  case AgentxType::kGet:
  case AgentxType::kGetNext:
    while (r.ok() && !r.at_end()) {
      AgentxSearchRange range;
      range.start = r.oid(&range.include);
      range.end = r.oid();
      pdu.ranges.push_back(std::move(range));
    }
    return;
  case AgentxType::kTestSet:
  case AgentxType::kNotify:
  case AgentxType::kIndexAllocate:
  case AgentxType::kIndexDeallocate:
    read_vbs(r, pdu.vbs);
    return;
  // Nothing is read for these, so any bytes left in the payload make decode_agentx_pdu report
  // kBadPayload.
  case AgentxType::kCommitSet:
  case AgentxType::kUndoSet:
  case AgentxType::kCleanupSet:
  case AgentxType::kPing:
    return;
  case AgentxType::kAddAgentCaps:
    pdu.id = r.oid();
    pdu.descr = r.octet_str();
    return;
  case AgentxType::kRemoveAgentCaps:
    pdu.id = r.oid();
    return;
  case AgentxType::kResponse:
    pdu.sys_uptime = r.u32();
    pdu.error = r.u16();
    pdu.index = r.u16();
    read_vbs(r, pdu.vbs);
    return;
  }
  r.fail();
}

} // namespace

// Keeps the flag and the member in step. The encoder decides by the flag, so assigning context
// directly would leave the name off the wire.
void AgentxPdu::set_context(const OctetStr &name) {
  context = name;
  if (name.len() == 0)
    header.flags =
        static_cast<uint8_t>(header.flags & ~kAgentxNonDefaultContext);
  else
    header.flags |= kAgentxNonDefaultContext;
}

// Consulted by both the encoder and the decoder, so changing the list changes the wire layout in
// both directions.
bool agentx_type_has_context(AgentxType type) {
  switch (type) {
  case AgentxType::kRegister:
  case AgentxType::kUnregister:
  case AgentxType::kGet:
  case AgentxType::kGetNext:
  case AgentxType::kGetBulk:
  case AgentxType::kTestSet:
  case AgentxType::kNotify:
  case AgentxType::kPing:
  case AgentxType::kIndexAllocate:
  case AgentxType::kIndexDeallocate:
  case AgentxType::kAddAgentCaps:
  case AgentxType::kRemoveAgentCaps:
    return true;
  default:
    return false;
  }
}

// Version, type and flags are single bytes and can be read before the byte order is known; the
// flags then decide how the length is read. A length of 10 is refused as unaligned and 1048580 as
// too large, before the caller buffers any payload for it. The output header is written only on
// kOk.
AgentxDecode decode_agentx_header(const uint8_t *buf, size_t len,
                                  AgentxHeader &header) {
  if (len < kAgentxHeaderSize)
    return AgentxDecode::kIncomplete;
  if (buf[0] != kAgentxVersion || !known_type(buf[1]))
    return AgentxDecode::kBadHeader;
  const bool network_order = (buf[2] & kAgentxNetworkByteOrder) != 0;
  const uint32_t payload_length = read_u32(buf + 16, network_order);
  if (payload_length % 4 != 0 || payload_length > kAgentxMaxPayload)
    return AgentxDecode::kBadHeader;
  header.version = buf[0];
  header.type = static_cast<AgentxType>(buf[1]);
  header.flags = buf[2];
  header.session_id = read_u32(buf + 4, network_order);
  header.transaction_id = read_u32(buf + 8, network_order);
  header.packet_id = read_u32(buf + 12, network_order);
  header.payload_length = payload_length;
  return AgentxDecode::kOk;
}

// Leaves pdu and *consumed untouched on kIncomplete and kBadHeader, so the caller can retry from
// the same offset once more bytes have arrived.
AgentxDecode decode_agentx_pdu(const uint8_t *buf, size_t len, AgentxPdu &pdu,
                               size_t *consumed) {
  AgentxHeader header;
  const AgentxDecode head = decode_agentx_header(buf, len, header);
  if (head != AgentxDecode::kOk)
    return head;
  const size_t total = kAgentxHeaderSize + header.payload_length;
  if (len < total)
    return AgentxDecode::kIncomplete;
  // Starts from defaults, so a reused object keeps no ranges or bindings from an earlier PDU.
  pdu = AgentxPdu{};
  pdu.header = header;
  *consumed = total;
  // Limited to this PDU's payload, so a bad length inside it cannot run into the PDU that follows
  // in the buffer.
  PayloadReader reader(buf + kAgentxHeaderSize, header.payload_length,
                       (header.flags & kAgentxNetworkByteOrder) != 0);
  read_payload(reader, pdu);
  // Every field is accounted for: bytes left over are as malformed as
  // bytes missing.
  return reader.ok() && reader.at_end() ? AgentxDecode::kOk
                                        : AgentxDecode::kBadPayload;
}

// Ignores pdu.header.payload_length and computes the length itself. A Ping with a 3-octet context
// has a payload of 4 + 3 + 1 = 8 bytes and takes 28 in total.
bool encode_agentx_pdu(const AgentxPdu &pdu, std::vector<uint8_t> &out) {
  // The buffer may already hold data, so sizes, the rollback and the length position are all
  // relative to this offset.
  const size_t start = out.size();
  const bool network_order = (pdu.header.flags & kAgentxNetworkByteOrder) != 0;
  PayloadWriter w(out, network_order);
  w.u8(pdu.header.version);
  w.u8(static_cast<uint8_t>(pdu.header.type));
  w.u8(pdu.header.flags);
  w.u8(0);
  w.u32(pdu.header.session_id);
  w.u32(pdu.header.transaction_id);
  w.u32(pdu.header.packet_id);
  w.u32(0); // payload length, filled in below
  if (!write_payload(w, pdu)) {
    out.resize(start);
    return false;
  }
  const size_t payload_size = out.size() - start - kAgentxHeaderSize;
  // A peer refuses what this side would refuse to receive.
  if (payload_size > kAgentxMaxPayload) {
    out.resize(start);
    return false;
  }
  const auto payload_length = static_cast<uint32_t>(payload_size);
  // A second writer produces the length in the PDU's byte order. It belongs at offset 16, after
  // four single bytes and three 32-bit ids.
  std::vector<uint8_t> length;
  PayloadWriter(length, network_order).u32(payload_length);
  std::memcpy(out.data() + start + 16, length.data(), 4);
  return true;
}

} // namespace tessal
