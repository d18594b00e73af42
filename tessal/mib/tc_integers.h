// Integer textual conventions: TestAndIncr (RFC 2579 spin lock), Integer32
// ranges and the SNMP security model, level and message-processing model.
#pragma once

#include "tessal/mib/mib_leaf.h"

namespace tessal {

// TestAndIncr: a SET succeeds only with the current value, and leaves the
// value one above it (2147483647 wraps to 0). Volatile: never saved.
class TestAndIncr : public MibLeaf {
 public:
  // Value 0, READWRITE, mode 0.
  explicit TestAndIncr(const Oidx& oid);
  TestAndIncr(const TestAndIncr&) = default;

  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  int value_ok(const Vbx& vb) override;
  // wrongType for a non-integer, inconsistentValue unless the requested
  // value equals the current one.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // The MibLeaf set, then the increment.
  int set(const Vbx& vb) override;

  virtual long get_state();
  virtual void set_state(long s);
};

// An Integer32 in min..max.
class SnmpInt32MinMax : public MibLeaf {
 public:
  SnmpInt32MinMax(const Oidx& oid, mib_access access, int value, int mode, int min, int max);
  // Value 0, mode 0.
  SnmpInt32MinMax(const Oidx& oid, mib_access access, int min, int max);
  SnmpInt32MinMax(const SnmpInt32MinMax&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;

  int get_state() const;
  void set_state(int s);

  int get_min() const { return min; }
  int get_max() const { return max; }

 protected:
  int min;
  int max;
};

// SnmpSecurityModel (RFC 3411), 0..3.
class SnmpSecurityModel : public SnmpInt32MinMax {
 public:
  SnmpSecurityModel(const Oidx& oid, mib_access access, int value, int mode);
  SnmpSecurityModel(const SnmpSecurityModel&) = default;
  MibEntry* clone() override;
};

// SnmpSecurityLevel (RFC 3411), 1..3: noAuthNoPriv, authNoPriv, authPriv.
class SnmpSecurityLevel : public SnmpInt32MinMax {
 public:
  SnmpSecurityLevel(const Oidx& oid, mib_access access, int value, int mode);
  SnmpSecurityLevel(const SnmpSecurityLevel&) = default;
  MibEntry* clone() override;
};

// SnmpMessageProcessingModel (RFC 3411), 0..3.
class SnmpMessageProcessingModel : public SnmpInt32MinMax {
 public:
  SnmpMessageProcessingModel(const Oidx& oid, mib_access access, int value, int mode);
  SnmpMessageProcessingModel(const SnmpMessageProcessingModel&) = default;
  MibEntry* clone() override;
};

}  // namespace tessal
