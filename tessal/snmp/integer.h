// The 32-bit integer values: SnmpInt32 (Integer32) and SnmpUInt32 with its
// kinds Counter32, Gauge32 and TimeTicks. Plain values, no allocation.
#pragma once

#include <cstdint>
#include <string>

#include "tessal/snmp/syntax.h"

namespace tessal {

// Integer32 (syntax 0x02).
class SnmpInt32 : public SnmpSyntax {
 public:
  SnmpInt32(int32_t value = 0) : value_(value) {}  // NOLINT: implicit by design
  SnmpInt32(const SnmpInt32&) = default;
  SnmpInt32& operator=(const SnmpInt32&) = default;
  SnmpInt32& operator=(int32_t value) {
    value_ = value;
    valid_ = true;
    return *this;
  }
  // Accepts Integer32, and the unsigned 32-bit kinds when the value fits.
  SnmpInt32& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_INT32; }
  SnmpSyntax* clone() const override { return new SnmpInt32(*this); }
  std::string get_printable() const override;
  bool valid() const override { return valid_; }
  void clear() override {
    value_ = 0;
    valid_ = true;
  }

  int32_t get_value() const { return value_; }
  operator int32_t() const { return value_; }
  explicit operator long() const { return value_; }

 private:
  int32_t value_;
  bool valid_ = true;
};

// Unsigned32 (syntax 0x47) and the base of the unsigned 32-bit kinds, which
// differ only in their syntax id (and TimeTicks in its text).
class SnmpUInt32 : public SnmpSyntax {
 public:
  SnmpUInt32(uint32_t value = 0) : value_(value) {}  // NOLINT: implicit by design
  SnmpUInt32(const SnmpUInt32&) = default;
  SnmpUInt32& operator=(const SnmpUInt32&) = default;
  SnmpUInt32& operator=(uint32_t value) {
    value_ = value;
    valid_ = true;
    return *this;
  }
  // Accepts any unsigned 32-bit kind, and Integer32 when it is not negative.
  // The syntax of this object stays its own.
  SnmpUInt32& operator=(const SnmpSyntax& other) override;

  uint8_t get_syntax() const override { return sNMP_SYNTAX_UINT32; }
  SnmpSyntax* clone() const override { return new SnmpUInt32(*this); }
  std::string get_printable() const override;
  bool valid() const override { return valid_; }
  void clear() override {
    value_ = 0;
    valid_ = true;
  }

  uint32_t get_value() const { return value_; }
  operator uint32_t() const { return value_; }
  explicit operator unsigned long() const { return value_; }

  // Whether `syntax` is one of the unsigned 32-bit kinds (0x41, 0x42, 0x43, 0x47).
  static bool is_unsigned32_syntax(uint8_t syntax);

 protected:
  void set_valid(bool valid) { valid_ = valid; }

 private:
  uint32_t value_;
  bool valid_ = true;
};

// Counter32 (syntax 0x41): wraps at 2^32.
class Counter32 : public SnmpUInt32 {
 public:
  Counter32(uint32_t value = 0) : SnmpUInt32(value) {}  // NOLINT: implicit by design
  Counter32(const Counter32&) = default;
  Counter32& operator=(const Counter32&) = default;
  Counter32& operator=(uint32_t value) {
    SnmpUInt32::operator=(value);
    return *this;
  }
  Counter32& operator=(const SnmpSyntax& other) override {
    SnmpUInt32::operator=(other);
    return *this;
  }
  uint8_t get_syntax() const override { return sNMP_SYNTAX_CNTR32; }
  SnmpSyntax* clone() const override { return new Counter32(*this); }
};

// Gauge32 (syntax 0x42), the same wire form as Unsigned32.
class Gauge32 : public SnmpUInt32 {
 public:
  Gauge32(uint32_t value = 0) : SnmpUInt32(value) {}  // NOLINT: implicit by design
  Gauge32(const Gauge32&) = default;
  Gauge32& operator=(const Gauge32&) = default;
  Gauge32& operator=(uint32_t value) {
    SnmpUInt32::operator=(value);
    return *this;
  }
  Gauge32& operator=(const SnmpSyntax& other) override {
    SnmpUInt32::operator=(other);
    return *this;
  }
  uint8_t get_syntax() const override { return sNMP_SYNTAX_GAUGE32; }
  SnmpSyntax* clone() const override { return new Gauge32(*this); }
};

// TimeTicks (syntax 0x43): hundredths of a second. Prints as
// "D days, HH:MM:SS.hh", e.g. 9318405 -> "1 days, 01:53:04.05".
class TimeTicks : public SnmpUInt32 {
 public:
  TimeTicks(uint32_t value = 0) : SnmpUInt32(value) {}  // NOLINT: implicit by design
  TimeTicks(const TimeTicks&) = default;
  TimeTicks& operator=(const TimeTicks&) = default;
  TimeTicks& operator=(uint32_t value) {
    SnmpUInt32::operator=(value);
    return *this;
  }
  TimeTicks& operator=(const SnmpSyntax& other) override {
    SnmpUInt32::operator=(other);
    return *this;
  }
  uint8_t get_syntax() const override { return sNMP_SYNTAX_TIMETICKS; }
  SnmpSyntax* clone() const override { return new TimeTicks(*this); }
  std::string get_printable() const override;
};

}  // namespace tessal
