// Vacm: the view-based access control decision (RFC 3415): may this principal read, write
// or be notified about this object? Four shared-lock lookups, none linear in the configuration.
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class Mib;
class SnmpUnavailableContexts;
class SnmpUnknownContexts;
class VacmAccessTable;
class VacmContextTable;
class VacmSecurityToGroupTable;
class VacmViewTreeFamilyTable;

// Results of the access decision; the texts come from Vacm::getErrorMsg.
constexpr int VACM_accessAllowed = 0;
constexpr int VACM_notInView = 1;
constexpr int VACM_noSuchView = 2;
constexpr int VACM_noSuchContext = 3;
constexpr int VACM_noGroupName = 4;
constexpr int VACM_noAccessEntry = 5;
constexpr int VACM_otherError = 6;
// getViewName only: a view was found and its name filled in.
constexpr int VACM_viewFound = 7;

// Kinds of access a view is asked for.
constexpr int mibView_read = 1;
constexpr int mibView_write = 2;
constexpr int mibView_notify = 3;

// Holds no configuration of its own: it reads the four VACM MIB tables, which
// it creates and registers in a Mib (which then owns them) so that they can be
// managed over SNMP and saved. Copies share the same tables; destroying a Vacm
// deletes nothing. The decisions take no lock of their own: each table guards
// what they read with a shared lock, so concurrent decisions do not serialise.
// A Vacm without tables (default constructed, or registration refused) answers
// every decision with VACM_otherError.
class Vacm {
 public:
  // The objects a Vacm works with, none owned by it.
  struct ClassPointers {
    VacmContextTable* contextTable = nullptr;
    VacmSecurityToGroupTable* securityToGroupTable = nullptr;
    VacmAccessTable* accessTable = nullptr;
    VacmViewTreeFamilyTable* viewTreeFamilyTable = nullptr;
    SnmpUnknownContexts* unknownContexts = nullptr;
    SnmpUnavailableContexts* unavailableContexts = nullptr;
  };

  // All pointers null.
  Vacm();
  // Creates the tables and both context counters and registers, in the
  // default context, the VacmMIB group, then snmpUnknownContexts, then
  // snmpUnavailableContexts.
  explicit Vacm(Mib& mib);
  Vacm(const Vacm&) = default;
  Vacm& operator=(const Vacm&) = default;
  virtual ~Vacm();

  // ---- Virtual operations, in slot order -------------------------------------
  // Whether `oid` is in the view: VACM_accessAllowed, VACM_notInView or
  // VACM_noSuchView.
  [[nodiscard]] virtual int isAccessAllowed(OctetStr viewName, Oidx oid);
  // The full decision of RFC 3415 3.2: VACM_noSuchContext, VACM_noGroupName,
  // VACM_noAccessEntry, VACM_noSuchView, or the view check's result.
  [[nodiscard]] virtual int isAccessAllowed(int securityModel, OctetStr securityName, int securityLevel, int viewType,
                                            OctetStr context, Oidx oid);

  // ---- Plain operations --------------------------------------------------------
  ClassPointers get_vacm_tables() const { return tables; }
  // The text of a result code 0..6 ("unknownError" for any other).
  static const char* getErrorMsg(int code);

  // Steps 1 to 4 of the decision, without an object: VACM_viewFound with the
  // view name filled in, or VACM_noSuchContext, VACM_noGroupName,
  // VACM_noAccessEntry, VACM_noSuchView (empty view name).
  [[nodiscard]] int getViewName(int securityModel, OctetStr securityName, int securityLevel, int viewType,
                                OctetStr context, OctetStr& viewName);

  // Configuration; the add operations give 1 when a row was added and 0 when
  // a row with that index existed already (or there is no table).
  int addNewContext(const OctetStr& context);
  void deleteContext(const OctetStr& context);
  int addNewGroup(int securityModel, const OctetStr& securityName, const OctetStr& groupName, int storageType);
  void deleteGroup(int securityModel, const OctetStr& securityName);
  int addNewAccessEntry(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel,
                        int securityLevel, int contextMatch, const OctetStr& readView, const OctetStr& writeView,
                        const OctetStr& notifyView, int storageType);
  void deleteAccessEntry(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel,
                         int securityLevel);
  int addNewView(const OctetStr& viewName, const Oidx& subtree, const OctetStr& mask, int type, int storageType);
  void deleteView(const OctetStr& viewName, const Oidx& subtree);

  // snmpUnknownContexts: counts a request for a context this agent does not
  // serve, and reads the count (0 without the counter).
  void incUnknownContexts();
  Counter32 getUnknownContexts() const;

 protected:
  // Subclasses that register the tables themselves fill these in.
  ClassPointers tables;

 private:
  // Steps 2 to 4: VACM_viewFound with `viewName` set (possibly empty), or
  // the failing step's code.
  int find_view(int securityModel, const OctetStr& securityName, int securityLevel, int viewType,
                const OctetStr& context, OctetStr& viewName) const;
  bool has_tables() const;
};

}  // namespace tessal
