// Scalars and columns: one MibLeaf subclass per object that the library has
// no class for, with the syntax's constraints as SET checks.
#include <algorithm>

#include "code_parts.h"
#include "cpp_text.h"

namespace tessal::mibgen {

namespace {

bool writable(const Object& o) { return o.access == Access::ReadWrite || o.access == Access::ReadCreate; }

bool is_unsigned(ValueKind k) {
  return k == ValueKind::Unsigned32 || k == ValueKind::Counter32 || k == ValueKind::Gauge32 ||
         k == ValueKind::TimeTicks || k == ValueKind::Counter64;
}

bool is_octets(ValueKind k) { return k == ValueKind::OctetString || k == ValueKind::Opaque || k == ValueKind::Bits; }

// The suffix follows the kind: 5 becomes 5ULL for Counter64, 5U for Gauge32 and plain 5 for
// Integer32.
std::string number(std::int64_t v, ValueKind k) {
  if (k == ValueKind::Counter64) return std::to_string(v) + "ULL";
  return is_unsigned(k) ? std::to_string(v) + "U" : std::to_string(v);
}

// The value a leaf starts with: its DEFVAL, or else the first value its
// syntax allows (a placeholder for a column: the cell stays invalid).
std::string initial_value(const Object& o) {
  // The text is pasted unchanged between the parentheses of the value's constructor, so it must
  // already be valid C++ arguments.
  if (o.defval) return o.defval->text;
  const Syntax& s = o.syntax;
  // Enumerations come before ranges, and the first one listed is taken, which need not be the
  // smallest.
  if (!s.enums.empty()) return std::to_string(s.enums.front().value);
  // On a Gauge32, (5..10) gives 5U. A first range that starts at 0 yields no argument here and,
  // for a number, ends at the empty string below, so the value is default-constructed.
  if (!s.ranges.empty() && s.ranges.front().min != 0) return number(s.ranges.front().min, s.kind);
  if (s.kind == ValueKind::Oid) return "\"0.0\"";
  if (s.kind == ValueKind::IpAddress) return "\"0.0.0.0\"";
  // SIZE (6) gives six zero bytes, which octets_argument writes as a string_view with its length.
  // A first size of 0 needs no filler, as an empty string already fits.
  if (is_octets(s.kind) && !s.sizes.empty() && s.sizes.front().min > 0) {
    return octets_argument(std::string(static_cast<std::size_t>(s.sizes.front().min), '\0'));
  }
  return "";
}

// Writes ranges in SMI notation for comments: {1, 10} and {20, 20} give "1..10 | 20".
std::string ranges_text(const std::vector<Range>& ranges) {
  std::string out;
  for (const Range& r : ranges) {
    if (!out.empty()) out += " | ";
    out += std::to_string(r.min);
    if (r.max != r.min) out += ".." + std::to_string(r.max);
  }
  return out;
}

// An object that managers cannot write gets no SET check, whatever its syntax says. leaf_code asks
// this for both the declaration and the definition, so that the two match.
bool has_constraints(const Object& o) {
  return writable(o) && (!o.syntax.sizes.empty() || !o.syntax.ranges.empty() || !o.syntax.enums.empty());
}

// DisplayString's own length bounds: the smallest and largest size allowed.
std::pair<std::int64_t, std::int64_t> size_bounds(const Syntax& s) {
  // These are the limits of the DisplayString textual convention itself.
  if (s.sizes.empty()) return {0, 255};
  std::int64_t min = s.sizes.front().min;
  std::int64_t max = s.sizes.front().max;
  // Gaps between sizes are lost here: (0 | 8..32) gives 0 and 32. For a writable object the kSizes
  // array in prepare_definition still holds the separate ranges, so a length of 5 is refused
  // there.
  for (const Range& r : s.sizes) {
    min = std::min(min, r.min);
    max = std::max(max, r.max);
  }
  return {min, max};
}

std::string hook_signature(const std::string& cls, const char* ret, const char* rest) {
  return std::string(ret) + " " + cls + "::" + rest;
}

// Writes the SET check of one class. Only the constraints that the syntax has become static
// arrays, and kConstraints then refers to them by name.
std::string prepare_definition(const Object& o, const std::string& cls) {
  std::string body;
  // A kind of constraint that the syntax lacks stays as an empty initializer, because kConstraints
  // is filled by position and each slot must be present.
  const char* sizes = "{}";
  const char* ranges = "{}";
  const char* enums = "{}";
  if (!o.syntax.sizes.empty()) {
    body += "  static constexpr value_range kSizes[] = {" + ranges_initializer(o.syntax.sizes) + "};\n";
    sizes = "kSizes";
  }
  if (!o.syntax.ranges.empty()) {
    body += "  static constexpr value_range kRanges[] = {" + ranges_initializer(o.syntax.ranges) + "};\n";
    ranges = "kRanges";
  }
  if (!o.syntax.enums.empty()) {
    std::string values;
    for (const NamedNumber& n : o.syntax.enums) values += (values.empty() ? "" : ", ") + std::to_string(n.value);
    body += "  static constexpr std::int64_t kEnums[] = {" + values + "};\n";
    enums = "kEnums";
  }
  body +=
      std::string("  static constexpr value_constraints kConstraints{") + sizes + ", " + ranges + ", " + enums + "};\n";
  // The generated code tests the syntax first and returns that error at once; the base class's own
  // preparation runs only for a value that passed.
  body += "  const int status = constraint_status(*this, req, index, kConstraints);\n";
  body += std::string("  return status != SNMP_ERROR_SUCCESS ? status : ") + leaf_base(o) +
          "::prepare_set_request(req, index);\n";
  return hook_signature(cls, "int", "prepare_set_request(Request* req, int& index) {\n") + body + "}\n";
}

}  // namespace

// Both ends are always written, unlike in ranges_text: a single value 5 gives {5, 5}.
std::string ranges_initializer(const std::vector<Range>& ranges) {
  std::string out;
  for (const Range& r : ranges) {
    if (!out.empty()) out += ", ";
    out += "{" + std::to_string(r.min) + ", " + std::to_string(r.max) + "}";
  }
  return out;
}

// Unsigned32 and Gauge32 share a class, as SNMP encodes them alike. OctetString and Bits reach the
// default.
const char* value_class(ValueKind kind) {
  switch (kind) {
    case ValueKind::Integer32:
      return "SnmpInt32";
    case ValueKind::Unsigned32:
    case ValueKind::Gauge32:
      return "Gauge32";
    case ValueKind::Counter32:
      return "Counter32";
    case ValueKind::TimeTicks:
      return "TimeTicks";
    case ValueKind::Counter64:
      return "Counter64";
    case ValueKind::Oid:
      return "Oid";
    case ValueKind::IpAddress:
      return "IpAddress";
    case ValueKind::Opaque:
      return "OpaqueStr";
    default:
      return "OctetStr";
  }
}

// The default here is the integer header, while the default of value_class is OctetStr. A new
// ValueKind therefore needs checking in both switches, or the class and its header may not belong
// together.
const char* value_header(ValueKind kind) {
  switch (kind) {
    case ValueKind::Counter64:
      return "tessal/snmp/counter64.h";
    case ValueKind::Oid:
      return "tessal/snmp/oid.h";
    case ValueKind::IpAddress:
      return "tessal/snmp/address.h";
    case ValueKind::OctetString:
    case ValueKind::Opaque:
    case ValueKind::Bits:
      return "tessal/snmp/octet_str.h";
    default:
      return "tessal/snmp/integer.h";
  }
}

// The default covers the not-accessible and accessible-for-notify objects, which is_served also
// rules out.
const char* access_constant(Access access) {
  switch (access) {
    case Access::ReadOnly:
      return "READONLY";
    case Access::ReadWrite:
      return "READWRITE";
    case Access::ReadCreate:
      return "READCREATE";
    default:
      return "NOACCESS";
  }
}

std::string constructor(const std::string& cls, const std::string& base, const std::vector<std::string>& args,
                        const std::string& body) {
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : ", ") + a;
  const std::string head = cls + "::" + cls + "() : " + base + "(" + joined + ")";
  // Only the part of the body up to its first newline shares a line with the head, so the rest
  // does not count towards the width. For " {}" that part is the whole body.
  const std::string body_first_line = body.substr(0, body.find('\n'));
  if (head.size() + body_first_line.size() <= kLineWidth) return head + body;
  // The long form puts the initializer on its own line. wrap_call measures from that last line, so
  // further arguments align after "    : Base(" and not after the class name.
  return wrap_call(cls + "::" + cls + "()\n    : " + base + "(", args, ")" + body);
}

