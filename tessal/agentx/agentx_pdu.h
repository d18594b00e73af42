// AgentxPdu: one AgentX protocol data unit (RFC 2741 section 6), and its
// encoder and decoder. A PDU is a 20-byte header and a payload of 4-byte
// aligned fields in the byte order the header's NETWORK_BYTE_ORDER flag names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"
#include "tessal/snmp/vb.h"

namespace tessal {

// PDU types, RFC 2741 6.1.
enum class AgentxType : uint8_t {
  kOpen = 1,
  kClose = 2,
  kRegister = 3,
  kUnregister = 4,
  kGet = 5,
  kGetNext = 6,
  kGetBulk = 7,
  kTestSet = 8,
  kCommitSet = 9,
  kUndoSet = 10,
  kCleanupSet = 11,
  kNotify = 12,
  kPing = 13,
  kIndexAllocate = 14,
  kIndexDeallocate = 15,
  kAddAgentCaps = 16,
  kRemoveAgentCaps = 17,
  kResponse = 18,
};

// Header flags, RFC 2741 6.1.
constexpr uint8_t kAgentxInstanceRegistration = 0x01;
constexpr uint8_t kAgentxNewIndex = 0x02;
constexpr uint8_t kAgentxAnyIndex = 0x04;
constexpr uint8_t kAgentxNonDefaultContext = 0x08;
constexpr uint8_t kAgentxNetworkByteOrder = 0x10;

// Close reasons, RFC 2741 6.2.2.
constexpr uint8_t kAgentxReasonOther = 1;
constexpr uint8_t kAgentxReasonParseError = 2;
constexpr uint8_t kAgentxReasonProtocolError = 3;
constexpr uint8_t kAgentxReasonTimeouts = 4;
constexpr uint8_t kAgentxReasonShutdown = 5;
constexpr uint8_t kAgentxReasonByManager = 6;

// Response errors, RFC 2741 6.2.16. Values 0 to 18 are the SNMP error
// statuses (RFC 3416) and are used unchanged in the SET phases.
constexpr uint16_t kAgentxNoError = 0;
constexpr uint16_t kAgentxOpenFailed = 256;
constexpr uint16_t kAgentxNotOpen = 257;
constexpr uint16_t kAgentxIndexWrongType = 258;
constexpr uint16_t kAgentxIndexAlreadyAllocated = 259;
constexpr uint16_t kAgentxIndexNonAvailable = 260;
constexpr uint16_t kAgentxIndexNotAllocated = 261;
constexpr uint16_t kAgentxUnsupportedContext = 262;
constexpr uint16_t kAgentxDuplicateRegistration = 263;
constexpr uint16_t kAgentxUnknownRegistration = 264;
constexpr uint16_t kAgentxUnknownAgentCaps = 265;
constexpr uint16_t kAgentxParseError = 266;
constexpr uint16_t kAgentxRequestDenied = 267;
constexpr uint16_t kAgentxProcessingError = 268;

// The protocol version this codec speaks (RFC 2741 6.1).
constexpr uint8_t kAgentxVersion = 1;
// Bytes of the fixed header.
constexpr size_t kAgentxHeaderSize = 20;
// Largest payload accepted from a peer: a bound on what one PDU may make
// the receiver buffer; far above any PDU a real peer sends.
constexpr uint32_t kAgentxMaxPayload = 1u << 20;
// The default priority of a registration (RFC 2741 6.2.3).
constexpr uint8_t kAgentxDefaultPriority = 127;

// The fixed header of every PDU (RFC 2741 6.1).
struct AgentxHeader {
  uint8_t version = kAgentxVersion;
  AgentxType type = AgentxType::kResponse;
  uint8_t flags = kAgentxNetworkByteOrder;
  uint32_t session_id = 0;
  uint32_t transaction_id = 0;
  uint32_t packet_id = 0;
  uint32_t payload_length = 0;
};

// One SearchRange (RFC 2741 5.2): the OIDs from `start` (inclusive when
// `include` is set) up to but excluding `end`; an empty `end` has no bound.
struct AgentxSearchRange {
  Oid start;
  bool include = false;
  Oid end;

