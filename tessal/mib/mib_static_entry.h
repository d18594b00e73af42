// MibStaticEntry: a fixed binding keyed by its (relative) OID; MibStaticTable:
// a read-only subtree of such bindings, O(log n) lookup and successor search.
#pragma once

#include "tessal/core/oid_list.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_complex_entry.h"

namespace tessal {

// A binding whose OID is relative to the table that holds it. The key is a
// copy of the binding's OID kept beside it (the binding keeps its OID to
// itself); set_oid changes both, and must not be called while the entry is
// in a list.
class MibStaticEntry : public Vbx {
 public:
  MibStaticEntry(const Oidx& oid, const SnmpSyntax& value) : Vbx(oid, value), key_oid(oid) {}
  explicit MibStaticEntry(const Vbx& vb) : Vbx(vb), key_oid(vb.get_oid()) {}
  MibStaticEntry(const MibStaticEntry&) = default;
  MibStaticEntry& operator=(const MibStaticEntry&) = default;
  ~MibStaticEntry() = default;

  Oidx* key() { return &key_oid; }
  const Oidx* key() const { return &key_oid; }
  void set_oid(const Oid& oid) {
    Vbx::set_oid(oid);
    key_oid = oid;
  }

 private:
  Oidx key_oid;
};

// Serves the bindings it holds below its base OID, read-only. Entries are
// stored relative to the base. add, remove and find_succ take the table's
// monitor; the request operations run under the dispatcher's lock of it.
class MibStaticTable : public MibComplexEntry {
 public:
  explicit MibStaticTable(const Oidx& base);
  // Copies every entry (the source must not change meanwhile).
  MibStaticTable(const MibStaticTable& other);
  MibStaticTable& operator=(const MibStaticTable&) = delete;
  ~MibStaticTable() override;

  MibEntry* clone() override;
  // The full OID of the first entry after `o`, or empty.
  Oidx find_succ(const Oidx& o, Request* req = nullptr) override;
  // The entry named by the request's OID; else noSuchInstance when an entry
  // lies below the OID's first sub-identifier after the base, else noSuchObject.
  void get_request(Request* req, int index) override;
  // The first entry at or after the request's (already advanced) OID; else
  // noSuchInstance.
  void get_next_request(Request* req, int index) override;
  // True without entries, so that GETNEXT passes over the table.
  int is_empty() const override;

  // ---- Own virtual operations, in slot order ----------------------------
  // Stores a copy of `e`; an OID below the base is made relative first. An
  // entry with the same relative OID is replaced.
  virtual void add(const MibStaticEntry& e);
  // Deletes the entry for `oid` (a full OID below the base).
  virtual void remove(const Oidx& oid);
  // The entry for `oid`: relative when `suffix` is non-zero, else a full OID
  // below the base. Null when there is none.
  virtual MibStaticEntry* get(const Oidx& oid, int suffix);

  int size() const { return contents.size(); }

 protected:
  // The relative OID of a full OID strictly below the base; false otherwise.
  bool relative_oid(const Oidx& full, Oidx& relative) const;
  // Finishes binding `index` with the entry's value under its full OID.
  void answer(Request* req, int index, const MibStaticEntry& e) const;

  OidList<MibStaticEntry> contents;  // owned
};

}  // namespace tessal
