// MibLeaf: a managed object holding one value, a scalar or one cell of a table
// row. GET copies the value into the binding; SET keeps one undo copy until cleanup.
#pragma once

#include <cstddef>

#include "tessal/core/vbx.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/snmp/syntax.h"

namespace tessal {

class MibTable;
class MibTableRow;

// A managed object holding one value: a scalar, or one cell of a table row.
class MibLeaf : public MibEntry {
 public:
  // Empty oid, no value, mode 0.
  MibLeaf();
  // The value is a new, empty object of `syntax` (sNMP_SYNTAX_*); a syntax
  // without a value class leaves the leaf without a value.
  MibLeaf(const Oidx& oid, mib_access access, unsigned long syntax);
  // Takes ownership of `v` (may be null).
  MibLeaf(const Oidx& oid, mib_access access, SnmpSyntax* v);
  MibLeaf(const Oidx& oid, mib_access access, SnmpSyntax* v, int mode);
  // Clones the value; copies mode, validity, table and row; no undo copy;
  // the same change listeners as the source.
  MibLeaf(const MibLeaf& other);
  // A leaf is duplicated only by copy construction or clone().
  MibLeaf& operator=(const MibLeaf&) = delete;
  // Releases the value and a pending undo copy.
  ~MibLeaf() override;

  // ---- MibEntry slots overridden -------------------------------------------
  mib_type type() const override;
  MibEntry* clone() override;
  // Access below READONLY: noAccess; a scalar or a valid cell: its value; a
  // cell without a valid value: noSuchInstance.
  void get_request(Request* req, int index) override;
  void get_next_request(Request* req, int index) override;
  [[nodiscard]] int commit_set_request(Request* req, int index) override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  [[nodiscard]] int undo_set_request(Request* req, int& index) override;
  void cleanup_set_request(Request* req, int& index) override;
  // One binding list holding get_oid() and the value (Vbx::to_asn1).
  [[nodiscard]] int serialize(char*& buf, int& len) override;
  // Takes the first binding's value of one binding list; its OID is not compared.
  [[nodiscard]] int deserialize(char* buf, int& len) override;
  Oidx* max_key() override;

  // ---- Own virtual operations, in slot order ----------------------------
  // validity 1 when mode has VMODE_DEFAULT, else 0; takes `v` without
  // releasing the previous value; table, row and undo become null.
  virtual void init(SnmpSyntax* v, int mode);
  // The value's syntax; sNMP_SYNTAX_NULL when there is none.
  virtual unsigned long get_syntax() const;
  // Copies an OCTET STRING (or Opaque) value and a terminating zero into
  // `buf`, which must hold len() + 1 bytes; prefer the bounded overload.
  virtual int get_value(char* buf) const;
  virtual int get_value(unsigned long& v) const;
  virtual int get_value(long& v) const;
  virtual int get_value(int& v) const;
  virtual int get_value(SnmpSyntax& v) const;
  // The binding get_oid() = value (NULL when there is no value).
  virtual Vbx get_value();
  // Same OID as get_oid() and same syntax: the value is replaced (0);
  // another syntax: wrongType (7); an invalid binding or another OID: badValue (3).
  virtual int set_value(const Vbx& vb);
  // The value becomes an Integer32 holding `v`, whatever the syntax was.
  virtual void set_value(unsigned long v);
  virtual void set_value(const SnmpSyntax& v);
  // Releases the value and takes `v`; the leaf becomes valid.
  virtual void replace_value(SnmpSyntax* v);
  // 1 when a value of the right syntax is acceptable; subclasses narrow it.
  virtual int value_ok(const Vbx& vb);
  // Keeps a copy of the current value as undo copy, then set_value(vb).
  virtual int set(const Vbx& vb);
  // Puts the undo copy back, if there is one. Returns 0.
  virtual int unset();

  // ---- Plain operations -----------------------------------------------------
  // The same as get_value(char*) but never writes more than `size` bytes: a
  // longer value is cut and still terminated. SNMP_CLASS_INVALID for a value
  // that is not an octet string, or size 0.
  int get_value(char* buf, std::size_t size) const;

  // For a cell: the table's key, the column sub-identifier(s), the row's
  // index; otherwise the leaf's own oid.
  Oidx get_oid() const;

  int has_default() const { return value_mode & VMODE_DEFAULT; }
  int is_locked() const { return value_mode & VMODE_LOCKED; }
  int valid() const { return validity; }

  void set_access(mib_access a) { access = a; }
  MibTable* get_reference_to_table() const { return my_table; }
  void set_reference_to_table(MibTable* t) { my_table = t; }
  MibTableRow* get_reference_to_row() const { return my_row; }
  void set_reference_to_row(MibTableRow* r) { my_row = r; }

  // The current value, or null; owned by the leaf.
  const SnmpSyntax* get_value_object() const { return value; }

  // The checks of set_value(const Vbx&) for a leaf with full OID `oid` and
  // value syntax `syntax`: 0, wrongType (7), or badValue (3) for an invalid
  // binding, another OID or no value.
  static int check_binding(const Vbx& vb, const Oidx& oid, unsigned long syntax);

 protected:
  int get_value_mode() const { return value_mode; }
  void set_validity(int v) { validity = v; }
  // Releases the value and creates an empty one of syntax `s` (none for a
  // syntax without a value class).
  void set_syntax(unsigned long s);
  // Releases the value; the leaf becomes invalid.
  void free_value();

  // Rows and tables set the validity of the cells they copy.
  friend class MibTableRow;
  friend class MibTable;

  SnmpSyntax* value = nullptr;  // owned
  SnmpSyntax* undo = nullptr;   // owned; only between commit and cleanup/undo
  int value_mode = 0;
  int validity = 0;             // bit 0: holds a valid value
  MibTable* my_table = nullptr;  // not owned; null for a scalar
  MibTableRow* my_row = nullptr;  // not owned; null for a scalar

 private:
  // Releases `undo` and clears it.
  void drop_undo();
};

}  // namespace tessal
