// SNMP-VIEW-BASED-ACM-MIB (RFC 3415) as managed tables - contexts, groups, access - the
// VacmMIB group, and the context counters; decision lookups are O(log n) under a shared lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

inline constexpr const char* oidSnmpVacmMIB = "1.3.6.1.6.3.16.1";
inline constexpr const char* oidVacmContextEntry = "1.3.6.1.6.3.16.1.1.1";
inline constexpr const char* oidVacmSecurityToGroupEntry = "1.3.6.1.6.3.16.1.2.1";
inline constexpr const char* oidVacmAccessEntry = "1.3.6.1.6.3.16.1.4.1";
inline constexpr const char* oidSnmpUnavailableContexts = "1.3.6.1.6.3.12.1.4.0";
inline constexpr const char* oidSnmpUnknownContexts = "1.3.6.1.6.3.12.1.5.0";

// Access table context matching (vacmAccessContextMatch).
constexpr int vacmContextMatch_exact = 1;
constexpr int vacmContextMatch_prefix = 2;

// A read-only Counter32 whose count the library keeps itself. incValue is one
// atomic add, so it may be called from any thread; a GET copies the count.
// Never saved: a counter starts at 0 with the agent.
class LibraryCounter32 : public MibLeaf {
 public:
  explicit LibraryCounter32(const Oidx& oid);
  LibraryCounter32(const LibraryCounter32& other);

  int is_volatile() const override { return 1; }
  void get_request(Request* req, int index) override;
  void get_next_request(Request* req, int index) override;

  // Adds one, wrapping at 2^32.
  void incValue() { count.fetch_add(1, std::memory_order_relaxed); }
  Counter32 getValue() const { return Counter32(count.load(std::memory_order_relaxed)); }

 private:
  std::atomic<uint32_t> count{0};
};

// snmpUnknownContexts (SNMP-TARGET-MIB): requests for contexts this agent
// does not know.
class SnmpUnknownContexts : public LibraryCounter32 {
 public:
  SnmpUnknownContexts();
  SnmpUnknownContexts(const SnmpUnknownContexts&) = default;
  MibEntry* clone() override;
};

// snmpUnavailableContexts (SNMP-TARGET-MIB): requests for known contexts that
// are not available; the library itself never counts one.
class SnmpUnavailableContexts : public LibraryCounter32 {
 public:
  SnmpUnavailableContexts();
  SnmpUnavailableContexts(const SnmpUnavailableContexts&) = default;
  MibEntry* clone() override;
};

// vacmContextEntry, index vacmContextName (0..32 octets). One column,
// vacmContextName, read-only. The default context "" is present from the
// start; rows are added by the application, not by managers.
class VacmContextTable : public VacmSyncedTable<MibTable> {
 public:
  VacmContextTable();
  VacmContextTable(const VacmContextTable& other);
  MibEntry* clone() override;

  // 1 when a row's vacmContextName holds exactly `context`, else 0.
  [[nodiscard]] int isContextSupported(const OctetStr& context) const;
  // 1 when added, 0 when a row with that index exists.
  int addNewRow(const OctetStr& context);
  void deleteRow(const OctetStr& context);

 protected:
  void refresh(const std::set<Oidx>& rows) override;

 private:
  std::set<std::string, std::less<>> published;  // context names; under published_lock
};

// vacmSecurityToGroupEntry, index (securityModel, securityName 1..32 octets).
// Columns: 1 securityModel, 2 securityName (not accessible), 3 groupName,
// 4 storage type, 5 status.
class VacmSecurityToGroupTable : public VacmSyncedTable<StorageTable> {
 public:
  VacmSecurityToGroupTable();
  VacmSecurityToGroupTable(const VacmSecurityToGroupTable& other);
  MibEntry* clone() override;

