// Mib: the agent. Holds the contexts and their registered managed objects,
// finds the object managing an OID in O(log entries), drives persistence and owns the worker pool.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tessal/agent/notification_sender.h"
#include "tessal/agent/proxy_forwarder.h"
#include "tessal/agent/save_scheduler.h"
#include "tessal/core/oid_list.h"
#include "tessal/core/oidx.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_config_format.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/mib_group.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/threads/shared_monitor.h"
#include "tessal/threads/thread_manager.h"
#include "tessal/threads/thread_pool.h"

namespace tessal {

class Request;
class RequestList;

// Lookup results of find_managing_object and find_next (the exception
// syntaxes a GET answers with).
constexpr int MIB_FOUND = 0;
constexpr int MIB_NO_SUCH_OBJECT = 128;
constexpr int MIB_NO_SUCH_INSTANCE = 129;

// Default directory prefix of the persistence files.
inline constexpr const char* kDefaultPersistentObjectsPath = "config/";
// File of the SNMPv3 engine boots, kept in the persistence directory.
inline constexpr const char* kBootCounterFileName = "snmpv3_boot_counter";
// Configuration formats are numbered 1 .. kMaxConfigFormats.
constexpr unsigned int kMaxConfigFormats = 64;

// One Mib per agent, reachable as Mib::instance. It owns its contexts (and
// through them every registered entry), the thread pool, the notification
// sender, the proxy forwarders and the configuration formats.
//
// Saving: the SaveMode (set_save_mode) says when the persistent groups that
// committed SETs changed are written; every save replaces its files as one
// unit (FileSet), and init() finishes or discards a save a crash interrupted.
// Saves read each entry under its monitor: call save_all, save,
// save_changes, final_save and entry_changed from threads that hold no
// entry's monitor (not from inside a request).
//
// Locking: the registry lock guards the contexts and their registered
// entries. Reads (GET, GETNEXT, GETBULK and the lookups get and
// find_group_of) hold it shared, so that they run in parallel; registration,
// removal, contexts, agent capabilities, SET preparation and saves hold it
// exclusively (lock_mib). The lookups (find_managing_object, find_next,
// get_context) do not take it themselves: the caller holds it and hands it
// over to the found entry's monitor before the entry runs, so the order is
// the registry lock, then entry monitors. Every other operation takes it
// unless the calling thread holds it already (the lock itself is not
// re-entrant), so code running under an exclusive hold may still register
// and look up. Code running inside a read (an entry answering a GET) cannot
// register or remove: the lock cannot be raised from shared to exclusive,
// so such a call is logged and refused (add returns null, remove 0).
class Mib {
 public:
  // The agent most recently constructed and not yet destroyed, or null.
  static Mib* instance;

  // As Mib("config/").
  Mib();
  // Persistence files go to the prefix `path` (used unchanged, so it
  // normally ends with a directory separator).
  explicit Mib(const OctetStr& path);
  Mib(const Mib&) = delete;
  Mib& operator=(const Mib&) = delete;
  // Deletes the pool (joining its workers), then the contexts (each saving
  // its persistent groups first, unless final_save() ran), then the sender
  // and the forwarders.
  virtual ~Mib();

