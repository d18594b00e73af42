// AgentxForwarder: what a subagent registration's MibEntry needs from the
// master: one request to the session owning a region, answered within the
// region's timeout.
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/agentx/agentx_registry.h"
#include "tessal/core/vbx.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// How one forwarded request ended.
struct AgentxAnswer {
  enum class Status {
    ok,      // `vbs` hold the subagent's bindings, `error` its error status
    failed,  // timed out, or the subagent reported an error for a read
    gone,    // the session is closed (its registrations are going away)
  };
  Status status = Status::failed;
  std::vector<Vbx> vbs;  // a read's: one per OID or search range asked
  int error = 0;  // SNMP error status (RFC 3416) of a SET phase
  int index = 0;  // with `error`: the failing binding of a TestSet, from 1
};

// The SET phases after TestSet.
enum class AgentxSetPhase { commit, undo, cleanup };

// The requests a subtree entry sends to the subagents (AgentxMaster sends
// them).
class AgentxForwarder {
 public:
  virtual ~AgentxForwarder() = default;
  // One Get of every OID in `oids` from the region's session.
  virtual AgentxAnswer get(const AgentxRegion& owner, const OctetStr& context, const std::vector<Oidx>& oids) = 0;
  // One GetNext over the search ranges of the segments, which one session
  // owns (the first one's region gives the timeout).
  virtual AgentxAnswer get_next(const OctetStr& context, const std::vector<AgentxSegment>& ranges) = 0;
  // TestSet of the bindings as transaction `transaction` of the session.
  virtual AgentxAnswer test_set(const AgentxRegion& owner, const OctetStr& context, uint32_t transaction,
                                const std::vector<Vbx>& vbs) = 0;
  // CommitSet, UndoSet (answered) or CleanupSet (not answered, RFC 2741 7.2.4.4).
  virtual AgentxAnswer finish_set(const AgentxRegion& owner, uint32_t transaction, AgentxSetPhase phase) = 0;
  // A transaction id not in use.
  virtual uint32_t new_transaction() = 0;
  // An entry using this forwarder was made / deleted. Entries removed from
  // the Mib while a request still waits in them are deleted later, so the
  // forwarder counts them to outlive the last one.
  virtual void entry_made() = 0;
  virtual void entry_deleted() = 0;
};

}  // namespace tessal
