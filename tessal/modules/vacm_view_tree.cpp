/*
 * Decides whether an OID lies in a named MIB view, from rows that each include or exclude one
 * subtree. Data passes through three stages: the table rows, then `views`, which groups the active
 * rows by view name, then `published`, which holds one compiled ViewFamilyTree per view. The row
 * hooks, the status cell and addNewRow keep `views` current through enter and leave, and refresh
 * compiles the touched views and swaps them in under the exclusive lock. isInMibView reads only
 * `published`, under the shared lock, so `views` has to be right before a refresh runs. The index
 * helpers convert between a row index and its view name and subtree.
 */
#include "tessal/modules/vacm_view_tree.h"

#include <algorithm>
#include <optional>

#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/modules/vacm.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Index: viewName (1..32 octets, length first), subtree (0..95 sub-identifiers, length first).
constexpr index_info kViewTreeIndex[] = {{sNMP_SYNTAX_OCTETS, 0, 1, 32}, {sNMP_SYNTAX_OID, 0, 0, 95}};

// Cell positions in a row.
constexpr int kPosViewName = 0;
constexpr int kPosSubtree = 1;
// Positions count from 0 and column numbers from 1, so column 3, the mask, is the cell at position
// 2.
constexpr int kPosMask = 2;
constexpr int kPosType = 3;

// Length of the entry OID, passed to the status column's clones.
constexpr int kEntryOidLength = 11;

// Any other type value, including the 0 that compile uses for an unreadable cell, makes the family
// an excluded one.
constexpr long kFamilyIncluded = 1;

// The view name of a row, from its first cell.
OctetStr view_name_of(const MibTableRow* row) {
  // A null row, or a first cell of another class, gives the empty name.
  const auto* cell = row ? dynamic_cast<const SnmpAdminString*>(row->get_nth(kPosViewName)) : nullptr;
  return cell ? cell->get() : OctetStr();
}

}  // namespace

// ---- Index helpers ----------------------------------------------------------------

namespace vacm_index {

// The length goes in front so that a reader knows where the string ends: "ab" becomes 2.97.98.
void append_string(Oidx& idx, const OctetStr& s) {
  idx += static_cast<unsigned long>(s.len());
  for (std::size_t i = 0; i < s.len(); ++i) idx += static_cast<unsigned long>(s[i]);
}

// Reads what append_string wrote, starting at `pos`: 2.97.98 from position 0 gives "ab" and moves
// `pos` to 3. On failure `pos` and `out` keep their values.
bool read_string(const Oid& idx, unsigned& pos, OctetStr& out) {
  if (pos >= idx.len()) return false;
  const uint32_t n = idx[pos];
  // `pos` is below the length here, so this subtraction cannot wrap, whereas pos + 1 + n could for
  // a length sub-identifier near 2^32. The test also bounds the allocation below by the size of
  // the index.
  if (n > idx.len() - pos - 1) return false;
  std::string octets(n, '\0');
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t subid = idx[pos + 1 + k];
    if (subid > 255) return false;
    octets[k] = static_cast<char>(subid);
  }
  out = OctetStr(std::string_view(octets));
  pos += n + 1;
  return true;
}

// View "ab" with subtree 1.3.6 gives 2.97.98.3.1.3.6.
Oidx view_family(const OctetStr& viewName, const Oidx& subtree) {
  Oidx idx;
  append_string(idx, viewName);
  idx += static_cast<unsigned long>(subtree.len());
  idx += subtree;
  return idx;
}

// On false the outputs may already be partly written, since the name is stored before the subtree
// is checked; use them only after true.
bool parse_view_family(const Oid& idx, OctetStr& viewName, Oidx& subtree) {
  unsigned pos = 0;
  if (!read_string(idx, pos, viewName) || pos >= idx.len()) return false;
  const uint32_t n = idx[pos];
  // The subtree must take up exactly the rest of the index: both missing and trailing
  // sub-identifiers are refused, so each name and subtree pair has a single valid index.
  if (n != idx.len() - pos - 1) return false;
  subtree = Oidx(idx.data() + pos + 1, n);
  return true;
}

// Applies the column's own check and then its size limits. A column that is not an
// SnmpDisplayString has no limits to read, so value_ok alone decides there.
bool admin_string_ok(MibLeaf* column, const OctetStr& value) {
  if (!column || !column->value_ok(Vbx(column->get_oid(), value))) return false;
  const auto* bounded = dynamic_cast<const SnmpDisplayString*>(column);
  if (!bounded) return true;
  const auto n = static_cast<long>(value.len());
  return n >= bounded->get_min_size() && n <= bounded->get_max_size();
}

}  // namespace vacm_index

