/*
 * Registers the managed objects of one SNMP context, looks them up by OID, and saves and reloads
 * the groups that have a persistency name. A registered entry sits in `content`, which the lookups
 * search, and may also be listed by a group; the group lists decide what goes into which file.
 * Code that changes the registration takes the context's monitor first and the content lock
 * second, while lookups take only the content lock, shared. An entry displaced by a group's entry
 * moves from `content` to `replaced`, so that the destructor still deletes it, and only once.
 */
#include "tessal/mib/mib_context.h"

#include <vector>

#include "tessal/mib/agent_tools.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr int kNotFound = sNMP_SYNTAX_NOSUCHOBJECT;

int found(MibEntry* candidate, MibEntry*& entry) {
  if (!candidate) return kNotFound;
  entry = candidate;
  return 0;
}

}  // namespace

MibContext::MibContext() : MibContext(OctetStr()) {}

MibContext::MibContext(const OctetStr& n) : context_key(Oidx::from_string(n, 1)), name(n) {}

MibContext::~MibContext() {
  // Kept until the object is gone; ThreadManager releases it.
  start_synch();
  // Saving comes before the lists are cleared, because save_to serializes the live entries through
  // their groups. Without a remembered path nothing is written.
  if (persistency_path) {
    (void)save_to(*persistency_path);  // a failure is logged; nobody is left to tell
    persistency_path.reset();
  }
  // Registered groups only list their entries, so the order does not matter.
  groups.clearAll();
  // ~MibEntry takes the entry's monitor, so each deletion waits for a thread still inside that
  // entry. The groups went first and left their entries alone, because `registered_in` is set in
  // them.
  content.clearAll();
  replaced.clearAll();
}

// Plain concatenation, with no separator added after `path`: "data/", a group named "if" and a
// context named "ctx" give "data/if.ctx", and the default context gives "data/if." with the dot at
// the end.
std::string MibContext::persistency_file(const OctetStr& path, const MibGroup& group) const {
  std::string file = path.to_string();
  file += group.get_persistency_name().to_string();
  file += '.';
  file += name.to_string();
  return file;
}

int MibContext::init_from(const OctetStr& path) {
  persistency_path = std::make_unique<OctetStr>(path);
  // Unlike load_from, this does not reset the entries first and does not report how the loads
  // went: the result is 1 even when a file is missing.
  for (OidListCursor<MibGroup> cursor(&groups); MibGroup* group = cursor.get(); cursor.next()) {
    if (group->is_persistent()) group->load_from_file(persistency_file(path, *group).c_str());
  }
  return 1;
}

MibGroup::LoadResult MibContext::reload_group(MibGroup& group, const std::vector<char>& data,
                                               const std::string& file) {
  // Every entry is locked before the first one is reset and stays locked until all blocks are
  // loaded, so a thread that takes an entry's monitor cannot see it reset but not yet loaded. One
  // pass per entry would not do, since a block may be offered to several entries.
  for (ListCursor<MibEntry> cursor(&group.content); cursor.get(); cursor.next()) cursor.get()->start_synch();
  for (ListCursor<MibEntry> cursor(&group.content); cursor.get(); cursor.next()) cursor.get()->reset();
  const MibGroup::LoadResult result = group.load_blocks(data.data(), data.size(), file.c_str());
  for (ListCursor<MibEntry> cursor(&group.content); cursor.get(); cursor.next()) cursor.get()->end_synch();
  return result;
}

