// The VACM view tree family table (RFC 3415 vacmViewTreeFamilyTable) and the lookup
// structure access decisions use: per view a trie over family subtrees, O(OID length) a check.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "tessal/core/list.h"
#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

inline constexpr const char* oidVacmViewSpinLock = "1.3.6.1.6.3.16.1.5.1.0";
inline constexpr const char* oidVacmViewTreeFamilyEntry = "1.3.6.1.6.3.16.1.5.2.1";

// Index helpers shared by the VACM tables. Strings in their indexes carry
// their length first, one sub-identifier per octet.
namespace vacm_index {
// Appends the length of `s`, then its octets.
void append_string(Oidx& index, const OctetStr& s);
// Reads the string that starts at sub-identifier `pos` and moves `pos`
// past it; false (nothing moved) when the index is too short or holds a
// sub-identifier above 255 there.
bool read_string(const Oid& index, unsigned& pos, OctetStr& out);
// The index of a view family: the view name, the subtree's length, the subtree.
Oidx view_family(const OctetStr& viewName, const Oidx& subtree);
// The reverse; false when the index is not of that form.
bool parse_view_family(const Oid& index, OctetStr& viewName, Oidx& subtree);
// Whether `value` passes the string column's own test and its size bounds.
bool admin_string_ok(MibLeaf* column, const OctetStr& value);
}  // namespace vacm_index

// Base of the four VACM tables. Access decisions run on many threads while a
// SET may be changing a table on another, so they never read the rows: each
// table keeps a copy of what decisions need (its "published" state), guarded
// by `published_lock` (decisions take the shared side). Every change path
// records the rows it touched, and once the change is complete - a committed
// binding (for a new row: the whole row), an undo, a load or reset, a
// configuration call - the table refreshes the published state of those
// rows under the exclusive side. Decisions never see a half-built row.
//
// Changes are serialised by the table's monitor, which the lock queue holds
// for a SET and configuration calls take themselves (ChangeScope).
//
// The StorageType rules of the tables with such a column are StorageTable's.
template <class Table>
class VacmSyncedTable : public Table {
 public:
  using Table::Table;
  VacmSyncedTable(const VacmSyncedTable& other) : Table(other) {}

  // Publishes at once: the dispatcher may skip the cleanup of an entry (it
  // stops at the first binding without a lock), so a commit must not wait
  // for it. A row created by SET commits all its cells here together.
  [[nodiscard]] int set_value(Request* req, int i) override {
    if (req) changed(this->index(req->get_oid(i)));
    const int result = Table::set_value(req, i);
    publish();
    return result;
  }
  [[nodiscard]] int undo_set_request(Request* req, int& i) override {
    const int result = Table::undo_set_request(req, i);
    if (req) {
      for (int j = 0; j < req->subrequests(); ++j) {
        const Oidx o = req->get_oid(j);
        if (this->key()->is_prefix_of(o)) changed(this->index(o));
      }
    }
    publish();
    return result;
  }
  void cleanup_set_request(Request* req, int& i) override {
    Table::cleanup_set_request(req, i);
    publish();
  }
  [[nodiscard]] int deserialize(char* buf, int& len) override {
    const int result = Table::deserialize(buf, len);
    publish();
    return result;
  }
  void reset() override {
    Table::reset();
    publish();
  }
  void clear() override {
    changed_all();
    Table::clear();
    publish();
  }

  // The table's own rows report here (source null); reports of tables this
  // one listens to are not about its rows.
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override {
    if (!source) changed(index);
    Table::row_init(row, index, source);
  }
  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override {
    if (!source) changed(index);
    Table::row_added(row, index, source);
  }
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override {
    if (!source) changed(index);
    Table::row_delete(row, index, source);
  }
  void row_activated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override {
    if (!source) changed(index);
    Table::row_activated(row, index, source);
  }
  void row_deactivated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override {
    if (!source) changed(index);
    Table::row_deactivated(row, index, source);
  }

 protected:
  // Holds the table's monitor for one configuration call (unless the calling
  // thread holds it already) and publishes the call's changes at its end.
  class ChangeScope {
   public:
    explicit ChangeScope(VacmSyncedTable& table)
        : table_(table), taken_(!table.monitor().held_by_caller()) {
      if (taken_) table_.monitor().lock();
    }
    ~ChangeScope() {
      table_.publish();
      if (taken_) table_.monitor().unlock();
    }
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

   private:
    VacmSyncedTable& table_;
    bool taken_;
  };

  // Refreshes the published state of these rows (indexes of rows that may
  // have changed, appeared or gone). Called with the monitor held, without
  // the published lock; implementations take its exclusive side themselves.
  virtual void refresh(const std::set<Oidx>& rows) = 0;

  void changed(const Oidx& row_index) { pending.insert(row_index); }
  void changed_all() {
    for (OidListCursor<MibTableRow> cur(&this->content); cur.get(); cur.next()) changed(*cur.get()->key());
  }
  void publish() {
    if (pending.empty()) return;
    std::set<Oidx> rows;
    rows.swap(pending);
    refresh(rows);
  }

  // Guards the published state of the subclass.
  mutable std::shared_mutex published_lock;

 private:
  std::set<Oidx> pending;  // rows changed since the last publish; under the monitor
};

// The active rows of one view, in the order they were entered (a rebuild
// enters them in index order). Does not own the rows.
class ViewNameIndex : public OctetStr {
 public:
  explicit ViewNameIndex(const OctetStr& viewName);
  ViewNameIndex(const ViewNameIndex&) = delete;
  ViewNameIndex& operator=(const ViewNameIndex&) = delete;
  // Empties the list; the rows are not deleted.
  ~ViewNameIndex() override;

