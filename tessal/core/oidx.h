// Oidx: an Oid with the index arithmetic that tables and the registry need
// (cut, mask, successor, string indexes). Adds no data; every operation is O(len).
#pragma once

#include <cstdint>
#include <string_view>

#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"

namespace tessal {

class IpAddress;

// An Oid with the index arithmetic of tables and the registry.
class Oidx : public Oid {
 public:
  Oidx() = default;
  Oidx(const char* dotted) : Oid(dotted) {}  // NOLINT: implicit like Oid
  explicit Oidx(std::string_view dotted) : Oid(dotted) {}
  Oidx(const uint32_t* raw, unsigned n) : Oid(raw, n) {}
  Oidx(const Oid& oid) : Oid(oid) {}  // NOLINT: Oid and Oidx convert freely
  Oidx(const Oidx&) = default;
  Oidx(Oidx&&) noexcept = default;
  ~Oidx() override = default;

  Oidx& operator=(const Oidx&) = default;
  Oidx& operator=(Oidx&&) noexcept = default;
  Oidx& operator=(const Oid& oid) {
    Oid::operator=(oid);
    return *this;
  }
  Oidx& operator=(const char* dotted) {
    Oid::operator=(dotted);
    return *this;
  }
  Oidx& operator=(const SnmpSyntax& other) override {
    Oid::operator=(other);
    return *this;
  }
  // The OID becomes the single sub-identifier v (taken modulo 2^32).
  virtual Oidx& operator=(unsigned long v);

  // Appends, as Oid does (sub-identifiers are taken modulo 2^32).
  Oidx& operator+=(unsigned long subid) {
    Oid::operator+=(static_cast<uint32_t>(subid));
    return *this;
  }
  Oidx& operator+=(const char* dotted) {
    Oid::operator+=(dotted);
    return *this;
  }
  Oidx& operator+=(const Oid& other) {
    Oid::operator+=(other);
    return *this;
  }
  // Appends the address octets as sub-identifiers, first octet first (four
  // for IPv4, sixteen for IPv6, none for an invalid address).
  Oidx& operator+=(const IpAddress& address);

  // A copy without the first n sub-identifiers (empty when n >= len() or
  // when the source is invalid).
  Oidx cut_left(unsigned n) const { return cut_left(*this, n); }
  static Oidx cut_left(const Oidx& oid, unsigned n);
  // A copy without the last n sub-identifiers (empty when n >= len() or
  // when the source is invalid).
  Oidx cut_right(unsigned n) const { return cut_right(*this, n); }
  static Oidx cut_right(const Oidx& oid, unsigned n);

  // True when `o` is strictly shorter than this and a prefix of it.
  bool in_subtree_of(const Oidx& o) const;
  // True when this is strictly shorter than `o` and a prefix of it.
  bool is_root_of(const Oidx& o) const;

  // Zeroes every sub-identifier whose bit in `m` is 0 (bit i is
  // m[i / 8] & (0x80 >> (i % 8))); positions beyond the mask stay.
  Oidx& mask(const OctetStr& m);

  using Oid::compare;
  // 0 when the masked copies are equal, 1 when masked `other` lies in the
  // subtree of masked this, else -1.
  int compare(const Oidx& other, const OctetStr& m) const;
  // The same, with the sub-identifier at position n (when both OIDs are
  // longer than n) as a wildcard instead of a mask.
  int compare(const Oidx& other, unsigned n) const;

  // The last sub-identifier; 0 for an invalid or empty OID.
  uint32_t last() const { return valid() ? back() : 0; }

  // One octet per sub-identifier (its low 8 bits), no length prefix.
  OctetStr as_string() const;
  // One sub-identifier per octet; with `with_length` non-zero the octet
  // count comes first. More than MAX_OID_LEN sub-identifiers give an
  // invalid OID.
  static Oidx from_string(const OctetStr& str, int with_length = 1);

  // The lexicographically next OID of at most MAX_OID_LEN sub-identifiers.
  Oidx successor() const;
  // The lexicographically previous OID of at most MAX_OID_LEN
  // sub-identifiers; the empty OID stays empty.
  Oidx predecessor() const;
  // The first OID after the whole subtree of this one: the last
  // sub-identifier plus one, carrying past sub-identifiers at 0xFFFFFFFF.
  // Unchanged when there is no such OID (empty, or all 0xFFFFFFFF).
  Oidx next_peer() const;

 private:
  // Three-way result of comparing two masked copies (shared by both compare()).
  static int compare_masked(const Oidx& self, const Oidx& other);
};

}  // namespace tessal
