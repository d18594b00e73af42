/*
 * Keeps the access control configuration as MIB rows and, beside them, a compact copy named
 * published that decisions read. Changes go to the rows inside a ChangeScope; refresh carries them
 * over into published under an exclusive lock, while isContextSupported, getGroupName and
 * getViewName search it under a shared one. Row indexes carry data of their own, so helpers build
 * and parse them, and the not-accessible cells are filled from them. Two library counters and the
 * group that collects the tables under one OID complete the module.
 */
#include "tessal/modules/vacm_mib.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr const char* kPersistencyName = "snmpVacmMIB";

// Index descriptions.
constexpr index_info kContextIndex[] = {{sNMP_SYNTAX_OCTETS, 0, 0, 32}};
constexpr index_info kGroupIndex[] = {{sNMP_SYNTAX_INT, 0, 1, 1}, {sNMP_SYNTAX_OCTETS, 0, 1, 32}};
constexpr index_info kAccessIndex[] = {
    {sNMP_SYNTAX_OCTETS, 0, 1, 32}, {sNMP_SYNTAX_OCTETS, 0, 0, 32}, {sNMP_SYNTAX_INT, 0, 1, 1}, {sNMP_SYNTAX_INT, 0, 1, 1}};

// Cell positions.
constexpr int kPosContextName = 0;

// Positions count from 0 while column ids start at 1, so cell 2 of a group row is column 3. They
// have to follow the order of the add_col calls in the constructors.
constexpr int kPosGroupModel = 0;
constexpr int kPosGroupSecurityName = 1;
constexpr int kPosGroupName = 2;

constexpr int kPosAccessPrefix = 0;
constexpr int kPosAccessModel = 1;
constexpr int kPosAccessLevel = 2;
constexpr int kPosAccessMatch = 3;
// The write and notify views follow directly in cells 5 and 6; addNewRow and refresh reach them by
// adding 1 and 2.
constexpr int kPosAccessReadView = 4;

// Length of the security-to-group entry OID, passed to the access status's clones.
constexpr int kGroupEntryOidLength = 10;

// A missing row counts as inactive, which lets refresh treat deleted and disabled rows alike.
bool is_active(const MibTableRow* row) { return row && row->has_status() && row->get_status() == rowActive; }

OctetStr string_cell(const MibTableRow* row, int pos) {
  const auto* cell = dynamic_cast<const SnmpAdminString*>(row->get_nth(pos));
  return cell ? cell->get() : OctetStr();
}

// Falls back to 0 when the cell cannot be read. As a context match, 0 is neither exact nor prefix,
// so such an entry fits no context.
long int_cell(const MibTableRow* row, int pos) {
  long v = 0;
  const MibLeaf* cell = row->get_nth(pos);
  return cell && cell->get_value(v) == SNMP_CLASS_SUCCESS ? v : 0;
}

std::string as_std(const OctetStr& s) { return s.to_string(); }
OctetStr as_octets(const std::string& s) { return OctetStr(std::string_view(s)); }

// The security-to-group index: model, then the security name.
Oidx group_index(int securityModel, const OctetStr& securityName) {
  Oidx idx;
  // The cast to 32 bits comes before the widening, so a negative model such as -1 becomes
  // 4294967295 and not a sign-extended 64-bit number. getGroupName casts its key in the same way.
  idx += static_cast<unsigned long>(static_cast<uint32_t>(securityModel));
  vacm_index::append_string(idx, securityName);
  return idx;
}

// The inverse of group_index. Sub-identifiers left over after the name make the index invalid, so
// a longer OID is not mistaken for the row it starts with.
bool parse_group_index(const Oid& idx, uint32_t& model, OctetStr& name) {
  if (idx.len() < 1) return false;
  model = idx[0];
  unsigned pos = 1;
  return vacm_index::read_string(idx, pos, name) && pos == idx.len();
}

// The access index: group name, context prefix, model, level.
Oidx access_index(const OctetStr& group, const OctetStr& prefix, int model, int level) {
  Oidx idx;
  vacm_index::append_string(idx, group);
  vacm_index::append_string(idx, prefix);
  idx += static_cast<unsigned long>(static_cast<uint32_t>(model));
  idx += static_cast<unsigned long>(static_cast<uint32_t>(level));
  return idx;
}

