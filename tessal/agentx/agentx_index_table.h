// AgentxIndexTable: the index values subagent sessions allocated through
// the master (RFC 2741 7.1.3, 7.1.4), per context and index object, so
// that subagents sharing a table do not pick the same row. O(values) state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tessal/core/oidx.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/vb.h"

namespace tessal {

// Allocated index values by context and index object, each with the
// session that holds it.
class AgentxIndexTable {
 public:
  // The Response to an IndexAllocate or IndexDeallocate: `error` an AgentX
  // error, `index` the 1-based binding it concerns, `vbs` what was done.
  struct Outcome {
    uint16_t error = 0;
    uint16_t index = 0;
    std::vector<Vb> vbs;
  };

  // Allocates every binding's value for its index object (the binding's
  // name), or none. `flags` may carry kAgentxNewIndex (a value never
  // allocated before) or kAgentxAnyIndex (any value not allocated now);
  // both pick the Integer one above every value allocated so far.
  Outcome allocate(uint32_t session, const OctetStr& context, const std::vector<Vb>& vbs, uint8_t flags);
  // Releases every binding's value, which the session must hold, or none.
  Outcome release(uint32_t session, const OctetStr& context, const std::vector<Vb>& vbs);
  // Releases everything the session holds.
  void release_session(uint32_t session);

 private:
  struct Index {
    uint8_t syntax = 0;
    std::map<std::string, uint32_t> held;  // value (printed) -> session
    int32_t largest = 0;                   // largest Integer value ever allocated
  };
  using Key = std::pair<std::string, Oidx>;  // context, index object

  std::map<Key, Index> indexes;
};

}  // namespace tessal
