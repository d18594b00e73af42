// Request: one SNMP request being processed: working PDU answered in place, received bindings,
// per-binding state, GETBULK rows, SET locks. Per-binding calls O(1); locks wait on the lock queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/snmp/inline_buffer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"
#include "tessal/threads/thread_manager.h"

namespace tessal {

class LockQueue;
class MibEntry;
class Vacm;

// Handled by one worker thread at a time. Indexes are 0-based subrequest
// (binding) indexes of the working PDU; out-of-range indexes are ignored by
// the setters and give 0, -1 or empty values from the getters.
class Request : public ThreadManager {
 public:
  // Copies `pdu` as working PDU, copies the target and its address, and
  // makes sure the class-wide lock queue exists.
  Request(const Pdux& pdu, const UTarget& target);
  // The same, taking over the bindings of a PDU decoded for this request
  // only (`pdu` is left empty) instead of copying them.
  Request(Pdux&& pdu, const UTarget& target);
  // Copies everything but the locks (a copy holds none); the copy has its
  // own monitor.
  Request(const Request& other);
  // Deep copy of everything, the lock positions included (no lock is taken
  // or released by assignment).
  Request& operator=(const Request& other);
  // Releases every lock this request holds, then wakes the lock queue.
  ~Request() override;

  // ---- Virtual operations, in slot order ----------------------------------
  virtual bool contains(const Vbx& vb) const;
  // Index of the first binding with the OID of `vb`, or -1.
  virtual int position(const Vbx& vb) const;
  // True when no subrequest is outstanding.
  virtual bool finished() const;
  virtual int is_done(int i) const;
  // Marks subrequest i done (outstanding drops once per subrequest).
  virtual void finish(int i);
  // Stores a copy of `vb` as binding i and marks it done. An exception
  // value gets the OID of the binding as received (see check_exception).
  virtual void finish(int i, const Vbx& vb);
  virtual void set_ready(int i);
  virtual void unset_ready(int i);
  virtual int is_ready(int i) const;
  // Lowest index not done, or -1.
  virtual int first_pending() const;
  // Ends the request with error `status` at index i + 1 and restores the
  // received binding i (GETBULK: all received bindings, and genErr).
  virtual void error(int i, int status);
  // Ends the request with the response for an access-control result.
  virtual void vacmError(int i, int result);
  // A copy of binding i (an empty binding out of range).
  virtual Vbx get_value(int i) const;
  virtual SnmpInt32 get_syntax(int i) const;
  virtual Oidx get_oid(int i) const;
  // Replaces the OID of binding i, keeping its value.
  virtual void set_oid(const Oidx& oid, int i);
  // GETBULK: appends a copy of the last row when it fits the maximum
  // response length; 1 when a row was added.
  virtual int add_rep_row();
  // GETBULK: gives each pending binding of `row` the OID of the same column
  // in the previous row; 1 when the row exists.
  virtual int init_rep_row(int row);
  // Removes bindings from the end so that n remain; 1 on success.
  virtual int trim_request(int n);

  // ---- Accessors ------------------------------------------------------------
  uint8_t get_type() const { return pdu.get_type(); }
  int32_t get_request_id() const { return pdu.get_request_id(); }
  int32_t get_error_status() const { return pdu.get_error_status(); }
  int32_t get_error_index() const { return pdu.get_error_index(); }
  void set_error_status(int status) { pdu.set_error_status(status); }
  void set_error_index(int index) { pdu.set_error_index(index); }
  unsigned long get_transaction_id() const { return transaction_id; }
  void set_transaction_id(unsigned long tid) { transaction_id = tid; }
  int subrequests() const { return size; }
  int get_non_rep() const { return non_rep; }
  int get_rep() const { return repeater; }
  int get_max_rep() const { return max_rep; }
  // The working PDU, owned by the request.
  Pdux* get_pdu() { return &pdu; }
  const Pdux* get_pdu() const { return &pdu; }
  snmp_version get_snmp_version() const { return version; }
  // The stored version, as get_snmp_version() gives it.
  int get_security_model() const { return version; }
  const OctetStr& get_view_name() const { return view_name; }
  // The PDU's context name.
  const OctetStr& get_context() const { return pdu.get_context_name(); }
  UTarget* get_address() { return &target; }
  const UdpAddress& get_requester() const { return from; }
  void get_security_name(OctetStr& name) const { name = target.get_security_name(); }
  void init_vacm(Vacm* v, const OctetStr& view) {
    vacm = v;
    view_name = view;
  }
  Vacm* get_vacm() const { return vacm; }
  // A copy of received binding i (an empty binding out of range).
  Vbx get_original_value(unsigned i) const;
  int get_original_count() const { return static_cast<int>(original.size()); }