// ---- ViewNameIndex --------------------------------------------------------------

ViewNameIndex::ViewNameIndex(const OctetStr& viewName) : OctetStr(viewName) {}

ViewNameIndex::~ViewNameIndex() { members.clear(); }

// A row may be entered more than once, for example by the status cell and then by row_activated.
// Listing it once means that a single remove takes it out.
void ViewNameIndex::add(MibTableRow* row) {
  if (row && !members.position(row)) members.add(row);
}

void ViewNameIndex::remove(MibTableRow* row) { members.remove(row); }

// ---- ViewFamilyTree ---------------------------------------------------------------

uint32_t ViewFamilyTree::child(uint32_t node, uint32_t subid, bool wildcard) {
  // A new node goes at the end, so its index is known before it exists. Nodes are linked by index
  // and not by pointer because growing `nodes` can move them.
  const auto next = static_cast<uint32_t>(nodes.size());
  if (wildcard) {
    if (nodes[node].wildcard != kNone) return nodes[node].wildcard;
    nodes[node].wildcard = next;
    nodes.emplace_back();
    return next;
  }
  auto& children = nodes[node].children;
  // The children are kept sorted by sub-identifier, and inserting at the lower bound preserves
  // that; the binary search in check depends on it.
  const auto at = std::lower_bound(children.begin(), children.end(), subid,
                                   [](const std::pair<uint32_t, uint32_t>& c, uint32_t s) { return c.first < s; });
  if (at != children.end() && at->first == subid) return at->second;
  children.insert(at, {subid, next});
  nodes.emplace_back();  // invalidates `children`; not used after this
  return next;
}

// Each sub-identifier adds one edge, a wildcard where its mask bit is 0. Subtree 1.3.6 with bit 1
// clear becomes the path 1, any, 6, which 1.9.6 matches as well.
void ViewFamilyTree::add(const Oidx& subtree, const OctetStr& mask, long type) {
  uint32_t node = 0;
  for (unsigned i = 0; i < subtree.len(); ++i) node = child(node, subtree[i], bit(i, mask) == 0);
  const auto added = static_cast<uint32_t>(families.size());
  families.push_back(Family{subtree, type == kFamilyIncluded});
  uint32_t& end = nodes[node].end;
  // Different subtrees can end at the same node when they differ only at wildcard positions, as
  // 1.3.6 and 1.9.6 do with bit 1 clear. Only the greater OID, here 1.9.6, can win a tie, so the
  // node keeps just that one.
  if (end == kNone || subtree > families[end].subtree) end = added;
}

int ViewFamilyTree::check(const Oid& oid) const {
  // Depth-first over the nodes the OID reaches by exact and wildcard edges.
  // Each step pops one node and pushes at most two one level deeper, so the
  // stack never holds more than one entry per level plus two.
  struct Step {
    uint32_t node;
    unsigned depth;
  };
  constexpr std::size_t kCapacity = MAX_OID_LEN + 4;
  Step stack[kCapacity];  // left uninitialised: only pushed entries are read
  std::size_t top = 0;
  // The root counts as a match of length 0, so a family with an empty subtree applies to every OID
  // that nothing longer matches.
  stack[top++] = {0, 0};
  const Family* best = nullptr;
  unsigned best_len = 0;
  while (top > 0) {
    const auto [n, depth] = stack[--top];
    const Node& node = nodes[n];
    if (node.end != kNone) {
      const Family& family = families[node.end];
      if (!best || depth > best_len || (depth == best_len && family.subtree > best->subtree)) {
        best = &family;
        best_len = depth;
      }
    }
    // A family longer than the OID cannot match it, so the walk stops where the OID ends: 1.3 is
    // not inside subtree 1.3.6. The second test keeps room for the two pushes below.
    if (depth >= oid.len() || top + 2 > kCapacity) continue;
    // Both edges have to be followed, since either may lead to the longest match. The visiting
    // order has no effect on the result because every end reached is compared with the best so
    // far.
    if (node.wildcard != kNone) stack[top++] = {node.wildcard, depth + 1};
    const uint32_t subid = oid[depth];
    const auto at = std::lower_bound(node.children.begin(), node.children.end(), subid,
                                     [](const std::pair<uint32_t, uint32_t>& c, uint32_t s) { return c.first < s; });
    if (at != node.children.end() && at->first == subid) stack[top++] = {at->second, depth + 1};
  }
  // No match at all and an excluding match give the same answer.
  return best && best->included ? VACM_accessAllowed : VACM_notInView;
}