int MibContext::load_from(const OctetStr& path) {
  bool any_persistent = false;
  bool any_read = false;
  bool all_complete = true;
  for (OidListCursor<MibGroup> cursor(&groups); MibGroup* group = cursor.get(); cursor.next()) {
    if (!group->is_persistent()) continue;
    any_persistent = true;
    const std::string file = persistency_file(path, *group);
    // Reset only what can be reloaded: a missing or unloadable file must
    // not wipe a group.
    std::vector<char> data;
    if (!group->read_stored(file.c_str(), data)) {
      LOG_MESSAGE(WARNING_LOG | 2, "MibContext: no persistent data, group left unchanged (file)(group)", file,
                  group->key()->get_printable());
      continue;
    }
    any_read = true;
    const MibGroup::LoadResult result = reload_group(*group, data, file);
    if (!result.complete()) all_complete = false;
    group->keep_if_damaged(file.c_str(), data, result);
  }
  // With two persistent groups, one missing file and one complete load give 1. If both files are
  // missing, `any_read` stays false and the result is 0. A context without persistent groups gives
  // 1.
  return (any_read || !any_persistent) && all_complete ? 1 : 0;
}

void MibContext::add_files_to(FileSet& files, const OctetStr& path) {
  for (OidListCursor<MibGroup> cursor(&groups); MibGroup* group = cursor.get(); cursor.next()) {
    if (group->is_persistent()) files.add(persistency_file(path, *group), group->snapshot());
  }
}

bool MibContext::add_file_of(FileSet& files, const OctetStr& path, const Oidx& oid) {
  MibGroup* group = find_group_of(oid);
  // False also covers an entry that is registered but belongs to no group: it has no file to add.
  if (!group || !group->is_persistent()) return false;
  files.add(persistency_file(path, *group), group->snapshot());
  return true;
}

std::vector<std::string> MibContext::persistency_files(const OctetStr& path) {
  std::vector<std::string> files;
  for (OidListCursor<MibGroup> cursor(&groups); MibGroup* group = cursor.get(); cursor.next()) {
    if (group->is_persistent()) files.push_back(persistency_file(path, *group));
  }
  return files;
}

int MibContext::save_to(const OctetStr& path) {
  FileSet files(path.to_string());
  add_files_to(files, path);
  return files.commit() ? 1 : 0;
}

MibEntry* MibContext::add(MibEntry* e) {
  if (!e) return nullptr;
  ThreadSynchronize guard(*this);
  ExclusiveHold changing(content_lock);
  // Only leaves are tested: MibGroup is constructed with NOACCESS too and must pass.
  if (e->type() == MIB_LEAF && e->get_access() == NOACCESS) {
    LOG_MESSAGE(ERROR_LOG | 1, "MibContext: cannot add not-accessible MIB object (oid) to (context)",
                e->key()->get_printable(), name.get_printable());
    return nullptr;
  }
  LOG_MESSAGE(DEBUG_LOG | 3, "MibContext: adding MIB object (context)(oid)", name.get_printable(),
              e->key()->get_printable());
  auto* group = dynamic_cast<MibGroup*>(e);
  // A group registered anywhere already has an owner for its entries.
  const bool duplicate =
      group ? (group->registered_in != nullptr || groups.find(e->key()) != nullptr) : content.find(e->key()) != nullptr;
  // For a group only its own key and registration count here. OIDs that its entries share with
  // registered entries are settled in add_group, by replacement instead of refusal.
  if (duplicate) {
    LOG_MESSAGE(WARNING_LOG | 1, "MibContext: duplicate registration (context)(oid)", name.get_printable(),
                e->key()->get_printable());
    return nullptr;
  }
  if (group) {
    add_group(group);
  } else {
    // Say B replaced A and remove() then took B out: A may now be added again. Left in `replaced`
    // as well, it would be deleted twice by the destructor.
    replaced.remove(e);  // a replaced entry registered again belongs to `content` again
    content.add(e);
  }
  return e;
}

void MibContext::add_group(MibGroup* group) {
  for (ListCursor<MibEntry> cursor(&group->content); MibEntry* entry = cursor.get(); cursor.next()) {
    MibEntry* old = content.find(entry->key());
    if (old && old != entry) {
      // No longer served nor saved; kept alive, as others may still point
      // at it, and deleted with the context.
      LOG_MESSAGE(WARNING_LOG | 1, "MibContext: registered entry replaced by an entry of a group (context)(oid)",
                  name.get_printable(), old->key()->get_printable());
      // `group` is passed along because it is not in `groups` yet. If it lists A and then B under
      // one OID, A is registered first; on B's turn A leaves the group's list, and B is served and
      // saved instead.
      forget_in_groups(old, group);
      content.remove(old);
      replaced.add(old);
    }
    replaced.remove(entry);
    content.add(entry);
  }
  // From here on ~MibGroup only empties its list, and the group's add, remove and clearAll go
  // through this context.
  group->registered_in = this;
  groups.add(group);
}