  // ---- Virtual operations, in slot order -----------------------------------
  // Queues the request on the thread pool (init() must have run).
  virtual void process_request(Request* req);
  // Hands a notification to the notification sender, a NotificationOriginator
  // made on first use unless one was set.
  virtual int notify(const OctetStr& context, const Oidx& trapOid, Vbx* vbs, int count,
                     unsigned int timestamp);
  // Removes table rows that never became active, in every context.
  virtual void cleanup();
  // Registers `e` in the named context, creating the context when needed.
  // Returns `e`, or null when refused (the entry then stays the caller's).
  virtual MibEntry* add(const OctetStr& context, MibEntry* e);
  // Registers `e` in the default context.
  virtual MibEntry* add(MibEntry* e);
  // The context with that name, created when there is none; null only for
  // a name too long to be a context key (over 127 octets).
  virtual MibContext* add_context(const OctetStr& name);
  // Deletes the named context with its entries: 1, or 0 when there is no
  // such context. The default context cannot be removed (0).
  virtual int remove_context(const OctetStr& name);
  // Adds or refreshes the sysORTable row for capability `id` in `context`:
  // 1, or 0 when the context or its sysORTable is missing.
  virtual int add_agent_caps(const OctetStr& context, const Oidx& id, const OctetStr& descr);
  // Removes the sysORTable row for capability `id`, if any.
  virtual void remove_agent_caps(const OctetStr& context, const Oidx& id);
  // Removes and deletes the group or entry registered under `oid` in the
  // named context: 0 when there is no such context or the context refuses,
  // else 1 (also when nothing was registered there).
  virtual int remove(const OctetStr& context, const Oidx& oid);
  virtual int remove(const Oidx& oid);
  // Creates a pool of 4 workers unless one was set, then (when persistence
  // is on) finishes or discards a save that a crash interrupted, removes the
  // temporary files it left, and loads the stored data of every context.
  // Returns 1.
  virtual int init();
  // Saves every context's persistent groups (when persistence is on), all
  // files as one unit: 1, or 0 when it failed (logged; every file keeps its
  // previous contents).
  virtual int save_all();
  // Saves / loads every context with configuration format `format` to /
  // from the path prefix `path`: 1 when every context succeeded, 0 when
  // one failed or there is no such format.
  [[nodiscard]] virtual int save(unsigned int format, const OctetStr& path);
  [[nodiscard]] virtual int load(unsigned int format, const OctetStr& path);
  // The entry registered under exactly `oid`, or null.
  virtual MibEntry* get(const OctetStr& context, const Oidx& oid);
  virtual MibEntry* get(const Oidx& oid);
  // The group of the named context that holds the entry `oid`, or null
  // (also when there is no such context).
  virtual MibGroup* find_group_of(const OctetStr& context, const Oidx& oid);
  // A copy of the path; "config/" when persistence is off.
  virtual OctetStr get_persistent_objects_path() const;
  // Stores a copy of `*path`; null switches persistence off.
  virtual void set_persistent_objects_path(const OctetStr* path);
  // Kinds that serve a range of instances below their key: 1, MIB_TABLE,
  // MIB_COMPLEX_ENTRY and 6.
  virtual bool is_complex_node(MibEntry* const& e) const;
  // The context with that name, or null. Caller holds the registry lock
  // when it uses the context afterwards.
  virtual MibContext* get_context(const OctetStr& name);
  // Caller holds the registry lock. 0 with `entry` set to the entry that
  // holds the successor of `oid`; MIB_NO_SUCH_OBJECT when there is none.
  // `index` is not used.
  [[nodiscard]] virtual int find_next(MibContext* ctx, const Oidx& oid, MibEntry*& entry,
                                      Request* req, int index);
  // Caller holds the registry lock. 0 with `entry` set to the entry that
  // manages `oid`; MIB_NO_SUCH_OBJECT or MIB_NO_SUCH_INSTANCE (a leaf for
  // the object exists, not that instance), `entry` unchanged.
  [[nodiscard]] virtual int find_managing_object(MibContext* ctx, const Oidx& oid,
                                                 MibEntry*& entry, Request* req);
  // Runs one request on a worker thread and answers it.
  virtual void do_process_request(Request* req);
  // SET: prepare, then commit, then cleanup (or undo after a failed commit).
  virtual void process_set_request(Request* req);
  [[nodiscard]] virtual int process_prepare_set_request(Request* req);
  [[nodiscard]] virtual int process_commit_set_request(Request* req);
  [[nodiscard]] virtual int process_undo_set_request(Request* req);
  virtual void process_cleanup_set_request(Request* req);
  virtual void process_get_bulk_request(Request* req);
  // The bindings of a GET, GETNEXT or GETBULK run against the registered
  // entries as do_process_request runs them, without answering: the caller
  // reads the answer from the request (an AgentX subagent does).
  void process_read_request(Request* req);
  // The cleanup phase of a SET whose commit succeeded, with the changed
  // groups handed to the save scheduler afterwards.
  void process_cleanup_committed_set_request(Request* req);
  // The engine boots stored for `engine_id` in the boot counter file, which
  // lies in the persistence directory. Results of getBootCounter /
  // saveBootCounter (SNMPv3_USM_*) unchanged.
  [[nodiscard]] virtual int get_boot_counter(const OctetStr& engine_id, unsigned int& counter);
  [[nodiscard]] virtual int set_boot_counter(const OctetStr& engine_id, unsigned int counter);