// ---- VacmViewTreeFamilyTableStatus -------------------------------------------------

VacmViewTreeFamilyTableStatus::VacmViewTreeFamilyTableStatus(const Oidx& column, int b)
    : snmpRowStatus(column), base(b) {}

// The constructor takes only the column and the base, so access and the table reference are
// carried over here. Without the table, view_table gives null and set leaves the views alone.
MibEntry* VacmViewTreeFamilyTableStatus::clone() {
  auto* copy = new VacmViewTreeFamilyTableStatus(oid, base);
  copy->set_access(access);
  copy->set_reference_to_table(my_table);
  return copy;
}

VacmViewTreeFamilyTable* VacmViewTreeFamilyTableStatus::view_table() const {
  return dynamic_cast<VacmViewTreeFamilyTable*>(my_table);
}

int VacmViewTreeFamilyTableStatus::set(const Vbx& vb) {
  long requested = 0;
  VacmViewTreeFamilyTable* table = view_table();
  if (table && my_row && requested_value(vb, requested)) {
    const OctetStr name = view_name_of(my_row);
    if (requested == rowActive) {
      if (table->enter(my_row, name))
        LOG_MESSAGE(INFO_LOG | 2, "VacmViewTreeFamilyTable: adding view name (viewName)", name.get_printable());
      else
        LOG_MESSAGE(INFO_LOG | 2, "VacmViewTreeFamilyTable: updating view (viewName)", name.get_printable());
      table->changed(*my_row->key());
    } else if (requested == rowNotInService) {
      // The base class stores the new status only at the end of this method, so get() still
      // returns the old one here.
      const bool was_active = get() == rowActive;
      if (table->leave(my_row, name))
        LOG_MESSAGE(INFO_LOG | 2, "VacmViewTreeFamilyTable: (sub)view disabled (viewName)", name.get_printable());
      else if (was_active)
        // An active row always stands in its view; a row that was never
        // active (created with createAndWait) has no view to leave.
        LOG_MESSAGE(WARNING_LOG | 1, "VacmViewTreeFamilyTableStatus: internal error: view name not found (viewName)",
                    name.get_printable());
      table->changed(*my_row->key());
    }
  }
  return snmpRowStatus::set(vb);
}

// ---- VacmViewTreeFamilyTable ----------------------------------------------------------

VacmViewTreeFamilyTable::VacmViewTreeFamilyTable()
    : VacmSyncedTable<StorageTable>(Oidx(oidVacmViewTreeFamilyEntry), kViewTreeIndex, 2) {
  // The cell positions at the top of the file follow the order of these add_col calls; a column
  // added in between would shift them.
  add_col(new SnmpAdminString("1", NOACCESS, new OctetStr(""), VMODE_DEFAULT, 1, 32));
  add_col(new MibLeaf("2", NOACCESS, new Oid("0.0"), VMODE_DEFAULT));
  add_col(new SnmpAdminString("3", READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 16));
  add_col(new SnmpInt32MinMax("4", READCREATE, 1, VMODE_DEFAULT, 1, 2));
  add_storage_col(new StorageType("5", storageType_nonVolatile));
  add_col(new VacmViewTreeFamilyTableStatus("6", kEntryOidLength));
  buildViewNameIndex();
  publish();
}

VacmViewTreeFamilyTable::VacmViewTreeFamilyTable(const VacmViewTreeFamilyTable& other)
    : VacmSyncedTable<StorageTable>(other) {
  // The index holds pointers to rows, and those of `other` point into the other table, so it is
  // built afresh from this table's own content.
  buildViewNameIndex();
  publish();
}

VacmViewTreeFamilyTable::~VacmViewTreeFamilyTable() = default;

MibEntry* VacmViewTreeFamilyTable::clone() { return new VacmViewTreeFamilyTable(*this); }

// ---- Decisions ----------------------------------------------------------------------------

int VacmViewTreeFamilyTable::isInMibView(const OctetStr& viewName, const Oidx& oid) const {
  LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: isInMibView: (viewName) (subtree)", viewName.get_printable(),
              oid.get_printable());
  if (viewName.empty()) return VACM_noSuchView;
  std::shared_lock lock(published_lock);
  const auto view = published.find(viewName.view());
  // A view is published only while it has an active row, so a view whose rows are all inactive is
  // reported as missing and not as one that excludes the OID.
  if (view == published.end()) return VACM_noSuchView;
  LOG_MESSAGE(DEBUG_LOG | 8, "VacmViewTreeFamilyTable: isInMibView: (viewName) (match)", viewName.get_printable(),
              view->first);
  // The tree is walked with the lock still held, because refresh may replace or erase it as soon
  // as the lock is released.
  const int result = view->second.check(oid);
  if (result == VACM_accessAllowed) LOG_MESSAGE(DEBUG_LOG | 9, "Vacm: isInMibView: access allowed");
  return result;
}

