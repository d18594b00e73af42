// The SET side of MibTable: the four phases, row creation and deletion through
// the RowStatus column, voting, and the removal of incomplete and obsolete rows.
#include <utility>
#include <vector>

#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// The integer a binding holds; false for any other value.
bool integer_value(const Vbx& vb, long& v) {
  return vb.get_syntax() == sNMP_SYNTAX_INT32 && vb.get_value(v) == SNMP_CLASS_SUCCESS;
}

}  // namespace

// ---- Row status and voting ------------------------------------------------------

int MibTable::get_row_status(MibTableRow* row) {
  long v = 0;
  if (!row_status_col || !row || !row->read_status(v)) return rowDestroy;
  return static_cast<int>(v);
}

int MibTable::set_row_status(MibTableRow* row, int status) {
  if (!row_status_col || !row || !row->get_row_status()) return SNMP_ERROR_RESOURCE_UNAVAIL;
  snmpRowStatus* rs = row->get_row_status();
  return rs->set(Vbx(rs->get_oid(), SnmpInt32(status)));
}

int MibTable::perform_voting(MibTableRow* row, int current_status, int requested_status) {
  const Oidx idx = row ? row->get_index() : Oidx();
  int result = is_transition_ok(nullptr, row, idx, current_status, requested_status);
  for (ListCursor<MibTableVoter> cur(&voters); result == SNMP_ERROR_SUCCESS && cur.get(); cur.next())
    result = cur.get()->is_transition_ok(this, row, idx, current_status, requested_status);
  return result;
}

// ---- Prepare ------------------------------------------------------------------------

int MibTable::could_ever_be_managed(const Oidx& o, int& error) {
  MibLeaf* col = get_generator(o);
  if (col && col->get_access() == READCREATE && is_index_valid(index(o))) return 1;
  error = (col && col->get_access() < READWRITE) ? SNMP_ERROR_NOT_WRITEABLE : SNMP_ERROR_NO_CREATION;
  return 0;
}

void MibTable::begin_set_request(const Request* req) {
  if (req == set_request && req && req->get_transaction_id() == set_transaction) return;
  remove_destroyed_rows();
  end_set_request();
  set_request = req;
  set_transaction = req ? req->get_transaction_id() : 0;
}

void MibTable::end_set_request() {
  to_be_removed.clear();
  created_rows.clear();
  destroyed_rows.clear();
  set_request = nullptr;
  set_transaction = 0;
}

int MibTable::prepare_set_request(Request* req, int& i) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  begin_set_request(req);
  const Oidx o = req->get_oid(i);
  if (MibLeaf* cell = find(o)) {
    MibTableRow* row = cell->get_reference_to_row();
    if (to_be_removed.position(row)) return SNMP_ERROR_INCONSIST_VAL;
    if (cell->get_access() < READWRITE) return SNMP_ERROR_NOT_WRITEABLE;
    const Vbx vb = req->get_value(i);
    if (vb.get_syntax() != cell->get_syntax()) return SNMP_ERROR_WRONG_TYPE;
    if (row_status_col && row->is_status_cell(cell)) {
      snmpRowStatus* status = row->get_row_status();
      if (!status->value_ok(vb)) return SNMP_ERROR_WRONG_VALUE;
      if (!status->transition_ok(vb) || !status->check_state_change(vb, req)) return SNMP_ERROR_INCONSIST_VAL;
      if (const int s = status->prepare_set_request(req, i)) return s;
      long requested = 0;
      (void)integer_value(vb, requested);
      return perform_voting(row, static_cast<int>(status->get()), static_cast<int>(requested));
    }
    return cell->prepare_set_request(req, i);
  }
  int error = SNMP_ERROR_NO_CREATION;
  const bool creatable = could_ever_be_managed(o, error) != 0;
  if (row_status_col) return creatable ? check_creation(req, i) : error;
  if (!creatable) return error;
  // A table without a RowStatus column creates the row when it commits.
  MibLeaf* col = get_generator(o);
  const Vbx vb = req->get_value(i);
  if (vb.get_syntax() != col->get_syntax()) return SNMP_ERROR_WRONG_TYPE;
  return col->value_ok(vb) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_WRONG_VALUE;
}

void MibTable::get_required_columns(int* required, Vbx* defaults) {
  for (int p = 0; p < columns.size(); ++p) {
    MibLeaf* col = columns.get_nth(p);
    required[p] = (col->get_access() == READCREATE && !col->has_default()) ? 1 : 0;
    if (defaults && !required[p]) defaults[p] = col->get_value();
  }
}

