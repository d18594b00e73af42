// Index allocation for subagents: specific values, new ones and any free
// ones, all or nothing per PDU.
#include "tessal/agentx/agentx_index_table.h"

#include <limits>

#include "tessal/agentx/agentx_pdu.h"
#include "tessal/snmp/constants.h"

namespace tessal {

namespace {

// Index objects are of these types (RFC 2741 7.1.3 lists the ones a
// subagent may ask for).
bool indexable(uint8_t syntax) {
  switch (syntax) {
    case sNMP_SYNTAX_INT32:
    case sNMP_SYNTAX_OCTETS:
    case sNMP_SYNTAX_OID:
    case sNMP_SYNTAX_IPADDR: return true;
    default: return false;
  }
}

}  // namespace

AgentxIndexTable::Outcome AgentxIndexTable::allocate(uint32_t session, const OctetStr& context,
                                                     const std::vector<Vb>& vbs, uint8_t flags) {
  Outcome out;
  std::map<Key, Index> next = indexes;  // all or nothing
  const bool pick = (flags & (kAgentxNewIndex | kAgentxAnyIndex)) != 0;
  for (std::size_t i = 0; i < vbs.size(); ++i) {
    const auto fail = [&](uint16_t error) {
      out.error = error;
      out.index = static_cast<uint16_t>(i + 1);
      out.vbs.clear();
      return out;
    };
    Vb vb = vbs[i];
    const uint8_t syntax = vb.get_syntax();
    Index& index = next[Key(context.to_string(), Oidx(vb.get_oid()))];
    if (!indexable(syntax) || (index.syntax != 0 && index.syntax != syntax)) return fail(kAgentxIndexWrongType);
    index.syntax = syntax;
    if (pick) {
      // Only Integer values can be made up here.
      if (syntax != sNMP_SYNTAX_INT32 || index.largest == std::numeric_limits<int32_t>::max())
        return fail(kAgentxIndexNonAvailable);
      // One above any value ever allocated: new, hence also free. Looking
      // for a gap instead could take 2^31 steps.
      vb.set_value(index.largest + 1);
    }
    const std::string key = vb.get_printable_value();
    if (index.held.count(key) != 0) return fail(kAgentxIndexAlreadyAllocated);
    index.held[key] = session;
    int32_t number = 0;
    if (syntax == sNMP_SYNTAX_INT32 && vb.get_value(number) == SNMP_CLASS_SUCCESS && number > index.largest)
      index.largest = number;
    out.vbs.push_back(vb);
  }
  indexes.swap(next);
  return out;
}

AgentxIndexTable::Outcome AgentxIndexTable::release(uint32_t session, const OctetStr& context,
                                                    const std::vector<Vb>& vbs) {
  Outcome out;
  std::map<Key, Index> next = indexes;
  for (std::size_t i = 0; i < vbs.size(); ++i) {
    auto index = next.find(Key(context.to_string(), Oidx(vbs[i].get_oid())));
    const std::string key = vbs[i].get_printable_value();
    if (index == next.end() || index->second.syntax != vbs[i].get_syntax()) {
      out.error = index == next.end() ? kAgentxIndexNotAllocated : kAgentxIndexWrongType;
      out.index = static_cast<uint16_t>(i + 1);
      return out;
    }
    auto held = index->second.held.find(key);
    if (held == index->second.held.end() || held->second != session) {
      out.error = kAgentxIndexNotAllocated;
      out.index = static_cast<uint16_t>(i + 1);
      return out;
    }
    index->second.held.erase(held);
    out.vbs.push_back(vbs[i]);
  }
  indexes.swap(next);
  return out;
}

void AgentxIndexTable::release_session(uint32_t session) {
  for (auto& [key, index] : indexes) std::erase_if(index.held, [&](const auto& h) { return h.second == session; });
}

}  // namespace tessal
