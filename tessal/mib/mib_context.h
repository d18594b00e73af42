// MibContext: the entries and groups registered for one SNMPv3 context name,
// keyed by OID (O(log n) lookups), and the per-group persistence files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tessal/core/list.h"
#include "tessal/core/oid_list.h"
#include "tessal/mib/file_set.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/mib_group.h"
#include "tessal/threads/shared_monitor.h"
#include "tessal/threads/thread_manager.h"

namespace tessal {

// Owns every registered entry and group. The lookups (get, seek, find,
// find_lower, find_upper, find_next) hold the content lock shared, so that
// reads served at the same time do not queue for the context; add, remove,
// remove_group and a group's removal of an entry change the lists under the
// context's monitor and the content lock held alone. find_group,
// find_group_of, the counters and the cursors do not lock and are used under
// the agent's registry lock.
//
// A group's file is `path` + persistency name + "." + context name.
class MibContext : public ThreadManager {
 public:
  // The default context (empty name, key 0).
  MibContext();
  explicit MibContext(const OctetStr& name);
  MibContext(const MibContext&) = delete;
  MibContext& operator=(const MibContext&) = delete;
  // Saves to the path given to init_from (if any), then deletes all entries
  // and groups.
  ~MibContext() override;

  // ---- Virtual operations, in slot order ----------------------------------
  // Remembers `path` for the final save and loads every persistent group.
  virtual int init_from(const OctetStr& path);
  // For every persistent group whose file can be read: locks its entries,
  // resets them, loads the file, unlocks. A group without a readable file
  // keeps its contents. Damaged files are kept aside as by
  // MibGroup::load_from_file. 0 when data was lost, or when the context
  // has persistent groups and none of their files was there; else 1.
  virtual int load_from(const OctetStr& path);
  // Saves every persistent group to its file, the files replaced as one
  // unit (FileSet). 1, or 0 when saving failed (logged; every file keeps its
  // previous contents). Each group is read with snapshot(): while requests
  // are served, call it with the agent's registry lock held.
  virtual int save_to(const OctetStr& path);
  // Registers `e` (a group: each of its entries). Returns `e`, or null when
  // refused (not-accessible leaf, duplicate OID); a refused entry stays the
  // caller's. An entry of a group replaces a registered entry with the same
  // OID: the replaced one is no longer served nor saved, but stays alive
  // until the context is destroyed, since others may still point at it (a
  // Vacm at its tables, a SET in progress at the entry it locked).
  virtual MibEntry* add(MibEntry* e);
  // Unregisters the entry with that OID and returns it (not deleted; it
  // is dropped from its group too), or null.
  virtual MibEntry* remove(const Oidx& oid);
  // The entry with exactly that OID, or null.
  virtual MibEntry* get(const Oidx& oid);
  // Where a tree search for `oid` stops (a scan start), null when empty.
  virtual MibEntry* seek(const Oidx& oid);
  // 0 and `entry` set when found, else 128 (entry unchanged): exact match;
  // greatest key not above `oid`; smallest key not below `oid`.
  virtual int find(const Oidx& oid, MibEntry*& entry);
  virtual int find_lower(const Oidx& oid, MibEntry*& entry);
  virtual int find_upper(const Oidx& oid, MibEntry*& entry);
  // The entry after the one whose OID equals `oid`, or null.
  virtual MibEntry* find_next(const Oidx& oid);
  virtual MibGroup* find_group(const Oidx& oid);
  // Deletes the group and its entries; 0 when there is no such group.
  virtual int remove_group(const Oidx& oid);
  // The first group (in key order) strictly above `oid` that holds an entry
  // whose OID equals `oid`, or null.
  virtual MibGroup* find_group_of(const Oidx& oid);

  // ---- Plain operations -----------------------------------------------------
  const OctetStr& get_name() const { return name; }
  Oidx* key() { return &context_key; }
  const Oidx* key() const { return &context_key; }
  int get_num_entries() const { return content.size(); }
  int get_num_groups() const { return groups.size(); }
  // Null for n < 0 or n >= get_num_groups().
  MibGroup* get_group(int n) const { return groups.getNth(n); }
  OidListCursor<MibEntry> get_content() { return OidListCursor<MibEntry>(&content); }
  OidListCursor<MibGroup> get_groups() { return OidListCursor<MibGroup>(&groups); }
  // The file of `group` under the path prefix `path` (used unchanged).
  std::string persistency_file(const OctetStr& path, const MibGroup& group) const;
  // Adds the file of every persistent group with its current contents
  // (MibGroup::snapshot) to `files`.
  void add_files_to(FileSet& files, const OctetStr& path);
  // Adds the file of the persistent group that holds the entry `oid`, if
  // there is one (true).
  bool add_file_of(FileSet& files, const OctetStr& path, const Oidx& oid);
  // Forgets the path init_from remembered: the destructor saves nothing.
  void forget_persistency_path() { persistency_path.reset(); }
  // The files of every persistent group under `path`.
  std::vector<std::string> persistency_files(const OctetStr& path);

 protected:
  OidList<MibEntry> content;  // owned
  OidList<MibGroup> groups;   // owned
  Oidx context_key;
  OctetStr name;
  std::unique_ptr<OctetStr> persistency_path;
  // Held shared by lookups, alone while `content` or the groups change.
  SharedMonitor content_lock;

 private:
  // Entries a group's entry replaced, owned until the context is destroyed.
  List<MibEntry> replaced;

  friend class MibGroup;

  // Registers the entries of `group` and the group itself (monitor held).
  void add_group(MibGroup* group);
  // Drops `e` from `content` (if registered there) and from every group
  // list (monitor held).
  void forget(MibEntry* e);
  // forget() under the monitor, for groups that delete one of their entries.
  void release_entry(MibEntry* e);
  // Drops `e` from every group's list, `also` included (monitor held).
  void forget_in_groups(MibEntry* e, MibGroup* also = nullptr);
  // Loads `group` from `data` with its entries locked and reset.
  static MibGroup::LoadResult reload_group(MibGroup& group, const std::vector<char>& data, const std::string& file);
};

}  // namespace tessal