int VacmViewTreeFamilyTable::view_count() const {
  std::shared_lock lock(published_lock);
  return static_cast<int>(published.size());
}

int VacmViewTreeFamilyTable::family_count(const OctetStr& viewName) const {
  std::shared_lock lock(published_lock);
  const auto view = published.find(viewName.view());
  return view == published.end() ? 0 : static_cast<int>(view->second.size());
}

// ---- Configuration ---------------------------------------------------------------------------

int VacmViewTreeFamilyTable::addNewRow(const OctetStr& viewName, const Oidx& subtree, const OctetStr& mask, int type,
                                       int storageType) {
  ChangeScope change(*this);
  // The index length is both lengths plus two: a 32-octet name and a 95 sub-identifier subtree
  // give 129, and with the 11 of the entry OID and the column a cell OID of 141.
  const Oidx idx = vacm_index::view_family(viewName, subtree);
  // A cell OID is the entry OID, the column and the index; a longer one
  // could be neither reached nor saved.
  if (!idx.valid() || key()->len() + 1 + idx.len() > MAX_OID_LEN) {
    LOG_MESSAGE(WARNING_LOG | 1, "VacmViewTreeFamilyTable: addNewRow: index too long (viewName)(subtree)",
                viewName.get_printable(), subtree.get_printable());
    return 0;
  }
  // An existing row is left as it is, whatever its status.
  if (find_index(idx)) return 0;
  MibTableRow* row = add_row(idx);
  row->get_nth(kPosMask)->replace_value(new OctetStr(mask));
  row->get_nth(kPosType)->replace_value(new SnmpInt32(type));
  set_storage_type(row, storageType);
  row->set_status(rowActive);
  // Entered only once mask, type and status are set, so the view never lists a half-filled row.
  enter(row, viewName);
  changed(idx);
  return 1;
}

void VacmViewTreeFamilyTable::deleteRow(const OctetStr& viewName, const Oidx& subtree) {
  ChangeScope change(*this);
  remove_row(vacm_index::view_family(viewName, subtree));
}

void VacmViewTreeFamilyTable::clear() {
  // Must come before the rows go: on an empty table buildViewNameIndex has no row to report, and
  // refresh erases a published view only when it is given one of that view's row indexes.
  changed_all();
  StorageTable::clear();
  buildViewNameIndex();
  publish();
}

void VacmViewTreeFamilyTable::reset() {
  VacmSyncedTable<StorageTable>::reset();
  // The reset may have changed the set of rows, so the old row pointers in `views` cannot be kept.
  buildViewNameIndex();
  publish();
}

// ---- Row hooks ---------------------------------------------------------------------------------

void VacmViewTreeFamilyTable::row_added(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_added(row, idx, source);
  // With a source table given, only the base class acts; the other row hooks here follow the same
  // rule.
  if (source || !row) return;
  OctetStr name;
  Oidx subtree;
  if (!vacm_index::parse_view_family(idx, name, subtree)) return;
  row->get_nth(kPosViewName)->replace_value(new OctetStr(name));
  row->get_nth(kPosSubtree)->replace_value(new Oid(subtree));
}

void VacmViewTreeFamilyTable::row_init(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_init(row, idx, source);
  if (source || !row) return;
  OctetStr name;
  Oidx subtree;
  if (!vacm_index::parse_view_family(idx, name, subtree)) return;
  // The not-accessible cells say what the index says, whatever was stored.
  row->get_nth(kPosViewName)->replace_value(new OctetStr(name));
  row->get_nth(kPosSubtree)->replace_value(new Oid(subtree));
  // A row in another status joins its view later, through row_activated or when its status cell is
  // set to active.
  if (row->get_status() == rowActive) enter(row, name);
}

void VacmViewTreeFamilyTable::row_activated(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_activated(row, idx, source);
  if (!source && row) enter(row, view_name_of(row));
}

void VacmViewTreeFamilyTable::row_deactivated(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_deactivated(row, idx, source);
  // The result is dropped on purpose: the status cell's set may already have taken the row out,
  // and with it the whole view.
  if (!source && row) (void)leave(row, view_name_of(row));
}

void VacmViewTreeFamilyTable::row_delete(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_delete(row, idx, source);
  // Without this, `views` would keep a pointer to a row that is being deleted, and compile would
  // follow it.
  if (!source && row) (void)leave(row, view_name_of(row));
}