std::string oid_constant(const std::string& name) {
  // Dashes are replaced before the first letter is raised: foo-bar gives oidFoo_bar.
  std::string id = identifier(name);
  if (!id.empty()) id[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[0])));
  return "oid" + id;
}

std::string summary(const Object& o) {
  const Syntax& s = o.syntax;
  std::string out = s.type_name.empty() ? value_class(s.kind) : s.type_name;
  if (!s.enums.empty()) {
    std::string names;
    for (const NamedNumber& n : s.enums)
      names += (names.empty() ? "" : ", ") + n.name + "(" + std::to_string(n.value) + ")";
    out += " {" + names + "}";
  }
  if (!s.ranges.empty()) out += " (" + ranges_text(s.ranges) + ")";
  if (!s.sizes.empty()) out += " (SIZE (" + ranges_text(s.sizes) + "))";
  // Indexed by the numeric value of Access, so the strings must stay in the order of its
  // enumerators. Adding or moving an enumerator means changing this array too.
  static constexpr const char* kAccess[] = {"not-accessible", "accessible-for-notify", "read-only", "read-write",
                                            "read-create"};
  out += std::string(", ") + kAccess[static_cast<int>(o.access)];
  if (o.defval) out += ", DEFVAL " + o.defval->comment;
  return out;
}