  // ---- Plain operations -------------------------------------------------------
  // When the groups committed SETs change are written (default at_stop).
  // `interval_ms` is the shortest time between two saves of
  // SaveMode::periodic.
  void set_save_mode(SaveMode mode, unsigned int interval_ms = kDefaultSaveIntervalMs);
  SaveMode get_save_mode() const { return save_scheduler.get_mode(); }
  // Tells the Mib that the entry `oid` of `context` changed other than by a
  // SET (for instance by the application): its group is saved as the save
  // mode says (in write_through mode before this returns). 1, or 0 when
  // that save failed. Not for code that runs inside a request or holds an
  // entry's monitor: a save reads the entries under their monitors.
  int entry_changed(const OctetStr& context, const Oidx& oid);
  // Writes the groups changed since their last save now, whatever the mode:
  // 1, or 0 when that failed (they stay marked as changed).
  int save_changes();
  // For the end of the agent: joins the worker pool, ends the background
  // saving, and saves every context as save_all() does; the destructor then
  // saves nothing more. 1, or 0 when the save failed (logged).
  int final_save();
  // Answers `req` on the calling thread when it needs no SET lock and no
  // proxy (answers_without_waiting), else queues it as process_request does.
  // Several receiving threads may call it at once: a GET then costs no
  // hand-off to a worker, while SETs keep the pool and the lock queue.
  void serve_request(Request* req);
  // GET, GETNEXT and GETBULK for the local engine: the requests that take
  // only the registry lock and one entry monitor at a time.
  bool answers_without_waiting(const Request* req) const;

  void set_request_list(RequestList* list) { request_list = list; }
  RequestList* get_request_list() const { return request_list; }
  // Takes ownership; the previous pool is deleted first (joining it).
  void set_thread_pool(ThreadPool* pool);
  ThreadPool* get_thread_pool() const { return thread_pool.get(); }
  void delete_thread_pool();
  // Takes ownership; the previous sender is deleted first.
  void set_notification_sender(NotificationSender* sender);
  NotificationSender* get_notification_sender() const { return notification_sender.get(); }
  void set_local_engine_id(const OctetStr& id) { local_engine_id = id; }
  const OctetStr& get_local_engine_id() const { return local_engine_id; }

  // Registers a forwarder (owned from then on): 1, or 0 when one with the
  // same key is registered already (`f` then stays the caller's).
  int register_proxy(ProxyForwarder* f);
  // Deletes the forwarder for that context engine id and PDU class, if any.
  void unregister_proxy(const OctetStr& context_engine_id, ProxyForwarder::pdu_type type);
  // The forwarder with exactly that key, or null. Caller holds the registry lock.
  ProxyForwarder* get_proxy(const Oidx& key) { return proxies.find(const_cast<Oidx*>(&key)); }

  // The registry lock, held alone (registration, removal, SETs, saves).
  void lock_mib() { registry_lock.lock(); }
  void unlock_mib() { registry_lock.unlock(); }
  // The registry lock, held together with other readers (GET, GETNEXT,
  // GETBULK); the caller changes nothing registered while holding it.
  void lock_mib_shared();
  void unlock_mib_shared();

  MibContext* get_default_context() const { return default_context; }
  // A cursor on the contexts in key order; use under the registry lock.
  OidListCursor<MibContext> get_contexts() { return OidListCursor<MibContext>(&contexts); }
  int get_num_contexts() const { return contexts.size(); }

  static bool is_leaf_node(MibEntry* const& e);
  static bool is_table_node(MibEntry* const& e);

  bool is_persistency_activated() const { return persistent_objects_path != nullptr; }
  // The boot counter file: the persistence path followed by its name.
  std::string get_boot_counter_file() const;

  // Stores `f` (owned) as format number `n` (1 ... kMaxConfigFormats),
  // growing the list with empty positions as needed. Returns the format
  // that was there before, now the caller's (null when none). A number
  // outside the range is refused: `f` itself is returned. Formats are set
  // up before the agent runs: the registry lock does not guard them.
  MibConfigFormat* add_config_format(unsigned int n, MibConfigFormat* f);
  // Format number `n`, or null.
  MibConfigFormat* get_config_format(unsigned int n) const;

