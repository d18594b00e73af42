/*
 * Runs a row's status column as a small state machine stored in one integer leaf. A requested
 * value is first screened by itself, then checked against the current state and, for some changes,
 * against the completeness of the row. Setting stores the resulting state rather than the raw
 * request and keeps a clone of the former value in undo; unset consumes that clone to restore the
 * state and fire a matching row event.
 */
#include "tessal/mib/row_status.h"

#include <vector>

#include "tessal/mib/mib_table.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Requests allowed from each current value (bit r set: value r allowed).
constexpr unsigned bit(int r) { return 1u << r; }

// A stored state outside these four, such as rowDestroy, yields an empty mask, so every further
// request is refused.
unsigned allowed_from(long current) {
  switch (current) {
    case rowEmpty: return bit(rowCreateAndGo) | bit(rowCreateAndWait) | bit(rowDestroy);
    case rowActive: return bit(rowActive) | bit(rowNotInService) | bit(rowDestroy);
    case rowNotInService: return bit(rowNotInService) | bit(rowActive) | bit(rowDestroy);
    case rowNotReady: return bit(rowDestroy) | bit(rowActive) | bit(rowNotInService);
    default: return 0;
  }
}

// The range test must come before the shift, because shifting by a negative or too large count is
// undefined and the number comes from the request.
bool allowed(long current, long requested) {
  return requested >= 0 && requested < 32 && (allowed_from(current) & bit(static_cast<int>(requested))) != 0;
}

}  // namespace

snmpRowStatus::snmpRowStatus() = default;

snmpRowStatus::snmpRowStatus(const Oidx& column) : snmpRowStatus(column, READCREATE) {}

snmpRowStatus::snmpRowStatus(const Oidx& column, mib_access a) : MibLeaf(column, a, new SnmpInt32(0)) {}

snmpRowStatus::snmpRowStatus(const snmpRowStatus& other) = default;

snmpRowStatus::~snmpRowStatus() = default;

// The copy starts at 0, not at the present status, and is tied to the table but to no row here.
MibEntry* snmpRowStatus::clone() {
  auto* copy = new snmpRowStatus(oid, access);
  copy->set_reference_to_table(my_table);
  return copy;
}

// On a wrong syntax r stays untouched, so callers preset it.
bool snmpRowStatus::requested_value(const Vbx& vb, long& r) {
  if (vb.get_syntax() != sNMP_SYNTAX_INT32) return false;
  return vb.get_value(r) == SNMP_CLASS_SUCCESS;
}

long snmpRowStatus::get() const {
  long v = rowEmpty;
  if (!value || MibLeaf::get_value(v) != SNMP_CLASS_SUCCESS) return rowEmpty;
  return v;
}

// rowNotReady is refused here: it is a state the row can hold, not one a manager may request.
int snmpRowStatus::value_ok(const Vbx& vb) {
  long r = 0;
  if (!requested_value(vb, r)) return 0;
  switch (r) {
    case rowActive:
    case rowNotInService:
    case rowCreateAndGo:
    case rowCreateAndWait:
    case rowDestroy: return 1;
    default: return 0;
  }
}

// Screens the value alone; whether the current state permits it is decided in check_state_change.
int snmpRowStatus::prepare_set_request(Request* req, int& i) {
  if (!req || !value_ok(req->get_value(i))) return SNMP_ERROR_INCONSIST_VAL;
  return SNMP_ERROR_SUCCESS;
}

int snmpRowStatus::transition_ok(const Vbx& vb) {
  long r = 0;
  if (!requested_value(vb, r)) return 0;
  return allowed(value ? get() : rowEmpty, r) ? 1 : 0;
}

int snmpRowStatus::row_ready(Request* req) {
  if (!my_table || !my_row) return 0;
  const int n = my_row->size();
  std::vector<Vbx> values(static_cast<std::size_t>(n));
  my_table->readiness_values(my_row, values.data());
  // Columns set in the same request count as present: a binding for column position 2 of this row
  // replaces values[2] before the table judges it. Without a request, only the row's own values
  // count.
  if (req) {
    const Oidx& idx = *my_row->key();
    for (int k = 0; k < req->subrequests(); ++k) {
      const Oidx o = req->get_oid(k);
      if (!my_table->names_row(o, idx)) continue;
      const int p = my_row->index_of(o);
      if (p >= 0 && p < n) values[static_cast<std::size_t>(p)] = req->get_value(k);
    }
  }
  const int result = my_table->ready(values.data(), n, my_row);
  LOG_MESSAGE(DEBUG_LOG | 4, "snmpRowStatus: row is", result ? "READY" : "NOT READY");
  return result;
}

