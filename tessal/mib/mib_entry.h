// MibEntry: base class of every managed object a Mib can register: its OID,
// its maximum access, change listeners and the request and persistence hooks. O(1) state.
#pragma once

#include "tessal/core/list.h"
#include "tessal/core/oidx.h"
#include "tessal/threads/thread_manager.h"

namespace tessal {

class Request;

// Maximum access of an entry. Compared numerically: below READONLY means not
// accessible, below READWRITE means not writable.
enum mib_access {
  NOACCESS = 0,
  READONLY = 1,
  READWRITE = 2,
  READCREATE = 3,  // columns of tables whose rows are created by SET
};

// What type() reports. Application classes may also return 1, 6 or 7,
// which the dispatcher treats like subtree entries (1, 6) or leaves (7).
enum mib_type {
  MIB_ENTRY = 0,
  MIB_LEAF = 2,
  MIB_TABLE = 3,
  MIB_GROUP = 4,
  MIB_COMPLEX_ENTRY = 5,
};

// Value modes of a MibLeaf (flags).
// The leaf has a default value: it counts as valid from construction.
constexpr int VMODE_DEFAULT = 1;
// The value must not change while the leaf's row is active.
constexpr int VMODE_LOCKED = 2;

// Change kinds passed to notify_change().
constexpr unsigned char MIB_CHANGE_ROW_REMOVED = 1;
constexpr unsigned char MIB_CHANGE_ROW_ADDED = 2;
constexpr unsigned char MIB_CHANGE_VALUE = 4;

// Every entry is a monitor (start_synch/end_synch). The dispatcher holds it
// around each request operation; entries do not lock themselves there.
class MibEntry : public ThreadManager {
 public:
  MibEntry();
  MibEntry(const Oidx& oid, mib_access access);
  // Copies oid and access; the copy has no change listeners.
  MibEntry(const MibEntry& other);
  MibEntry& operator=(const MibEntry&) = delete;
  // Takes the entry's monitor and keeps it (the object is going away);
  // forgets the listeners without deleting them.
  ~MibEntry() override;

  // ---- Virtual operations, in slot order ---------------------------------
  virtual mib_type type() const;
  // A new entry with the same oid, access and change listeners.
  virtual MibEntry* clone();
  // The first instance served by this entry after `o`; empty when none.
  // Called without the entry's monitor, by several reads at once (they
  // hold the registry lock shared): an entry whose instances change takes
  // its monitor here itself, as MibTable does.
  virtual Oidx find_succ(const Oidx& o, Request* req = nullptr);
  virtual void get_request(Request* req, int index);
  virtual void get_next_request(Request* req, int index);
  // SET phases; results are SNMP error statuses (SNMP_ERROR_*).
  [[nodiscard]] virtual int commit_set_request(Request* req, int index);
  [[nodiscard]] virtual int prepare_set_request(Request* req, int& index);
  [[nodiscard]] virtual int undo_set_request(Request* req, int& index);
  virtual void cleanup_set_request(Request* req, int& index);
  // Restores the entry from a file holding exactly its own block. A file
  // that is missing, empty or cannot be read whole changes nothing.
  virtual void load_from_file(const char* path);
  // Saves the entry's block to `path`, replacing the file atomically with
  // owner-only permissions. Nothing is written when serialize() gives 0.
  // 1 when the file holds the block (or there was nothing to write), 0 when
  // writing failed (logged; the old file stays).
  virtual int save_to_file(const char* path);
  // 1 and a new[] buffer of `len` bytes the caller delete[]s, or 0 when
  // there is nothing to save.
  [[nodiscard]] virtual int serialize(char*& buf, int& len);
  // 1 when the entry accepted the block at `buf` (of `len` bytes; `len`
  // shrinks by the bytes consumed), else 0 and nothing changed.
  [[nodiscard]] virtual int deserialize(char* buf, int& len);
  virtual int is_empty() const;
  // Calls change_notification(oid, kind) on every registered listener, in order.
  virtual void notify_change(const Oidx& oid, unsigned char kind);
  // Appends `e` to the listeners (not owned).
  virtual void register_for_notifications(MibEntry* e);
  virtual void add_change_notification(MibEntry* e);
  // Hook called by an entry this one listens to; does nothing here.
  virtual void change_notification(const Oidx& oid, unsigned char kind);
  // The greatest OID the entry serves: key() unless it serves a subtree.
  virtual Oidx* max_key();
  virtual mib_access get_access() const;
  // 1: never saved or loaded by persistence.
  virtual int is_volatile() const;
  virtual void reset();
  // True when find_succ and get_request wait for another process (a
  // subagent): the dispatcher then runs them without the registry lock and
  // without the entry's monitor, so that a peer that stalls holds up only
  // the requests that need it. Such an entry must be safe to call from
  // several threads at once; the Mib keeps it alive while a request uses it.
  virtual bool waits_for_peer() const;

  // ---- Plain operations -----------------------------------------------------
  Oidx* key() { return &oid; }
  const Oidx* key() const { return &oid; }

  bool operator<(const MibEntry& other) const { return oid < other.oid; }
  bool operator>(const MibEntry& other) const { return oid > other.oid; }
  bool operator==(const MibEntry& other) const { return oid == other.oid; }
  bool operator<(const Oidx& o) const { return oid < o; }
  bool operator>(const Oidx& o) const { return oid > o; }
  bool operator<=(const Oidx& o) const { return oid <= o; }
  bool operator>=(const Oidx& o) const { return oid >= o; }
  bool operator==(const Oidx& o) const { return oid == o; }

 protected:
  void set_oid(const Oidx& o) { oid = o; }

  // Lets the request lock the entry's monitor through the lock queue.
  friend class Request;

  Oidx oid;
  mib_access access;
  // Entries told about changes; not owned.
  List<MibEntry> notifies;
};

}  // namespace tessal
