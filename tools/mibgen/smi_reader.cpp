/*
 * Turns a MIB module that libsmi has parsed into the plain structures of the model. The
 * constructor sets libsmi up, load() parses a module and decides from the reported severities
 * whether it is usable, and read() walks its nodes and copies those under the root into scalars,
 * tables and notifications. An object's syntax is gathered by climbing from its type through the
 * parent types, and its default is then written in the form that syntax calls for. load() has to
 * come before read(), and both need the reader alive, since its destructor shuts libsmi down.
 */
#include "smi_reader.h"

#include <cstdio>
#include <string_view>

#include "cpp_text.h"
#include "smi_api.h"

// libsmi keeps some of its parser's allocations past smiExit(), and the
// text of each message it reports (formatted with vasprintf, from code
// without frame pointers). In a build with the leak checker (the dev preset)
// they would fail every run of the tool. The checker asks for this function;
// other builds ignore it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsmi.so\nleak:__vasprintf_internal\n"; }

namespace tessal::mibgen {

namespace {

// libsmi reports through a plain function: the messages of this process.
std::vector<std::string> g_messages;
// Severities 0..2 are errors that make a module unusable; 3 and above are
// the minor errors and warnings that libsmi's own checker shows by default.
constexpr int kShownLevel = 3;
constexpr int kRejectingSeverity = 2;
// Cleared at the start of load() and set by a message of severity 0 to 2, so an error in an
// imported module rejects the one asked for too.
bool g_rejected = false;

// Each pointer is tested because std::string cannot be built from null. A finished line reads like
// X-MIB:12: [2] {tag} text.
void collect_message(char* path, int line, int severity, char* msg, char* tag) {
  std::string text = path ? path : "(no file)";
  text += ":" + std::to_string(line) + ": [" + std::to_string(severity) + "] {" + (tag ? tag : "") + "} " +
          (msg ? msg : "");
  g_messages.push_back(text);
  if (severity <= kRejectingSeverity) g_rejected = true;
}

std::string dotted(const SmiSubid* oid, unsigned int len) {
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    if (i) s += '.';
    s += std::to_string(oid[i]);
  }
  return s;
}

// The character after the prefix has to be a dot, so that 1.3.6.1.2 covers 1.3.6.1.2.1 and not
// 1.3.6.1.20.
bool under(const std::string& oid, const std::string& root) {
  return oid == root || (oid.size() > root.size() && oid.compare(0, root.size(), root) == 0 && oid[root.size()] == '.');
}

// libsmi has no read-create access value: a writable column counts as ReadCreate when its row
// allows creation, which table_of passes in.
Access access_of(const SmiNode* node, bool in_creatable_row) {
  switch (node->access) {
    case SMI_ACCESS_NOTIFY:
      return Access::AccessibleForNotify;
    case SMI_ACCESS_READ_ONLY:
      return Access::ReadOnly;
    case SMI_ACCESS_READ_WRITE:
      return in_creatable_row ? Access::ReadCreate : Access::ReadWrite;
    default:
      return Access::NotAccessible;
  }
}

const char* module_of(SmiType* type) {
  SmiModule* m = smiGetTypeModule(type);
  return m && m->name ? m->name : "";
}

// The value kind of a type defined in the SMI base module, if it is one.
bool base_kind(std::string_view name, ValueKind& kind) {
  static constexpr std::pair<std::string_view, ValueKind> kBase[] = {
      {"Integer32", ValueKind::Integer32}, {"Unsigned32", ValueKind::Unsigned32}, {"Gauge32", ValueKind::Gauge32},
      {"Counter32", ValueKind::Counter32}, {"Counter64", ValueKind::Counter64},   {"TimeTicks", ValueKind::TimeTicks},
      {"IpAddress", ValueKind::IpAddress}, {"Opaque", ValueKind::Opaque}};
  for (const auto& [n, k] : kBase) {
    if (n == name) {
      kind = k;
      return true;
    }
  }
  // The kind is left as it was, so syntax_of can pass in the one it already has.
  return false;
}

// A base type is coarser than a ValueKind: Counter32, Gauge32 and TimeTicks arrive as Unsigned32
// and are told apart by name in base_kind. Enumerations fall to the default and are held as
// Integer32.
ValueKind kind_of_basetype(SmiBasetype b) {
  switch (b) {
    case SMI_BASETYPE_OCTETSTRING:
      return ValueKind::OctetString;
    case SMI_BASETYPE_OBJECTIDENTIFIER:
      return ValueKind::Oid;
    case SMI_BASETYPE_UNSIGNED32:
      return ValueKind::Unsigned32;
    case SMI_BASETYPE_UNSIGNED64:
      return ValueKind::Counter64;
    case SMI_BASETYPE_BITS:
      return ValueKind::Bits;
    default:
      return ValueKind::Integer32;
  }
}

bool is_string_kind(ValueKind k) {
  return k == ValueKind::OctetString || k == ValueKind::Opaque || k == ValueKind::Bits || k == ValueKind::IpAddress;
}

// Ranges are kept signed, so an unsigned 64-bit bound is cut at INT64_MAX: 18446744073709551615
// becomes 9223372036854775807.
std::int64_t signed_of(const SmiValue& v) {
  switch (v.basetype) {
    case SMI_BASETYPE_UNSIGNED32:
      return static_cast<std::int64_t>(v.value.unsigned32);
    case SMI_BASETYPE_UNSIGNED64:
      return v.value.unsigned64 > static_cast<SmiUnsigned64>(INT64_MAX) ? INT64_MAX
                                                                        : static_cast<std::int64_t>(v.value.unsigned64);
    case SMI_BASETYPE_INTEGER64:
      return v.value.integer64;
    default:
      return v.value.integer32;
  }
}

std::uint64_t unsigned_of(const SmiValue& v) {
  switch (v.basetype) {
    case SMI_BASETYPE_UNSIGNED32:
      return v.value.unsigned32;
    case SMI_BASETYPE_UNSIGNED64:
      return v.value.unsigned64;
    case SMI_BASETYPE_INTEGER64:
      return static_cast<std::uint64_t>(v.value.integer64);
    default:
      return static_cast<std::uint64_t>(v.value.integer32);
  }
}

// The range a value of `kind` has anyway: a restriction equal to it checks nothing.
Range full_range(ValueKind kind) {
  // Counter64 ends at INT64_MAX here because signed_of cuts its bounds there; otherwise a full
  // range would not compare equal and a needless check would be kept.
  switch (kind) {
    case ValueKind::Integer32:
      return {-2147483648LL, 2147483647LL};
    case ValueKind::Counter64:
      return {0, INT64_MAX};
    default:
      return {0, 4294967295LL};
  }
}

// The defining module is compared as well as the name, so a type that another module happens to
// call RowStatus stays Plain.
LeafRole role_of(std::string_view type, std::string_view module) {
  if (module != "SNMPv2-TC") return LeafRole::Plain;
  if (type == "RowStatus") return LeafRole::RowStatus;
  if (type == "StorageType") return LeafRole::StorageType;
  if (type == "DisplayString") return LeafRole::DisplayString;
  if (type == "TestAndIncr") return LeafRole::TestAndIncr;
  return LeafRole::Plain;
}

// Walks the type and its parents: the nearest ranges and enumerations
// apply; the base module's own ranges are the syntax itself.
Syntax syntax_of(SmiType* type) {
  Syntax s;
  if (!type) return s;
  s.kind = kind_of_basetype(type->basetype);
  bool kind_known = false;
  bool ranges_known = false;
  bool enums_known = false;
  // Goes from the most derived type to its base, and each known flag stops a more general type
  // from overriding what a nearer one set. For a SIZE (0..32) type derived from DisplayString,
  // which has SIZE (0..255), sizes ends as 0..32 while the role is still found at the parent.
  for (SmiType* t = type; t; t = smiGetParentType(t)) {
    const std::string_view name = t->name ? t->name : "";
    const std::string_view module = module_of(t);
    if (s.type_name.empty() && !name.empty()) s.type_name = std::string(name);
    if (s.role == LeafRole::Plain && !name.empty()) s.role = role_of(name, module);
    if (!kind_known && !name.empty() && base_kind(name, s.kind)) kind_known = true;
    const bool base_module = module == "SNMPv2-SMI";
    if (!ranges_known && !base_module && smiGetFirstRange(t)) {
      ranges_known = true;
      std::vector<Range> ranges;
      for (SmiRange* r = smiGetFirstRange(t); r; r = smiGetNextRange(r)) {
        ranges.push_back({signed_of(r->minValue), signed_of(r->maxValue)});
      }
      (t->basetype == SMI_BASETYPE_OCTETSTRING ? s.sizes : s.ranges) = ranges;
    }
    if (!enums_known && smiGetFirstNamedNumber(t)) {
      enums_known = true;
      for (SmiNamedNumber* n = smiGetFirstNamedNumber(t); n; n = smiGetNextNamedNumber(n)) {
        s.enums.push_back({n->name, signed_of(n->value)});
      }
    }
  }
  if (s.kind == ValueKind::Bits) s.enums.clear();  // named bits are positions, not values
  // Compared only after the loop, when the kind is final: 0..4294967295 restricts nothing for an
  // Unsigned32 but is not the full range of an Integer32.
  if (s.ranges.size() == 1 && s.ranges[0] == full_range(s.kind)) s.ranges.clear();
  if (is_string_kind(s.kind)) s.ranges.clear();
  return s;
}

// The form of the literal follows the object's kind, not the basetype libsmi stored the value
// with; an unknown basetype means there is no default.
std::optional<DefaultValue> defval_of(const SmiNode* node, const Syntax& syntax) {
  const SmiValue& v = node->value;
  if (v.basetype == SMI_BASETYPE_UNKNOWN) return std::nullopt;
  DefaultValue d;
  switch (syntax.kind) {
    case ValueKind::Integer32:
      d.text = std::to_string(signed_of(v));
      for (const NamedNumber& n : syntax.enums) {
        if (n.value == signed_of(v)) d.comment = n.name + "(" + d.text + ")";
      }
      break;
    case ValueKind::Counter64:
      d.text = std::to_string(unsigned_of(v)) + "ULL";
      break;
    case ValueKind::Unsigned32:
    case ValueKind::Counter32:
    case ValueKind::Gauge32:
    case ValueKind::TimeTicks:
      d.text = std::to_string(unsigned_of(v)) + "U";
      break;
    case ValueKind::Oid:
      d.text = "\"" + dotted(v.value.oid, v.len) + "\"";
      break;
    case ValueKind::IpAddress: {
      std::string ip;
      for (unsigned int i = 0; i < v.len && i < 4; ++i) {
        if (i) ip += '.';
        // Through unsigned char, because a plain char may be signed: the byte 0xC0 has to print as
        // 192, not -64.
        ip += std::to_string(static_cast<unsigned char>(v.value.ptr[i]));
      }
      d.text = "\"" + ip + "\"";
      break;
    }
    default:
      // OctetString, Opaque and Bits come here. The length is passed along so that a zero byte
      // inside the value does not end it.
      d.text = octets_argument(std::string(v.value.ptr ? v.value.ptr : "", v.len));
      break;
  }
  if (d.comment.empty()) d.comment = d.text;
  return d;
}

Object object_of(SmiNode* node, bool in_creatable_row) {
  Object o;
  o.name = node->name;
  o.oid = dotted(node->oid, node->oidlen);
  // An empty OID is tested for because oidlen is unsigned and oidlen - 1 would wrap.
  o.subid = node->oidlen ? node->oid[node->oidlen - 1] : 0;
  o.access = access_of(node, in_creatable_row);
  o.syntax = syntax_of(smiGetNodeType(node));
  o.defval = defval_of(node, o.syntax);
  o.description = node->description ? node->description : "";
  return o;
}

std::vector<IndexPart> index_of(SmiNode* row) {
  std::vector<IndexPart> parts;
  for (SmiElement* e = smiGetFirstElement(row); e; e = smiGetNextElement(e)) {
    SmiNode* n = smiGetElementNode(e);
    if (!n) continue;
    parts.push_back({n->name, syntax_of(smiGetNodeType(n)), false});
  }
  // IMPLIED is stored on the row, and in SMIv2 it can apply only to the last component.
  if (!parts.empty() && row->implied) parts.back().implied = true;
  return parts;
}

Table table_of(SmiNode* table_node) {
  Table t;
  t.table_name = table_node->name;
  SmiNode* row = smiGetFirstChildNode(table_node);
  // Without a row only the table's name is filled in; index and columns stay empty.
  if (!row) return t;
  t.entry_name = row->name;
  t.entry_oid = dotted(row->oid, row->oidlen);
  t.description = table_node->description ? table_node->description : "";
  SmiNode* index_row = row;
  // A row that augments or sparsely extends another takes its index components from the related
  // row. If libsmi gives no related node, the row's own list is used and the table is not marked
  // as augmenting.
  if (row->indexkind == SMI_INDEX_AUGMENT || row->indexkind == SMI_INDEX_SPARSE) {
    if (SmiNode* related = smiGetRelatedNode(row)) {
      index_row = related;
      t.augments = true;
      t.augmented = related->name;
    }
  }
  t.index = index_of(index_row);
  for (SmiNode* c = smiGetFirstChildNode(row); c; c = smiGetNextChildNode(c)) {
    if (c->nodekind == SMI_NODEKIND_COLUMN) t.columns.push_back(object_of(c, row->create != 0));
  }
  return t;
}

Notification notification_of(SmiNode* node) {
  Notification n;
  n.name = node->name;
  n.oid = dotted(node->oid, node->oidlen);
  n.description = node->description ? node->description : "";
  for (SmiElement* e = smiGetFirstElement(node); e; e = smiGetNextElement(e)) {
    SmiNode* o = smiGetElementNode(e);
    if (!o) continue;
    n.objects.push_back(
        {o->name, dotted(o->oid, o->oidlen), o->nodekind == SMI_NODEKIND_COLUMN, syntax_of(smiGetNodeType(o))});
  }
  return n;
}

}  // namespace

