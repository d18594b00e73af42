/*
 * Answers access questions by a chain of table lookups and passes configuration calls on to the
 * same tables. A full decision checks the context, maps security model and name to a group, picks
 * the group's access entry to get a view name, and tests the object against that view; the first
 * lookup that fails sets the result. The constructor that takes a Mib creates the tables and hands
 * them over, so the pointers in tables are borrowed afterwards. They can be null, and a method
 * must know that a table is there before it uses it.
 */
#include "tessal/modules/vacm.h"

#include <iterator>

#include "tessal/agent/mib.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/credential_tag.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// The position is the result code, so the order has to follow the VACM_ constants 0 to 6: index 3
// is the text for VACM_noSuchContext.
constexpr const char* kErrorTexts[] = {
    "accessAllowed", "notInView", "noSuchView ", "noSuchContext", "noGroupName", "noAccessEntry", "otherError",
};

// Registers `entry` in the default context; a refused entry is deleted and
// `entry` becomes null, so that the Vacm never points at an object nobody owns.
template <class Entry>
void register_or_drop(Mib& mib, Entry*& entry, const char* what) {
  // Once add has accepted the entry it belongs to the Mib, so the caller's pointer stays set but
  // must not be deleted.
  if (mib.add(entry)) return;
  LOG_MESSAGE(ERROR_LOG | 1, "Vacm: registration refused (object)", what);
  delete entry;
  // entry is a reference to the caller's pointer, so this also clears the field in tables when a
  // counter is refused.
  entry = nullptr;
}

}  // namespace

Vacm::Vacm() = default;

Vacm::Vacm(Mib& mib) {
  tables.contextTable = new VacmContextTable();
  tables.securityToGroupTable = new VacmSecurityToGroupTable();
  // The access table keeps a pointer to the security-to-group table to check group names, so that
  // table has to be created first.
  tables.accessTable = new VacmAccessTable(tables.securityToGroupTable);
  tables.viewTreeFamilyTable = new VacmViewTreeFamilyTable();
  tables.unknownContexts = new SnmpUnknownContexts();
  tables.unavailableContexts = new SnmpUnavailableContexts();

  // The group receives the four tables but not the counters, which are registered on their own
  // below.
  auto* group = new VacmMIB(tables);
  register_or_drop(mib, group, "snmpVacmMIB");
  if (!group) {
    // The group owned the tables and took them with it.
    tables.contextTable = nullptr;
    tables.securityToGroupTable = nullptr;
    tables.accessTable = nullptr;
    tables.viewTreeFamilyTable = nullptr;
  }
  // A refused counter leaves decisions unaffected, since has_tables looks at the four tables only.
  register_or_drop(mib, tables.unknownContexts, "snmpUnknownContexts");
  register_or_drop(mib, tables.unavailableContexts, "snmpUnavailableContexts");
}

Vacm::~Vacm() = default;

const char* Vacm::getErrorMsg(int code) {
  // VACM_viewFound is 7 and the array holds seven texts, so that code gives unknownError here,
  // just as a negative one does.
  if (code < 0 || code >= static_cast<int>(std::size(kErrorTexts))) return "unknownError";
  return kErrorTexts[code];
}

bool Vacm::has_tables() const {
  return tables.contextTable && tables.securityToGroupTable && tables.accessTable && tables.viewTreeFamilyTable;
}

// ---- Decisions ----------------------------------------------------------------------

int Vacm::isAccessAllowed(OctetStr viewName, Oidx oid) {
  LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: Access requested for: (viewName) (oid)", viewName.get_printable(),
              oid.get_printable());
  // This check needs the view table alone, so it does not ask has_tables about the other three.
  if (!tables.viewTreeFamilyTable) return VACM_otherError;
  return tables.viewTreeFamilyTable->isInMibView(viewName, oid);
}

int Vacm::isAccessAllowed(int securityModel, OctetStr securityName, int securityLevel, int viewType,
                          OctetStr context, Oidx oid) {
  LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: Access requested for: (model) (name) (level) (type) (context) (oid)",
              securityModel, loggable_security_name(securityModel, securityName), securityLevel, viewType,
              context.get_printable(), oid.get_printable());
  OctetStr viewName;
  const int found = find_view(securityModel, securityName, securityLevel, viewType, context, viewName);
  if (found != VACM_viewFound) return found;
  // An access entry applies but names no view for this kind of access, which is reported apart
  // from a missing entry.
  if (viewName.empty()) return VACM_noSuchView;
  // find_view has already tested all four tables, so the view table can be used here without a
  // second null check.
  return tables.viewTreeFamilyTable->isInMibView(viewName, oid);
}

