// AgentxSubtreeEntry: the MibEntry standing in the Mib for a subtree that
// subagents registered. It serves every OID below its key by asking the
// session the registry names for that OID, so nested registrations of other
// sessions below it need no entries of their own. O(1) state per request
// binding in flight.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "tessal/agentx/agentx_forwarder.h"
#include "tessal/agentx/agentx_registry.h"
#include "tessal/mib/mib_entry.h"

namespace tessal {

class AgentxSubtreeEntry : public MibEntry {
 public:
  // Serves `subtree` of `context`; registry and forwarder outlive the entry.
  AgentxSubtreeEntry(const Oidx& subtree, const OctetStr& context, const AgentxRegistry& registry,
                     AgentxForwarder& forwarder);

  // A subtree entry: the dispatcher asks find_succ for the next instance.
  mib_type type() const override { return static_cast<mib_type>(1); }
  MibEntry* clone() override;
  Oidx* max_key() override { return &end; }
  int is_volatile() const override { return 1; }

  // The next instance after `o` in the subtree, asked of its subagents; the
  // value is kept for get_next_request. A subagent that fails gives the
  // OID after `o`, answered with genErr.
  Oidx find_succ(const Oidx& o, Request* req = nullptr) override;
  void get_request(Request* req, int index) override;
  void get_next_request(Request* req, int index) override;
  // Each binding is a transaction of its own with the owning session.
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
  struct SetState {
    AgentxRegion owner;
    uint32_t transaction;
    bool committed;
  };
  // Successors kept at most; an unused one (the view skipped it) goes first.
  static constexpr std::size_t kMaxSuccessors = 64;

  Successor next_from(const Oidx& o, Request* req);
  const Successor* cached(const Request* req, Oidx Successor::*field, const Oidx& oid) const;
  static BindingKey key_of(const Request* req, int index);

  OctetStr context;
  Oidx end;  // the first OID after the subtree
  const AgentxRegistry& registry;
  AgentxForwarder& forwarder;
  std::mutex state_lock;  // guards the two below
  std::vector<Successor> successors;
  std::map<BindingKey, SetState> sets;
};

}  // namespace tessal