bool parse_access_index(const Oid& idx, OctetStr& group, OctetStr& prefix, uint32_t& model, uint32_t& level) {
  unsigned pos = 0;
  if (!vacm_index::read_string(idx, pos, group) || !vacm_index::read_string(idx, pos, prefix)) return false;
  // Exactly two sub-identifiers must remain: if the strings end at position 9, the length must be
  // 11, with the model at 9 and the level at 10.
  if (pos + 2 != idx.len()) return false;
  model = idx[pos];
  level = idx[pos + 1];
  return true;
}

// Lets the column judge an index part as if it were a value to be set, so the permitted range is
// stated only where the column is built. A sub-identifier above 2147483647 turns negative in the
// cast.
bool int_column_ok(MibLeaf* column, uint32_t subid) {
  return column && column->value_ok(Vbx(column->get_oid(), SnmpInt32(static_cast<int32_t>(subid))));
}

}  // namespace

// ---- Context counters ---------------------------------------------------------------

LibraryCounter32::LibraryCounter32(const Oidx& o) : MibLeaf(o, READONLY, new Counter32(0)) {}

LibraryCounter32::LibraryCounter32(const LibraryCounter32& other)
    : MibLeaf(other), count(other.count.load(std::memory_order_relaxed)) {}

// The live number is in count; value is only brought up to date here, before the base class
// handles the request.
void LibraryCounter32::get_request(Request* req, int index) {
  // The caller holds this leaf's monitor, so the value may be replaced here.
  if (auto* counter = dynamic_cast<Counter32*>(value))
    *counter = count.load(std::memory_order_relaxed);
  else
    replace_value(new Counter32(count.load(std::memory_order_relaxed)));
  MibLeaf::get_request(req, index);
}

// Goes through get_request so that a walk also sees the current count.
void LibraryCounter32::get_next_request(Request* req, int index) { get_request(req, index); }

SnmpUnknownContexts::SnmpUnknownContexts() : LibraryCounter32(Oidx(oidSnmpUnknownContexts)) {}
MibEntry* SnmpUnknownContexts::clone() { return new SnmpUnknownContexts(*this); }

SnmpUnavailableContexts::SnmpUnavailableContexts() : LibraryCounter32(Oidx(oidSnmpUnavailableContexts)) {}
MibEntry* SnmpUnavailableContexts::clone() { return new SnmpUnavailableContexts(*this); }

// ---- VacmContextTable ----------------------------------------------------------------

VacmContextTable::VacmContextTable() : VacmSyncedTable<MibTable>(Oidx(oidVacmContextEntry), kContextIndex, 1) {
  // The index column is the only one: the table has no row status, so refresh takes in each row
  // that exists.
  add_col(new SnmpAdminString("1", READONLY, new OctetStr(""), VMODE_DEFAULT, 0, 32));
  // The default context is always served.
  (void)addNewRow(OctetStr(""));
}

// published is not taken over from other, so all rows are marked as changed and published anew.
// This has to happen in this constructor body, because a virtual call from a base class
// constructor does not reach the overrides of this class.
VacmContextTable::VacmContextTable(const VacmContextTable& other) : VacmSyncedTable<MibTable>(other) {
  changed_all();
  publish();
}

MibEntry* VacmContextTable::clone() { return new VacmContextTable(*this); }

int VacmContextTable::isContextSupported(const OctetStr& context) const {
  std::shared_lock lock(published_lock);
  return published.find(context.view()) != published.end() ? 1 : 0;
}

int VacmContextTable::addNewRow(const OctetStr& context) {
  ChangeScope change(*this);
  Oidx idx;
  vacm_index::append_string(idx, context);
  if (find_index(idx)) return 0;
  MibTableRow* row = add_row(idx);
  row->get_nth(kPosContextName)->replace_value(new OctetStr(context));
  changed(idx);
  return 1;
}

void VacmContextTable::deleteRow(const OctetStr& context) {
  ChangeScope change(*this);
  Oidx idx;
  vacm_index::append_string(idx, context);
  remove_row(idx);
}

