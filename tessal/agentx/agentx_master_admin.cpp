// The administrative PDUs of the master (RFC 2741 7.1): sessions,
// registrations and the Mib entries that stand for them, notifications and
// agent capabilities. All of it runs on the admin thread.
#include <algorithm>

#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_master.h"
#include "tessal/agentx/agentx_subtree_entry.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr const char* kSnmpTrapOid = "1.3.6.1.6.3.1.1.4.1.0";

bool is_subtree_entry(MibEntry* e) { return dynamic_cast<AgentxSubtreeEntry*>(e) != nullptr; }

}  // namespace

// The caller shares ownership, so the Session outlives its removal by close_session(); its
// changing fields still need `lock`.
std::shared_ptr<AgentxMaster::Session> AgentxMaster::session_of(uint32_t id) const {
  const std::lock_guard<std::mutex> guard(lock);
  auto it = sessions.find(id);
  return it == sessions.end() ? nullptr : it->second;
}

void AgentxMaster::respond(const std::shared_ptr<AgentxConnection>& link, const AgentxPdu& request, uint16_t error,
                           uint32_t session_id, uint16_t index, std::vector<Vb> vbs) {
  AgentxPdu response;
  response.header.type = AgentxType::kResponse;
  response.header.session_id = session_id;
  response.header.transaction_id = request.header.transaction_id;
  response.header.packet_id = request.header.packet_id;
  response.sys_uptime = sysUpTime::get();
  response.error = error;
  response.index = index;
  response.vbs = std::move(vbs);
  (void)link->send(response);
}

void AgentxMaster::handle(const std::shared_ptr<AgentxConnection>& link, const AgentxPdu& pdu) {
  if (pdu.type() == AgentxType::kOpen) {
    uint32_t id = 0;
    const uint16_t error = open_session(link, pdu, id);
    respond(link, pdu, error, id);
    return;
  }
  const uint32_t id = pdu.header.session_id;
  const std::shared_ptr<Session> session = session_of(id);
  // A session answers only to the connection that opened it. An id belonging to another subagent
  // gets the same notOpen as an id that does not exist.
  if (!session || session->connection != link) {
    respond(link, pdu, kAgentxNotOpen, id);
    return;
  }
  uint16_t error = kAgentxNoError;
  switch (pdu.type()) {
    case AgentxType::kClose:
      LOG_MESSAGE(INFO_LOG | 1, "AgentX: session closed by the subagent (session)(reason)",
                  static_cast<unsigned long>(id), static_cast<int>(pdu.reason));
      respond(link, pdu, kAgentxNoError, id);
      // The subagent asked for this and has been sent its response already, so no Close goes back.
      close_session(id, pdu.reason, false);
      return;
    case AgentxType::kRegister: error = register_subtree(pdu, true); break;
    case AgentxType::kUnregister: error = register_subtree(pdu, false); break;
    case AgentxType::kNotify: error = notify(pdu); break;
    case AgentxType::kPing: break;
    case AgentxType::kAddAgentCaps: error = agent_caps(pdu, true); break;
    case AgentxType::kRemoveAgentCaps: error = agent_caps(pdu, false); break;
    case AgentxType::kIndexAllocate:
    case AgentxType::kIndexDeallocate: {
      AgentxIndexTable::Outcome done =
          pdu.type() == AgentxType::kIndexAllocate
              ? index_table.allocate(id, pdu.context, pdu.vbs, pdu.header.flags)
              : index_table.release(id, pdu.context, pdu.vbs);
      respond(link, pdu, done.error, id, done.index, std::move(done.vbs));
      return;
    }
    default:
      LOG_MESSAGE(WARNING_LOG | 2, "AgentX: PDU type not supported by the master (type)(session)",
                  static_cast<int>(pdu.type()), static_cast<unsigned long>(id));
      error = kAgentxProcessingError;
      break;
  }
  respond(link, pdu, error, id);
}

uint16_t AgentxMaster::open_session(const std::shared_ptr<AgentxConnection>& link, const AgentxPdu& pdu,
                                    uint32_t& id) {
  auto session = std::make_shared<Session>();
  session->connection = link;
  session->timeout = std::chrono::seconds(pdu.timeout);
  session->identity = pdu.id;
  session->description = pdu.descr;
  {
    const std::lock_guard<std::mutex> guard(lock);
    // Checked under the lock stop() sets `stopping` with, so no session can be opened after stop()
    // has copied the list. On failure `id` is still 0, and that goes into the response.
    if (stopping || link->is_closed()) return kAgentxOpenFailed;
    // Skips 0, which stands for no session, and ids still in use when the counter wraps: after
    // 4294967295 comes 0, then 1, and 2 if session 1 is still open.
    do id = ++last_session_id;
    while (id == 0 || sessions.count(id) != 0);
    session->id = id;
    sessions[id] = session;
  }
  LOG_MESSAGE(INFO_LOG | 1, "AgentX: session opened (session)(subagent)", static_cast<unsigned long>(id),
              pdu.descr.get_printable().c_str());
  return kAgentxNoError;
}

