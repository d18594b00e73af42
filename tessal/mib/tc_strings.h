// String textual conventions: DisplayString (RFC 2579), SnmpAdminString
// (RFC 3411) and sized OCTET STRINGs; checks are one pass over the value.
#pragma once

#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// DisplayString: NVT ASCII of min_size..max_size octets (default 0..255).
// value_ok checks the characters; the length is checked when a SET is
// prepared (wrongLength), after the MibLeaf checks.
class SnmpDisplayString : public MibLeaf {
 public:
  // `v` is taken over; a null value starts as the empty string.
  SnmpDisplayString(const Oidx& oid, mib_access access, OctetStr* v);
  SnmpDisplayString(const Oidx& oid, mib_access access, OctetStr* v, int mode);
  SnmpDisplayString(const Oidx& oid, mib_access access, OctetStr* v, int mode, int min_size, int max_size);
  SnmpDisplayString(const SnmpDisplayString&) = default;

  MibEntry* clone() override;
  // Octets below 0x80, every carriage return followed by a line feed or a NUL.
  int value_ok(const Vbx& vb) override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  // The character rule of value_ok on a plain string.
  static bool is_display_text(const OctetStr& s);

  int get_min_size() const { return min_size; }
  int get_max_size() const { return max_size; }

 protected:
  int max_size;
  int min_size;
};

// SnmpAdminString: any octets (UTF-8 is the manager's business) of
// min_size..max_size octets; the length is checked before the MibLeaf checks.
class SnmpAdminString : public SnmpDisplayString {
 public:
  SnmpAdminString(const Oidx& oid, mib_access access, OctetStr* v);
  SnmpAdminString(const Oidx& oid, mib_access access, OctetStr* v, int mode);
  SnmpAdminString(const Oidx& oid, mib_access access, OctetStr* v, int mode, int min_size, int max_size);
  SnmpAdminString(const SnmpAdminString&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  // A copy of the value (empty when there is none).
  OctetStr get() const;
};

// An OCTET STRING of min..max octets, any content; the length is checked
// before the MibLeaf checks.
class OctetStrMinMax : public MibLeaf {
 public:
  OctetStrMinMax(const Oidx& oid, mib_access access, OctetStr* v, int mode, unsigned int min, unsigned int max);
  // An empty value, mode 0.
  OctetStrMinMax(const Oidx& oid, mib_access access, unsigned int min, unsigned int max);
  OctetStrMinMax(const OctetStrMinMax&) = default;

  MibEntry* clone() override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  unsigned int get_min() const { return min; }
  unsigned int get_max() const { return max; }

 protected:
  unsigned int min;
  unsigned int max;
};

}  // namespace tessal