void VacmContextTable::refresh(const std::set<Oidx>&) {
  // The table is small and decisions compare cell values, not indexes: rebuild.
  std::set<std::string, std::less<>> names;
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next())
    names.insert(as_std(string_cell(cur.get(), kPosContextName)));
  // names is complete before the lock is taken, so readers wait only for the swap. The old set is
  // freed after the lock is released, because lock is destroyed before names.
  std::unique_lock lock(published_lock);
  published.swap(names);
}

// ---- VacmSecurityToGroupTable -----------------------------------------------------------

VacmSecurityToGroupTable::VacmSecurityToGroupTable()
    : VacmSyncedTable<StorageTable>(Oidx(oidVacmSecurityToGroupEntry), kGroupIndex, 2) {
  // The limits are 1 to 3. Model 0, which the access table uses for any model, is outside them.
  add_col(new SnmpInt32MinMax("1", NOACCESS, 0, 0, 1, 3));
  add_col(new SnmpAdminString("2", NOACCESS, new OctetStr(""), 0, 1, 32));
  add_col(new SnmpAdminString("3", READCREATE, new OctetStr(""), 0, 1, 32));
  add_storage_col(new StorageType("4", storageType_nonVolatile));
  add_col(new snmpRowStatus("5"));
}

VacmSecurityToGroupTable::VacmSecurityToGroupTable(const VacmSecurityToGroupTable& other)
    : VacmSyncedTable<StorageTable>(other) {
  changed_all();
  publish();
}

MibEntry* VacmSecurityToGroupTable::clone() { return new VacmSecurityToGroupTable(*this); }

// Returns 1 and sets groupName when the pair has a published row; otherwise returns 0 and leaves
// groupName as it was.
int VacmSecurityToGroupTable::getGroupName(const int& securityModel, const OctetStr& securityName,
                                           OctetStr& groupName) const {
  // The cell's index spells out the name: shown only where the name may be.
  LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: getGroupName: (model) (name)", securityModel,
              loggable_security_name(securityModel, securityName), [&] {
                if (securityModel == SNMP_SECURITY_MODEL_V1 || securityModel == SNMP_SECURITY_MODEL_V2)
                  return std::string();
                Oidx cell(*key());
                cell += 3ul;
                cell += group_index(securityModel, securityName);
                return cell.get_printable();
              }());
  std::shared_lock lock(published_lock);
  const auto found = published.find({static_cast<uint32_t>(securityModel), as_std(securityName)});
  if (found == published.end()) return 0;
  groupName = as_octets(found->second);
  return 1;
}

int VacmSecurityToGroupTable::isGroupNameOK(const OctetStr& groupName) {
  return vacm_index::admin_string_ok(columns.get_nth(kPosGroupName), groupName) ? 1 : 0;
}

int VacmSecurityToGroupTable::addNewRow(int securityModel, const OctetStr& securityName, const OctetStr& groupName,
                                        int storageType) {
  ChangeScope change(*this);
  const Oidx idx = group_index(securityModel, securityName);
  if (!idx.valid() || find_index(idx)) return 0;
  MibTableRow* row = add_row(idx);
  row->get_nth(kPosGroupName)->replace_value(new OctetStr(groupName));
  set_storage_type(row, storageType);
  // refresh publishes active rows only, so a row without this status would be stored but have no
  // effect on decisions.
  row->set_status(rowActive);
  changed(idx);
  return 1;
}

void VacmSecurityToGroupTable::deleteRow(int securityModel, const OctetStr& securityName) {
  ChangeScope change(*this);
  remove_row(group_index(securityModel, securityName));
}

void VacmSecurityToGroupTable::fill_index_columns(MibTableRow* row, const Oidx& idx) {
  uint32_t model = 0;
  OctetStr name;
  if (!row || !parse_group_index(idx, model, name)) return;
  row->get_nth(kPosGroupModel)->replace_value(new SnmpInt32(static_cast<int32_t>(model)));
  row->get_nth(kPosGroupSecurityName)->replace_value(new OctetStr(name));
}

void VacmSecurityToGroupTable::row_added(MibTableRow* row, const Oidx& idx, MibTable* source) {
  // The base class goes first, so that the cells written from the index are not overwritten by it.
  // When a source table is given, this override leaves the cells alone.
  VacmSyncedTable<StorageTable>::row_added(row, idx, source);
  if (!source) fill_index_columns(row, idx);
}

