/*
 * Implements index arithmetic on object identifiers. The cut, step and conversion methods build a
 * new value and leave the source alone, while assignment, append and mask() edit in place and
 * return *this. Both compare() overloads blank the positions to be ignored in two copies, then
 * share compare_masked(), which relies on in_subtree_of() being strict. successor(), predecessor()
 * and next_peer() step through lexicographic order, in which a prefix sorts before its extensions.
 */
#include "tessal/core/oidx.h"

#include "tessal/snmp/address.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {
constexpr uint32_t kMaxSubid = 0xFFFFFFFFu;
}

Oidx& Oidx::operator=(unsigned long v) {
  const uint32_t subid = static_cast<uint32_t>(v);
  set_data(&subid, 1);
  return *this;
}

Oidx& Oidx::operator+=(const IpAddress& address) {
  uint32_t subids[16];
  const unsigned n = address.valid() ? address.len() : 0;
  for (unsigned i = 0; i < n; ++i) subids[i] = address[i];
  Oid::operator+=(Oid(subids, n));
  return *this;
}

Oidx Oidx::cut_left(const Oidx& oid, unsigned n) {
  if (!oid.valid() || n >= oid.len()) return Oidx();
  return Oidx(oid.data() + n, oid.len() - n);
}

Oidx Oidx::cut_right(const Oidx& oid, unsigned n) {
  if (!oid.valid() || n >= oid.len()) return Oidx();
  return Oidx(oid.data(), oid.len() - n);
}

bool Oidx::in_subtree_of(const Oidx& o) const { return o.len() < len() && o.is_prefix_of(*this); }

bool Oidx::is_root_of(const Oidx& o) const { return len() < o.len() && is_prefix_of(o); }

Oidx& Oidx::mask(const OctetStr& m) {
  const std::size_t bits = m.len() * 8;
  for (unsigned i = 0; i < len() && i < bits; ++i) {
    if (!(m[i / 8] & (0x80 >> (i % 8)))) (*this)[i] = 0;
  }
  return *this;
}

int Oidx::compare_masked(const Oidx& self, const Oidx& other) {
  LOG_MESSAGE(DEBUG_LOG | 10, "Oidx: compare: (masked oid)(masked other)", self.get_printable(),
              other.get_printable());
  if (self == other) return 0;
  // Equality is settled first because in_subtree_of() is strict. The result is not a sort order:
  // two unrelated OIDs give -1 whichever way round they are passed.
  return other.in_subtree_of(self) ? 1 : -1;
}

int Oidx::compare(const Oidx& other, const OctetStr& m) const {
  Oidx self_copy(*this);
  Oidx other_copy(other);
  self_copy.mask(m);
  other_copy.mask(m);
  return compare_masked(self_copy, other_copy);
}

int Oidx::compare(const Oidx& other, unsigned n) const {
  Oidx self_copy(*this);
  Oidx other_copy(other);
  if (n < len() && n < other.len()) {
    self_copy[n] = 0;
    other_copy[n] = 0;
  }
  return compare_masked(self_copy, other_copy);
}

OctetStr Oidx::as_string() const {
  unsigned char octets[MAX_OID_LEN];
  for (unsigned i = 0; i < len(); ++i) octets[i] = static_cast<unsigned char>((*this)[i] & 0xFF);
  return OctetStr(octets, len());
}

Oidx Oidx::from_string(const OctetStr& str, int with_length) {
  // The count takes a sub-identifier of its own: "ab" becomes 2.97.98 with it and 97.98 without.
  const std::size_t total = str.len() + (with_length ? 1 : 0);
  if (total > MAX_OID_LEN) {
    Oidx invalid;
    invalid.set_data(nullptr, MAX_OID_LEN + 1);  // too long: empty and invalid
    return invalid;
  }
  uint32_t subids[MAX_OID_LEN];
  unsigned n = 0;
  if (with_length) subids[n++] = static_cast<uint32_t>(str.len());
  for (std::size_t i = 0; i < str.len(); ++i) subids[n++] = str[i];
  return Oidx(subids, n);
}

Oidx Oidx::successor() const {
  Oidx next(*this);
  if (len() != MAX_OID_LEN) {
    next += 0ul;
    return next;
  }
  if (back() != kMaxSubid) {
    ++next[len() - 1];
    return next;
  }
  for (int i = static_cast<int>(MAX_OID_LEN) - 2; i >= 0; --i) {
    if (next[static_cast<unsigned>(i)] != kMaxSubid) {
      // If the limit were 4, 1.2.max.max would stop at i = 1, lose two sub-identifiers and become
      // 1.3.
      next.trim(MAX_OID_LEN - 1 - static_cast<unsigned>(i));
      ++next[static_cast<unsigned>(i)];
      return next;
    }
  }
  return next;  // 128 times 0xFFFFFFFF: nothing follows
}

Oidx Oidx::predecessor() const {
  Oidx prev(*this);
  if (empty()) return prev;
  if (back() == 0) {
    // The first extension of an OID is itself plus .0, so dropping that 0 steps back by exactly
    // one.
    prev.trim(1);
    return prev;
  }
  // 1.3 becomes 1.2 followed by maxima up to the full length, the last OID before 1.3.
  --prev[len() - 1];
  while (prev.len() < MAX_OID_LEN) prev += static_cast<unsigned long>(kMaxSubid);
  return prev;
}

Oidx Oidx::next_peer() const {
  Oidx peer(*this);
  // Sub-identifiers at the maximum have no next value: the subtree ends with
  // the parent's, so the carry moves one level up.
  unsigned n = peer.len();
  while (n > 0 && peer[n - 1] == kMaxSubid) --n;
  if (n == 0) return Oidx(*this);
  // 1.3.max is cut to 1.3 and then becomes 1.4.
  peer.trim(peer.len() - n);
  ++peer[n - 1];
  return peer;
}

}  // namespace tessal