bool MibTable::requested_status_of(Request* req, const Oidx& idx, long& status, int& position) const {
  const int status_column = columns.index_of(row_status_col);
  if (status_column < 0) return false;
  for (int j = 0; j < req->subrequests(); ++j) {
    const Oidx oj = req->get_oid(j);
    if (!names_row(oj, idx) || column_position(oj) != status_column) continue;
    position = j;
    if (!integer_value(req->get_value(j), status)) status = 0;
    return true;
  }
  return false;
}

int MibTable::check_creation(Request* req, int& i) {
  const int prepared = i;
  const Oidx idx = index(req->get_oid(i));
  const int n = columns.size();
  std::vector<int> present(static_cast<std::size_t>(n), 0);
  std::vector<int> required(static_cast<std::size_t>(n), 0);
  std::vector<Vbx> values(static_cast<std::size_t>(n));
  get_required_columns(required.data(), values.data());

  // The status binding of the new row decides what is being done.
  long requested = 0;
  int status_at = -1;
  if (!requested_status_of(req, idx, requested, status_at)) return SNMP_ERROR_INCONSIS_NAME;
  if (req->get_value(status_at).get_syntax() != row_status_col->get_syntax()) return SNMP_ERROR_WRONG_TYPE;
  switch (requested) {
    case rowActive:
    case rowNotInService: i = status_at; return SNMP_ERROR_INCONSIST_VAL;
    case rowCreateAndGo:
    case rowCreateAndWait:
    case rowDestroy: break;
    default: return SNMP_ERROR_WRONG_VALUE;
  }

  // Every binding of the new row is checked here and marked ready, so the
  // dispatcher does not prepare it again.
  for (int j = 0; j < req->subrequests(); ++j) {
    const Oidx oj = req->get_oid(j);
    if (!names_row(oj, idx)) continue;
    const int p = column_position(oj);
    MibLeaf* col = p >= 0 ? columns.get_nth(p) : nullptr;
    const Vbx vj = req->get_value(j);
    if (!col || vj.get_syntax() != col->get_syntax() || !col->value_ok(vj)) {
      i = j;
      return SNMP_ERROR_INCONSIST_VAL;
    }
    if (col->get_access() < READWRITE) {
      i = j;
      return SNMP_ERROR_NOT_WRITEABLE;
    }
    req->set_ready(j);
    if (requested == rowDestroy) req->finish(j);  // nothing is committed for it
    present[static_cast<std::size_t>(p)] = 1;
    values[static_cast<std::size_t>(p)] = vj;
  }

  // The cells of a row built from the template check their own values.
  MibTableRow candidate(columns);
  candidate.set_index(idx);
  int result = SNMP_ERROR_SUCCESS;
  for (int j = 0; j < req->subrequests() && result == SNMP_ERROR_SUCCESS; ++j) {
    const Oidx oj = req->get_oid(j);
    if (!names_row(oj, idx)) continue;
    MibLeaf* cell = candidate.get_nth(column_position(oj));
    int at = j;
    result = cell->prepare_set_request(req, at);
    cell->cleanup_set_request(req, at);
    if (result != SNMP_ERROR_SUCCESS) i = j;
  }

  if (result == SNMP_ERROR_SUCCESS) {
    switch (requested) {
      case rowDestroy: result = perform_voting(&candidate, rowEmpty, rowDestroy); break;
      case rowCreateAndWait: result = perform_voting(&candidate, rowEmpty, rowNotInService); break;
      default: {  // createAndGo: the row must be complete and ready now
        for (int p = 0; p < n && result == SNMP_ERROR_SUCCESS; ++p)
          if (required[static_cast<std::size_t>(p)] && !present[static_cast<std::size_t>(p)])
            result = SNMP_ERROR_INCONSIST_VAL;
        if (result == SNMP_ERROR_SUCCESS) {
          for (int p = 0; p < n; ++p) {
            const SnmpSyntax* v = values[static_cast<std::size_t>(p)].get_value();
            if (present[static_cast<std::size_t>(p)] && v) candidate.get_nth(p)->replace_value(v->clone());
          }
          if (!ready(values.data(), n, &candidate)) result = SNMP_ERROR_INCONSIST_VAL;
        }
        if (result != SNMP_ERROR_SUCCESS)
          i = status_at;
        else
          result = perform_voting(&candidate, rowEmpty, rowActive);
        break;
      }
    }
  }
  req->unset_ready(prepared);
  return result;
}