void VacmSecurityToGroupTable::row_init(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_init(row, idx, source);
  // The not-accessible cells say what the index says, whatever was stored.
  if (!source) fill_index_columns(row, idx);
}

int VacmSecurityToGroupTable::ready_for_service(Vbx* values, int n) {
  // At least three values are needed, since the group name is at position 2. It must be supplied
  // because the column's initial empty string is shorter than its minimum length of 1.
  if (!values || n <= kPosGroupName || !values[kPosGroupName].valid()) return 0;
  const OctetStr* group = tc::octets_of(values[kPosGroupName]);
  return group && isGroupNameOK(*group) ? 1 : 0;
}

int VacmSecurityToGroupTable::could_ever_be_managed(const Oidx& o, int& result) {
  if (!VacmSyncedTable<StorageTable>::could_ever_be_managed(o, result)) return 0;
  uint32_t model = 0;
  OctetStr name;
  if (parse_group_index(index(o), model, name) && int_column_ok(columns.get_nth(kPosGroupModel), model) &&
      vacm_index::admin_string_ok(columns.get_nth(kPosGroupSecurityName), name))
    return 1;
  result = SNMP_ERROR_NO_CREATION;
  return 0;
}

void VacmSecurityToGroupTable::refresh(const std::set<Oidx>& rows) {
  using Key = std::pair<uint32_t, std::string>;
  // An empty optional means erase. The cells are read into this list first, so the exclusive lock
  // is held only while published is changed, not while indexes are parsed.
  std::vector<std::pair<Key, std::optional<std::string>>> updates;
  for (const Oidx& idx : rows) {
    uint32_t model = 0;
    OctetStr name;
    if (!parse_group_index(idx, model, name)) continue;
    const MibTableRow* row = find_index(idx);
    Key key{model, as_std(name)};
    if (is_active(row))
      updates.emplace_back(std::move(key), as_std(string_cell(row, kPosGroupName)));
    else
      updates.emplace_back(std::move(key), std::nullopt);
  }
  std::unique_lock lock(published_lock);
  for (auto& [key, group] : updates) {
    if (group)
      published.insert_or_assign(key, std::move(*group));
    else
      published.erase(key);
  }
}

// ---- VacmAccessTable -----------------------------------------------------------------------

VacmAccessTableStatus::VacmAccessTableStatus(const Oidx& column, int b) : snmpRowStatus(column), base(b) {}

// The constructor takes only the OID and base, so access and the table reference are carried over
// by hand. The status value is not copied here.
MibEntry* VacmAccessTableStatus::clone() {
  auto* copy = new VacmAccessTableStatus(oid, base);
  copy->set_access(access);
  copy->set_reference_to_table(my_table);
  return copy;
}

VacmAccessTable::VacmAccessTable(VacmSecurityToGroupTable* g)
    : VacmSyncedTable<StorageTable>(Oidx(oidVacmAccessEntry), kAccessIndex, 4), groups(g) {
  add_col(new SnmpAdminString("1", NOACCESS, new OctetStr(""), VMODE_DEFAULT, 0, 32));
  add_col(new SnmpInt32MinMax("2", NOACCESS, 0, VMODE_DEFAULT, 0, 3));
  add_col(new SnmpInt32MinMax("3", NOACCESS, 0, VMODE_DEFAULT, 0, 3));
  add_col(new SnmpInt32MinMax("4", READCREATE, vacmContextMatch_exact, VMODE_DEFAULT, 1, 2));
  add_col(new SnmpAdminString("5", READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 32));
  add_col(new SnmpAdminString("6", READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 32));
  add_col(new SnmpAdminString("7", READCREATE, new OctetStr(""), VMODE_DEFAULT, 0, 32));
  add_storage_col(new StorageType("8", storageType_nonVolatile));
  add_col(new VacmAccessTableStatus("9", kGroupEntryOidLength));
}

VacmAccessTable::VacmAccessTable(const VacmAccessTable& other)
    : VacmSyncedTable<StorageTable>(other), groups(other.groups) {
  changed_all();
  publish();
}

MibEntry* VacmAccessTable::clone() { return new VacmAccessTable(*this); }