// The answer depends on where the object stands as well as on its syntax: a TestAndIncr column
// gets a generated class, while a TestAndIncr scalar uses the library's.
bool has_library_class(const Object& o, bool column) {
  switch (o.syntax.role) {
    case LeafRole::RowStatus:
    case LeafRole::StorageType:
      return column;  // a scalar of these syntaxes is a plain enumeration
    case LeafRole::TestAndIncr:
      return !column;
    default:
      return false;
  }
}

bool is_served(const Object& o) { return o.access != Access::NotAccessible && o.access != Access::AccessibleForNotify; }

bool has_leaf_class(const Object& o, bool column) { return is_served(o) && !has_library_class(o, column); }

const char* leaf_base(const Object& o) {
  return o.syntax.role == LeafRole::DisplayString ? "SnmpDisplayString" : "MibLeaf";
}

std::string leaf_construction(const Object& o, bool column) {
  const std::string oid = column ? "Oidx(\"" + std::to_string(o.subid) + "\")" : "Oidx(" + oid_constant(o.name) + ")";
  // A generated class takes no arguments, because leaf_code writes its OID, access and initial
  // value into its default constructor. Only the library classes below need them passed in.
  if (!has_library_class(o, column)) return "new " + identifier(o.name) + "()";
  switch (o.syntax.role) {
    case LeafRole::RowStatus:
      return "new snmpRowStatus(" + oid + ", " + access_constant(o.access) + ")";
    case LeafRole::StorageType:
      // Without a DEFVAL the column starts as nonVolatile, the default that the StorageType
      // convention itself names.
      return "new StorageType(" + oid + ", " + (o.defval ? o.defval->text : "storageType_nonVolatile") + ")";
    default:
      // Only three roles pass has_library_class, so what is left for the default is TestAndIncr.
      return "new TestAndIncr(" + oid + ")";
  }
}

