// Decodes arbitrary bytes as a stream of AgentX PDUs. Every PDU that decodes
// must encode again, decode back to the same type and ids, and a second round
// trip must reproduce the first encoding exactly; a malformed payload must
// still say how many bytes to skip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessal/agentx/agentx_pdu.h"

namespace {

std::vector<uint8_t> encode_or_abort(const tessal::AgentxPdu &pdu) {
  std::vector<uint8_t> out;
  if (!tessal::encode_agentx_pdu(pdu, out))
    std::abort();
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536)
    return 0;
  size_t offset = 0;
  while (offset < size) {
    tessal::AgentxPdu first;
    size_t consumed = 0;
    const tessal::AgentxDecode result = tessal::decode_agentx_pdu(
        data + offset, size - offset, first, &consumed);
    if (result == tessal::AgentxDecode::kIncomplete ||
        result == tessal::AgentxDecode::kBadHeader)
      return 0;
    if (consumed < tessal::kAgentxHeaderSize || consumed > size - offset)
      std::abort();
    offset += consumed;
    if (result == tessal::AgentxDecode::kBadPayload)
      continue;

    const std::vector<uint8_t> once = encode_or_abort(first);
    tessal::AgentxPdu second;
    if (tessal::decode_agentx_pdu(once.data(), once.size(), second,
                                  &consumed) != tessal::AgentxDecode::kOk ||
        consumed != once.size())
      std::abort();
    if (second.type() != first.type() ||
        second.header.packet_id != first.header.packet_id ||
        second.vbs.size() != first.vbs.size() ||
        second.ranges.size() != first.ranges.size())
      std::abort();
    if (encode_or_abort(second) != once)
      std::abort();
  }
  return 0;
}