bool Table::has_storage_type() const {
  for (const Object& c : columns) {
    if (c.syntax.role == LeafRole::StorageType) return true;
  }
  return false;
}

bool Table::has_row_status() const {
  for (const Object& c : columns) {
    if (c.syntax.role == LeafRole::RowStatus) return true;
  }
  return false;
}

bool Table::is_index_column(const std::string& name) const {
  for (const IndexPart& p : index) {
    if (p.name == name) return true;
  }
  return false;
}

SmiReader::SmiReader(const std::vector<std::string>& search_path) {
  smiInit("tessal-mibgen");
  smiSetErrorLevel(kShownLevel);
  // Installed before any module is loaded, or the first messages would miss both the list and the
  // rejection flag.
  smiSetErrorHandler(collect_message);
  smiSetFlags(smiGetFlags() | SMI_FLAG_ERRORS);
  if (!search_path.empty()) {
    std::string path;
    for (const std::string& dir : search_path) {
      if (!path.empty()) path += ':';
      path += dir;
    }
    smiSetPath(path.c_str());
  }
}

SmiReader::~SmiReader() { smiExit(); }

// libsmi's own name for the module is returned because the argument may be a file path, while
// read() looks the module up by name.
std::string SmiReader::load(const std::string& module) {
  g_rejected = false;
  const char* name = smiLoadModule(module.c_str());
  if (!name) {
    g_messages.push_back(module + ": libsmi could not load the module");
    return "";
  }
  return g_rejected ? "" : std::string(name);
}