  // Appends `row` unless it is in the list already.
  void add(MibTableRow* row);
  void remove(MibTableRow* row);
  int isEmpty() const { return members.empty() ? 1 : 0; }
  int size() const { return members.size(); }
  ListCursor<MibTableRow> rows() const { return ListCursor<MibTableRow>(&members); }

 private:
  List<MibTableRow> members;
};

// The families of one view compiled for membership checks: a trie whose
// edges are sub-identifiers or wildcards (clear mask bits). A check walks
// only the paths the OID can take, so families under unrelated subtrees cost
// nothing.
class ViewFamilyTree {
 public:
  // Adds the family (subtree, mask, type: 1 included, anything else excluded).
  void add(const Oidx& subtree, const OctetStr& mask, long type);
  // VACM_accessAllowed when the best family covering `oid` includes it,
  // VACM_notInView when it excludes it or none covers it. The best family
  // is the one with the longest subtree, among equally long ones the
  // lexicographically greatest subtree (RFC 3415).
  int check(const Oid& oid) const;
  std::size_t size() const { return families.size(); }

  // The mask bit of sub-identifier position n: 1 (significant) beyond the
  // mask, else bit 7 - n % 8 of octet n / 8.
  static int bit(unsigned int n, const OctetStr& mask) {
    if (n / 8 >= mask.len()) return 1;
    return (mask[n / 8] >> (7 - n % 8)) & 1;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Node {
    std::vector<std::pair<uint32_t, uint32_t>> children;  // (sub-identifier, node), ascending
    uint32_t wildcard = kNone;                             // the child for any sub-identifier
    // Families ending at one node cover the same OIDs and are equally long,
    // so only the one with the greatest subtree can ever decide: kept here.
    uint32_t end = kNone;
  };
  struct Family {
    Oidx subtree;
    bool included;
  };

  uint32_t child(uint32_t node, uint32_t subid, bool wildcard);

  std::vector<Node> nodes{Node{}};  // nodes[0] is the root (depth 0)
  std::vector<Family> families;
};

class VacmViewTreeFamilyTable;

// vacmViewTreeFamilyStatus: a RowStatus that also keeps the table's view
// index in step when a manager activates or deactivates a family.
class VacmViewTreeFamilyTableStatus : public snmpRowStatus {
 public:
  VacmViewTreeFamilyTableStatus(const Oidx& column, int base);
  VacmViewTreeFamilyTableStatus(const VacmViewTreeFamilyTableStatus&) = default;

  // Of this class, with the same base and table; value 0 as for any status.
  MibEntry* clone() override;
  int set(const Vbx& vb) override;

  int get_base() const { return base; }

 private:
  VacmViewTreeFamilyTable* view_table() const;

  int base;
};

// vacmViewTreeFamilyEntry, index (viewName 1..32 octets, subtree OID 0..95
// sub-identifiers). Columns: 1 viewName, 2 subtree (not accessible), 3 mask
// (0..16 octets), 4 type (1 included, 2 excluded), 5 storage type, 6 status.
class VacmViewTreeFamilyTable : public VacmSyncedTable<StorageTable> {
 public:
  VacmViewTreeFamilyTable();
  // Copies the rows; the views are built anew.
  VacmViewTreeFamilyTable(const VacmViewTreeFamilyTable& other);
  ~VacmViewTreeFamilyTable() override;

  MibEntry* clone() override;

  // VACM_accessAllowed, VACM_notInView or VACM_noSuchView (empty name, or no
  // active family carries it). Takes the shared side of the published lock.
  [[nodiscard]] int isInMibView(const OctetStr& viewName, const Oidx& oid) const;

  // Adds an active family: 1, or 0 when a family with that view name and
  // subtree exists, or when the index would make the cells' OIDs longer
  // than an OID may be.
  int addNewRow(const OctetStr& viewName, const Oidx& subtree, const OctetStr& mask, int type, int storageType);
  void deleteRow(const OctetStr& viewName, const Oidx& subtree);

  // MibTable::clear / StorageTable::reset, then the views are rebuilt.
  void clear() override;
  void reset() override;

  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_activated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_deactivated(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  int ready_for_service(Vbx* values, int n) override;

  // The number of views with active families, and of families in one view,
  // as decisions see them.
  int view_count() const;
  int family_count(const OctetStr& viewName) const;

 protected:
  int could_ever_be_managed(const Oidx& oid, int& result) override;
  void refresh(const std::set<Oidx>& rows) override;

  // The index of a view's rows, or null.
  ViewNameIndex* viewsOf(const OctetStr& viewName);
  // Discards every view index and enters every active row in index order.
  void buildViewNameIndex();
  static int bit(unsigned int n, const OctetStr& mask) { return ViewFamilyTree::bit(n, mask); }

 private:
  friend class VacmViewTreeFamilyTableStatus;

  // Enters `row` into the index of `viewName`, creating it when needed;
  // true when the view's index was created.
  bool enter(MibTableRow* row, const OctetStr& viewName);
  // Removes `row` from the index of `viewName` (deleting an emptied index);
  // false when the view has no index.
  bool leave(MibTableRow* row, const OctetStr& viewName);
  // The compiled families of a view's index.
  ViewFamilyTree compile(const ViewNameIndex& view) const;

  List<ViewNameIndex> views;  // owned; changed under the monitor
  std::map<std::string, ViewFamilyTree, std::less<>> published;  // under published_lock
};

}  // namespace tessal