  // The SET processing step: 0 after construction, 1 prepare, 2 commit,
  // 3 undo, 4 cleanup (advanced by the dispatcher).
  unsigned char get_phase() const { return phase; }
  void set_phase(unsigned char p) { phase = p; }

  // A new heap copy of the first binding with that OID (the caller deletes
  // it), or null.
  Vbx* search_value(const Oidx& oid) const;

  void inc_outstanding() { ++outstanding; }
  void dec_outstanding() { --outstanding; }
  void no_outstanding() { outstanding = 0; }
  int get_outstanding() const { return outstanding; }

  // ---- Locks of managed objects for a SET --------------------------------
  // Locks `entry` (and, for a table, its listener tables) for subrequest i
  // through the lock queue unless this request holds it already; blocks
  // until the lock is granted.
  void set_locked(int i, MibEntry* entry);
  // Clears position i; the entry (and the listener tables no position needs
  // any more) is released once no position holds it.
  void set_unlocked(int i);
  MibEntry* get_locked(int i) const;
  // Every entry this request holds locked (listener tables included), in
  // the order they were taken.
  const std::vector<MibEntry*>& get_locked_entries() const { return acquired; }
  // First index holding `entry`, or holding a table of which `entry` is a
  // listener; -1 if none.
  int lock_index(MibEntry* entry) const;

  // ---- The successor search of GETNEXT and GETBULK ------------------------
  // Mib::find_next asks a complex entry for the successor of `from` to know
  // that the entry holds one; the access check that follows asks the same
  // entry the same question. The first answer is kept here for it, so a
  // table is searched once per binding, not twice. One answer is kept;
  // remembering another replaces it.
  void remember_successor(const MibEntry* entry, const Oidx& from, Oidx succ);
  // Moves the remembered successor of `from` in `entry` to `succ` and
  // returns true when that is what was remembered; forgets it either way.
  bool take_successor(const MibEntry* entry, const Oidx& from, Oidx& succ);

  // GETBULK response trimming at finalisation: drops rows beyond
  // max-repetitions and everything after the first row whose bindings are
  // all endOfMibView; names each endOfMibView after the OID it was asked for.
  void trim_bulk_response();

  // ---- The lock queue shared by all requests ------------------------------
  static LockQueue* lockQueue;
  // Creates the queue (and its thread) unless it exists.
  static void init_lock_queue();
  // Deletes the queue and sets it to null; no request may hold a lock then.
  static void delete_lock_queue();
  // Makes the queue retry its pending locks now (when it exists): for code
  // that held an entry's monitor outside the queue, which makes the queue's
  // attempt for a SET fail until its next pass.
  static void wake_lock_queue();

 protected:
  // An empty request (no bindings, SNMPv1); makes sure the lock queue exists.
  Request();

  // Sets up subrequest state, GETBULK counts and the saved bindings from
  // the working PDU.
  virtual void init_from_pdu();
  // What both constructors from a received PDU do once it is the working PDU.
  void init_received();

