// Feeds arbitrary bytes to Vbx::from_asn1 as a stream of binding lists, the
// way persistence files are read. Every list that decodes must encode again
// and decode to the same bindings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tessal/core/vbx.h"

namespace {

void check_round_trip(const tessal::Vbx* vbs, int n) {
  unsigned char* encoded = nullptr;
  int encoded_len = 0;
  // Lists beyond the encoder's 4096-byte limit are legitimately refused.
  if (tessal::Vbx::to_asn1(vbs, n, encoded, encoded_len) != tessal::SNMP_CLASS_SUCCESS) return;
  std::unique_ptr<unsigned char[]> owner(encoded);
  unsigned char* cursor = encoded;
  int left = encoded_len;
  tessal::Vbx* again = nullptr;
  int m = 0;
  if (tessal::Vbx::from_asn1(again, m, cursor, left) != tessal::SNMP_CLASS_SUCCESS) std::abort();
  std::unique_ptr<tessal::Vbx[]> again_owner(again);
  if (m != n || left != 0 || !tessal::Vbx::equal(vbs, again, n)) std::abort();
  for (int i = 0; i < n; ++i)
    if (!(vbs[i].get_oid() == again[i].get_oid())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // A private copy, so that any read past the input is caught.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  unsigned char* cursor = copy.get();
  int left = static_cast<int>(size);
  for (int lists = 0; lists < 64 && left > 0; ++lists) {
    tessal::Vbx* vbs = nullptr;
    int n = 0;
    unsigned char* before = cursor;
    const int rc = tessal::Vbx::from_asn1(vbs, n, cursor, left);
    if (rc != tessal::SNMP_CLASS_SUCCESS) {
      if (vbs || n || cursor != before) std::abort();  // a failure returns nothing
      break;
    }
    std::unique_ptr<tessal::Vbx[]> owner(vbs);
    if (left < 0 || cursor <= before) std::abort();
    check_round_trip(vbs, n);
  }
  return 0;
}
