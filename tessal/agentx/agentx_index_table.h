// AgentxIndexTable: the index values subagent sessions allocated through
// the master (RFC 2741 7.1.3, 7.1.4), per context and index object, so
// that subagents sharing a table do not pick the same row. O(values) state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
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
  // both pick a value never allocated before: for an Integer the one above
  // every value allocated so far; for Unsigned32 (Gauge32), TimeTicks,
  // IpAddress, OCTET STRING and OBJECT IDENTIFIER the next of a sequence
  // (1, 2, ... as a number, an address 0.0.0.n, the decimal text "n", the
  // OID 0.n) that skips values allocated by name. indexNoneAvailable when
  // the syntax has no value left; indexWrongType for a syntax that cannot
  // index a table (Counter32, Counter64, Opaque, NULL) or that differs
  // from the one the index object has.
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
    // Other syntaxes: every value ever allocated, and the last number of
    // the sequence new values are made from.
    std::set<std::string> ever;
    uint32_t made = 0;
  };
  // Makes up a value never allocated before for `vb`'s syntax: false when
  // there is none left.
  static bool make_new_value(Index& index, Vb& vb);
  using Key = std::pair<std::string, Oidx>;  // context, index object

  std::map<Key, Index> indexes;
};

}  // namespace tessal
