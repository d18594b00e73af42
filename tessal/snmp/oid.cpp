/*
 * Parses, prints, edits and compares object identifiers. Dotted text goes through parse_dotted
 * into a stack array first, so subids_ changes only once the whole text is known to be good or
 * bad. Replacing the content sets valid_ afresh, whereas appends can only lower it: a later
 * successful append does not make an invalid Oid valid again.
 */
#include "tessal/snmp/oid.h"

#include <cstring>

namespace tessal {

namespace {

// Parses dotted decimal text into `out` (room for MAX_OID_LEN entries).
// Returns the number of sub-identifiers, or -1 for text that is not an OID.
int parse_dotted(std::string_view text, uint32_t* out, unsigned room) {
  // Only one leading dot is dropped, so "..1" still fails below as an empty arc.
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    if (text.empty()) return -1;  // "." alone names nothing
  }
  if (text.empty()) return 0;
  unsigned count = 0;
  std::size_t pos = 0;
  while (true) {
    // Checked before each arc is parsed, which keeps the write to out in bounds: exactly room arcs
    // are accepted and one more is refused.
    if (count == room) return -1;
    uint64_t value = 0;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      // Testing after each digit keeps value within 32 bits before the next multiplication, so the
      // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 is refused at its last digit.
      if (value > 0xFFFFFFFFULL) return -1;
      ++pos;
    }
    if (pos == start) return -1;  // empty arc or a non-digit
    out[count++] = static_cast<uint32_t>(value);
    if (pos == text.size()) return static_cast<int>(count);
    if (text[pos] != '.') return -1;
    ++pos;
    if (pos == text.size()) return -1;  // trailing '.'
  }
}

}  // namespace

Oid::Oid(const char* dotted) {
  if (dotted) {
    set_dotted(dotted);
  } else {
    valid_ = false;
  }
}

Oid::Oid(std::string_view dotted) { set_dotted(dotted); }

Oid::Oid(const uint32_t* raw, unsigned n) { set_data(raw, n); }

Oid& Oid::operator=(const char* dotted) {
  if (dotted) {
    set_dotted(dotted);
  } else {
    subids_.clear();
    valid_ = false;
  }
  return *this;
}

Oid& Oid::operator=(const SnmpSyntax& other) {
  if (this == &other) return *this;
  const auto* oid = dynamic_cast<const Oid*>(&other);
  if (oid && other.get_syntax() == sNMP_SYNTAX_OID) {
    subids_ = oid->subids_;
    valid_ = oid->valid_;
  } else {
    subids_.clear();
    valid_ = false;
  }
  return *this;
}

bool Oid::set_dotted(std::string_view dotted) {
  uint32_t parsed[MAX_OID_LEN];
  const int n = parse_dotted(dotted, parsed, MAX_OID_LEN);
  if (n < 0) {
    subids_.clear();
    valid_ = false;
    return false;
  }
  subids_.assign(parsed, static_cast<unsigned>(n));
  valid_ = true;
  return true;
}

void Oid::set_data(const uint32_t* raw, unsigned n) {
  // A null raw is accepted when n is 0 and gives an empty, valid Oid.
  if (n > MAX_OID_LEN || (n > 0 && !raw)) {
    subids_.clear();
    valid_ = false;
    return;
  }
  subids_.assign(raw, n);
  valid_ = true;
}

void Oid::clear() {
  subids_.clear();
  valid_ = true;
}

std::string Oid::get_printable() const {
  std::string text;
  text.reserve(len() * 4);
  // The largest sub-identifier, 4294967295, has ten digits, so the array has one to spare.
  char digits[11];
  for (unsigned i = 0; i < len(); ++i) {
    if (i) text.push_back('.');
    uint32_t v = subids_.data()[i];
    int d = 0;
    // Digits come out lowest first and are then popped in reverse: 120 is stored as 0, 2, 1.
    // Running the body before the test makes 0 print as "0".
    do {
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (d) text.push_back(digits[--d]);
  }
  return text;
}

Oid& Oid::operator+=(uint32_t subid) {
  if (len() >= MAX_OID_LEN) {
    valid_ = false;
    return *this;
  }
  subids_.push_back(subid);
  return *this;
}

Oid& Oid::operator+=(const char* dotted) {
  if (!dotted) {
    valid_ = false;
    return *this;
  }
  uint32_t parsed[MAX_OID_LEN];
  const int n = parse_dotted(dotted, parsed, MAX_OID_LEN);
  // The n < 0 test must come first, since -1 cast to unsigned would corrupt the sum.
  if (n < 0 || len() + static_cast<unsigned>(n) > MAX_OID_LEN) {
    valid_ = false;
    return *this;
  }
  subids_.append(parsed, static_cast<unsigned>(n));
  return *this;
}

Oid& Oid::operator+=(const Oid& other) {
  if (len() + other.len() > MAX_OID_LEN) {
    valid_ = false;
    return *this;
  }
  // A self-append doubles the Oid, and growth could move the source while it is read, hence the
  // copy.
  if (&other == this) {
    const Oid copy(other);
    subids_.append(copy.data(), copy.len());
  } else {
    subids_.append(other.data(), other.len());
  }
  // The sub-identifiers of an invalid operand are still appended, but the result is marked
  // invalid.
  if (!other.valid_) valid_ = false;
  return *this;
}

// The n >= len() test keeps the unsigned subtraction from wrapping. Trimming 1 from 1.3.6 leaves
// 1.3, and validity is not touched.
void Oid::trim(unsigned n) { subids_.truncate(n >= len() ? 0 : len() - n); }

int Oid::nCompare(unsigned n, const Oid& other) const {
  const unsigned a_len = len() < n ? len() : n;
  const unsigned b_len = other.len() < n ? other.len() : n;
  const unsigned common = a_len < b_len ? a_len : b_len;
  const uint32_t* a = data();
  const uint32_t* b = other.data();
  for (unsigned i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a_len == b_len) return 0;
  return a_len < b_len ? -1 : 1;
}

}  // namespace tessal
