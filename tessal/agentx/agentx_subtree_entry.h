// AgentxSubtreeEntry: the MibEntry standing in the Mib for a subtree that
// subagents registered. It serves every OID below its key by asking the
// session the registry names for that OID, so nested registrations of other
// sessions below it need no entries of their own. The bindings of one
// request that one session owns travel in one AgentX PDU. O(1) state per
// request binding in flight.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "tessal/agentx/agentx_forwarder.h"
#include "tessal/agentx/agentx_registry.h"
#include "tessal/mib/mib_entry.h"

namespace tessal {

// A registered subtree as the dispatcher sees it: reads and the SET phases
// of its bindings are forwarded to the sessions that own them.
class AgentxSubtreeEntry : public MibEntry {
 public:
  // Serves `subtree` of `context`; registry and forwarder outlive the entry.
  AgentxSubtreeEntry(const Oidx& subtree, const OctetStr& context, const AgentxRegistry& registry,
                     AgentxForwarder& forwarder);
  ~AgentxSubtreeEntry() override;
  AgentxSubtreeEntry(const AgentxSubtreeEntry&) = delete;
  AgentxSubtreeEntry& operator=(const AgentxSubtreeEntry&) = delete;

  // A subtree entry: the dispatcher asks find_succ for the next instance.
  mib_type type() const override { return static_cast<mib_type>(1); }
  MibEntry* clone() override;
  Oidx* max_key() override { return &end; }
  int is_volatile() const override { return 1; }
  // Its reads wait for subagents: the dispatcher runs them without the
  // registry lock and without the monitor, so that a stalled subagent
  // delays only the requests for its own objects.
  bool waits_for_peer() const override { return true; }

  // The next instance after `o` in the subtree, asked of its subagents; the
  // value is kept for get_next_request. A subagent that fails gives the
  // OID after `o`, answered with genErr.
  Oidx find_succ(const Oidx& o, Request* req = nullptr) override;
  void get_request(Request* req, int index) override;
  void get_next_request(Request* req, int index) override;
  // The bindings of one SET that one session owns form one transaction
  // with that session (RFC 2741 7.2.1.3): a TestSet holding all of them at
  // the first binding's prepare, one CommitSet at the first commit, one
  // UndoSet and/or CleanupSet at the first undo or cleanup.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  [[nodiscard]] int commit_set_request(Request* req, int index) override;
  [[nodiscard]] int undo_set_request(Request* req, int& index) override;
  void cleanup_set_request(Request* req, int& index) override;

 private:
  // A binding of a request: the request, its transaction id, the binding.
  using BindingKey = std::tuple<const Request*, unsigned long, int>;
  // A GETNEXT result waiting for get_next_request.
  struct Successor {
    const Request* req;
    unsigned long transaction;
    Oidx from;
    Oidx oid;
    bool failed;
    Vbx vb;
  };
  // A SET's transaction with one session: the request, its transaction
  // id, the session.
  using TransactionKey = std::tuple<const Request*, unsigned long, uint32_t>;
  struct Transaction {
    AgentxRegion owner;
    uint32_t id = 0;
    std::vector<int> indexes;  // the request's bindings in the TestSet
    int failed_index = -1;     // the request binding the TestSet refused
    int error = 0;             // its error status
    bool commit_sent = false;
    bool committed = false;
  };
  // Successors kept at most; an unused one (the view skipped it) goes first.
  static constexpr std::size_t kMaxSuccessors = 64;

  Successor next_from(const Oidx& o, Request* req);
  // The first GetNext of the search from `o` in `seg`, with the request's
  // other GETNEXT bindings that start in the same session's segments;
  // their answers are kept as successors. The answer holds `o`'s binding.
  AgentxAnswer first_get_next(const AgentxSegment& seg, const Oidx& o, Request* req);
  // `seg` moved to start inside this subtree and cut at its end; none when
  // no segment of the subtree is left.
  std::optional<AgentxSegment> clipped(std::optional<AgentxSegment> seg) const;
  // Whether a GetNext answer names an instance inside the segment.
  static bool answered_in(const AgentxSegment& seg, const Vbx& vb);
  static bool in_view(const Request* req, const Oidx& o);
  // With state_lock held.
  const Successor* cached(const Request* req, Oidx Successor::*field, const Oidx& oid) const;
  void remember(const Successor& s);
  static BindingKey key_of(const Request* req, int index);
  // Sends one TestSet with the bindings of `req` below this subtree that
  // `owner`'s session owns; a failed exchange is genErr at `index`.
  Transaction begin_transaction(Request* req, int index, const AgentxRegion& owner);
  // Takes the transaction of a binding out of the tables (ending it is the
  // caller's); false when it was already taken.
  bool take_transaction(Request* req, int index, Transaction& out);

  OctetStr context;
  Oidx end;  // the first OID after the subtree
  const AgentxRegistry& registry;
  AgentxForwarder& forwarder;
  std::mutex state_lock;  // guards the two below
  std::vector<Successor> successors;
  std::map<TransactionKey, Transaction> sets;
  std::map<BindingKey, TransactionKey> set_bindings;  // binding -> its transaction
};

}  // namespace tessal
