// snmpRowStatus: the RowStatus column (RFC 2579) whose value drives a row's
// life cycle and reports each change to its table. Every check is O(1) but the readiness test (O(columns + bindings)).
#pragma once

#include "tessal/mib/mib_leaf.h"

namespace tessal {

class Request;

// RowStatus values (RFC 2579). rowEmpty: the row does not exist yet (a status
// object never set since it was created).
constexpr int rowEmpty = 0;
constexpr int rowActive = 1;
constexpr int rowNotInService = 2;
constexpr int rowNotReady = 3;
constexpr int rowCreateAndGo = 4;
constexpr int rowCreateAndWait = 5;
constexpr int rowDestroy = 6;

// Row events passed to MibTable::fire_row_changed and the hooks they call.
constexpr int ROW_EVENT_ACTIVATED = 1;    // row_activated
constexpr int ROW_EVENT_DEACTIVATED = 2;  // row_deactivated
constexpr int ROW_EVENT_ADDED = 4;        // row_added
constexpr int ROW_EVENT_INIT = 5;         // row_init (loaded from storage)
constexpr int ROW_EVENT_DELETE = 6;       // row_delete

// Lives in a row of a table (MibTable::add_col(snmpRowStatus*)); set, unset
// and the readiness test do nothing without a table and a row.
class snmpRowStatus : public MibLeaf {
 public:
  // No value object (treated like rowEmpty).
  snmpRowStatus();
  // Integer32 value 0, access READCREATE.
  explicit snmpRowStatus(const Oidx& column);
  snmpRowStatus(const Oidx& column, mib_access access);
  snmpRowStatus(const snmpRowStatus& other);
  ~snmpRowStatus() override;

  // A new status with the same oid, access and table, value 0: a cloned row
  // status is the status of a row that does not exist yet.
  MibEntry* clone() override;
  // inconsistentValue (12) when value_ok refuses the request's value i.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // 1 for an integer 1, 2, 4, 5 or 6; 0 for notReady, other numbers and
  // bindings that do not hold an integer.
  int value_ok(const Vbx& vb) override;
  // Commits a status change (fires the row events); returns 0. A destroy
  // only marks the row: the table removes it once the request succeeded.
  int set(const Vbx& vb) override;
  // Reverts the last set (fires the row events of the way back; the undo of
  // a destroy fires none, as its commit fired none); returns 0.
  int unset() override;

  // ---- Own virtual operations, in slot order ----------------------------
  // 1 when the requested value may follow the current one.
  virtual int transition_ok(const Vbx& vb);
  // The acceptance test of the table's prepare phase for a SET of this
  // column, including the readiness of the row as it would be after `req`.
  virtual int check_state_change(const Vbx& vb, Request* req);

  // The current value; rowEmpty when there is no value object.
  long get() const;

 protected:
  // 1 when the row, with the values `req` sets in it (none without a
  // request), is ready for service; logs the outcome.
  int row_ready(Request* req);
  // Reports `event` (ROW_EVENT_*) for the row to the table.
  void fire_row_event(int event);
  // The requested value held by `vb`; false when it is not an integer.
  static bool requested_value(const Vbx& vb, long& r);
};

}  // namespace tessal
