// MibComplexEntry: base of an entry that serves a whole subtree with its own
// logic (lookup, GET, GETNEXT); O(1) state: the subtree's upper bound.
#pragma once

#include "tessal/mib/mib_entry.h"

namespace tessal {

// The entry serves every OID from its key up to (not including) `upper`, the
// first OID after its subtree. Subclasses implement the lookup and the
// answers; SET is refused with notWritable unless a subclass allows it.
class MibComplexEntry : public MibEntry {
 public:
  MibComplexEntry(const Oidx& oid, mib_access access);
  MibComplexEntry(const MibComplexEntry& other);
  MibComplexEntry& operator=(const MibComplexEntry&) = delete;
  ~MibComplexEntry() override;

  mib_type type() const override;
  MibEntry* clone() override = 0;
  Oidx find_succ(const Oidx& o, Request* req = nullptr) override = 0;
  void get_request(Request* req, int index) override = 0;
  void get_next_request(Request* req, int index) override = 0;
  // notWritable (17).
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // The first OID after the subtree.
  Oidx* max_key() override { return &upper; }

 protected:
  // Keeps `upper` in step with the key.
  void set_oid(const Oidx& o);

  Oidx upper;
};

}  // namespace tessal
