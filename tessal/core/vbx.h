// Vbx: a Vb with an Oidx view of its OID and the BER encoding of binding
// lists that persistence uses; adds no data, so Vb and Vbx convert by copy.
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/snmp/vb.h"

namespace tessal {

// A Vb with an Oidx view of its OID and the binding-list encoding of persistence.
class Vbx : public Vb {
 public:
  Vbx() = default;
  Vbx(const Vb& vb) : Vb(vb) {}  // NOLINT: Vb and Vbx convert freely
  // A binding with the value NULL.
  explicit Vbx(const Oid& oid) : Vb(oid) {}
  Vbx(const Oid& oid, const SnmpSyntax& value) : Vb(oid, value) {}
  Vbx(const Vbx&) = default;
  Vbx(Vbx&&) noexcept = default;
  Vbx& operator=(const Vbx&) = default;
  Vbx& operator=(Vbx&&) noexcept = default;
  ~Vbx() = default;

  Oidx get_oid() const { return Oidx(Vb::get_oid()); }
  void get_oid(Oidx& oid) const { oid = Vb::get_oid(); }
  void get_oid(Oid& oid) const { Vb::get_oid(oid); }

  // A new heap copy; the caller owns it.
  Vbx* clone() const { return new Vbx(*this); }
  // Frees the value part: the binding's value becomes NULL.
  void clear() { free_vb(); }

  // 1 when a[i] and b[i] have the same syntax and printable value for every
  // i below n (OIDs are not compared), else 0.
  static int equal(const Vbx* a, const Vbx* b, int n);

  // Encodes the first n bindings as one SEQUENCE with a two-octet length
  // (0x30 0x82 hi lo, then the VarBinds); the bindings together must fit in
  // 4096 bytes. On SNMP_CLASS_SUCCESS `buf` is a new[] buffer of `len`
  // bytes the caller delete[]s. A binding whose value cannot be put on the
  // wire gives SNMP_CLASS_INVALID_PDU; one that does not fit, -1.
  [[nodiscard]] static int to_asn1(const Vbx* vbs, int n, unsigned char*& buf, int& len);

  // Decodes one list as to_asn1 writes it, from `buf` with `len` bytes
  // available. On SNMP_CLASS_SUCCESS `vbs` is a new[] array of `n` bindings
  // the caller delete[]s, and `buf`/`len` have moved past the list. A bad
  // list header gives -1, a bad binding or value -51; then `vbs` is null,
  // `n` 0, and `buf`/`len` are unchanged.
  [[nodiscard]] static int from_asn1(Vbx*& vbs, int& n, unsigned char*& buf, int& len);

 private:
  friend struct VbxLengthWriterAccess;  // lets the unit tests reach the writers

  // Writes `tag` and a length of the given form (see asn_build_long_length);
  // `room` is the space left and shrinks by the bytes written. Null when the
  // room is too small, nothing then counted as written.
  static unsigned char* asn_build_long_len_sequence(unsigned char* out, int* room, unsigned char tag, int length,
                                                    int form);
  // Form 1: one byte; 2: 0x81 + 1 byte; 3: 0x82 + 2 bytes; 4: 0x83 + 3
  // bytes; any other: 0x84 + 4 bytes, most significant first.
  static unsigned char* asn_build_long_length(unsigned char* out, int* room, int length, int form);
};

static_assert(sizeof(Vbx) == sizeof(Vb), "Vbx arrays are used where Vb arrays are expected");

}  // namespace tessal
