// Tag textual conventions of RFC 3413: SnmpTagValue (one tag) and
// SnmpTagList (tags separated by single delimiters); checks and matching are linear.
#pragma once

#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// One tag: empty, or 1..255 octets none of which is a delimiter. A SET of
// the empty tag is refused with wrongLength although value_ok accepts it.
class SnmpTagValue : public MibLeaf {
 public:
  static constexpr std::size_t kMaxLength = 255;

  // An empty value, READCREATE, VMODE_DEFAULT.
  explicit SnmpTagValue(const Oidx& oid);
  // `v` is taken over; a null value starts as the empty string.
  SnmpTagValue(const Oidx& oid, mib_access access, OctetStr* v, int mode);
  SnmpTagValue(const SnmpTagValue&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  // The MibLeaf checks, then wrongType for a non-string and wrongLength for
  // 0 or more than 255 octets.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  // Space, tab, carriage return and 11 (the line-feed value RFC 3413 lists).
  static bool is_delimiter(char c);
  // The value rule of value_ok on a plain string.
  static bool is_tag(const OctetStr& s);
};

// A list of tags: at most 255 octets, no delimiter first or last, no two in
// a row; the empty list is valid.
class SnmpTagList : public MibLeaf {
 public:
  static constexpr std::size_t kMaxLength = 255;

  // An empty value, READCREATE, VMODE_DEFAULT.
  explicit SnmpTagList(const Oidx& oid);
  SnmpTagList(const Oidx& oid, mib_access access, OctetStr* v, int mode);
  SnmpTagList(const SnmpTagList&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;

  // 1 when `tag` is one whole tag of the list, else 0 (also for null). The
  // empty tag matches only the empty list.
  virtual int contains(const char* tag);

  // The value rule of value_ok on a plain string.
  static bool is_tag_list(const OctetStr& s);
  // The matching rule of contains() on a plain list.
  static bool list_contains(const OctetStr& list, std::string_view tag);
};

}  // namespace tessal
