/*
 * Vets and stores integer cells: a lock counter and a family of range-bound values. The counter
 * depends on the order of a SET: prepare_set_request compares the request with the current value,
 * and set later stores and raises it without comparing again. The SNMP types add only fixed bounds
 * and their own clone to the plain range.
 */
#include "tessal/mib/tc_integers.h"

#include <cstdint>
#include <limits>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {

// ---- TestAndIncr ------------------------------------------------------------------

TestAndIncr::TestAndIncr(const Oidx& o) : MibLeaf(o, READWRITE, new SnmpInt32(0), 0) {}

MibEntry* TestAndIncr::clone() { return new TestAndIncr(*this); }

int TestAndIncr::value_ok(const Vbx& vb) {
  const SnmpInt32* v = tc::int32_of(vb);
  return v && v->get_value() >= 0 ? 1 : 0;
}

int TestAndIncr::prepare_set_request(Request* req, int& index) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  // Kept in a local because requested, read further down, may point into it.
  const Vbx vb = req->get_value(index);
  const SnmpInt32* requested = tc::int32_of(vb);
  // A value of another type is a wrong type (RFC 3416 4.2.5), not a lost race.
  if (!requested) return SNMP_ERROR_WRONG_TYPE;
  // With the counter at 7, a request for 7 passes and 6 is refused. Of two managers that both read
  // 7, the second fails once the first SET has made it 8.
  return requested->get_value() == get_state() ? SNMP_ERROR_SUCCESS : SNMP_ERROR_INCONSIST_VAL;
}

int TestAndIncr::set(const Vbx& vb) {
  const int status = MibLeaf::set(vb);
  if (status == SNMP_ERROR_SUCCESS) {
    const long current = get_state();
    // The limit is tested before adding, since 2147483647 + 1 does not fit an Integer32.
    set_state(current >= std::numeric_limits<int32_t>::max() ? 0 : current + 1);
  }
  return status;
}

long TestAndIncr::get_state() { return tc::int32_value(value); }

void TestAndIncr::set_state(long s) { set_value(static_cast<unsigned long>(s)); }

// ---- SnmpInt32MinMax ----------------------------------------------------------------

SnmpInt32MinMax::SnmpInt32MinMax(const Oidx& o, mib_access a, int v, int mode, int mn, int mx)
    : MibLeaf(o, a, new SnmpInt32(v), mode), min(mn), max(mx) {}

SnmpInt32MinMax::SnmpInt32MinMax(const Oidx& o, mib_access a, int mn, int mx) : SnmpInt32MinMax(o, a, 0, 0, mn, mx) {}

MibEntry* SnmpInt32MinMax::clone() { return new SnmpInt32MinMax(*this); }

int SnmpInt32MinMax::value_ok(const Vbx& vb) {
  const SnmpInt32* v = tc::int32_of(vb);
  // Both ends belong to the range: with 0 and 3, a request for 3 passes and 4 fails.
  return v && v->get_value() >= min && v->get_value() <= max ? 1 : 0;
}

int SnmpInt32MinMax::get_state() const { return static_cast<int>(tc::int32_value(value)); }

void SnmpInt32MinMax::set_state(int s) { set_value(static_cast<unsigned long>(static_cast<long>(s))); }

// ---- Security model, level, message processing model ----------------------------

SnmpSecurityModel::SnmpSecurityModel(const Oidx& o, mib_access a, int v, int mode)
    : SnmpInt32MinMax(o, a, v, mode, 0, 3) {}
// Without this override a copy would be a plain SnmpInt32MinMax.
MibEntry* SnmpSecurityModel::clone() { return new SnmpSecurityModel(*this); }

SnmpSecurityLevel::SnmpSecurityLevel(const Oidx& o, mib_access a, int v, int mode)
    : SnmpInt32MinMax(o, a, v, mode, SNMP_SECURITY_LEVEL_NOAUTH_NOPRIV, SNMP_SECURITY_LEVEL_AUTH_PRIV) {}
MibEntry* SnmpSecurityLevel::clone() { return new SnmpSecurityLevel(*this); }

SnmpMessageProcessingModel::SnmpMessageProcessingModel(const Oidx& o, mib_access a, int v, int mode)
    : SnmpInt32MinMax(o, a, v, mode, 0, 3) {}
MibEntry* SnmpMessageProcessingModel::clone() { return new SnmpMessageProcessingModel(*this); }

}  // namespace tessal