int MibTable::ready(Vbx* values, int n, MibTableRow* row) {
  std::vector<int> required(static_cast<std::size_t>(columns.size()), 0);
  get_required_columns(required.data(), nullptr);
  for (int p = 0; p < n && p < row->size(); ++p) {
    if (p == row->status_position()) continue;
    MibLeaf* cell = row->get_nth(p);
    const bool valid = values[p].valid();
    if (cell->get_access() > READONLY && valid && !cell->value_ok(values[p])) {
      LOG_MESSAGE(DEBUG_LOG | 3, "MibTable: ready_for_service: failed on (col)(value)", cell->get_oid().get_printable(),
                  values[p].get_printable_value());
      return 0;
    }
    if (p < static_cast<int>(required.size()) && required[static_cast<std::size_t>(p)] && !valid) return 0;
  }
  return ready_for_service(values, n);
}

void MibTable::readiness_values(MibTableRow* row, Vbx* values) const {
  row->get_vblist(values, row->size(), 0);
  // A cell never given a value does not count as present.
  for (int p = 0; p < row->size(); ++p)
    if (!row->cell_valid(p)) values[p].set_exception_status(sNMP_SYNTAX_NOSUCHINSTANCE);
}

int MibTable::promote_when_ready(MibTableRow* row) {
  std::vector<Vbx> values(static_cast<std::size_t>(row->size()));
  readiness_values(row, values.data());
  if (!ready(values.data(), row->size(), row)) return SNMP_ERROR_SUCCESS;
  return set_row_status(row, rowNotInService);
}

// ---- Commit ---------------------------------------------------------------------------

int MibTable::commit_set_request(Request* req, int i) {
  if (!req) return SNMP_ERROR_COMITFAIL;
  if (set_value(req, i) != SNMP_ERROR_SUCCESS) {
    req->error(i, SNMP_ERROR_COMITFAIL);
    return SNMP_ERROR_COMITFAIL;
  }
  return SNMP_ERROR_SUCCESS;
}

int MibTable::set_value(Request* req, int i) {
  begin_set_request(req);
  const Oidx o = req->get_oid(i);
  const Oidx idx = index(o);
  if (MibLeaf* cell = find(o)) {
    MibTableRow* row = cell->get_reference_to_row();
    if (row_status_col && row->is_status_cell(cell)) {
      long requested = 0;
      if (integer_value(req->get_value(i), requested) && requested == rowDestroy) {
        // RFC 3416 4.2.5: a later binding may still fail, and then this
        // destroy must be undone; the row goes at cleanup.
        const int result = set_row_status(row, rowDestroy);
        if (!destroyed_rows.position(row)) destroyed_rows.add(row);
        return result;
      }
    }
    if (const int s = cell->commit_set_request(req, i)) return s;
    int result = SNMP_ERROR_SUCCESS;
    // A status binding of this row in the request decides the status itself;
    // promoting here would replace the status's undo copy.
    long ignored = 0;
    int status_at = -1;
    if (row_status_col && get_row_status(row) == rowNotReady && !requested_status_of(req, idx, ignored, status_at))
      result = promote_when_ready(row);
    notify_change(idx, MIB_CHANGE_VALUE);
    return result;
  }

  // The binding belongs to a row to be created.
  long requested = 0;
  int status_at = -1;
  const bool has_status = row_status_col && requested_status_of(req, idx, requested, status_at);
  // A row destroyed earlier in this commit stays a row until cleanup, so
  // the lookup above finds it; a binding for a row that does not exist and
  // is not created by this request commits nothing.
  if (row_status_col && (!has_status || (requested != rowCreateAndGo && requested != rowCreateAndWait)))
    return SNMP_ERROR_SUCCESS;
  MibTableRow* row = add_row(idx);
  created_rows.add(row);
  const auto commit_cell = [&](int j) {
    MibLeaf* cell = row->get_element(req->get_oid(j));
    return cell ? cell->commit_set_request(req, j) : SNMP_ERROR_COMITFAIL;
  };
  for (int j = 0; j < req->subrequests(); ++j) {
    if (j == status_at || !names_row(req->get_oid(j), idx)) continue;
    if (const int s = commit_cell(j)) {
      remove_row(idx);
      return s;
    }
  }
  if (status_at >= 0) {
    if (const int s = commit_cell(status_at)) {
      remove_row(idx);
      return s;
    }
  }
  notify_change(idx, MIB_CHANGE_ROW_ADDED);
  if (row_status_col && get_row_status(row) == rowNotReady) return promote_when_ready(row);
  return SNMP_ERROR_SUCCESS;
}