namespace {

// With the prefix "lab", the context "lab1" fits a prefix match but not an exact one. An empty
// prefix fits every context under a prefix match. Other match values fit nothing.
bool context_fits(long match, const std::string& prefix, const OctetStr& context) {
  const std::string_view ctx = context.view();
  if (match == vacmContextMatch_exact) return ctx == prefix;
  if (match == vacmContextMatch_prefix) return ctx.size() >= prefix.size() && ctx.substr(0, prefix.size()) == prefix;
  return false;
}

}  // namespace

// Returns 1 when an entry applies, even if its view name is empty or viewType is outside 1 to 3,
// so callers have to test the name as well. Model and level are read but not changed.
int VacmAccessTable::getViewName(const OctetStr& groupName, const OctetStr& context, int& securityModel,
                                 int& securityLevel, const int& viewType, OctetStr& viewName) const {
  LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: getViewName: (group) (context) (model) (level) (type)",
              groupName.get_printable(), context.get_printable(), securityModel, securityLevel, viewType);
  const auto model = static_cast<uint32_t>(securityModel);
  // RFC 3415 3.2 step 4: prefer an exact model over any model, then an exact
  // context over a prefix, then the longer prefix, then the higher level.
  const auto better = [model](const Entry& c, const Entry& b) {
    // A later rule counts only when the earlier ones tie. For a request with model 3, an entry for
    // model 3 with an empty prefix and level 1 therefore beats an entry for any model with the
    // exact context and level 3.
    if ((c.model == model) != (b.model == model)) return c.model == model;
    const bool c_exact = c.match == vacmContextMatch_exact;
    const bool b_exact = b.match == vacmContextMatch_exact;
    if (c_exact != b_exact) return c_exact;
    if (c.prefix.size() != b.prefix.size()) return c.prefix.size() > b.prefix.size();
    // Two different rows cannot tie here: prefixes of equal length that both fit the context are
    // the same string, so equal model and level would mean the same index.
    return c.level > b.level;
  };

  std::shared_lock lock(published_lock);
  const auto group = published.find(groupName.view());
  if (group == published.end()) return 0;
  // best points into published, so it is valid only while the shared lock is held, which lasts
  // until the method returns.
  const Entry* best = nullptr;
  for (const auto& [row_index, e] : group->second) {
    LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: getViewName: (matched group)", groupName.get_printable());
    if (e.model != model && e.model != 0) continue;
    // An entry states the least level it requires: a request at level 2 may use entries for levels
    // 1 and 2, but not one for level 3.
    if (static_cast<int32_t>(e.level) > securityLevel) continue;
    LOG_MESSAGE(DEBUG_LOG | 8, "Vacm: getViewName: (matching)(prefix)(context)", e.match, e.prefix,
                context.get_printable());
    if (!context_fits(e.match, e.prefix, context)) continue;
    LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: getViewName: (matched context)", e.prefix);
    if (!best || better(e, *best)) best = &e;
  }
  if (!best) return 0;
  // An unknown view type leaves viewName alone. Vacm passes in an empty string, so its result is
  // then VACM_noSuchView.
  if (viewType >= mibView_read && viewType <= mibView_notify)
    viewName = as_octets(best->views[viewType - mibView_read]);
  return 1;
}

int VacmAccessTable::addNewRow(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel,
                               int securityLevel, int contextMatch, const OctetStr& readView,
                               const OctetStr& writeView, const OctetStr& notifyView, int storageType) {
  ChangeScope change(*this);
  const Oidx idx = access_index(groupName, contextPrefix, securityModel, securityLevel);
  if (!idx.valid() || find_index(idx)) return 0;
  MibTableRow* row = add_row(idx);
  row->get_nth(kPosAccessMatch)->replace_value(new SnmpInt32(contextMatch));
  // The order must be read, write, notify, as mibView_read to mibView_notify number them, because
  // getViewName picks the view at viewType - 1.
  const OctetStr* views[] = {&readView, &writeView, &notifyView};
  for (int v = 0; v < 3; ++v) row->get_nth(kPosAccessReadView + v)->replace_value(new OctetStr(*views[v]));
  set_storage_type(row, storageType);
  row->set_status(rowActive);
  changed(idx);
  return 1;
}