bool SmiReader::read(const std::string& module_name, const std::string& root, Module& out) {
  SmiModule* module = smiGetModule(module_name.c_str());
  if (!module) return false;
  out = Module{};
  out.name = module_name;
  out.root_oid = root;
  if (out.root_oid.empty()) {
    SmiNode* identity = smiGetModuleIdentityNode(module);
    if (!identity) {
      g_messages.push_back(module_name + ": no MODULE-IDENTITY; choose the subtree with --oid");
      return false;
    }
    out.root_oid = dotted(identity->oid, identity->oidlen);
  }
  // Rows and columns are reached through table_of, not here, so a root below a table, such as one
  // of its columns, does not select that table. Nodes come in OID order, and the three lists keep
  // it.
  for (SmiNode* n = smiGetFirstNode(module, SMI_NODEKIND_ANY); n; n = smiGetNextNode(n, SMI_NODEKIND_ANY)) {
    if (!under(dotted(n->oid, n->oidlen), out.root_oid)) continue;
    if (n->nodekind == SMI_NODEKIND_SCALAR) out.scalars.push_back(object_of(n, false));
    if (n->nodekind == SMI_NODEKIND_TABLE) out.tables.push_back(table_of(n));
    if (n->nodekind == SMI_NODEKIND_NOTIFICATION) out.notifications.push_back(notification_of(n));
  }
  if (out.scalars.empty() && out.tables.empty() && out.notifications.empty()) {
    g_messages.push_back(module_name + ": no objects under " + out.root_oid);
    return false;
  }
  return true;
}

// The list gathers over every load and read and is not cleared, so a second call shows earlier
// messages again.
const std::vector<std::string>& SmiReader::messages() const { return g_messages; }

}  // namespace tessal::mibgen
