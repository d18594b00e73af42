/*
 * Checks string cells on two separate points, content in value_ok and length in
 * prepare_set_request. The display type runs the leaf checks before the length test, while the
 * other two test the length first, which decides the error a manager sees when both would fail.
 * The admin type reuses the display type's bounds but replaces its character rule and its order of
 * checks.
 */
#include "tessal/mib/tc_strings.h"

#include <algorithm>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

constexpr int kDefaultMaxSize = 255;

// A null value becomes the empty string, so the leaf keeps the OCTET STRING
// syntax that SETs are checked against.
OctetStr* or_empty(OctetStr* v) { return v ? v : new OctetStr(); }

// Serves for both bounds, in spite of its name. A negative size becomes 0 here; cast directly, -1
// would turn into the largest size_t and, as a minimum, refuse every string.
std::size_t lower_bound_of(int n) { return static_cast<std::size_t>(std::max(n, 0)); }

}  // namespace

// ---- SnmpDisplayString --------------------------------------------------------

SnmpDisplayString::SnmpDisplayString(const Oidx& o, mib_access a, OctetStr* v)
    : SnmpDisplayString(o, a, v, 0, 0, kDefaultMaxSize) {}

SnmpDisplayString::SnmpDisplayString(const Oidx& o, mib_access a, OctetStr* v, int mode)
    : SnmpDisplayString(o, a, v, mode, 0, kDefaultMaxSize) {}

// The sizes are passed minimum first, although the members are declared maximum first; both are
// int, so the compiler does not catch a swap.
SnmpDisplayString::SnmpDisplayString(const Oidx& o, mib_access a, OctetStr* v, int mode, int min_sz, int max_sz)
    : MibLeaf(o, a, or_empty(v), mode), max_size(max_sz), min_size(min_sz) {}

MibEntry* SnmpDisplayString::clone() { return new SnmpDisplayString(*this); }

bool SnmpDisplayString::is_display_text(const OctetStr& s) {
  const std::size_t n = s.len();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    if (c >= 0x80) return false;
    // RFC 854: a carriage return is only allowed before a line feed or NUL.
    if (c == '\r' && (i + 1 == n || (s[i + 1] != '\n' && s[i + 1] != '\0'))) return false;
  }
  return true;
}

int SnmpDisplayString::value_ok(const Vbx& vb) {
  const OctetStr* s = tc::octets_of(vb);
  return s && is_display_text(*s) ? 1 : 0;
}

int SnmpDisplayString::prepare_set_request(Request* req, int& index) {
  const int status = MibLeaf::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  return tc::octet_length_status(req->get_value(index), lower_bound_of(min_size), lower_bound_of(max_size));
}

// ---- SnmpAdminString ------------------------------------------------------------

SnmpAdminString::SnmpAdminString(const Oidx& o, mib_access a, OctetStr* v)
    : SnmpDisplayString(o, a, v, 0, 0, kDefaultMaxSize) {}

SnmpAdminString::SnmpAdminString(const Oidx& o, mib_access a, OctetStr* v, int mode)
    : SnmpDisplayString(o, a, v, mode, 0, kDefaultMaxSize) {}

SnmpAdminString::SnmpAdminString(const Oidx& o, mib_access a, OctetStr* v, int mode, int min_sz, int max_sz)
    : SnmpDisplayString(o, a, v, mode, min_sz, max_sz) {}

MibEntry* SnmpAdminString::clone() { return new SnmpAdminString(*this); }

// Drops the inherited ASCII rule, which would refuse UTF-8 text such as the octets C3 A9.
int SnmpAdminString::value_ok(const Vbx& vb) { return tc::octets_of(vb) ? 1 : 0; }

int SnmpAdminString::prepare_set_request(Request* req, int& index) {
  // Tested here because the request is used before MibLeaf sees it.
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  const int status =
      tc::octet_length_status(req->get_value(index), lower_bound_of(min_size), lower_bound_of(max_size));
  if (status != SNMP_ERROR_SUCCESS) return status;
  // Calls MibLeaf directly, as the SnmpDisplayString version would measure the length a second
  // time.
  return MibLeaf::prepare_set_request(req, index);
}

OctetStr SnmpAdminString::get() const {
  // The cast gives null both for a missing value and for one of another type, and either way the
  // caller gets an empty string.
  const auto* s = dynamic_cast<const OctetStr*>(value);
  return s ? *s : OctetStr();
}

// ---- OctetStrMinMax ----------------------------------------------------------------

OctetStrMinMax::OctetStrMinMax(const Oidx& o, mib_access a, OctetStr* v, int mode, unsigned int mn, unsigned int mx)
    : MibLeaf(o, a, or_empty(v), mode), min(mn), max(mx) {}

OctetStrMinMax::OctetStrMinMax(const Oidx& o, mib_access a, unsigned int mn, unsigned int mx)
    : OctetStrMinMax(o, a, nullptr, 0, mn, mx) {}

MibEntry* OctetStrMinMax::clone() { return new OctetStrMinMax(*this); }

int OctetStrMinMax::prepare_set_request(Request* req, int& index) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  // The bounds are already unsigned, so they need no clamping as the int sizes above do.
  const int status = tc::octet_length_status(req->get_value(index), min, max);
  if (status != SNMP_ERROR_SUCCESS) return status;
  return MibLeaf::prepare_set_request(req, index);
}

}  // namespace tessal