void VacmAccessTable::deleteRow(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel,
                                int securityLevel) {
  ChangeScope change(*this);
  remove_row(access_index(groupName, contextPrefix, securityModel, securityLevel));
}

void VacmAccessTable::fill_index_columns(MibTableRow* row, const Oidx& idx) {
  OctetStr group;
  OctetStr prefix;
  uint32_t model = 0;
  uint32_t level = 0;
  if (!row || !parse_access_index(idx, group, prefix, model, level)) return;
  row->get_nth(kPosAccessPrefix)->replace_value(new OctetStr(prefix));
  row->get_nth(kPosAccessModel)->replace_value(new SnmpInt32(static_cast<int32_t>(model)));
  row->get_nth(kPosAccessLevel)->replace_value(new SnmpInt32(static_cast<int32_t>(level)));
}

void VacmAccessTable::row_added(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_added(row, idx, source);
  if (!source) fill_index_columns(row, idx);
}

void VacmAccessTable::row_init(MibTableRow* row, const Oidx& idx, MibTable* source) {
  VacmSyncedTable<StorageTable>::row_init(row, idx, source);
  if (!source) fill_index_columns(row, idx);
}

// The settable columns start with values of their own, so none has to be supplied before a row
// goes active. A view name left empty leads to VACM_noSuchView.
int VacmAccessTable::ready_for_service(Vbx*, int) { return 1; }

int VacmAccessTable::could_ever_be_managed(const Oidx& o, int& result) {
  if (!VacmSyncedTable<StorageTable>::could_ever_be_managed(o, result)) return 0;
  OctetStr group;
  OctetStr prefix;
  uint32_t model = 0;
  uint32_t level = 0;
  const auto group_ok = [&] {
    if (groups) return groups->isGroupNameOK(group) != 0;
    return !group.empty() && group.len() <= 32;
  };
  if (parse_access_index(index(o), group, prefix, model, level) && group_ok() &&
      vacm_index::admin_string_ok(columns.get_nth(kPosAccessPrefix), prefix) &&
      int_column_ok(columns.get_nth(kPosAccessModel), model) && int_column_ok(columns.get_nth(kPosAccessLevel), level))
    return 1;
  result = SNMP_ERROR_NO_CREATION;
  return 0;
}

void VacmAccessTable::refresh(const std::set<Oidx>& rows) {
  // The group name is kept beside the index because published is nested, first by group and then
  // by row index. getViewName thus walks the rows of one group only.
  std::vector<std::tuple<std::string, Oidx, std::optional<Entry>>> updates;
  for (const Oidx& idx : rows) {
    OctetStr group;
    Entry e;
    OctetStr prefix;
    if (!parse_access_index(idx, group, prefix, e.model, e.level)) continue;
    const MibTableRow* row = find_index(idx);
    if (!is_active(row)) {
      updates.emplace_back(as_std(group), idx, std::nullopt);
      continue;
    }
    e.prefix = as_std(prefix);
    e.match = int_cell(row, kPosAccessMatch);
    for (int v = 0; v < 3; ++v) e.views[v] = as_std(string_cell(row, kPosAccessReadView + v));
    updates.emplace_back(as_std(group), idx, std::move(e));
  }
  std::unique_lock lock(published_lock);
  for (auto& [group, idx, entry] : updates) {
    if (entry) {
      published[group].insert_or_assign(idx, std::move(*entry));
      continue;
    }
    const auto found = published.find(group);
    if (found == published.end()) continue;
    found->second.erase(idx);
    // The last active row of a group takes the group's map with it, so published keeps no empty
    // groups.
    if (found->second.empty()) published.erase(found);
  }
}

// ---- VacmMIB -----------------------------------------------------------------------------

VacmMIB::VacmMIB(const Vacm::ClassPointers& tables) : MibGroup(Oidx(oidSnmpVacmMIB), OctetStr(kPersistencyName)) {
  // Null pointers are skipped, so a partly filled set of tables still makes a group.
  MibEntry* members[] = {tables.contextTable, tables.securityToGroupTable, tables.accessTable,
                         tables.viewTreeFamilyTable};
  for (MibEntry* e : members)
    if (e) add(e);
  add(new TestAndIncr(Oidx(oidVacmViewSpinLock)));
}

}  // namespace tessal
