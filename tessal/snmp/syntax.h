// SnmpSyntax: the abstract base of every SNMP value (syntax id, copy, text).
// Values are small and copied by value; get_printable builds a fresh string.
#pragma once

#include <cstdint>
#include <string>

#include "tessal/snmp/constants.h"

namespace tessal {

// The abstract base of every SNMP value.
class SnmpSyntax {
 public:
  virtual ~SnmpSyntax() = default;

  // The BER tag of the value (sNMP_SYNTAX_*).
  virtual uint8_t get_syntax() const = 0;
  // A new heap copy; the caller owns it.
  virtual SnmpSyntax* clone() const = 0;
  // The value as text; thread-safe, no hidden buffers.
  virtual std::string get_printable() const = 0;
  // False after a failed parse or an assignment from an incompatible value.
  virtual bool valid() const { return true; }
  // Takes the value of `other` when its syntax is compatible with this
  // type; otherwise this value becomes invalid.
  virtual SnmpSyntax& operator=(const SnmpSyntax& other);
  // Resets to the type's empty value: zero, the empty string, the empty
  // Oid (all valid); an address then holds none and is invalid.
  virtual void clear() {}

 protected:
  SnmpSyntax() = default;
  SnmpSyntax(const SnmpSyntax&) = default;
  SnmpSyntax(SnmpSyntax&&) = default;
};

// The NULL value (syntax 0x05): the value of a binding that has none yet.
class SnmpNull : public SnmpSyntax {
 public:
  SnmpNull() = default;
  SnmpNull(const SnmpNull&) = default;
  SnmpNull& operator=(const SnmpNull&) = default;
  SnmpNull& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_NULL; }
  SnmpSyntax* clone() const override { return new SnmpNull(*this); }
  // NULL prints as an empty string.
  std::string get_printable() const override { return std::string(); }
  bool valid() const override { return valid_; }
  void clear() override { valid_ = true; }

  friend bool operator==(const SnmpNull&, const SnmpNull&) { return true; }

 private:
  bool valid_ = true;
};

}  // namespace tessal