  // SNMPv3: the peer's maximum scoped-PDU size when known and below 4096;
  // otherwise 4096.
  int get_max_response_length() const;
  // The request list enforces that length when it answers.
  friend class RequestList;
  // An exception value (noSuchObject, noSuchInstance, endOfMibView) takes
  // the OID of received binding i (for GETBULK only below the saved count).
  void check_exception(int i, Vb& vb) const;

  unsigned char phase = 0;
  // One flag per subrequest, inline for the usual few bindings, so that a
  // request allocates nothing for them.
  class SubrequestFlags {
   public:
    // New positions are 0.
    void resize(std::size_t n) {
      if (n < flags_.size()) {
        flags_.truncate(n);
        return;
      }
      flags_.reserve(n);
      while (flags_.size() < n) flags_.push_back(0);
    }
    std::size_t size() const { return flags_.size(); }
    unsigned char& operator[](std::size_t i) { return flags_.data()[i]; }
    unsigned char operator[](std::size_t i) const { return flags_.data()[i]; }

   private:
    detail::InlineBuffer<unsigned char, 16, false> flags_;
  };

  Pdux pdu;                   // the working PDU
  std::vector<Vbx> original;  // the bindings as received
  UdpAddress from;
  SubrequestFlags done;
  SubrequestFlags ready;
  int outstanding = 0;
  int size = 0;  // current number of subrequests
  int non_rep = 0;
  int max_rep = 0;
  int repeater = 0;
  snmp_version version = version1;
  unsigned long transaction_id = 0;
  std::vector<MibEntry*> locks;  // per subrequest, not owned
  OctetStr view_name;
  Vacm* vacm = nullptr;  // not owned
  UTarget target;

 private:
  bool in_range(int i) const { return i >= 0 && i < size; }
  // Resizes the done and ready flags to `n`, new positions 0.
  void resize_state(int n);
  // Takes or releases `entry`'s monitor through the lock queue and waits
  // until the queue thread has done it.
  static void acquire_through_queue(MibEntry* entry);
  static void release_through_queue(MibEntry* entry);
  // Takes `entry`'s monitor unless this request already took it.
  void acquire_once(MibEntry* entry);
  // The listener tables of a table entry (empty for any other entry).
  static std::vector<MibEntry*> listeners_of(MibEntry* table);
  static bool is_listener(MibEntry* table, const MibEntry* entry);

  // The monitors this request took through the lock queue, in order.
  std::vector<MibEntry*> acquired;

  // The last successor found by Mib::find_next (see remember_successor).
  struct KnownSuccessor {
    const MibEntry* entry = nullptr;  // null: nothing remembered
    Oidx from;
    Oidx succ;
  };
  KnownSuccessor known_successor;

  // The request list's links (see RequestList): never copied.
  Request* list_prev = nullptr;
  Request* list_next = nullptr;
  bool listed = false;

  // Encoded size of the GETBULK response while rows are added: the rows
  // before the last one are finished, so each binding is measured once and
  // add_rep_row stays linear in the number of rows.
  struct BulkSize {
    int fixed = -1;     // PDU content besides the binding list, -1: unknown
    int measured = 0;   // bindings from position 0 whose size is summed
    long long sum = 0;  // their encoded size
    // The last row measured by the previous call (its first position, -1:
    // none) and its size: that row is finished by the next call, which adds
    // its size instead of measuring it again.
    int last_start = -1;
    long long last_size = 0;
  };
  BulkSize bulk_size;
  // Encoded length of the working PDU, from bulk_size and the bindings from
  // `last_row_start` on (their size goes to *last_row); -1 when a binding
  // cannot be encoded.
  long long bulk_pdu_length(int last_row_start, long long* last_row);
  // The printable value of a finished binding as the log may show it.
  std::string loggable_value(const Vb& vb) const;
  // Encoded length of the PDU whose bindings take `bindings` octets.
  long long bulk_length_with(long long bindings) const;
};

}  // namespace tessal
