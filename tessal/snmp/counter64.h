// Counter64 (syntax 0x46): an unsigned 64-bit counter, also readable as its
// high and low 32-bit words (the form some interfaces use). No allocation.
#pragma once

#include <cstdint>
#include <string>

#include "tessal/snmp/syntax.h"

namespace tessal {

// Counter64: an unsigned 64-bit counter value.
class Counter64 : public SnmpSyntax {
 public:
  Counter64(uint64_t value = 0) : value_(value) {}  // NOLINT: implicit by design
  Counter64(uint32_t high, uint32_t low) : value_((uint64_t{high} << 32) | low) {}
  Counter64(const Counter64&) = default;
  Counter64& operator=(const Counter64&) = default;
  Counter64& operator=(uint64_t value) {
    value_ = value;
    valid_ = true;
    return *this;
  }
  // Accepts Counter64 and every non-negative 32-bit integer kind.
  Counter64& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_CNTR64; }
  SnmpSyntax* clone() const override { return new Counter64(*this); }
  std::string get_printable() const override { return std::to_string(value_); }
  bool valid() const override { return valid_; }
  void clear() override {
    value_ = 0;
    valid_ = true;
  }

  uint64_t get_value() const { return value_; }
  operator uint64_t() const { return value_; }
  uint32_t high() const { return static_cast<uint32_t>(value_ >> 32); }
  uint32_t low() const { return static_cast<uint32_t>(value_); }
  void set_high(uint32_t high) { value_ = (uint64_t{high} << 32) | low(); }
  void set_low(uint32_t low) { value_ = (value_ & 0xFFFFFFFF00000000ULL) | low; }

 private:
  uint64_t value_;
  bool valid_ = true;
};

}  // namespace tessal
