/*
 * Holds one SNMP value, as a scalar or a table cell, and answers requests on it. A write runs in
 * phases: prepare_set_request checks without changing the leaf, commit_set_request clones the old
 * value into undo before replacing it, then undo_set_request puts the clone back or
 * cleanup_set_request discards it. The leaf owns both value and undo; init overwrites these
 * pointers without releasing them, so its callers must do that first.
 */
#include "tessal/mib/mib_leaf.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tessal/mib/mib_table.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/counter64.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"

namespace tessal {

namespace {

// A binding holding only the value (no OID), for the typed reads.
Vb value_binding(const SnmpSyntax* value) {
  Vb vb;
  if (value) vb.set_value(*value);
  return vb;
}

}  // namespace

MibLeaf::MibLeaf() { init(nullptr, 0); }

MibLeaf::MibLeaf(const Oidx& o, mib_access a, unsigned long syntax) : MibEntry(o, a) {
  // validity stays 0 although set_syntax creates a value object, so a table cell built this way
  // answers GET with noSuchInstance until a value is set.
  init(nullptr, 0);
  set_syntax(syntax);
}

MibLeaf::MibLeaf(const Oidx& o, mib_access a, SnmpSyntax* v) : MibEntry(o, a) { init(v, 0); }

MibLeaf::MibLeaf(const Oidx& o, mib_access a, SnmpSyntax* v, int mode) : MibEntry(o, a) { init(v, mode); }

MibLeaf::MibLeaf(const MibLeaf& other) : MibEntry(other) {
  // init must come first: it derives validity from the mode and nulls table and row, so run later
  // it would wipe the assignments below.
  init(other.value ? other.value->clone() : nullptr, other.value_mode);
  validity = other.validity;
  my_table = other.my_table;
  my_row = other.my_row;
  ListCursor<MibEntry> cur(&other.notifies);
  for (; cur.get(); cur.next()) notifies.addLast(cur.get());
}

MibLeaf::~MibLeaf() {
  delete value;
  delete undo;
}

void MibLeaf::init(SnmpSyntax* v, int mode) {
  validity = (mode & VMODE_DEFAULT) ? 1 : 0;
  value = v;
  value_mode = mode;
  my_table = nullptr;
  my_row = nullptr;
  undo = nullptr;
}

mib_type MibLeaf::type() const { return MIB_LEAF; }

MibEntry* MibLeaf::clone() { return new MibLeaf(*this); }

Oidx* MibLeaf::max_key() { return key(); }

// ---- Values -----------------------------------------------------------------

void MibLeaf::set_syntax(unsigned long s) {
  delete value;
  value = nullptr;
  switch (s) {
    case sNMP_SYNTAX_INT32: value = new SnmpInt32(); break;
    case sNMP_SYNTAX_BITS:
    case sNMP_SYNTAX_OCTETS: value = new OctetStr(); break;
    case sNMP_SYNTAX_OID: value = new Oid(); break;
    case sNMP_SYNTAX_IPADDR: value = new IpAddress(); break;
    case sNMP_SYNTAX_CNTR32: value = new Counter32(); break;
    case sNMP_SYNTAX_GAUGE32: value = new Gauge32(); break;
    case sNMP_SYNTAX_TIMETICKS: value = new TimeTicks(); break;
    case sNMP_SYNTAX_OPAQUE: value = new OpaqueStr(); break;
    case sNMP_SYNTAX_CNTR64: value = new Counter64(); break;
    default: break;
  }
}

void MibLeaf::free_value() {
  delete value;
  value = nullptr;
  validity &= ~1;
}

void MibLeaf::drop_undo() {
  delete undo;
  undo = nullptr;
}

unsigned long MibLeaf::get_syntax() const { return value ? value->get_syntax() : sNMP_SYNTAX_NULL; }

int MibLeaf::get_value(char* buf) const {
  const auto* octets = dynamic_cast<const OctetStr*>(value);
  if (!buf || !octets) return SNMP_CLASS_INVALID;
  if (octets->len()) std::memcpy(buf, octets->data(), octets->len());
  buf[octets->len()] = '\0';
  return SNMP_CLASS_SUCCESS;
}

int MibLeaf::get_value(char* buf, std::size_t room) const {
  const auto* octets = dynamic_cast<const OctetStr*>(value);
  if (!buf || !octets || room == 0) return SNMP_CLASS_INVALID;
  // One byte is kept for the terminator: with room 4 and 10 octets, n is 3 and the zero goes to
  // buf[3]. Room 0, rejected above, would wrap around here.
  const std::size_t n = std::min(octets->len(), room - 1);
  if (n) std::memcpy(buf, octets->data(), n);
  buf[n] = '\0';
  return SNMP_CLASS_SUCCESS;
}

int MibLeaf::get_value(unsigned long& v) const { return value_binding(value).get_value(v); }

int MibLeaf::get_value(long& v) const { return value_binding(value).get_value(v); }

int MibLeaf::get_value(int& v) const { return value_binding(value).get_value(v); }

int MibLeaf::get_value(SnmpSyntax& v) const { return value_binding(value).get_value(v); }

Vbx MibLeaf::get_value() {
  Vbx vb(get_oid());
  if (value) vb.set_value(*value);
  return vb;
}

int MibLeaf::check_binding(const Vbx& vb, const Oidx& full_oid, unsigned long syntax) {
  // The OID is compared before the syntax, so a binding wrong in both gives badValue, not
  // wrongType. The null test further down lets set_value clone without checking again.
  if (!vb.valid() || vb.get_oid() != full_oid) return SNMP_ERROR_BAD_VALUE;
  if (vb.get_syntax() != syntax) return SNMP_ERROR_WRONG_TYPE;
  if (!vb.get_value()) return SNMP_ERROR_BAD_VALUE;
  return SNMP_ERROR_SUCCESS;
}

int MibLeaf::set_value(const Vbx& vb) {
  const int status = check_binding(vb, get_oid(), get_syntax());
  if (status != SNMP_ERROR_SUCCESS) return status;
  replace_value(vb.get_value()->clone());
  return SNMP_ERROR_SUCCESS;
}

void MibLeaf::set_value(unsigned long v) {
  set_syntax(sNMP_SYNTAX_INT32);
  *static_cast<SnmpInt32*>(value) = static_cast<int32_t>(v);
  validity |= 1;
}

void MibLeaf::set_value(const SnmpSyntax& v) {
  // Cloned first: `v` may be the current value itself.
  SnmpSyntax* copy = v.clone();
  delete value;
  value = copy;
  validity |= 1;
}

void MibLeaf::replace_value(SnmpSyntax* v) {
  // Passing the current value again only marks it valid; deleting it here would leave value
  // pointing at freed memory.
  if (v != value) delete value;
  value = v;
  validity |= 1;
}

int MibLeaf::value_ok(const Vbx&) { return 1; }

int MibLeaf::set(const Vbx& vb) {
  drop_undo();
  // The clone must be taken before set_value, which deletes the current object. If set_value
  // refuses the binding, the clone stays pending in undo.
  if (value) undo = value->clone();
  return set_value(vb);
}

int MibLeaf::unset() {
  if (undo) {
    // Ownership moves from undo to value, so undo is cleared; otherwise the destructor would
    // delete the same object twice.
    delete value;
    value = undo;
    undo = nullptr;
  }
  return SNMP_ERROR_SUCCESS;
}

Oidx MibLeaf::get_oid() const {
  // A cell needs both references to build its full OID: table key 1.3.6, own oid 2 and row key 7
  // give 1.3.6.2.7.
  if (!my_table || !my_row) return oid;
  const MibEntry* table = my_table;
  Oidx full(*table->key());
  full += oid;
  full += *my_row->key();
  return full;
}

// ---- Requests -----------------------------------------------------------------

void MibLeaf::get_request(Request* req, int i) {
  if (!req) return;
  if (get_access() < READONLY) {
    req->error(i, SNMP_ERROR_NO_ACCESS);
  } else if (!my_table || valid()) {
    // The answer carries the OID from get_oid(), not the one in the request. A scalar gets here
    // even when its validity is 0.
    req->finish(i, get_value());
  } else {
    Vbx none(req->get_oid(i));
    none.set_exception_status(sNMP_SYNTAX_NOSUCHINSTANCE);
    req->finish(i, none);
  }
}

void MibLeaf::get_next_request(Request* req, int i) { get_request(req, i); }

int MibLeaf::prepare_set_request(Request* req, int& i) {
  if (get_access() < READWRITE) return SNMP_ERROR_NOT_WRITEABLE;
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  const Vbx vb = req->get_value(i);
  if (vb.get_syntax() != get_syntax()) return SNMP_ERROR_WRONG_TYPE;
  if (!value_ok(vb)) return SNMP_ERROR_WRONG_VALUE;
  // A locked cell refuses writes only while its row has a status and that status is active;
  // otherwise the write passes.
  if (is_locked() && my_row && my_row->has_status() && my_row->get_status() == rowActive)
    return SNMP_ERROR_INCONSIST_VAL;
  return SNMP_ERROR_SUCCESS;
}

int MibLeaf::commit_set_request(Request* req, int i) {
  if (!req) return SNMP_ERROR_COMITFAIL;
  const Vbx vb = req->get_value(i);
  if (set(vb) != SNMP_ERROR_SUCCESS) return SNMP_ERROR_COMITFAIL;
  req->finish(i, vb);
  // Called last, so a listener that reads the leaf sees the new value, and a failed set is not
  // announced.
  notify_change(get_oid(), MIB_CHANGE_VALUE);
  return SNMP_ERROR_SUCCESS;
}

int MibLeaf::undo_set_request(Request*, int&) {
  return unset() != SNMP_ERROR_SUCCESS ? SNMP_ERROR_UNDO_FAIL : SNMP_ERROR_SUCCESS;
}

void MibLeaf::cleanup_set_request(Request*, int&) { drop_undo(); }

// ---- Persistence ----------------------------------------------------------------

int MibLeaf::serialize(char*& buf, int& len) {
  const Vbx vb = get_value();
  unsigned char* encoded = nullptr;
  int n = 0;
  if (Vbx::to_asn1(&vb, 1, encoded, n) != SNMP_CLASS_SUCCESS) return 0;
  const std::unique_ptr<unsigned char[]> holder(encoded);
  // The caller releases the buffer as char[]; hand it one of that type.
  buf = new char[static_cast<std::size_t>(n)];
  std::memcpy(buf, encoded, static_cast<std::size_t>(n));
  len = n;
  return 1;
}

int MibLeaf::deserialize(char* buf, int& len) {
  if (!buf || len <= 0) return 0;
  Vbx* vbs = nullptr;
  int n = 0;
  auto* cursor = reinterpret_cast<unsigned char*>(buf);
  int left = len;
  // Decoding finishes before any member changes, so input that cannot be decoded returns 0 and
  // keeps the old value and undo copy.
  if (Vbx::from_asn1(vbs, n, cursor, left) != SNMP_CLASS_SUCCESS) return 0;
  const std::unique_ptr<Vbx[]> decoded(vbs);
  if (n <= 0 || !vbs) return 0;
  const SnmpSyntax* v = vbs[0].get_value();
  // The old value and undo copy are released here because init only overwrites the pointers. The
  // new value is cloned since the decoded bindings are freed on return.
  delete value;
  value = nullptr;
  drop_undo();
  init(v ? v->clone() : nullptr, value_mode);
  len = left;
  return 1;
}

}  // namespace tessal