// ---- Undo and cleanup ------------------------------------------------------------------

int MibTable::undo_set_request(Request* req, int&) {
  if (req != set_request) {  // left over from another request
    remove_destroyed_rows();
    end_set_request();
  }
  to_be_removed.clear();
  // Rows this request created must not outlive its undo. A created row that
  // is active gets its row_delete from the status undo; the others here.
  std::vector<std::pair<Oidx, bool>> created;
  for (ListCursor<MibTableRow> cur(&created_rows); cur.get(); cur.next())
    created.emplace_back(cur.get()->get_index(), get_row_status(cur.get()) == rowActive);
  end_set_request();
  int result = SNMP_ERROR_SUCCESS;
  if (req) {
    for (int j = 0; j < req->subrequests(); ++j) {
      MibLeaf* cell = find(req->get_oid(j));
      if (!cell) continue;
      int at = j;
      const int s = cell->undo_set_request(req, at);
      if (result == SNMP_ERROR_SUCCESS) result = s;
    }
  }
  for (const auto& [idx, status_fires_delete] : created) {
    MibTableRow* row = find_index(idx);
    if (!row) continue;
    if (!status_fires_delete) fire_row_changed(ROW_EVENT_DELETE, row, idx);
    drop_row(row);
    notify_change(idx, MIB_CHANGE_ROW_REMOVED);
  }
  return result;
}

void MibTable::cleanup_set_request(Request* req, int&) {
  if (req) {
    for (int j = 0; j < req->subrequests(); ++j) {
      MibLeaf* cell = find(req->get_oid(j));
      if (!cell) continue;
      int at = j;
      cell->cleanup_set_request(req, at);
    }
  }
  remove_destroyed_rows();
  end_set_request();
}

void MibTable::remove_destroyed_rows() {
  std::vector<Oidx> doomed;
  for (ListCursor<MibTableRow> cur(&destroyed_rows); cur.get(); cur.next()) doomed.push_back(cur.get()->get_index());
  destroyed_rows.clear();
  for (const Oidx& idx : doomed) {
    MibTableRow* row = find_index(idx);
    // Only a row still marked destroyed goes: nothing else may have
    // replaced it in the meantime.
    if (!row || get_row_status(row) != rowDestroy) continue;
    fire_row_changed(ROW_EVENT_DELETE, row, idx);
    drop_row(row);
    notify_change(idx, MIB_CHANGE_ROW_REMOVED);
  }
}

// ---- Removal of rows ----------------------------------------------------------------------

void MibTable::remove_unused_rows() {
  ScopedLock lock(*this);
  // Rows are looked at only when the timer has run out, so a row is removed
  // after it stayed notReady across two scans (300 to 600 seconds); a row
  // that became ready meanwhile is kept.
  if (!row_status_col || timer.in_time()) return;
  while (MibTableRow* row = notready_rows.removeFirst()) {
    if (get_row_status(row) != rowNotReady) continue;
    const Oidx idx = row->get_index();
    LOG_MESSAGE(EVENT_LOG | 2, "MibTable: removing row due to timeout", idx.get_printable());
    fire_row_changed(ROW_EVENT_DELETE, row, idx);
    drop_row(row);
  }
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next())
    if (get_row_status(cur.get()) == rowNotReady) notready_rows.addLast(cur.get());
  timer.set_timestamp();
}

void MibTable::remove_obsolete_rows(OrderedList<Oidx>& keep) {
  std::vector<MibTableRow*> obsolete;
  ListCursor<Oidx> kept(&keep);
  for (OidListCursor<MibTableRow> cur(&content); cur.get(); cur.next()) {
    const Oidx& idx = *cur.get()->key();
    while (kept.get() && *kept.get() < idx) kept.next();
    if (!kept.get() || !(*kept.get() == idx)) obsolete.push_back(cur.get());
  }
  for (MibTableRow* row : obsolete) {
    LOG_MESSAGE(EVENT_LOG | 3, "MibTable: update: removing row", row->key()->get_printable());
    drop_row(row);
  }
  keep.clearAll();
}

}  // namespace tessal