// Builds the declaration and the definition side by side from the same conditions. A hook added to
// one must be added to the other under the same test, or the generated class will not build. Names
// in the declaration carry tessal::, while those in the definition do not, so the definition has
// to stand where the names of tessal are visible.
CodeText leaf_code(const Object& o, bool column) {
  CodeText code;
  const std::string cls = identifier(o.name);
  const std::string base = leaf_base(o);
  code.includes.insert(value_header(o.syntax.kind));
  if (o.syntax.role == LeafRole::DisplayString) code.includes.insert("tessal/mib/tc_strings.h");

  std::string& d = code.declaration;
  d += comment(o.name + " (" + (column ? "column " + std::to_string(o.subid) : o.oid + ".0") + "): " + summary(o) + ".",
               "");
  d += comment(o.description, "");
  d += "class " + cls + " : public tessal::" + base + " {\n public:\n";
  d += "  " + cls + "();\n";
  d += "  " + cls + "(const " + cls + "& other) = default;\n\n";
  d += "  tessal::MibEntry* clone() override;\n";
  d += "  // Application: bring the value up to date (set_value) before it is served.\n";
  d += "  void get_request(tessal::Request* req, int index) override;\n";
  // Tests the same condition as the prepare_definition call below, so the override is declared
  // exactly when it is defined.
  if (has_constraints(o)) {
    // Collects one phrase per kind of constraint. With a size and an enumeration it reads
    // "wrongLength outside the SIZE, wrongValue for other numbers".
    std::string checks;
    if (!o.syntax.sizes.empty()) checks += "wrongLength outside the SIZE";
    if (!o.syntax.ranges.empty()) checks += std::string(checks.empty() ? "" : ", ") + "wrongValue outside the ranges";
    if (!o.syntax.enums.empty()) checks += std::string(checks.empty() ? "" : ", ") + "wrongValue for other numbers";
    d += "  // The syntax's constraints: " + checks + ".\n";
    d += "  [[nodiscard]] int prepare_set_request(tessal::Request* req, int& index) override;\n";
  }
  if (writable(o)) {
    d += "  // Application: carry out a manager's SET; the leaf keeps the new value.\n";
    d += "  int set(const tessal::Vbx& vb) override;\n";
  }
  d += "};\n";

  std::string& s = code.definition;
  const std::string oid = column ? "Oidx(\"" + std::to_string(o.subid) + "\")" : "Oidx(" + oid_constant(o.name) + ")";
  // A read-create column without DEFVAL is one a manager must set when it
  // creates a row; every other leaf starts valid with its initial value.
  const std::string mode = column && !o.defval && o.access == Access::ReadCreate ? "0" : "VMODE_DEFAULT";
  const char* value_type = o.syntax.role == LeafRole::DisplayString ? "OctetStr" : value_class(o.syntax.kind);
  std::vector<std::string> args{oid, access_constant(o.access),
                                std::string("new ") + value_type + "(" + initial_value(o) + ")", mode};
  // The SnmpDisplayString base takes two more arguments, the length bounds, after the mode: SIZE
  // (0..32) adds 0 and 32. They must come last, as arguments go by position.
  if (o.syntax.role == LeafRole::DisplayString) {
    const auto [min, max] = size_bounds(o.syntax);
    args.push_back(std::to_string(min));
    args.push_back(std::to_string(max));
  }
  // Only the escaped form from octets_argument starts this way; a printable literal starts with a
  // quote. Standard headers are entered with their angle brackets, project headers without.
  if (initial_value(o).rfind("std::string_view", 0) == 0) code.includes.insert("<string_view>");
  s += constructor(cls, base, args, " {}") + "\n\n";
  // The copy is made as the generated class itself, so a clone keeps its overrides.
  s += "MibEntry* " + cls + "::clone() { return new " + cls + "(*this); }\n\n";
  s += hook_signature(cls, "void", "get_request(Request* req, int index) {\n");
  s += "  // Application: refresh the value here.\n";
  // The base call comes last, so a value refreshed at the marked place is the one that gets
  // served.
  s += "  " + base + "::get_request(req, index);\n}\n";
  if (has_constraints(o)) {
    code.includes.insert("tessal/mib/value_constraints.h");
    code.includes.insert("<cstdint>");
    s += "\n" + prepare_definition(o, cls);
  }
  if (writable(o)) {
    s += "\n" + hook_signature(cls, "int", "set(const Vbx& vb) {\n");
    s += "  // Application: apply the new value here.\n";
    // Ending in the base class's set is what makes the leaf keep the new value; its result becomes
    // the status of the SET.
    s += "  return " + base + "::set(vb);\n}\n";
  }
  return code;
}

}  // namespace tessal::mibgen