 protected:
  // ---- Request processing hooks, in slot order ------------------------------
  // Processes subrequest i of a GET or GETNEXT: non-zero to go on with the
  // next subrequest, 0 to stop.
  virtual int process_request(Request* req, int i);
  // Answers the request through the request list, then deletes it.
  virtual void finalize(Request* req);
  // Deletes the request; null is ignored.
  virtual void delete_request(Request* req);
  // Moves `oid` to the next instance at or after it inside `entry` that the
  // request's view allows; result 0 (found), 1 (none left in `entry`) or an
  // access-control code.
  virtual int next_access_control(Request* req, MibEntry* const entry, Oidx& oid);
  // Hands a request for another context engine to its proxy forwarder.
  virtual void proxy_request(Request* req);

  // Fills an empty local engine id from the request list's v3MP, once, so
  // that threads serving requests at the same time read it safely.
  void learn_local_engine_id();

  // Finishes subrequest i with the requested OID and exception `syntax`:
  // 0 when the request is now finished or is SNMPv1, else 1.
  static int set_exception_vb(Request* req, int i, int syntax);

  // How the GETNEXT search for one binding ended.
  enum class NextResult { answered, end_of_view, denied };
  // The GETNEXT search of GETNEXT and GETBULK for binding i (registry lock
  // taken here unless the caller holds it, handed over to the found entry,
  // which answers): answered,
  // end_of_view (nothing follows in the view; the binding is not touched) or
  // denied (`access` gets the access-control result).
  NextResult answer_next(Request* req, int i, int& access);

  // Holds the registry lock alone for a scope unless the calling thread
  // holds it so already. Inside a shared hold the lock cannot be taken
  // (logged by SharedMonitor::lock): held() is then false, and operations
  // that change the registry refuse, since readers beside the caller rely
  // on nothing registered changing under them.
  class RegistryGuard {
   public:
    explicit RegistryGuard(Mib& mib)
        : mib_(mib),
          held_before_(mib.registry_lock.held_exclusively_by_caller()),
          taken_(!held_before_ && mib.registry_lock.lock()) {}
    ~RegistryGuard() { release(); }
    // Whether the caller holds the lock alone in this scope.
    bool held() const { return held_before_ || taken_; }
    // Gives the lock back before the end of the scope (if taken here).
    void release() {
      if (taken_) mib_.unlock_mib();
      taken_ = false;
    }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

   private:
    Mib& mib_;
    bool held_before_;
    bool taken_;
  };
  // Holds the registry lock shared for a scope unless the calling thread
  // holds it in either mode.
  class RegistryReadGuard {
   public:
    explicit RegistryReadGuard(Mib& mib) : mib_(mib), taken_(!mib.registry_lock.held_by_caller()) {
      if (taken_) mib_.lock_mib_shared();
    }
    ~RegistryReadGuard() {
      if (taken_) mib_.unlock_mib_shared();
    }
    RegistryReadGuard(const RegistryReadGuard&) = delete;
    RegistryReadGuard& operator=(const RegistryReadGuard&) = delete;

   private:
    Mib& mib_;
    bool taken_;
  };

  // Entries that wait for a peer (MibEntry::waits_for_peer) are called with
  // the registry lock released. A pin keeps such an entry alive meanwhile:
  // removing a pinned entry unhooks it at once and deletes it when the
  // last pin goes. Pins are counted per entry, so one stalled peer defers
  // only the deletion of its own entry.
  class EntryPin {
   public:
    EntryPin() = default;
    // Pins `e` when it waits for a peer; registry lock held.
    EntryPin(Mib& mib, MibEntry* e) { hold(mib, e); }
    ~EntryPin() { release(); }
    // Pins `e` instead of the entry pinned so far (if any).
    void hold(Mib& mib, MibEntry* e);
    void release();
    EntryPin(const EntryPin&) = delete;
    EntryPin& operator=(const EntryPin&) = delete;