// Looks in two places: at the nearest entry at or below `subtree`, which may be a complex node
// reaching over it, and at the entries from there up to the subtree's next peer. Entries of
// subagents do not count, since conflicts between those are left to the registry.
bool AgentxMaster::overlaps_local(const OctetStr& context, const Oidx& subtree) {
  MibContext* ctx = mib.get_context(context);
  if (!ctx) return false;
  Oidx end = subtree.next_peer();
  if (end == subtree) end = Oidx();
  MibEntry* e = nullptr;
  if (ctx->find_lower(subtree, e) == MIB_FOUND && !is_subtree_entry(e)) {
    if (*e->key() == subtree) return true;
    const Oidx* upper = e->max_key();
    // An entry that starts before `subtree` covers it when it is a complex node and either its key
    // is a prefix of the subtree or its max_key() lies beyond it.
    if (mib.is_complex_node(e) && (e->key()->is_root_of(subtree) || (upper && subtree < *upper))) return true;
  }
  if (ctx->find_upper(subtree, e) != MIB_FOUND) return false;
  for (; e && (end.empty() || *e->key() < end); e = ctx->find_next(*e->key()))
    if (!is_subtree_entry(e)) return true;
  return false;
}

bool AgentxMaster::sync_entries(const OctetStr& context) {
  const std::vector<Oidx> wanted = registry.top_subtrees(context);
  // operator[] makes an empty map for a new context; the erase at the end takes it away again if
  // nothing was put in.
  auto& mine = entries[context.to_string()];
  // Entries that no longer stand for a top subtree go first: a wider one
  // may take their place.
  for (auto it = mine.begin(); it != mine.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
      (void)mib.remove(context, it->first);
      it = mine.erase(it);
    } else {
      ++it;
    }
  }
  bool all = true;
  for (const Oidx& s : wanted) {
    if (mine.count(s) != 0) continue;
    auto* e = new AgentxSubtreeEntry(s, context, registry, *this);
    if (mib.add(context, e)) {
      mine[s] = e;
    } else {
      // A refused entry is still owned here. The loop goes on with the others, and the caller
      // undoes the lot if it has to.
      delete e;
      all = false;
    }
  }
  if (mine.empty()) entries.erase(context.to_string());
  return all;
}

uint16_t AgentxMaster::register_subtree(const AgentxPdu& pdu, bool add) {
  AgentxRegistration r;
  r.session_id = pdu.header.session_id;
  r.context = pdu.context;
  r.subtree = pdu.subtree;
  r.priority = pdu.priority;
  r.range_subid = pdu.range_subid;
  r.upper_bound = pdu.upper_bound;
  r.timeout = pdu.timeout;
  // One hold of the registry lock: the local objects checked stay as seen.
  mib.lock_mib();
  uint16_t error = kAgentxNoError;
  if (!add) {
    if (registry.remove(r) != AgentxRegistry::Result::ok)
      error = kAgentxUnknownRegistration;
    else
      (void)sync_entries(r.context);
    mib.unlock_mib();
    return error;
  }
  std::vector<Oidx> subtrees;
  // Each step from here runs only if the ones before it left `error` alone, and nothing is stored
  // until registry.add().
  switch (AgentxRegistry::expand(r, subtrees)) {
    case AgentxRegistry::Result::ok: break;
    case AgentxRegistry::Result::too_large: error = kAgentxRequestDenied; break;
    default: error = kAgentxParseError; break;
  }
  // The agent's own objects are not given away to a subagent.
  if (error == kAgentxNoError &&
      std::any_of(subtrees.begin(), subtrees.end(), [&](const Oidx& s) { return overlaps_local(r.context, s); }))
    error = kAgentxRequestDenied;
  if (error == kAgentxNoError) {
    switch (registry.add(r)) {
      case AgentxRegistry::Result::ok: break;
      case AgentxRegistry::Result::duplicate: error = kAgentxDuplicateRegistration; break;
      default: error = kAgentxRequestDenied; break;
    }
  }
  // The registry took the registration but the Mib refused an entry. Removing the registration and
  // syncing again withdraws the entries the first sync managed to add for it.
  if (error == kAgentxNoError && !sync_entries(r.context)) {
    (void)registry.remove(r);
    (void)sync_entries(r.context);
    error = kAgentxUnsupportedContext;
  }
  mib.unlock_mib();
  LOG_MESSAGE(error == kAgentxNoError ? EVENT_LOG | 2 : WARNING_LOG | 2,
              "AgentX: registration (session)(subtree)(priority)(error)", static_cast<unsigned long>(r.session_id),
              r.subtree.get_printable().c_str(), static_cast<int>(r.priority), static_cast<int>(error));
  return error;
}

