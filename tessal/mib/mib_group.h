// MibGroup: the entries of one MIB module, registered together and saved to
// and loaded from one persistence file; every operation walks the entries once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tessal/core/list.h"
#include "tessal/mib/agent_tools.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class MibContext;

// The group's file is the concatenation of the blocks (one BER SEQUENCE
// each) that its non-volatile entries serialize, in the order they were
// added. Until the group is registered in a context it owns its entries;
// from then on the context does, and the group only lists them.
class MibGroup : public MibEntry {
 public:
  // A group that is not saved.
  explicit MibGroup(const Oidx& oid);
  // A group saved under `persistency_name`.
  MibGroup(const Oidx& oid, const OctetStr& persistency_name);
  MibGroup(const MibGroup&) = delete;
  MibGroup& operator=(const MibGroup&) = delete;
  // Forgets the entries when a context owns them, deletes them otherwise.
  ~MibGroup() override;

  // ---- MibEntry slots overridden -------------------------------------------
  mib_type type() const override;
  // Reads the file whole and hands its blocks to the entries (load_blocks).
  // A missing file changes nothing and logs nothing. A file that did not
  // load whole (damaged, empty although the group has data to save, not a
  // regular file, larger than get_max_file_size()) is logged and kept
  // beside itself (damaged_file.h) before any save can replace it.
  void load_from_file(const char* path) override;
  // Replaces the file atomically, owner-only, with snapshot(): 1, or 0 when
  // it failed (logged; the old file stays).
  int save_to_file(const char* path) override;

  // ---- Group operations -----------------------------------------------------
  // Appends `e` and returns it. Refused (null, `e` neither kept nor deleted,
  // logged): a not-accessible leaf, a group. Once the group is registered,
  // `e` is registered in the same context as well; if the context refuses
  // it, so does the group.
  MibEntry* add(MibEntry* e);
  // Removes and deletes the first entry whose OID equals `oid` (also from
  // the context the group is registered in).
  void remove(const Oidx& oid);
  ListCursor<MibEntry> get_content() const { return ListCursor<MibEntry>(&content); }
  // Deletes all entries (also from the context the group is registered in).
  void clearAll();
  int size() const { return content.size(); }

  bool is_persistent() const { return persistency_name != nullptr; }
  // A copy of the persistency name; empty for a group that is not saved.
  OctetStr get_persistency_name() const;

  // Kept for the application; the library does not use it.
  void set_timeout(unsigned int t) { timeout = t; }
  unsigned int get_timeout() const { return timeout; }

  // The largest file load_from_file reads (AgentTools::kDefaultReadLimit
  // unless set); a larger one is refused, logged and kept aside.
  void set_max_file_size(std::size_t bytes) { max_file_size = bytes; }
  std::size_t get_max_file_size() const { return max_file_size; }

  // The bytes save_to_file writes, read without locking.
  std::vector<char> serialize_entries();
  // The same, each entry serialized under its own monitor (unless the
  // caller holds it), one entry at a time: a thread that saves never holds
  // one entry while waiting for another. While requests are served, call
  // it with the agent's registry lock held (Mib's saves do): no SET can then
  // start, the SETs under way finish with the entries they hold, and the
  // result is the group's state after them.
  std::vector<char> snapshot();

  // What loading a group's data came to.
  struct LoadResult {
    std::size_t bytes_lost = 0;     // stored bytes that no entry loaded
    std::size_t damaged_spots = 0;  // places where damage was found
    bool complete() const { return bytes_lost == 0 && damaged_spots == 0; }
  };
  // Hands the blocks in `data` to the entries in order (see
  // mib_group_load.cpp): a block an entry refuses goes to the following
  // entries until one takes it. Damage costs only what it covers: a table
  // keeps its complete rows, a damaged block does not move the following
  // blocks off their entries, and after a damaged or cut block reading
  // resumes at the next block that one of the remaining entries takes.
  // Every loss is logged at ERROR_LOG (at WARNING_LOG for blocks no entry
  // of the group writes) with `source`, the entry and the bytes lost.
  // Allocates at most `size` bytes beyond the entries' own.
  LoadResult load_blocks(const char* data, std::size_t size, const char* source);

 private:
  friend class MibContext;

  // Reads the group's file for loading. False when there is nothing to load;
  // every case but a missing file is logged, and a file that exists but
  // cannot be loaded is kept aside.
  bool read_stored(const char* path, std::vector<char>& data);
  // Keeps `data` (the file at `path` as read) beside it when its load was
  // not complete.
  void keep_if_damaged(const char* path, const std::vector<char>& data, const LoadResult& result) const;

  List<MibEntry> content;
  std::unique_ptr<OctetStr> persistency_name;  // null: not saved
  unsigned int timeout = 0;
  std::size_t max_file_size = AgentTools::kDefaultReadLimit;
  MibContext* registered_in = nullptr;  // set while a context owns the entries
};

}  // namespace tessal