int snmpRowStatus::check_state_change(const Vbx& vb, Request* req) {
  long r = 0;
  if (!requested_value(vb, r)) r = 0;
  if (!value) return (r == rowCreateAndGo || r == rowCreateAndWait || r == rowDestroy) ? 1 : 0;
  const long c = get();
  if (c == rowNotInService || c == rowNotReady) {
    // The transition table permits both changes, but here completeness decides: rowNotReady to
    // rowActive passes only if row_ready returns nonzero.
    if (r == rowActive || r == rowNotInService) return row_ready(req);
    if (r == rowDestroy) {
      if (!transition_ok(vb)) return 0;
      // This check has a side effect: an accepted destroy queues the row for removal, and the
      // position test guards against queuing it twice. A destroy from rowActive skips this branch.
      if (my_table && my_row && !my_table->to_be_removed.position(my_row)) my_table->to_be_removed.add(my_row);
      return 1;
    }
  }
  return transition_ok(vb);
}

void snmpRowStatus::fire_row_event(int event) {
  if (my_table && my_row) my_table->fire_row_changed(event, my_row, *my_row->key());
}

// Only one level of undo exists, since each call discards the previous clone. With no value yet,
// undo records rowEmpty.
int snmpRowStatus::set(const Vbx& vb) {
  delete undo;
  undo = value ? value->clone() : new SnmpInt32(rowEmpty);
  long r = 0;
  if (!requested_value(vb, r)) r = 0;
  switch (r) {
    case rowActive:
    case rowCreateAndGo:
      MibLeaf::set_value(static_cast<unsigned long>(rowActive));
      fire_row_event(ROW_EVENT_ACTIVATED);
      break;
    case rowNotInService:
      MibLeaf::set_value(static_cast<unsigned long>(rowNotInService));
      fire_row_event(ROW_EVENT_DEACTIVATED);
      break;
    case rowCreateAndWait:
      // The table promotes a complete row to notInService.
      MibLeaf::set_value(static_cast<unsigned long>(rowNotReady));
      break;
    case rowDestroy:
      // The table removes the row only when the whole request succeeded
      // (cleanup); until then the undo copy can bring the row back.
      MibLeaf::set_value(static_cast<unsigned long>(rowDestroy));
      break;
    default:
      MibLeaf::set_value(static_cast<unsigned long>(r));
      break;
  }
  return SNMP_ERROR_SUCCESS;
}

// Clearing undo makes a second call do nothing.
int snmpRowStatus::unset() {
  if (!undo) return SNMP_ERROR_SUCCESS;
  long u = rowEmpty;
  if (auto* previous = dynamic_cast<SnmpInt32*>(undo)) u = static_cast<int32_t>(*previous);
  delete undo;
  undo = nullptr;
  const long c = get();
  if (c == rowDestroy) {
    // A committed destroy fired no event and removed nothing yet: the row
    // simply keeps its former status.
    MibLeaf::set_value(static_cast<unsigned long>(u));
    return SNMP_ERROR_SUCCESS;
  }
  switch (u) {
    case rowEmpty:
      // Undoing a rowCreateAndGo on an empty row: set stored rowActive, so c is rowActive and the
      // delete event fires before the status returns to rowEmpty.
      if (c == rowActive || c == rowCreateAndGo) fire_row_event(ROW_EVENT_DELETE);
      MibLeaf::set_value(static_cast<unsigned long>(rowEmpty));
      break;
    case rowActive:
      fire_row_event(ROW_EVENT_ACTIVATED);
      MibLeaf::set_value(static_cast<unsigned long>(rowActive));
      break;
    case rowNotInService:
    case rowNotReady:
      // Undoing rowNotInService to rowActive fires the deactivation event, then stores
      // rowNotInService again.
      if (c == rowActive) fire_row_event(ROW_EVENT_DEACTIVATED);
      MibLeaf::set_value(static_cast<unsigned long>(u));
      break;
    case rowCreateAndGo:
      MibLeaf::set_value(static_cast<unsigned long>(rowNotReady));
      // No request is passed, so readiness rests on the row's own values.
      fire_row_event(row_ready(nullptr) ? ROW_EVENT_ADDED : ROW_EVENT_DELETE);
      break;
    case rowCreateAndWait:
      if (c == rowActive) fire_row_event(ROW_EVENT_DELETE);
      MibLeaf::set_value(static_cast<unsigned long>(rowNotReady));
      break;
    default:
      MibLeaf::set_value(static_cast<unsigned long>(u));
      break;
  }
  return SNMP_ERROR_SUCCESS;
}

}  // namespace tessal
