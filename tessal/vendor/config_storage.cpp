/*
 * Saves and loads the agent's persistent data on behalf of table rows. Writing save or load to the
 * operation column marks the row in progress and starts an OperationTask, which looks the row up
 * by index, calls the Mib and reports through finish_operation(). The row lookups made for the
 * thread each take the table's lock for one step and hand back copies, so no row pointer is kept
 * across a load that may replace the rows. The table has a single task slot, which is what limits
 * it to one operation at a time.
 */
#include <filesystem>
#include <system_error>

#include "tessal/agent/mib.h"
#include "tessal/mib/mib_config_format.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/mib/tc_time.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/vendor/config_mib.h"

namespace tessal {

namespace {

constexpr unsigned kMaxPathLength = 255;
constexpr long kBerFormat = 1;
constexpr index_info kStorageNameIndex[] = {{sNMP_SYNTAX_OCTETS, 0, 0, 255}};

long leaf_long(const MibLeaf* leaf) {
  long v = 0;
  if (leaf) (void)leaf->get_value(v);
  return v;
}

// The caller picks the fallback for a wrong syntax or failed read: value_ok() passes 0, which no
// column here accepts, and set() passes idle, which starts nothing.
long binding_long(const Vbx& vb, long otherwise) {
  long v = 0;
  if (vb.get_syntax() != sNMP_SYNTAX_INT32 || vb.get_value(v) != SNMP_CLASS_SUCCESS) return otherwise;
  return v;
}

bool is_separator(unsigned char c) { return c == '/' || c == '\\'; }

}  // namespace

// ---- Columns -------------------------------------------------------------------------------

tessalCfgStoragePath::tessalCfgStoragePath(const Oidx& oid)
    : SnmpDisplayString(oid, READCREATE, new OctetStr(), VMODE_DEFAULT, 0, kMaxPathLength) {}

MibEntry* tessalCfgStoragePath::clone() { return new tessalCfgStoragePath(*this); }

// "config/" passes; an empty path, "/config/" and "config" do not, since the first octet must not
// be a separator and the last must be one.
bool tessalCfgStoragePath::is_secure(const OctetStr& path) {
  const unsigned n = path.len();
  if (n == 0 || is_separator(path[0]) || !is_separator(path[n - 1])) return false;
  // A dot anywhere refuses the path, so "../" fails and so does "v1.2/".
  for (unsigned i = 0; i < n; ++i)
    if (path[i] == '.') return false;
  return true;
}

int tessalCfgStoragePath::prepare_set_request(Request* req, int& index) {
  const int status = SnmpDisplayString::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  OctetStr path;
  (void)req->get_value(index).get_value(path);
  if (path.len() > kMaxPathLength) return SNMP_ERROR_WRONG_LENGTH;
  auto* table = dynamic_cast<tessalCfgStorageEntry*>(my_table);
  // A column outside a storage table has no setting to consult and applies the strict rule.
  const bool secure = !table || table->is_secure_paths();
  return secure && !is_secure(path) ? SNMP_ERROR_BAD_VALUE : SNMP_ERROR_SUCCESS;
}

tessalCfgStorageFormat::tessalCfgStorageFormat(const Oidx& oid)
    : MibLeaf(oid, READCREATE, new SnmpInt32(kBerFormat), VMODE_DEFAULT) {}

MibEntry* tessalCfgStorageFormat::clone() { return new tessalCfgStorageFormat(*this); }

int tessalCfgStorageFormat::value_ok(const Vbx& vb) {
  if (binding_long(vb, 0) != kBerFormat) return 0;
  auto* table = dynamic_cast<tessalCfgStorageEntry*>(my_table);
  Mib* mib = table ? table->get_mib() : nullptr;
  // The format must also be registered with the Mib, so no value passes while the table has none.
  return mib && mib->get_config_format(kBerFormat) ? 1 : 0;
}

long tessalCfgStorageFormat::get_state() { return leaf_long(this); }
void tessalCfgStorageFormat::set_state(long v) { set_value(SnmpInt32(static_cast<int>(v))); }

tessalCfgStorageOperation::tessalCfgStorageOperation(const Oidx& oid)
    : MibLeaf(oid, READCREATE, new SnmpInt32(tessalCfgOp_idle), VMODE_DEFAULT) {}

MibEntry* tessalCfgStorageOperation::clone() { return new tessalCfgStorageOperation(*this); }

int tessalCfgStorageOperation::value_ok(const Vbx& vb) {
  const long v = binding_long(vb, 0);
  // Accepts -1 and 1 to 4. The gap at 0 also catches bindings that are not integers.
  return v == tessalCfgOp_failed || (v >= tessalCfgOp_idle && v <= tessalCfgOp_load) ? 1 : 0;
}

int tessalCfgStorageOperation::prepare_set_request(Request* req, int& index) {
  const int status = MibLeaf::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  // Failed (-1) and idle (1) lie below in progress (2), so a new operation may follow either; a
  // row still at 2 answers with an inconsistent value.
  return leaf_long(this) < tessalCfgOp_inProgress ? SNMP_ERROR_SUCCESS : SNMP_ERROR_INCONSIST_VAL;
}

int tessalCfgStorageOperation::set(const Vbx& vb) {
  const long requested = binding_long(vb, tessalCfgOp_idle);
  auto* table = dynamic_cast<tessalCfgStorageEntry*>(my_table);
  // Writing idle (or anything but save and load) outside a table just stores it.
  if (requested != tessalCfgOp_save && requested != tessalCfgOp_load) return MibLeaf::set(vb);
  if (!table || !my_row) return SNMP_ERROR_COMITFAIL;
  LOG_MESSAGE(EVENT_LOG | 1, "tessalCfgStorageEntry: Starting storage (operation)", requested);
  const int status = MibLeaf::set(vb);
  if (status != SNMP_ERROR_SUCCESS) return status;
  // Must come before the start: a quick thread could otherwise write its result first and have it
  // overwritten by in progress, leaving the row busy for good.
  set_value(SnmpInt32(tessalCfgOp_inProgress));
  // The slot may be taken by another row's operation, which the prepare check on this row cannot
  // see. The stored value is then undone and the commit fails.
  if (!table->start_operation(static_cast<int>(requested), my_row->get_index())) {
    (void)unset();
    return SNMP_ERROR_COMITFAIL;
  }
  return SNMP_ERROR_SUCCESS;
}

long tessalCfgStorageOperation::get_state() { return leaf_long(this); }
void tessalCfgStorageOperation::set_state(long v) { set_value(SnmpInt32(static_cast<int>(v))); }

tessalCfgStorageStorageType::tessalCfgStorageStorageType(const Oidx& oid)
    : StorageType(oid, storageType_nonVolatile) {}

MibEntry* tessalCfgStorageStorageType::clone() { return new tessalCfgStorageStorageType(*this); }

tessalCfgStorageStatus::tessalCfgStorageStatus(const Oidx& oid) : snmpRowStatus(oid, READCREATE) {}

MibEntry* tessalCfgStorageStatus::clone() { return new tessalCfgStorageStatus(*this); }

// ---- The operation thread ------------------------------------------------------------------

OperationTask::OperationTask(int operation, tessalCfgStorageEntry* table, const Oidx& row_index)
    : operation(operation), table(table), row_index(row_index) {}

OperationTask::~OperationTask() {
  // The thread's run() uses this object's members, so they must outlive it.
  if (get_status() != IDLE) join();
}

void OperationTask::run() {
  StorageRowValues before;
  // Taken before anything else, because a load can remove the row and finish_operation() then
  // rebuilds it from this copy.
  const bool have_row = table->row_values(row_index, before);
  Mib* mib = table->get_mib();
  if (!mib) {
    LOG_MESSAGE(ERROR_LOG | 1, "tessalCfgStorageEntry: Mib instance not set, cannot start operation");
    table->finish_operation(row_index, operation, false, before);
    return;
  }
  // Comes back empty if the row has vanished since the snapshot; neither branch below then runs
  // and ok stays false.
  const OctetStr path = table->resolved_path(row_index);
  const auto format = static_cast<unsigned int>(table->format_of(row_index));
  bool ok = false;
  if (!have_row) {
    // The row went away before the thread ran: nothing to report to.
  } else if (operation == tessalCfgOp_save && path.len() > 0) {
    // A manager's backup directory is made on first use (owner only).
    std::error_code ec;
    // The error_code overload returns on failure where the other one throws; the outcome reported
    // is that of save().
    std::filesystem::create_directories(std::filesystem::path(path.to_string()), ec);
    ok = mib->save(format, path) != 0;
    if (ok) LOG_MESSAGE(INFO_LOG | 1, "tessalCfgStorageEntry: config saved successfully (path)", path.get_printable());
  } else if (operation == tessalCfgOp_load && path.len() > 0) {
    ok = mib->load(format, path) != 0;
    if (ok) LOG_MESSAGE(INFO_LOG | 1, "tessalCfgStorageEntry: config loaded successfully (path)", path.get_printable());
  }
  // Skipped for a row that was already gone at the start, since finish_operation() would add it
  // again with empty values.
  if (have_row) table->finish_operation(row_index, operation, ok, before);
}

// ---- The table -----------------------------------------------------------------------------

tessalCfgStorageEntry* tessalCfgStorageEntry::instance = nullptr;

tessalCfgStorageEntry::tessalCfgStorageEntry() : StorageTable(Oidx(oidTessalCfgStorageEntry), kStorageNameIndex, 1) {
  instance = this;
  // The order of these calls fixes the positions that colPath to colStatus name: sub-identifier 2
  // is position 0 and 8 is position 6. A new column in between shifts the constants after it.
  add_col(new tessalCfgStoragePath(Oidx("2")));
  add_col(new tessalCfgStorageFormat(Oidx("3")));
  add_col(new TimeStamp(Oidx("4"), READONLY, VMODE_DEFAULT));
  add_col(new TimeStamp(Oidx("5"), READONLY, VMODE_DEFAULT));
  add_col(new tessalCfgStorageOperation(Oidx("6")));
  add_storage_col(new tessalCfgStorageStorageType(Oidx("7")));
  add_col(new tessalCfgStorageStatus(Oidx("8")));
}

// A copy is not the agent's table: it leaves `instance` alone and runs nothing.
tessalCfgStorageEntry::tessalCfgStorageEntry(const tessalCfgStorageEntry& other)
    : StorageTable(other), secure_paths(other.secure_paths), mib(other.mib) {}

tessalCfgStorageEntry::~tessalCfgStorageEntry() {
  // Comes first because the thread holds a plain pointer to this table and uses its rows until it
  // ends.
  wait_for_operation();
  if (instance == this) instance = nullptr;
}

MibEntry* tessalCfgStorageEntry::clone() { return new tessalCfgStorageEntry(*this); }

Oidx tessalCfgStorageEntry::primary_index() {
  Oidx index;
  const char* name = "primary";
  // The length of "primary", to be kept in step with the name. The full index is
  // 7.112.114.105.109.97.114.121.
  index += 7UL;
  for (const char* c = name; *c; ++c) index += static_cast<unsigned long>(static_cast<unsigned char>(*c));
  return index;
}

void tessalCfgStorageEntry::set_mib(Mib* m) {
  ScopedLock lock(*this);
  mib = m;
  // A null Mib is stored too, but the rows stay as they are.
  if (!mib) return;
  MibTableRow* row = find_index(primary_index());
  if (!row) row = add_row(primary_index());
  // Permanent storage is what makes is_transition_ok() refuse to destroy this row. Both time
  // stamps go back to 0.
  set_row(row, mib->get_persistent_objects_path(), kBerFormat, 0, 0, tessalCfgOp_idle, storageType_permanent,
          rowActive);
  // Narrows the columns' own access for this row, so that only the operation can be written.
  for (int c = 0; c < row->size(); ++c) row->get_nth(c)->set_access(c == colOperation ? READWRITE : READONLY);
}

void tessalCfgStorageEntry::set_row(MibTableRow* row, const OctetStr& path, long format, unsigned long last_save,
                                    unsigned long last_load, long operation, long storage_type, long status) {
  row->get_nth(colPath)->set_value(path);
  row->get_nth(colFormat)->set_value(SnmpInt32(static_cast<int>(format)));
  // TimeTicks hold 32 bits; larger counts wrap.
  row->get_nth(colLastSave)->set_value(TimeTicks(static_cast<uint32_t>(last_save)));
  row->get_nth(colLastLoad)->set_value(TimeTicks(static_cast<uint32_t>(last_load)));
  row->get_nth(colOperation)->set_value(SnmpInt32(static_cast<int>(operation)));
  row->get_nth(colStorageType)->set_value(SnmpInt32(static_cast<int>(storage_type)));
  row->get_nth(colStatus)->set_value(SnmpInt32(static_cast<int>(status)));
}

int tessalCfgStorageEntry::is_transition_ok(MibTable* table, MibTableRow* row, const Oidx& index,
                                            int current_status, int requested_status) {
  if (requested_status == rowDestroy && row) {
    const long operation = leaf_long(row->get_nth(colOperation));
    // The comparison covers permanent and the read-only type above it. A row whose operation is in
    // progress is kept as well, so its result has somewhere to go.
    if (storage_type_of(row) >= storageType_permanent || operation >= tessalCfgOp_inProgress)
      return SNMP_ERROR_INCONSIST_VAL;
  }
  return StorageTable::is_transition_ok(table, row, index, current_status, requested_status);
}

// Rows come back from stored data as they were saved, possibly in the
// middle of the save that wrote them: no operation runs for them now.
void tessalCfgStorageEntry::row_init(MibTableRow* row, const Oidx& index, MibTable* source) {
  StorageTable::row_init(row, index, source);
  // Only in progress is reset; a stored failed (-1) stays readable.
  if (leaf_long(row->get_nth(colOperation)) == tessalCfgOp_inProgress)
    row->get_nth(colOperation)->set_value(SnmpInt32(tessalCfgOp_idle));
}

bool tessalCfgStorageEntry::start_operation(int operation, const Oidx& index) {
  if (task && task->is_alive()) return false;
  // The previous task has ended by now; the assignment destroys it, and its destructor joins the
  // finished thread.
  task = std::make_unique<OperationTask>(operation, this, index);
  task->start();
  return true;
}

OctetStr tessalCfgStorageEntry::resolved_path(const Oidx& index) {
  ScopedLock lock(*this);
  MibTableRow* row = find_index(index);
  if (!row) return {};
  OctetStr path;
  (void)row->get_nth(colPath)->get_value(path);
  // The primary row's path is the application's; a manager's path is
  // confined to the data directory.
  if (index == primary_index() || !secure_paths || !mib) return path;
  OctetStr base = mib->get_persistent_objects_path();
  // With base "/data/agent" and path "config/" the result is "/data/agent/config/"; the separator
  // is added only where base lacks one.
  if (base.len() > 0 && !is_separator(base[base.len() - 1])) base += "/";
  base += path;
  return base;
}

long tessalCfgStorageEntry::format_of(const Oidx& index) {
  ScopedLock lock(*this);
  MibTableRow* row = find_index(index);
  return row ? leaf_long(row->get_nth(colFormat)) : 0;
}

// Reads all the values under one lock so that they belong together. The operation column is left
// out because finish_operation() decides it anew.
bool tessalCfgStorageEntry::row_values(const Oidx& index, StorageRowValues& values) {
  ScopedLock lock(*this);
  MibTableRow* row = find_index(index);
  if (!row) return false;
  (void)row->get_nth(colPath)->get_value(values.path);
  values.format = leaf_long(row->get_nth(colFormat));
  (void)row->get_nth(colLastSave)->get_value(values.last_save);
  (void)row->get_nth(colLastLoad)->get_value(values.last_load);
  values.storage_type = leaf_long(row->get_nth(colStorageType));
  values.status = leaf_long(row->get_nth(colStatus));
  return true;
}

void tessalCfgStorageEntry::finish_operation(const Oidx& index, int operation, bool succeeded,
                                             const StorageRowValues& before) {
  ScopedLock lock(*this);
  // A load may have brought back rows saved while an operation ran.
  for (OidListCursor<MibTableRow> c(&content); MibTableRow* row = c.get(); c.next()) {
    MibLeaf* op = row->get_nth(colOperation);
    // With one operation at a time, and that one ending here, each in-progress mark is out of
    // date. The reported row gets its final value at the end.
    if (leaf_long(op) == tessalCfgOp_inProgress) op->set_value(SnmpInt32(tessalCfgOp_idle));
  }
  // Looked up only now, as the load may have replaced the row objects.
  MibTableRow* row = find_index(index);
  if (!row) {
    row = add_row(index);
    set_row(row, before.path, before.format, before.last_save, before.last_load, tessalCfgOp_idle,
            before.storage_type, before.status);
    // A freshly added row has the columns' default access; set_mib() gives the primary row its
    // data path and read-only columns again.
    if (index == primary_index() && mib) set_mib(mib);
  }
  // A failed operation leaves both time stamps as they were.
  if (succeeded) {
    const int stamp = operation == tessalCfgOp_save ? colLastSave : colLastLoad;
    static_cast<TimeStamp*>(row->get_nth(stamp))->update();
  }
  row->get_nth(colOperation)->set_value(SnmpInt32(succeeded ? tessalCfgOp_idle : tessalCfgOp_failed));
}

// Destroying the task joins its thread. The caller must not hold the table's lock, which the
// thread needs in finish_operation() before it can end.
void tessalCfgStorageEntry::wait_for_operation() { task.reset(); }

}  // namespace tessal
