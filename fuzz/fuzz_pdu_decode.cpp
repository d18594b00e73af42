// Decodes arbitrary bytes as a PDU. Whatever decodes must encode again, with
// the length the sizing code predicts, and decode back to the same number of
// bindings; a second round trip must reproduce the first encoding exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessal/snmp/pdu_codec.h"

namespace {

std::vector<unsigned char> encode_or_abort(const tessal::Pdu& pdu) {
  const int predicted = pdu.get_asn1_length();
  if (predicted < 0) std::abort();
  std::vector<unsigned char> out(static_cast<size_t>(predicted));
  int len = -1;
  if (tessal::encode_pdu(pdu, out.data(), predicted, &len) != tessal::SNMP_CLASS_SUCCESS || len != predicted)
    std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  tessal::Pdu first;
  int consumed = 0;
  if (tessal::decode_pdu(data, static_cast<int>(size), first, &consumed) != tessal::SNMP_CLASS_SUCCESS) return 0;
  if (consumed <= 0 || static_cast<size_t>(consumed) > size) std::abort();

  const std::vector<unsigned char> once = encode_or_abort(first);
  tessal::Pdu second;
  if (tessal::decode_pdu(once.data(), static_cast<int>(once.size()), second, &consumed) !=
          tessal::SNMP_CLASS_SUCCESS ||
      consumed != static_cast<int>(once.size()))
    std::abort();
  if (second.get_vb_count() != first.get_vb_count() || second.get_type() != first.get_type()) std::abort();

  const std::vector<unsigned char> twice = encode_or_abort(second);
  if (twice != once) std::abort();
  return 0;
}
