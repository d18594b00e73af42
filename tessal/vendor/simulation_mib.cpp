/*
 * Lets a manager switch the simulation mode and delete rows or whole tables by plain SETs. The
 * mode object keeps its value in MibLeaf, and the operations here that change it then copy it into
 * the followed flag through apply(). The delete objects take an OID as value: prepare resolves it
 * to a table and checks it, commit resolves and checks it again and makes the change under the
 * table's monitor. Subclasses supply just the check and the change, and the group constructors put
 * the objects together.
 */
#include "tessal/mib/mib_context.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/integer.h"
#include "tessal/vendor/sim_mib.h"

namespace tessal {

namespace {

constexpr int kNormal = 1;
constexpr int kConfiguration = 2;

// Holds an entry's monitor unless the calling thread (the dispatcher of
// this request) holds it already.
class EntryLock {
 public:
  // The destructor releases only what was taken here, so a monitor the dispatcher already held
  // stays held after this scope.
  explicit EntryLock(MibEntry& e) : entry(e), taken(!e.synch_held_by_caller()) {
    if (taken) entry.start_synch();
  }
  ~EntryLock() {
    if (taken) entry.end_synch();
  }
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  MibEntry& entry;
  bool taken;
};

}  // namespace

// ---- Mode -----------------------------------------------------------------------------------

tessalSimMode* tessalSimMode::instance = nullptr;

// The newest object made here becomes instance; clones do not, as they use the copy constructor.
// The mode flag stays untouched until apply() runs.
tessalSimMode::tessalSimMode()
    : MibLeaf(Oidx(oidTessalSimMode), READWRITE, new SnmpInt32(kNormal), VMODE_DEFAULT) {
  instance = this;
}

tessalSimMode::~tessalSimMode() {
  if (instance == this) instance = nullptr;
}

MibEntry* tessalSimMode::clone() { return new tessalSimMode(*this); }

int tessalSimMode::value_ok(const Vbx& vb) {
  long v = 0;
  if (vb.get_value(v) != SNMP_CLASS_SUCCESS) return 0;
  return v == kNormal || v == kConfiguration ? 1 : 0;
}

void tessalSimMode::apply() {
  long v = kNormal;
  (void)get_value(v);
  // Turns value 2 into flag 1 and value 1 into flag 0; any other value, such as 7, leaves the flag
  // as it was.
  if (v == kConfiguration || v == kNormal) switch_mode(v == kConfiguration);
}

int tessalSimMode::set(const Vbx& vb) {
  const int status = MibLeaf::set(vb);
  // Runs even if the base class failed, since it reads the value the leaf now holds, not the one
  // in vb.
  apply();
  return status;
}

int tessalSimMode::unset() {
  const int status = MibLeaf::unset();
  // Without this the flag would keep the mode of the undone SET.
  apply();
  return status;
}

void tessalSimMode::init(SnmpSyntax* v, int mode) {
  MibLeaf::init(v, mode);
  apply();
}

// Stored data comes back through here: a device saved in configuration
// mode starts in configuration mode.
int tessalSimMode::deserialize(char* buf, int& len) {
  const int status = MibLeaf::deserialize(buf, len);
  apply();
  return status;
}

long tessalSimMode::get_state() {
  long v = kNormal;
  (void)get_value(v);
  return v;
}

void tessalSimMode::set_state(long v) {
  set_value(SnmpInt32(static_cast<int>(v)));
  apply();
}

// ---- Deleting rows and tables ---------------------------------------------------------------

tessalSimDeleteBase::tessalSimDeleteBase(const Oidx& oid, Mib* mib)
    : MibLeaf(oid, READWRITE, new Oid()), mib(mib) {}

MibTable* tessalSimDeleteBase::table_for(Request* req, const Oidx& target) {
  if (!mib || !req) return nullptr;
  MibContext* context = mib->get_context(req->get_context());
  if (!context) return nullptr;
  MibEntry* entry = nullptr;
  if (mib->find_managing_object(context, target, entry, req) != 0 || !entry) return nullptr;
  // The cast below relies on this check; a target managed by a leaf yields null, and the callers
  // answer with a wrong value error.
  if (entry->type() != MIB_TABLE) return nullptr;
  return static_cast<MibTable*>(entry);
}

int tessalSimDeleteBase::prepare_set_request(Request* req, int& index) {
  const int status = MibLeaf::prepare_set_request(req, index);
  if (status != SNMP_ERROR_SUCCESS) return status;
  Oid target;
  if (req->get_value(index).get_value(target) != SNMP_CLASS_SUCCESS) return SNMP_ERROR_WRONG_TYPE;
  MibTable* table = table_for(req, Oidx(target));
  if (!table) return SNMP_ERROR_WRONG_VALUE;
  EntryLock lock(*table);
  return acceptable(table, Oidx(target)) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_WRONG_VALUE;
}

int tessalSimDeleteBase::commit_set_request(Request* req, int index) {
  Oid target;
  if (req->get_value(index).get_value(target) != SNMP_CLASS_SUCCESS) return SNMP_ERROR_WRONG_TYPE;
  // Looked up again: the table may have gone since the prepare.
  MibTable* table = table_for(req, Oidx(target));
  if (!table) return SNMP_ERROR_WRONG_VALUE;
  {
    EntryLock lock(*table);
    // Check and change share one lock, so a row found here is still there when apply() removes it.
    if (!acceptable(table, Oidx(target))) return SNMP_ERROR_WRONG_VALUE;
    apply(table, Oidx(target));
  }
  // Reached only after the change, with the table released; the error returns above skip it.
  return MibLeaf::commit_set_request(req, index);
}

tessalSimDeleteRow* tessalSimDeleteRow::instance = nullptr;

tessalSimDeleteRow::tessalSimDeleteRow(Mib* mib) : tessalSimDeleteBase(Oidx("1.3.6.1.4.1.32473.2.1.2.0"), mib) {
  instance = this;
}

tessalSimDeleteRow::~tessalSimDeleteRow() {
  if (instance == this) instance = nullptr;
}

MibEntry* tessalSimDeleteRow::clone() { return new tessalSimDeleteRow(*this); }

bool tessalSimDeleteRow::acceptable(MibTable* table, const Oidx& target) {
  // Only the index part counts, not the column: cells 2.5 and 3.5 below the table's entry both
  // name row 5.
  return table->find_index(table->index(target)) != nullptr;
}

void tessalSimDeleteRow::apply(MibTable* table, const Oidx& target) { table->remove_row(table->index(target)); }

tessalSimDeleteTableContents* tessalSimDeleteTableContents::instance = nullptr;

tessalSimDeleteTableContents::tessalSimDeleteTableContents(Mib* mib)
    : tessalSimDeleteBase(Oidx("1.3.6.1.4.1.32473.2.1.3.0"), mib) {
  instance = this;
}

tessalSimDeleteTableContents::~tessalSimDeleteTableContents() {
  if (instance == this) instance = nullptr;
}

MibEntry* tessalSimDeleteTableContents::clone() { return new tessalSimDeleteTableContents(*this); }

// No row has to exist: table_for() has already tied the target to a table, and an empty one is
// accepted too.
bool tessalSimDeleteTableContents::acceptable(MibTable*, const Oidx&) { return true; }

void tessalSimDeleteTableContents::apply(MibTable* table, const Oidx&) { table->clear(); }

// ---- The group ------------------------------------------------------------------------------

tessal_simulation_mib::tessal_simulation_mib() : MibGroup(Oidx("1.3.6.1.4.1.32473.2.1"), "tessalSimMIB") {
  add(new tessalSimMode());
}

tessal_simulation_mib::tessal_simulation_mib(Mib* mib)
    : MibGroup(Oidx("1.3.6.1.4.1.32473.2.1"), "tessalSimMIB") {
  add(new tessalSimMode());
  // With a null mib the delete objects are still registered, but table_for() finds nothing and
  // their SETs fail.
  add(new tessalSimDeleteRow(mib));
  add(new tessalSimDeleteTableContents(mib));
}

}  // namespace tessal
