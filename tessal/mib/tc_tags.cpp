/*
 * Validates single tags and delimiter-separated tag lists, and looks up a tag in a list. Both
 * types share one delimiter test, so a change to it alters what counts as a tag, which lists are
 * well formed and where a lookup sees a tag begin and end. The lookup works on the stored text
 * directly and does not split it first.
 */
#include "tessal/mib/tc_tags.h"

#include <cstring>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// OctetStr yields unsigned octets while is_delimiter takes a char; this joins the two.
bool delimiter_octet(unsigned char c) { return SnmpTagValue::is_delimiter(static_cast<char>(c)); }

}  // namespace

// ---- SnmpTagValue ----------------------------------------------------------------

SnmpTagValue::SnmpTagValue(const Oidx& o) : SnmpTagValue(o, READCREATE, nullptr, VMODE_DEFAULT) {}

SnmpTagValue::SnmpTagValue(const Oidx& o, mib_access a, OctetStr* v, int mode)
    : MibLeaf(o, a, v ? v : new OctetStr(), mode) {}

MibEntry* SnmpTagValue::clone() { return new SnmpTagValue(*this); }

bool SnmpTagValue::is_delimiter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == 11; }

bool SnmpTagValue::is_tag(const OctetStr& s) {
  if (s.len() > kMaxLength) return false;
  for (std::size_t i = 0; i < s.len(); ++i) {
    if (delimiter_octet(s[i])) return false;
  }
  return true;
}

int SnmpTagValue::value_ok(const Vbx& vb) {
  const OctetStr* s = tc::octets_of(vb);
  return s && is_tag(*s) ? 1 : 0;
}

int SnmpTagValue::prepare_set_request(Request* req, int& index) {
  const int status = MibLeaf::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  // The minimum of 1 applies to SETs only: is_tag accepts the empty string, which is also what a
  // cell built without a value holds.
  return tc::octet_length_status(req->get_value(index), 1, kMaxLength);
}

// ---- SnmpTagList -------------------------------------------------------------------

SnmpTagList::SnmpTagList(const Oidx& o) : SnmpTagList(o, READCREATE, nullptr, VMODE_DEFAULT) {}

SnmpTagList::SnmpTagList(const Oidx& o, mib_access a, OctetStr* v, int mode)
    : MibLeaf(o, a, v ? v : new OctetStr(), mode) {}

MibEntry* SnmpTagList::clone() { return new SnmpTagList(*this); }

bool SnmpTagList::is_tag_list(const OctetStr& s) {
  const std::size_t n = s.len();
  if (n > kMaxLength) return false;
  // Must come before the end tests, because with n at 0 the index n - 1 would wrap around.
  if (n == 0) return true;
  if (delimiter_octet(s[0]) || delimiter_octet(s[n - 1])) return false;
  // Starts at 1 because each step looks back one octet. "a b" passes, but two spaces between a and
  // b fail.
  for (std::size_t i = 1; i < n; ++i) {
    if (delimiter_octet(s[i]) && delimiter_octet(s[i - 1])) return false;
  }
  return true;
}

int SnmpTagList::value_ok(const Vbx& vb) {
  const OctetStr* s = tc::octets_of(vb);
  return s && is_tag_list(*s) ? 1 : 0;
}

bool SnmpTagList::list_contains(const OctetStr& list, std::string_view tag) {
  const std::string_view text = list.view();
  // find would report an empty tag at position 0 of any list; here it matches only an empty list.
  if (tag.empty()) return text.empty();
  // Every occurrence, left to right: it counts when it starts the list or
  // follows a delimiter, and ends the list or precedes one.
  for (std::size_t pos = text.find(tag); pos != std::string_view::npos; pos = text.find(tag, pos + 1)) {
    const std::size_t end = pos + tag.size();
    const bool starts = pos == 0 || SnmpTagValue::is_delimiter(text[pos - 1]);
    const bool ends = end == text.size() || SnmpTagValue::is_delimiter(text[end]);
    // For tag "a" in "ab a", the hit at 0 fails because b follows it, and the hit at 3 succeeds: a
    // space precedes it and the list ends after it.
    if (starts && ends) return true;
  }
  return false;
}

int SnmpTagList::contains(const char* tag) {
  if (!tag) return 0;
  const auto* list = dynamic_cast<const OctetStr*>(value);
  // A named object, since text may refer to it until the method returns.
  const OctetStr empty;
  const OctetStr& text = list ? *list : empty;
  LOG_MESSAGE(DEBUG_LOG | 10, "SnmpTagList: contains: (taglist)(tag)", text.get_printable(), tag);
  return list_contains(text, std::string_view(tag, std::strlen(tag))) ? 1 : 0;
}

}  // namespace tessal