// No value is required, because mask and type both have defaults: an empty mask and type 1,
// included.
int VacmViewTreeFamilyTable::ready_for_service(Vbx*, int) { return 1; }

// A base class refusal keeps the base's own result. Otherwise the index itself must be valid:
// 0.1.1 parses as an empty name with subtree 1, but fails the name column's minimum of one octet.
int VacmViewTreeFamilyTable::could_ever_be_managed(const Oidx& o, int& result) {
  if (!VacmSyncedTable<StorageTable>::could_ever_be_managed(o, result)) return 0;
  OctetStr name;
  Oidx subtree;
  if (vacm_index::parse_view_family(index(o), name, subtree) &&
      vacm_index::admin_string_ok(columns.get_nth(kPosViewName), name) &&
      columns.get_nth(kPosSubtree)->value_ok(Vbx(o, subtree)))
    return 1;
  result = SNMP_ERROR_NO_CREATION;
  return 0;
}

// ---- View index -------------------------------------------------------------------------------

ViewNameIndex* VacmViewTreeFamilyTable::viewsOf(const OctetStr& viewName) {
  for (ListCursor<ViewNameIndex> cur(&views); cur.get(); cur.next())
    if (static_cast<const OctetStr&>(*cur.get()) == viewName) return cur.get();
  return nullptr;
}

// True only when this row opened a new view; the status cell picks its log message by this.
bool VacmViewTreeFamilyTable::enter(MibTableRow* row, const OctetStr& viewName) {
  if (ViewNameIndex* view = viewsOf(viewName)) {
    view->add(row);
    return false;
  }
  views.add(new ViewNameIndex(viewName))->add(row);
  return true;
}

// The result says whether the view existed, not whether the row was listed in it.
bool VacmViewTreeFamilyTable::leave(MibTableRow* row, const OctetStr& viewName) {
  ViewNameIndex* view = viewsOf(viewName);
  if (!view) return false;
  view->remove(row);
  // An empty view is deleted at once, so `view` must not be used after this line.
  if (view->isEmpty()) delete views.remove(view);
  return true;
}

void VacmViewTreeFamilyTable::buildViewNameIndex() {
  // The old indexes may name rows that are gone: drop them without looking.
  views.clearAll();
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    MibTableRow* row = cur.get();
    // Inactive rows are reported too: if a view's last active row has become inactive, refresh
    // must still see that name to erase the published tree.
    changed(*row->key());
    if (row->get_status() == rowActive) enter(row, view_name_of(row));
  }
}

ViewFamilyTree VacmViewTreeFamilyTable::compile(const ViewNameIndex& view) const {
  ViewFamilyTree tree;
  for (ListCursor<MibTableRow> cur = view.rows(); cur.get(); cur.next()) {
    MibTableRow* row = cur.get();
    OctetStr name;
    Oidx subtree;
    // Name and subtree come from the row's key, not from its cells, so the tree agrees with the
    // index in any case.
    if (!vacm_index::parse_view_family(*row->key(), name, subtree)) continue;
    const auto* mask = dynamic_cast<const SnmpAdminString*>(row->get_nth(kPosMask));
    long type = 0;
    if (row->get_nth(kPosType)->get_value(type) != SNMP_CLASS_SUCCESS) type = 0;
    tree.add(subtree, mask ? mask->get() : OctetStr(), type);
  }
  return tree;
}

// A change to one row recompiles its whole view from all the active rows. The names go into a set
// first, so three changed rows of one view cost a single compile.
void VacmViewTreeFamilyTable::refresh(const std::set<Oidx>& rows) {
  std::set<std::string> names;
  for (const Oidx& idx : rows) {
    OctetStr name;
    Oidx subtree;
    if (vacm_index::parse_view_family(idx, name, subtree)) names.insert(name.to_string());
  }
  // Compile outside the lock; decisions wait only for the swap.
  std::vector<std::pair<std::string, std::optional<ViewFamilyTree>>> updates;
  for (const std::string& name : names) {
    ViewNameIndex* view = viewsOf(OctetStr(name));
    if (view && !view->isEmpty())
      updates.emplace_back(name, compile(*view));
    else
      updates.emplace_back(name, std::nullopt);
  }
  std::unique_lock lock(published_lock);
  // An entry without a tree stands for a view with no active rows left, which is taken out so that
  // isInMibView reports it as missing.
  for (auto& [name, tree] : updates) {
    if (tree)
      published.insert_or_assign(name, std::move(*tree));
    else
      published.erase(name);
  }
}

}  // namespace tessal
