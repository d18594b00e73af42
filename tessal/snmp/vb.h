// Vb: one variable binding, an Oid and a value (or an exception status).
// The value is held inline: scalar values and short Oids never touch the heap.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tessal/snmp/address.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"
#include "tessal/snmp/syntax.h"

namespace tessal {

// One variable binding: an Oid and a value or an exception status.
class Vb {
 public:
  // Every kind of value a binding stores. A UdpAddress is stored in its
  // transport form (OctetStr), an IPv6 IpAddress as an OctetStr of 16
  // octets, since an IpAddress on the wire has exactly 4 (RFC 2578 7.1.5).
  using Value = std::variant<SnmpNull, SnmpInt32, SnmpUInt32, Counter32, Gauge32, TimeTicks,
                             Counter64, OctetStr, OpaqueStr, Oid, IpAddress>;

  Vb() = default;
  // A binding with the value NULL.
  explicit Vb(const Oid& oid) : oid_(oid) {}
  Vb(const Oid& oid, const SnmpSyntax& value) : oid_(oid) { set_value(value); }
  Vb(const Vb&) = default;
  Vb(Vb&&) noexcept = default;
  Vb& operator=(const Vb&) = default;
  Vb& operator=(Vb&&) noexcept = default;
  ~Vb() = default;

  void set_oid(const Oid& oid) { oid_ = oid; }
  const Oid& get_oid() const { return oid_; }
  void get_oid(Oid& oid) const { oid = oid_; }
  std::string get_printable_oid() const { return oid_.get_printable(); }

  // Stores a copy of `value` (clears any exception status). A value of a
  // kind a binding cannot hold makes it NULL and logs a warning.
  void set_value(const SnmpSyntax& value);
  // Integer32.
  void set_value(int32_t value) { emplace_value(SnmpInt32(value)); }
  // OCTET STRING with the octets of the C string (null gives "").
  void set_value(const char* text) { emplace_value(OctetStr(text)); }
  // Unsigned numbers have several SNMP kinds: say which one, e.g.
  // set_value(Gauge32(n)) or set_value(Counter64(n)).
  void set_value(uint32_t) = delete;
  void set_value(uint64_t) = delete;
  // Moves in a value of exactly one of the stored kinds (no second copy).
  template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, IpAddress> &&
             std::is_constructible_v<Value, std::in_place_type_t<std::remove_cvref_t<T>>, T &&>)
  void emplace_value(T&& value) {
    exception_ = 0;
    value_.template emplace<std::remove_cvref_t<T>>(std::forward<T>(value));
  }
  // Back to NULL, no exception status.
  void set_null();
  void free_vb() { set_null(); }

  // The stored value; null while an exception status is set.
  const SnmpSyntax* get_value() const;
  // The syntax of the value, or the exception tag when one is set.
  uint8_t get_syntax() const;

  // Typed reads: SNMP_CLASS_SUCCESS, or SNMP_CLASS_INVALID (argument
  // unchanged) when the stored kind does not fit the argument.
  [[nodiscard]] int get_value(SnmpInt32& value) const;  // Integer32
  [[nodiscard]] int get_value(int& value) const;        // Integer32
  [[nodiscard]] int get_value(long& value) const;       // Integer32
  // Any unsigned 32-bit kind (Counter32, Gauge32, TimeTicks, Unsigned32).
  [[nodiscard]] int get_value(SnmpUInt32& value) const;
  [[nodiscard]] int get_value(unsigned int& value) const;
  // Any unsigned 32-bit kind or Counter64.
  [[nodiscard]] int get_value(unsigned long& value) const;
  [[nodiscard]] int get_value(unsigned long long& value) const;
  // Exactly the named kind.
  [[nodiscard]] int get_value(Counter32& value) const;
  [[nodiscard]] int get_value(Gauge32& value) const;
  [[nodiscard]] int get_value(TimeTicks& value) const;
  [[nodiscard]] int get_value(Counter64& value) const;
  [[nodiscard]] int get_value(OpaqueStr& value) const;
  [[nodiscard]] int get_value(Oid& value) const;
  [[nodiscard]] int get_value(IpAddress& value) const;
  // OCTET STRING or Opaque.
  [[nodiscard]] int get_value(OctetStr& value) const;
  // The transport form (6 or 18 octets) or an IpAddress (port 0).
  [[nodiscard]] int get_value(UdpAddress& value) const;
  // Any other type: assigned through its operator=(const SnmpSyntax&);
  // success when it is valid afterwards.
  [[nodiscard]] int get_value(SnmpSyntax& value) const;

  // Exception status: 0 (none) or sNMP_SYNTAX_NOSUCHOBJECT,
  // sNMP_SYNTAX_NOSUCHINSTANCE, sNMP_SYNTAX_ENDOFMIBVIEW. Setting one makes
  // the value NULL; any other number is ignored (returns false).
  bool set_exception_status(uint8_t status);
  uint8_t get_exception_status() const { return exception_; }

  // The value as text; an exception prints as its name ("noSuchObject",
  // "noSuchInstance", "endOfMibView").
  std::string get_printable_value() const;

  // A valid Oid and a valid value.
  bool valid() const;

  // Direct access to the stored value for code that switches on kinds.
  const Value& value() const { return value_; }

 private:
  const SnmpUInt32* unsigned32() const;

  Oid oid_;
  Value value_;
  uint8_t exception_ = 0;
};

}  // namespace tessal