   private:
    Mib* mib_ = nullptr;
    MibEntry* entry_ = nullptr;
  };
  void pin(MibEntry* e);
  void unpin(MibEntry* e);
  // Takes ownership of the removed entry `e`: deletes it now, or when its
  // last pin goes.
  void retire(MibEntry* e);
  // Runs `op` with the registry lock released when the calling thread
  // holds it, and takes it again afterwards in the same mode. The caller
  // holds no entry monitor and looks up again whatever it found under the
  // lock, except the entries it pinned.
  template <class Op> void without_registry_lock(Op op) {
    const bool exclusive = registry_lock.held_exclusively_by_caller();
    const bool shared = !exclusive && registry_lock.held_by_caller();
    if (exclusive) unlock_mib();
    if (shared) unlock_mib_shared();
    op();
    if (exclusive) lock_mib();
    if (shared) lock_mib_shared();
  }
  // The successor of `o` in `e` (find_succ), without the registry lock when
  // `e` waits for a peer (pinned by the caller).
  Oidx successor_in(MibEntry* e, const Oidx& o, Request* req);
  // A read that serve_request runs on a receiving thread is handed to the
  // pool once it reaches an entry that waits for a peer, so that a stalled
  // peer holds up a worker instead of a receive loop. True when `req` is
  // such a read: it is then marked, and its processing stops. A GETBULK
  // is handed off only as a whole, before it starts (`whole_request`).
  bool hand_off_to_pool(Request* req, bool whole_request = false);
  // Whether `req` was marked by hand_off_to_pool.
  static bool handed_off(const Request* req);
  // do_process_request on the calling (receiving) thread, with the request
  // known there as one that hand_off_to_pool may hand to the pool.
  void process_on_receiving_thread(Request* req);

  // The registry operations below run with the registry lock held.
  MibContext* find_context(const OctetStr& name);
  MibContext* find_or_create_context(const OctetStr& name);
  int remove_from(MibContext* ctx, const Oidx& oid);
  // Refreshes `e` when it is a table (MibTable::update). Under a shared
  // hold of the registry lock other reads may refresh the same table at
  // once, so the table's monitor is taken then, and lookups that stay in
  // one table (a walk down its columns) refresh it once per hold; under an
  // exclusive hold (a SET's preparation, whose own locks the lock queue
  // holds) it is refreshed at every lookup without its monitor, as before.
  void refresh(MibEntry* e, Request* req);
  // Whether complex entry `e` holds nothing, read under its monitor.
  static bool is_empty_now(MibEntry* e);
  // `e`, or the first entry from `e` on that is not a complex entry
  // without contents, refreshing tables on the way; null at the end.
  MibEntry* skip_empty(MibContext* ctx, MibEntry* e, Request* req);
  // Runs `op` on every context with the registry lock held; 1 when every
  // call returned non-zero.
  template <class Op> int for_each_context(Op op);
  // The same with configuration format `format`: 0 when there is none.
  template <class Op> int with_format(unsigned int format, Op op);

  // Saving. A save takes the registry lock, then save_lock; `collect` adds
  // the files to write under both; the files are written under save_lock
  // only, so requests go on while the disk works, and saves replace files
  // in the order they read them.
  template <class Collect> int save_files(Collect collect);
  // The saver of save_scheduler: the groups of `changed`.
  bool save_changed_entries(const std::set<ChangedEntry>& changed);
  // The entries a SET that committed has changed (its locked entries).
  static std::vector<ChangedEntry> changed_by(const Request* req);
  // After a committed SET: releases its locks and hands `changed` to the
  // scheduler (which saves them now in write_through mode).
  void record_set_changes(Request* req, const std::vector<ChangedEntry>& changed);

  // ---- Data, in declaration order ----------------------------------------------
  RequestList* request_list = nullptr;  // not owned
  OidList<MibContext> contexts;  // owned, keyed by Oidx::from_string(name, 1)
  MibContext* default_context = nullptr;  // also in `contexts`
  std::unique_ptr<NotificationSender> notification_sender;
  std::unique_ptr<OctetStr> persistent_objects_path;  // null: persistence off
  SharedMonitor registry_lock;
  OctetStr boot_counter_file;  // the file's name, without the path
  OctetStr local_engine_id;  // empty until set or learned
  std::mutex engine_id_lock;  // guards learning the local engine id
  std::atomic<bool> engine_id_learned{false};
  OidList<ProxyForwarder> proxies;  // owned
  std::unique_ptr<ThreadPool> thread_pool;
  std::vector<std::unique_ptr<MibConfigFormat>> config_formats;  // index = number - 1
  std::mutex pin_lock;  // guards the two below; taken last
  std::map<MibEntry*, int> pins;  // pinned entries and their pin counts
  std::set<MibEntry*> retired;  // removed while pinned, owned
  std::atomic<bool> has_peer_entries{false};  // an entry that waits for a peer was ever added
  std::mutex save_lock;  // one save at a time, taken after the registry lock
  SaveScheduler save_scheduler;
};

}  // namespace tessal
