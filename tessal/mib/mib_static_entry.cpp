/*
 * Serves a set of fixed OID and value pairs below one base OID. Entries are stored under OIDs
 * relative to the base: relative_oid strips the base from incoming OIDs, and answer and find_succ
 * put it back on the way out. Lookups rely on the ordered search of contents, where find_upper
 * yields the first entry at or after a key.
 */
#include "tessal/mib/mib_static_entry.h"

#include "tessal/mib/request.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

void answer_exception(Request* req, int index, uint8_t exception) {
  Vbx vb(req->get_oid(index));
  vb.set_exception_status(exception);
  req->finish(index, vb);
}

}  // namespace

MibStaticTable::MibStaticTable(const Oidx& base) : MibComplexEntry(base, NOACCESS) {}

MibStaticTable::MibStaticTable(const MibStaticTable& other) : MibComplexEntry(other) {
  OidListCursor<MibStaticEntry> cursor(const_cast<OidList<MibStaticEntry>*>(&other.contents));
  for (; cursor.get(); cursor.next()) contents.add(new MibStaticEntry(*cursor.get()));
}

MibStaticTable::~MibStaticTable() = default;

MibEntry* MibStaticTable::clone() { return new MibStaticTable(*this); }

int MibStaticTable::is_empty() const { return contents.empty() ? 1 : 0; }

bool MibStaticTable::relative_oid(const Oidx& full, Oidx& relative) const {
  // On false, relative is left untouched. With base 1.3.6, the OID 1.3.6.2.7 becomes 2.7.
  if (!full.in_subtree_of(oid)) return false;
  relative = full.cut_left(oid.len());
  return true;
}

void MibStaticTable::answer(Request* req, int index, const MibStaticEntry& e) const {
  Vbx vb(e);
  Oidx full(oid);
  full += *e.key();
  vb.set_oid(full);
  req->finish(index, vb);
}

void MibStaticTable::add(const MibStaticEntry& e) {
  ThreadSynchronize guard(*this);
  // Copied before the removal below, because e may be the stored entry that is about to be
  // deleted. An OID outside the base is kept as it is, as already relative.
  auto* copy = new MibStaticEntry(e);
  Oidx relative;
  if (relative_oid(e.get_oid(), relative)) copy->set_oid(relative);
  contents.remove(copy->key());  // deletes an entry with the same OID
  contents.add(copy);
}

void MibStaticTable::remove(const Oidx& o) {
  ThreadSynchronize guard(*this);
  Oidx relative;
  if (relative_oid(o, relative)) contents.remove(&relative);
}

MibStaticEntry* MibStaticTable::get(const Oidx& o, int suffix) {
  Oidx relative(o);
  if (!suffix && !relative_oid(o, relative)) return nullptr;
  return contents.find(&relative);
}

Oidx MibStaticTable::find_succ(const Oidx& o, Request*) {
  ThreadSynchronize guard(*this);
  MibStaticEntry* successor = nullptr;
  if (o <= oid) {
    successor = contents.first();
  } else {
    // Anything greater than the base and not below it lies after the whole
    // subtree: no successor here.
    Oidx relative;
    if (!relative_oid(o, relative)) return Oidx();
    successor = contents.find_upper(&relative);
    // find_upper also returns an exact match, which is no successor. With base 1.3.6 and entries
    // 1.0 and 2.0, asking for 1.3.6.1.0 finds 1.0, steps on to 2.0 and returns 1.3.6.2.0.
    if (successor && *successor->key() == relative) successor = contents.find_next(successor->key());
  }
  if (!successor) return Oidx();
  Oidx full(oid);
  full += *successor->key();
  return full;
}

void MibStaticTable::get_request(Request* req, int index) {
  Oidx relative;
  if (!relative_oid(req->get_oid(index), relative)) {
    answer_exception(req, index, sNMP_SYNTAX_NOSUCHOBJECT);
    return;
  }
  if (MibStaticEntry* e = contents.find(&relative)) {
    answer(req, index, *e);
    return;
  }
  // The object exists when some entry lies below the first sub-identifier
  // (the column); then only this instance is missing.
  Oidx object;
  object += relative[0];
  // With 2.1 as the only entry, a request for 2.9 finds 2.1 below object 2 and gives
  // noSuchInstance; a request for 3.1 finds nothing and gives noSuchObject.
  const MibStaticEntry* above = contents.find_upper(&object);
  const bool object_exists = above && object.is_prefix_of(*above->key());
  answer_exception(req, index, object_exists ? sNMP_SYNTAX_NOSUCHINSTANCE : sNMP_SYNTAX_NOSUCHOBJECT);
}

void MibStaticTable::get_next_request(Request* req, int index) {
  Oidx relative;
  if (!relative_oid(req->get_oid(index), relative)) {
    answer_exception(req, index, sNMP_SYNTAX_NOSUCHOBJECT);
    return;
  }
  // An entry with exactly the requested OID is answered, not the one after it; stepping past a
  // match is left to find_succ.
  if (const MibStaticEntry* e = contents.find_upper(&relative)) {
    answer(req, index, *e);
    return;
  }
  answer_exception(req, index, sNMP_SYNTAX_NOSUCHINSTANCE);
}

}  // namespace tessal