int Vacm::getViewName(int securityModel, OctetStr securityName, int securityLevel, int viewType, OctetStr context,
                      OctetStr& viewName) {
  LOG_MESSAGE(DEBUG_LOG | 7, "Vacm: getViewName for: (model) (name) (level) (type) (context)", securityModel,
              loggable_security_name(securityModel, securityName), securityLevel, viewType, context.get_printable());
  // A failed lookup never hands back a name the caller had in the variable.
  viewName.clear();
  const int found = find_view(securityModel, securityName, securityLevel, viewType, context, viewName);
  if (found != VACM_viewFound) return found;
  return viewName.empty() ? VACM_noSuchView : VACM_viewFound;
}

int Vacm::find_view(int securityModel, const OctetStr& securityName, int securityLevel, int viewType,
                    const OctetStr& context, OctetStr& viewName) const {
  if (!has_tables()) return VACM_otherError;
  // The order of the tests decides which code is reported: with both the context and the security
  // name unknown, the result is VACM_noSuchContext.
  if (!tables.contextTable->isContextSupported(context)) return VACM_noSuchContext;
  OctetStr group;
  if (!tables.securityToGroupTable->getGroupName(securityModel, securityName, group)) return VACM_noGroupName;
  int model = securityModel;
  int level = securityLevel;
  // The group comes from the step before. The context is matched once more here, this time against
  // the prefix of each access entry.
  if (!tables.accessTable->getViewName(group, context, model, level, viewType, viewName)) return VACM_noAccessEntry;
  return VACM_viewFound;
}

// ---- Configuration --------------------------------------------------------------------

int Vacm::addNewContext(const OctetStr& context) {
  return tables.contextTable ? tables.contextTable->addNewRow(context) : 0;
}

void Vacm::deleteContext(const OctetStr& context) {
  if (tables.contextTable) tables.contextTable->deleteRow(context);
}

int Vacm::addNewGroup(int securityModel, const OctetStr& securityName, const OctetStr& groupName, int storageType) {
  if (!tables.securityToGroupTable) return 0;
  return tables.securityToGroupTable->addNewRow(securityModel, securityName, groupName, storageType);
}

void Vacm::deleteGroup(int securityModel, const OctetStr& securityName) {
  if (tables.securityToGroupTable) tables.securityToGroupTable->deleteRow(securityModel, securityName);
}

int Vacm::addNewAccessEntry(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel,
                            int securityLevel, int contextMatch, const OctetStr& readView, const OctetStr& writeView,
                            const OctetStr& notifyView, int storageType) {
  if (!tables.accessTable) return 0;
  return tables.accessTable->addNewRow(groupName, contextPrefix, securityModel, securityLevel, contextMatch,
                                       readView, writeView, notifyView, storageType);
}

void Vacm::deleteAccessEntry(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel,
                             int securityLevel) {
  if (tables.accessTable) tables.accessTable->deleteRow(groupName, contextPrefix, securityModel, securityLevel);
}

int Vacm::addNewView(const OctetStr& viewName, const Oidx& subtree, const OctetStr& mask, int type,
                     int storageType) {
  if (!tables.viewTreeFamilyTable) return 0;
  return tables.viewTreeFamilyTable->addNewRow(viewName, subtree, mask, type, storageType);
}

void Vacm::deleteView(const OctetStr& viewName, const Oidx& subtree) {
  if (tables.viewTreeFamilyTable) tables.viewTreeFamilyTable->deleteRow(viewName, subtree);
}

// ---- Context counter ----------------------------------------------------------------------

void Vacm::incUnknownContexts() {
  if (tables.unknownContexts) tables.unknownContexts->incValue();
}

Counter32 Vacm::getUnknownContexts() const {
  return tables.unknownContexts ? tables.unknownContexts->getValue() : Counter32(0);
}

}  // namespace tessal