uint16_t AgentxMaster::notify(const AgentxPdu& pdu) {
  // RFC 2741 7.1.10: optionally sysUpTime.0, then snmpTrapOID.0, then the
  // notification's objects.
  std::size_t at = 0;
  unsigned int timestamp = sysUpTime::get();
  if (at < pdu.vbs.size() && pdu.vbs[at].get_oid() == Oid(oidSysUpTime)) {
    if (pdu.vbs[at].get_value(timestamp) != SNMP_CLASS_SUCCESS) return kAgentxProcessingError;
    ++at;
  }
  Oid trap_oid;
  if (at >= pdu.vbs.size() || pdu.vbs[at].get_oid() != Oid(kSnmpTrapOid) ||
      pdu.vbs[at].get_value(trap_oid) != SNMP_CLASS_SUCCESS)
    return kAgentxProcessingError;
  ++at;
  // With sysUpTime.0 present `at` is 2 here, without it 1; what remains may be empty and is then
  // passed as a null pointer with count 0.
  std::vector<Vbx> objects(pdu.vbs.begin() + static_cast<std::ptrdiff_t>(at), pdu.vbs.end());
  (void)mib.notify(pdu.context, Oidx(trap_oid), objects.empty() ? nullptr : objects.data(),
                   static_cast<int>(objects.size()), timestamp);
  // Says the PDU was well formed; the result of mib.notify() is not passed on.
  return kAgentxNoError;
}

uint16_t AgentxMaster::agent_caps(const AgentxPdu& pdu, bool add) {
  const std::shared_ptr<Session> session = session_of(pdu.header.session_id);
  if (!session) return kAgentxNotOpen;
  // A capability is known by context and OID; the description plays no part, so adding it again
  // with another text goes to the Mib but is not listed twice.
  const std::pair<OctetStr, Oid> cap{pdu.context, pdu.id};
  std::vector<std::pair<OctetStr, Oid>> caps;
  {
    const std::lock_guard<std::mutex> guard(lock);
    // Copied so that the Mib is called without `lock`. The answer stays true meanwhile, because
    // PDUs are handled one at a time on the admin thread.
    caps = session->capabilities;
  }
  const bool known = std::find(caps.begin(), caps.end(), cap) != caps.end();
  if (add) {
    if (!mib.add_agent_caps(pdu.context, Oidx(pdu.id), pdu.descr)) return kAgentxProcessingError;
    const std::lock_guard<std::mutex> guard(lock);
    if (!known) session->capabilities.push_back(cap);
    return kAgentxNoError;
  }
  if (!known) return kAgentxUnknownAgentCaps;
  mib.remove_agent_caps(pdu.context, Oidx(pdu.id));
  const std::lock_guard<std::mutex> guard(lock);
  std::erase(session->capabilities, cap);
  return kAgentxNoError;
}

void AgentxMaster::close_session(uint32_t id, uint8_t reason, bool tell_peer) {
  std::shared_ptr<Session> session;
  {
    const std::lock_guard<std::mutex> guard(lock);
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    session = it->second;
    // Leaving the map first makes this the only close to go on: a second call for the id returns
    // above, and session_of() no longer finds it.
    sessions.erase(it);
  }
  if (tell_peer) {
    AgentxPdu close;
    close.header.type = AgentxType::kClose;
    close.header.session_id = id;
    close.reason = reason;
    (void)session->connection->send_unanswered(close);
  }
  // One hold of the Mib lock spans the registry and the entries of every context touched, so they
  // change together.
  mib.lock_mib();
  for (const OctetStr& context : registry.remove_session(id)) (void)sync_entries(context);
  mib.unlock_mib();
  for (const auto& [context, cap] : session->capabilities) mib.remove_agent_caps(context, Oidx(cap));
  index_table.release_session(id);
  LOG_MESSAGE(INFO_LOG | 1, "AgentX: session ended (session)(reason)", static_cast<unsigned long>(id),
              static_cast<int>(reason));
}

void AgentxMaster::drop_connection(const std::shared_ptr<AgentxConnection>& link) {
  // Collected first, as close_session() takes `lock` itself and erases from the map being walked.
  // One connection can carry several sessions.
  std::vector<uint32_t> ids;
  {
    const std::lock_guard<std::mutex> guard(lock);
    for (const auto& [id, s] : sessions)
      if (s->connection == link) ids.push_back(id);
  }
  for (uint32_t id : ids) close_session(id, kAgentxReasonOther, false);
}

}  // namespace tessal