void MibContext::forget_in_groups(MibEntry* e, MibGroup* also) {
  for (OidListCursor<MibGroup> cursor(&groups); MibGroup* group = cursor.get(); cursor.next()) {
    // Repeats until the list no longer holds `e`: a pointer left behind would dangle once the
    // entry is deleted.
    while (group->content.remove(e)) {
    }
  }
  if (also) {
    while (also->content.remove(e)) {
    }
  }
}

void MibContext::forget(MibEntry* e) {
  // Compared by address and not by OID alone, so that another entry registered under the same OID
  // stays.
  if (content.find(e->key()) == e) content.remove(e);
  forget_in_groups(e);
}

// Leaves `e` alive: MibGroup::remove and clearAll delete it after this returns, when the context's
// locks are free again.
void MibContext::release_entry(MibEntry* e) {
  ThreadSynchronize guard(*this);
  ExclusiveHold changing(content_lock);
  forget(e);
}

MibEntry* MibContext::remove(const Oidx& o) {
  ThreadSynchronize guard(*this);
  ExclusiveHold changing(content_lock);
  MibEntry* e = content.find(const_cast<Oidx*>(&o));
  if (e) forget(e);
  return e;
}

// The content lock covers the search, not the later use of the returned pointer.
MibEntry* MibContext::get(const Oidx& o) {
  SharedHold reading(content_lock);
  return content.find(const_cast<Oidx*>(&o));
}

MibEntry* MibContext::seek(const Oidx& o) {
  SharedHold reading(content_lock);
  return content.seek(const_cast<Oidx*>(&o));
}

int MibContext::find(const Oidx& o, MibEntry*& entry) {
  SharedHold reading(content_lock);
  return found(content.find(const_cast<Oidx*>(&o)), entry);
}

int MibContext::find_lower(const Oidx& o, MibEntry*& entry) {
  SharedHold reading(content_lock);
  return found(content.find_lower(const_cast<Oidx*>(&o)), entry);
}

int MibContext::find_upper(const Oidx& o, MibEntry*& entry) {
  SharedHold reading(content_lock);
  return found(content.find_upper(const_cast<Oidx*>(&o)), entry);
}

MibEntry* MibContext::find_next(const Oidx& o) {
  SharedHold reading(content_lock);
  return content.find_next(const_cast<Oidx*>(&o));
}

MibGroup* MibContext::find_group(const Oidx& o) { return groups.find(const_cast<Oidx*>(&o)); }

int MibContext::remove_group(const Oidx& o) {
  ThreadSynchronize guard(*this);
  ExclusiveHold changing(content_lock);
  MibGroup* group = groups.find(const_cast<Oidx*>(&o));
  if (!group) return 0;
  // Each entry leaves the group's list, then `content` and the other groups, and only then is
  // deleted, so that no list points at freed memory. The group is empty by the time it is deleted
  // itself.
  while (MibEntry* e = group->content.removeFirst()) {
    forget(e);
    delete e;
  }
  groups.remove(group);
  delete group;
  return 1;
}

MibGroup* MibContext::find_group_of(const Oidx& o) {
  for (OidListCursor<MibGroup> cursor(&groups); MibGroup* group = cursor.get(); cursor.next()) {
    if (!o.in_subtree_of(*group->key())) continue;
    for (ListCursor<MibEntry> entries(&group->content); MibEntry* e = entries.get(); entries.next()) {
      if (*e->key() == o) return group;
    }
  }
  return nullptr;
}

}  // namespace tessal
