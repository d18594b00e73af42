// Tables: a MibTable (StorageTable with a StorageType column) subclass per
// conceptual row, with its index description, column template and row hooks.
#include <algorithm>

#include "code_parts.h"
#include "cpp_text.h"

namespace tessal::mibgen {

namespace {

// The constants are text for the generated source. Unsigned32 shares GAUGE32, as the two have one
// encoding in SMIv2, and Bits travels as octets; enumerations, being Integer32, take the default.
const char* syntax_constant(ValueKind k) {
  switch (k) {
    case ValueKind::Unsigned32:
    case ValueKind::Gauge32:
      return "sNMP_SYNTAX_GAUGE32";
    case ValueKind::Counter32:
      return "sNMP_SYNTAX_CNTR32";
    case ValueKind::TimeTicks:
      return "sNMP_SYNTAX_TIMETICKS";
    case ValueKind::Counter64:
      return "sNMP_SYNTAX_CNTR64";
    case ValueKind::OctetString:
    case ValueKind::Bits:
      return "sNMP_SYNTAX_OCTETS";
    case ValueKind::Opaque:
      return "sNMP_SYNTAX_OPAQUE";
    case ValueKind::Oid:
      return "sNMP_SYNTAX_OID";
    case ValueKind::IpAddress:
      return "sNMP_SYNTAX_IPADDR";
    default:
      return "sNMP_SYNTAX_INT32";
  }
}

// IpAddress is left out, unlike in the reader's is_string_kind, because as an index it takes a
// fixed four sub-identifiers.
bool is_string(ValueKind k) { return k == ValueKind::OctetString || k == ValueKind::Opaque || k == ValueKind::Bits; }

// Sub-identifiers an index value takes; 0 when it varies. An OID index
// is limited to the 128 sub-identifiers of a whole OID (RFC 2578 3.5).
constexpr int kMaxSubids = 128;

// min == max: a fixed number of sub-identifiers; otherwise the bounds of
// the length sub-identifier (or of the rest, for IMPLIED).
std::pair<long, long> index_length(const IndexPart& p) {
  if (p.syntax.kind == ValueKind::IpAddress) return {4, 4};
  if (is_string(p.syntax.kind)) {
    if (p.syntax.sizes.empty()) return {0, kMaxSubids - 1};
    long min = static_cast<long>(p.syntax.sizes.front().min);
    long max = static_cast<long>(p.syntax.sizes.front().max);
    // Several SIZE ranges are merged into one span, since an index_info entry gets one minimum and
    // one maximum: SIZE (0 | 4..8) gives 0 and 8. The upper bound is capped at 127, so SIZE
    // (0..255) gives 0 and 127.
    for (const Range& r : p.syntax.sizes) {
      min = std::min(min, static_cast<long>(r.min));
      max = std::max(max, static_cast<long>(r.max));
    }
    return {min, std::min(max, static_cast<long>(kMaxSubids - 1))};
  }
  if (p.syntax.kind == ValueKind::Oid) return {0, kMaxSubids - 1};
  return {1, 1};
}

// The index_info initializers, one per component.
std::vector<std::string> index_parts(const Table& t) {
  std::vector<std::string> parts;
  // A plain Integer32 yields {sNMP_SYNTAX_INT32, 0, 1, 1}; an IMPLIED string of SIZE (1..32)
  // yields {sNMP_SYNTAX_OCTETS, 1, 1, 32}.
  for (const IndexPart& p : t.index) {
    const auto [min, max] = index_length(p);
    parts.push_back(std::string("{") + syntax_constant(p.syntax.kind) + ", " + (p.implied ? "1" : "0") + ", " +
                    std::to_string(min) + ", " + std::to_string(max) + "}");
  }
  return parts;
}

bool is_integer_index(const IndexPart& p) {
  return !is_string(p.syntax.kind) && p.syntax.kind != ValueKind::Oid && p.syntax.kind != ValueKind::IpAddress;
}

// The checks of the index values that sit at a known position (every
// component before them has a fixed length): integer ranges, and the size
// of an IMPLIED string; one condition each.
std::vector<std::string> index_checks(const Table& t, std::string& arrays) {
  std::vector<std::string> checks;
  long pos = 0;
  for (const IndexPart& p : t.index) {
    const auto [min, max] = index_length(p);
    if (is_integer_index(p) && (!p.syntax.ranges.empty() || !p.syntax.enums.empty())) {
      std::vector<Range> allowed = p.syntax.ranges;
      // Each enumeration value becomes a range of one: up(1) and down(2) add 1..1 and 2..2, so the
      // same check serves ranges and enumerations.
      for (const NamedNumber& n : p.syntax.enums) allowed.push_back({n.value, n.value});
      const std::string name = "k" + oid_constant(p.name).substr(3);
      arrays += "  static constexpr value_range " + name + "[] = {" + ranges_initializer(allowed) + "};\n";
      // Sub-identifiers are unsigned, so an Integer32 index of -1 arrives as 4294967295 and needs
      // the 32-bit cast to compare as -1. The other kinds widen straight to 64 bits, which keeps
      // values above 2147483647 positive.
      const std::string value = p.syntax.kind == ValueKind::Integer32
                                    ? "static_cast<std::int32_t>(index[" + std::to_string(pos) + "])"
                                    : "static_cast<std::int64_t>(index[" + std::to_string(pos) + "])";
      checks.push_back("value_in_ranges(" + value + ", " + name + ")");
    }
    if (p.implied && is_string(p.syntax.kind) && !p.syntax.sizes.empty()) {
      // The rest of the index is the string: its length is its size.
      const std::string name = "k" + oid_constant(p.name).substr(3) + "Size";
      // For an integer followed by the IMPLIED string, pos is 1, and an index of 6 sub-identifiers
      // holds 5 octets.
      arrays += "  static constexpr value_range " + name + "[] = {" + ranges_initializer(p.syntax.sizes) + "};\n";
      checks.push_back("value_in_ranges(static_cast<std::int64_t>(index.len()) - " + std::to_string(pos) + ", " + name +
                       ")");
    }
    // A component of varying length makes later positions unknown when the code is generated, so
    // checking stops there. Fixed ones are stepped over: after an integer and a SIZE (6) string
    // the next value is at index[7].
    if (min != max || p.implied) break;
    pos += min;
  }
  return checks;
}

// `follow`: the statement by which an augmenting table follows the event
// in the table it augments (which calls the hook with `source` set).
std::string row_hook(const std::string& cls, const std::string& base, const char* name, const char* what,
                     const std::string& follow = "") {
  // The follow statement comes first and the call to the base class last, with the place for
  // application code between them.
  return std::string("void ") + cls + "::" + name + "(MibTableRow* row, const Oidx& index, MibTable* source) {\n" +
         follow + "  // Application: " + what + "\n  " + base + "::" + name + "(row, index, source);\n}\n";
}

}  // namespace

// Works in two stages: a pass over the columns collects the leaf classes, the position constants
// and the add calls, then the declaration and definition are put together around them. Leaf
// classes go ahead of the table class, whose constructor uses them.
CodeText table_code(const Table& t) {
  CodeText code;
  const std::string cls = identifier(t.entry_name);
  const bool storage = t.has_storage_type();
  const std::string base = storage ? "StorageTable" : "MibTable";
  code.includes.insert(storage ? "tessal/mib/tc_storage.h" : "tessal/mib/mib_table.h");
  if (t.has_row_status()) code.includes.insert("tessal/mib/row_status.h");

  std::string leaves_decl;
  std::string leaves_def;
  std::string positions;
  std::string columns;
  int position = 0;
  for (const Object& c : t.columns) {
    // Index columns live in the row's OID only; notify-only ones in notifications only.
    if (!is_served(c)) continue;
    if (has_leaf_class(c, true)) {
      const CodeText leaf = leaf_code(c, true);
      leaves_decl += leaf.declaration + "\n";
      leaves_def += leaf.definition + "\n";
      code.includes.insert(leaf.includes.begin(), leaf.includes.end());
    }
    // Counts the columns actually added, not column numbers: if column 1 is an index that is not
    // served, column 2 gets position 0. It has to be stepped in the same pass that writes the add
    // calls, or the constants would name the wrong columns.
    positions +=
        "  static constexpr int kCol" + oid_constant(c.name).substr(3) + " = " + std::to_string(position++) + ";\n";
    const char* add = c.syntax.role == LeafRole::StorageType ? "add_storage_col" : "add_col";
    columns += std::string("  ") + add + "(" + leaf_construction(c, true) + ");\n";
  }

  std::string index_text;
  for (const IndexPart& p : t.index) {
    index_text += (index_text.empty() ? "" : ", ") + p.name + (p.implied ? " (IMPLIED)" : "");
  }
  std::string arrays;
  // Done before the class text is written, because the result decides whether is_index_valid is
  // declared and defined at all.
  const std::vector<std::string> checks = index_checks(t, arrays);

  std::string& d = code.declaration;
  d += leaves_decl;
  d += comment(t.table_name + ": rows " + t.entry_name + " (" + t.entry_oid + "), INDEX { " + index_text + " }" +
                   (t.augments ? ", AUGMENTS { " + t.augmented + " }" : "") + ".",
               "");
  d += comment(t.description, "");
  d += "class " + cls + " : public tessal::" + base + " {\n public:\n";
  d += "  // Positions of the columns in a row (MibTableRow::get_nth).\n" + positions + "\n";
  d += "  " + cls + "();\n";
  d += "  " + cls + "(const " + cls + "& other) = default;\n\n";
  d += "  tessal::MibEntry* clone() override;\n";
  if (!checks.empty()) {
    d += "  // The ranges and sizes the index values must have.\n";
    d += "  int is_index_valid(const tessal::Oidx& index) const override;\n";
  }
  // The default argument stands in the declaration only; C++ does not allow it to be repeated in
  // the definition that row_hook writes.
  const std::vector<std::string> hook_args{"tessal::MibTableRow* row", "const tessal::Oidx& index",
                                           "tessal::MibTable* source = nullptr"};
  d += "  // Application: set the values a new row starts with.\n";
  d += wrap_call("  void row_added(", hook_args, ") override;") + "\n";
  d += "  // Application: release what belongs to a row that is going.\n";
  d += wrap_call("  void row_delete(", hook_args, ") override;") + "\n";
  d += "  // Application: a row went into service, or out of it.\n";
  d += wrap_call("  void row_activated(", hook_args, ") override;") + "\n";
  d += wrap_call("  void row_deactivated(", hook_args, ") override;") + "\n";
  d += "};\n";

  std::string& s = code.definition;
  s += leaves_def;
  const std::string index_array = "k" + oid_constant(t.entry_name).substr(3) + "Index";
  s += "namespace {\n" + wrap_braced("constexpr index_info " + index_array + "[] = {", index_parts(t), "};") +
       "\n}  // namespace\n\n";
  s += constructor(cls, base, {"Oidx(" + oid_constant(t.entry_name) + ")", index_array, std::to_string(t.index.size())},
                   " {\n") +
       columns + "}\n\n";
  s += "MibEntry* " + cls + "::clone() { return new " + cls + "(*this); }\n\n";
  if (!checks.empty()) {
    code.includes.insert("tessal/mib/value_constraints.h");
    code.includes.insert("<cstdint>");
    s += "int " + cls + "::is_index_valid(const Oidx& index) const {\n" + arrays;
    // The base class judges the index first, so the checks that read single positions run only on
    // an index it accepted.
    s += "  if (!" + base + "::is_index_valid(index)) return 0;\n";
    for (const std::string& c : checks) s += "  if (!" + c + ") return 0;\n";
    s += "  return 1;\n}\n\n";
  }
  std::string follow_added;
  std::string follow_delete;
  // A set source marks a call passed on from the augmented table. On adding, find_index keeps a
  // row that is already there from being added again; without a source the generated statements do
  // nothing.
  if (t.augments) {
    follow_added = "  // A row of " + t.augmented + ", which this table augments: this table has one too.\n" +
                   "  if (source && !find_index(index)) add_row(index);\n";
    follow_delete =
        "  // The row of " + t.augmented + " goes, and with it this table's.\n" + "  if (source) remove_row(index);\n";
  }
  s += row_hook(cls, base, "row_added", "fill in the values of a row that managers did not give.", follow_added) + "\n";
  s += row_hook(cls, base, "row_delete", "release the resources of the row.", follow_delete) + "\n";
  s += row_hook(cls, base, "row_activated", "start what an active row stands for.") + "\n";
  s += row_hook(cls, base, "row_deactivated", "stop what the row stood for.");
  return code;
}

}  // namespace tessal::mibgen