  // 1 with `groupName` set when an active row maps the model and name to a
  // group, else 0 (`groupName` unchanged).
  [[nodiscard]] int getGroupName(const int& securityModel, const OctetStr& securityName, OctetStr& groupName) const;
  // Whether `groupName` is a valid vacmGroupName (1..32 octets).
  [[nodiscard]] int isGroupNameOK(const OctetStr& groupName);
  // Adds an active row without checking the values: 1, or 0 when a row
  // with that index exists.
  int addNewRow(int securityModel, const OctetStr& securityName, const OctetStr& groupName, int storageType);
  void deleteRow(int securityModel, const OctetStr& securityName);

  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  // Only with a valid vacmGroupName among the values.
  int ready_for_service(Vbx* values, int n) override;

 protected:
  int could_ever_be_managed(const Oidx& oid, int& result) override;
  void refresh(const std::set<Oidx>& rows) override;

 private:
  // Fills the not-accessible columns from the index.
  void fill_index_columns(MibTableRow* row, const Oidx& index);

  // (model sub-identifier, security name) -> group name of the active rows.
  std::map<std::pair<uint32_t, std::string>, std::string> published;  // under published_lock
};

// vacmAccessStatus: a RowStatus of its own class, with no behaviour of its own.
class VacmAccessTableStatus : public snmpRowStatus {
 public:
  VacmAccessTableStatus(const Oidx& column, int base);
  VacmAccessTableStatus(const VacmAccessTableStatus&) = default;
  MibEntry* clone() override;
  int get_base() const { return base; }

 private:
  int base;
};

// vacmAccessEntry, index (groupName 1..32 octets, contextPrefix 0..32 octets,
// securityModel, securityLevel). Columns: 1 contextPrefix, 2 securityModel,
// 3 securityLevel (not accessible), 4 contextMatch, 5 read, 6 write and
// 7 notify view name, 8 storage type, 9 status.
class VacmAccessTable : public VacmSyncedTable<StorageTable> {
 public:
  // `groups` (not owned) checks the group names of rows created by SET.
  explicit VacmAccessTable(VacmSecurityToGroupTable* groups);
  VacmAccessTable(const VacmAccessTable& other);
  MibEntry* clone() override;

  // Selects among the active rows of the group that fit the context, model
  // and level the one RFC 3415 prefers (exact model over any model, exact
  // context over prefix, longer prefix, higher level; the first in index
  // order among equals) and copies its view for `viewType` (1 read, 2 write,
  // 3 notify) into `viewName`. 1 when a row fits, else 0 (`viewName` unchanged).
  [[nodiscard]] int getViewName(const OctetStr& groupName, const OctetStr& context, int& securityModel,
                                int& securityLevel, const int& viewType, OctetStr& viewName) const;
  // Adds an active row without checking the values: 1, or 0 when a row
  // with that index exists.
  int addNewRow(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel, int securityLevel,
                int contextMatch, const OctetStr& readView, const OctetStr& writeView, const OctetStr& notifyView,
                int storageType);
  void deleteRow(const OctetStr& groupName, const OctetStr& contextPrefix, int securityModel, int securityLevel);

  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  int ready_for_service(Vbx* values, int n) override;

 protected:
  int could_ever_be_managed(const Oidx& oid, int& result) override;
  void refresh(const std::set<Oidx>& rows) override;

 private:
  // What a decision needs of one active row.
  struct Entry {
    std::string prefix;
    uint32_t model = 0;
    uint32_t level = 0;
    long match = 0;
    std::string views[3];  // read, write, notify
  };

  void fill_index_columns(MibTableRow* row, const Oidx& index);

  VacmSecurityToGroupTable* groups;  // not owned
  // group name -> its active rows by row index (index order).
  std::map<std::string, std::map<Oidx, Entry>, std::less<>> published;  // under published_lock
};

// The SNMP-VIEW-BASED-ACM-MIB group, saved as "snmpVacmMIB": the context,
// security-to-group, access and view tree family tables, then
// vacmViewSpinLock. The counters of `tables` are not part of it.
class VacmMIB : public MibGroup {
 public:
  explicit VacmMIB(const Vacm::ClassPointers& tables);
};

}  // namespace tessal