  friend bool operator==(const AgentxSearchRange &,
                         const AgentxSearchRange &) = default;
};

// One PDU. Which members are meaningful depends on `header.type`:
//   Open            timeout, id, descr
//   Close           reason
//   Register        context, timeout, priority, range_subid, subtree,
//   upper_bound Unregister      context, priority, range_subid, subtree,
//   upper_bound Get, GetNext    context, ranges GetBulk         context,
//   non_repeaters, max_repetitions, ranges TestSet, Notify, IndexAllocate,
//   IndexDeallocate   context, vbs CommitSet, UndoSet, CleanupSet (nothing)
//   Ping            context
//   AddAgentCaps    context, id, descr
//   RemoveAgentCaps context, id
//   Response        sys_uptime, error, index, vbs
// The context is on the wire only when the header carries
// kAgentxNonDefaultContext, and only for the types listed with it.
// `upper_bound` is on the wire only when `range_subid` is not 0.
struct AgentxPdu {
  AgentxHeader header;
  OctetStr context;

  uint8_t timeout = 0;
  uint8_t priority = kAgentxDefaultPriority;
  uint8_t range_subid = 0;
  uint8_t reason = kAgentxReasonOther;
  uint32_t upper_bound = 0;
  Oid id; // Open: the subagent's identity; agent caps: the sysORID
  OctetStr descr;
  Oid subtree;

  uint16_t non_repeaters = 0;
  uint16_t max_repetitions = 0;
  std::vector<AgentxSearchRange> ranges;

  uint32_t sys_uptime = 0;
  uint16_t error = kAgentxNoError;
  uint16_t index = 0;
  std::vector<Vb> vbs;

  AgentxType type() const { return header.type; }
  bool has_context() const {
    return (header.flags & kAgentxNonDefaultContext) != 0;
  }
  // Sets the context; an empty one clears kAgentxNonDefaultContext.
  void set_context(const OctetStr &name);
};

// Outcome of decoding.
enum class AgentxDecode {
  kOk,         // a whole PDU was decoded
  kIncomplete, // the bytes so far are a valid prefix; more are needed
  kBadHeader,  // the header is unusable (version, type, length): the
               // stream cannot be resynchronised
  kBadPayload, // the header is good but its payload is malformed; the
               // PDU's bytes can be skipped (RFC 2741 7.2.2 parseError)
};

// Whether the type carries the optional context field (RFC 2741 6.1.1).
bool agentx_type_has_context(AgentxType type);

// Decodes the header at `buf`. kIncomplete with fewer than
// kAgentxHeaderSize bytes; kBadHeader for another version, an unknown
// type, a payload length that is not a multiple of 4 or above
// kAgentxMaxPayload.
[[nodiscard]] AgentxDecode decode_agentx_header(const uint8_t *buf, size_t len,
                                                AgentxHeader &header);

// Decodes one whole PDU at the start of `buf` (more bytes may follow).
// On kOk and kBadPayload `*consumed` is the PDU's size (header and
// payload) and `pdu.header` holds the decoded header; on kBadPayload the
// other members are unspecified.
[[nodiscard]] AgentxDecode decode_agentx_pdu(const uint8_t *buf, size_t len,
                                             AgentxPdu &pdu, size_t *consumed);

// Appends the encoded PDU to `out`, with the payload length computed and
// the byte order of `pdu.header.flags`. False (and `out` unchanged) when
// the payload would pass kAgentxMaxPayload. Kinds AgentX has no type for
// take their nearest form (RFC 2741 5.4): Unsigned32 goes as Gauge32; a
// binding holds an IPv6 address as an OCTET STRING already.
[[nodiscard]] bool encode_agentx_pdu(const AgentxPdu &pdu,
                                     std::vector<uint8_t> &out);

} // namespace tessal
