// Index allocation for subagents: specific values, new ones and any free
// ones, all or nothing per PDU.
#include "tessal/agentx/agentx_index_table.h"

#include <limits>
#include <string>

#include "tessal/agentx/agentx_pdu.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"

namespace tessal {

namespace {

// Index objects are of these types (RFC 2741 7.1.3 lists the ones a
// subagent may ask for).
bool indexable(uint8_t syntax) {
  switch (syntax) {
    case sNMP_SYNTAX_INT32:
    case sNMP_SYNTAX_GAUGE32:
    case sNMP_SYNTAX_TIMETICKS:
    case sNMP_SYNTAX_OCTETS:
    case sNMP_SYNTAX_OID:
    case sNMP_SYNTAX_IPADDR: return true;
    default: return false;
  }
}

// Number `n` of the sequence new values of `syntax` (not Integer) are made from.
void set_sequence_value(Vb& vb, uint8_t syntax, uint32_t n) {
  switch (syntax) {
    case sNMP_SYNTAX_GAUGE32: vb.set_value(Gauge32(n)); return;
    case sNMP_SYNTAX_TIMETICKS: vb.set_value(TimeTicks(n)); return;
    case sNMP_SYNTAX_IPADDR: {
      const unsigned char octets[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                       static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
      vb.set_value(IpAddress(octets, sizeof octets));
      return;
    }
    case sNMP_SYNTAX_OCTETS: vb.set_value(OctetStr(std::to_string(n).c_str())); return;
    case sNMP_SYNTAX_OID: vb.set_value(Oid(("0." + std::to_string(n)).c_str())); return;
    default: return;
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
    if (pick && !make_new_value(index, vb)) return fail(kAgentxIndexNonAvailable);
    const std::string key = vb.get_printable_value();
    if (index.held.count(key) != 0) return fail(kAgentxIndexAlreadyAllocated);
    index.held[key] = session;
    if (syntax != sNMP_SYNTAX_INT32) index.ever.insert(key);
    int32_t number = 0;
    if (syntax == sNMP_SYNTAX_INT32 && vb.get_value(number) == SNMP_CLASS_SUCCESS && number > index.largest)
      index.largest = number;
    out.vbs.push_back(vb);
  }
  indexes.swap(next);
  return out;
}

bool AgentxIndexTable::make_new_value(Index& index, Vb& vb) {
  const uint8_t syntax = vb.get_syntax();
  if (syntax == sNMP_SYNTAX_INT32) {
    // One above any value ever allocated: new, hence also free. Looking
    // for a gap instead could take 2^31 steps.
    if (index.largest == std::numeric_limits<int32_t>::max()) return false;
    vb.set_value(index.largest + 1);
    return true;
  }
  // Each round skips one value allocated by name, so this ends after at
  // most as many rounds as values were ever allocated.
  for (;;) {
    if (index.made == std::numeric_limits<uint32_t>::max()) return false;
    set_sequence_value(vb, syntax, ++index.made);
    if (index.ever.count(vb.get_printable_value()) == 0) return true;
  }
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
