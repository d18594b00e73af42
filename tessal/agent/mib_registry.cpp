// The registry: contexts, registration and removal, lookup of the managing
// object and of the successor's entry, agent capabilities, proxy forwarders.
#include <utility>

#include "tessal/agent/mib.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "tessal/modules/system_group.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Context keys carry a length prefix, so names of 128 octets and more
// cannot be keys.
constexpr std::size_t kMaxContextNameLength = MAX_OID_LEN - 1;

// True when `oid` lies below `leaf_key` without its last sub-identifier,
// i.e. names another instance of the leaf's object. No copies.
bool in_object_of(const Oidx& leaf_key, const Oidx& oid) {
  const unsigned object_len = leaf_key.len();
  if (object_len == 0) return false;
  return oid.len() >= object_len && leaf_key.nCompare(object_len - 1, oid) == 0;
}

// The sysORTable of a context, or null.
sysOREntry* or_table_of(MibContext* ctx) {
  if (!ctx) return nullptr;
  static const Oidx kSysOREntry(oidSysOREntry);
  return dynamic_cast<sysOREntry*>(ctx->get(kSysOREntry));
}

// The table the calling thread last refreshed during its current shared
// hold of the registry lock. Nothing is registered or removed during the
// hold, so the pointer names the same table until the hold ends.
thread_local const MibEntry* refreshed_in_hold = nullptr;

}  // namespace

// ---- The registry lock ----------------------------------------------------------

void Mib::lock_mib_shared() {
  registry_lock.lock_shared();
  refreshed_in_hold = nullptr;
}

void Mib::unlock_mib_shared() {
  refreshed_in_hold = nullptr;
  registry_lock.unlock_shared();
}

// ---- Contexts -------------------------------------------------------------------

MibContext* Mib::find_context(const OctetStr& name) {
  if (name.len() == 0) return default_context;
  if (name.len() > kMaxContextNameLength) return nullptr;
  Oidx key = Oidx::from_string(name, 1);
  return contexts.find(&key);
}

MibContext* Mib::find_or_create_context(const OctetStr& name) {
  if (MibContext* ctx = find_context(name)) return ctx;
  if (name.len() > kMaxContextNameLength) {
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: context name too long (length)(max)",
                static_cast<unsigned long>(name.len()),
                static_cast<unsigned long>(kMaxContextNameLength));
    return nullptr;
  }
  return contexts.add(new MibContext(name));
}

MibContext* Mib::get_context(const OctetStr& name) { return find_context(name); }

MibContext* Mib::add_context(const OctetStr& name) {
  RegistryGuard lock(*this);
  if (!lock.held()) return nullptr;
  return find_or_create_context(name);
}

int Mib::remove_context(const OctetStr& name) {
  RegistryGuard lock(*this);
  if (!lock.held()) return 0;
  MibContext* ctx = find_context(name);
  if (!ctx) return 0;
  if (ctx == default_context) {
    LOG_MESSAGE(WARNING_LOG | 1, "Mib: the default context cannot be removed");
    return 0;
  }
  // Entries a request is waiting in stay alive until it is done.
  std::vector<Oidx> pinned;
  for (OidListCursor<MibEntry> c = ctx->get_content(); MibEntry* e = c.get(); c.next())
    if (e->waits_for_peer()) pinned.push_back(*e->key());
  for (const Oidx& key : pinned)
    if (MibEntry* e = ctx->remove(key)) retire(e);
  contexts.remove(ctx->key());  // deletes the context and its entries
  return 1;
}

// ---- Registration -----------------------------------------------------------------

MibEntry* Mib::add(MibEntry* e) {
  if (e && e->waits_for_peer()) has_peer_entries.store(true, std::memory_order_release);
  RegistryGuard lock(*this);
  if (!lock.held()) return nullptr;
  return default_context->add(e);
}

MibEntry* Mib::add(const OctetStr& context, MibEntry* e) {
  if (!e) return nullptr;
  if (e->waits_for_peer()) has_peer_entries.store(true, std::memory_order_release);
  RegistryGuard lock(*this);
  if (!lock.held()) return nullptr;
  MibContext* ctx = find_or_create_context(context);
  return ctx ? ctx->add(e) : nullptr;
}

int Mib::remove_from(MibContext* ctx, const Oidx& oid) {
  if (ctx->remove_group(oid)) return 1;
  MibEntry* e = nullptr;
  if (ctx->find(oid, e) != MIB_FOUND) return 1;
  // A request may be working on the entry: wait for it before unhooking.
  e->start_synch();
  MibEntry* removed = ctx->remove(oid);
  e->end_synch();
  if (!removed) return 0;
  retire(removed);
  return 1;
}

int Mib::remove(const Oidx& oid) {
  RegistryGuard lock(*this);
  if (!lock.held()) return 0;
  return remove_from(default_context, oid);
}

int Mib::remove(const OctetStr& context, const Oidx& oid) {
  RegistryGuard lock(*this);
  if (!lock.held()) return 0;
  MibContext* ctx = find_context(context);
  return ctx ? remove_from(ctx, oid) : 0;
}

// ---- Agent capabilities ---------------------------------------------------------------

int Mib::add_agent_caps(const OctetStr& context, const Oidx& id, const OctetStr& descr) {
  RegistryGuard lock(*this);
  if (!lock.held()) return 0;
  sysOREntry* table = or_table_of(find_context(context));
  if (!table) return 0;
  // Requests read the table under its monitor.
  ThreadSynchronize table_lock(*table);
  MibTableRow* row = table->find(id);
  if (!row) row = table->add_row(table->get_next_avail_index());
  table->set_row(row, id, descr, static_cast<int>(sysUpTime::get()));
  return 1;
}

void Mib::remove_agent_caps(const OctetStr& context, const Oidx& id) {
  RegistryGuard lock(*this);
  if (!lock.held()) return;
  sysOREntry* table = or_table_of(find_context(context));
  if (!table) return;
  ThreadSynchronize table_lock(*table);
  if (MibTableRow* row = table->find(id)) table->remove_row(row->get_index());
}

// ---- Lookup ---------------------------------------------------------------------------

MibEntry* Mib::get(const Oidx& oid) {
  RegistryReadGuard lock(*this);
  return default_context->get(oid);
}

MibEntry* Mib::get(const OctetStr& context, const Oidx& oid) {
  RegistryReadGuard lock(*this);
  MibContext* ctx = find_context(context);
  return ctx ? ctx->get(oid) : nullptr;
}

MibGroup* Mib::find_group_of(const OctetStr& context, const Oidx& oid) {
  RegistryReadGuard lock(*this);
  MibContext* ctx = find_context(context);
  return ctx ? ctx->find_group_of(oid) : nullptr;
}

bool Mib::is_leaf_node(MibEntry* const& e) { return e && e->type() == MIB_LEAF; }

bool Mib::is_table_node(MibEntry* const& e) { return e && e->type() == MIB_TABLE; }

bool Mib::is_complex_node(MibEntry* const& e) const {
  if (!e) return false;
  switch (static_cast<int>(e->type())) {
    case 1:
    case MIB_TABLE:
    case MIB_COMPLEX_ENTRY:
    case 6:
      return true;
    default:
      return false;
  }
}

void Mib::refresh(MibEntry* e, Request* req) {
  if (e->type() != MIB_TABLE) return;
  auto* table = dynamic_cast<MibTable*>(e);
  if (!table) return;
  if (registry_lock.held_exclusively_by_caller() || table->synch_held_by_caller()) {
    table->update(req);
    return;
  }
  if (registry_lock.held_by_caller()) {
    if (refreshed_in_hold == table) return;
    refreshed_in_hold = table;
  }
  ThreadSynchronize guard(*table);
  table->update(req);
}

int Mib::find_managing_object(MibContext* ctx, const Oidx& oid, MibEntry*& entry, Request* req) {
  MibEntry* e = nullptr;
  if (!ctx || ctx->find_lower(oid, e) != MIB_FOUND) return MIB_NO_SUCH_OBJECT;
  refresh(e, req);
  const Oidx& key = *e->key();
  if (key == oid) {
    entry = e;
    return MIB_FOUND;
  }
  if (is_complex_node(e)) {
    const Oidx* upper = e->max_key();
    // key <= oid holds by the search; the entry serves up to its upper bound.
    if (key.is_root_of(oid) || (upper && oid < *upper)) {
      entry = e;
      return MIB_FOUND;
    }
  }
  if (!is_leaf_node(e)) return MIB_NO_SUCH_OBJECT;
  return in_object_of(key, oid) ? MIB_NO_SUCH_INSTANCE : MIB_NO_SUCH_OBJECT;
}

// Rows are added and removed under the entry's monitor (by SETs through the
// lock queue, by the application directly), so that is where emptiness is
// read. A SET holding the entry makes this wait, as a GET of it would.
bool Mib::is_empty_now(MibEntry* e) {
  if (e->synch_held_by_caller()) return e->is_empty() != 0;
  ThreadSynchronize guard(*e);
  return e->is_empty() != 0;
}

MibEntry* Mib::skip_empty(MibContext* ctx, MibEntry* e, Request* req) {
  while (e) {
    refresh(e, req);
    // An entry that waits for a peer tells through find_succ, without
    // its monitor, which a SET waiting for the peer may hold.
    if (!is_complex_node(e) || e->waits_for_peer() || !is_empty_now(e)) return e;
    e = ctx->find_next(*e->key());
  }
  return nullptr;
}

int Mib::find_next(MibContext* ctx, const Oidx& oid, MibEntry*& entry, Request* req, int) {
  if (!ctx) return MIB_NO_SUCH_OBJECT;
  MibEntry* e = nullptr;
  if (find_managing_object(ctx, oid, e, req) != MIB_FOUND) {
    // Nothing manages `oid`: the successor lies in the first entry above it.
    if (ctx->find_upper(oid, e) != MIB_FOUND) return MIB_NO_SUCH_OBJECT;
  } else {
    // The dispatcher asks an entry that waits for a peer itself, with the
    // registry lock released (Mib::successor_in).
    if (is_complex_node(e) && e->waits_for_peer()) {
      entry = e;
      return MIB_FOUND;
    }
    if (is_complex_node(e)) {
      Oidx succ = e->find_succ(oid, req);
      if (!succ.empty()) {
        // next_access_control asks the same entry the same question next.
        if (req) req->remember_successor(e, oid, std::move(succ));
        entry = e;
        return MIB_FOUND;
      }
    }
    e = ctx->find_next(*e->key());
  }
  e = skip_empty(ctx, e, req);
  if (!e) return MIB_NO_SUCH_OBJECT;
  entry = e;
  return MIB_FOUND;
}

// ---- Rows that never became active --------------------------------------------------

void Mib::cleanup() {
  RegistryGuard lock(*this);
  if (!lock.held()) return;
  for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next()) {
    ThreadSynchronize context_lock(*ctx);
    for (OidListCursor<MibEntry> entries = ctx->get_content(); MibEntry* e = entries.get();
         entries.next()) {
      if (e->type() != MIB_TABLE) continue;
      if (auto* table = dynamic_cast<MibTable*>(e)) table->remove_unused_rows();
    }
  }
}

// ---- Proxy forwarders -------------------------------------------------------------------

int Mib::register_proxy(ProxyForwarder* f) {
  if (!f) return 0;
  RegistryGuard lock(*this);
  if (!lock.held() || proxies.find(f->key())) return 0;
  proxies.add(f);
  return 1;
}

void Mib::unregister_proxy(const OctetStr& context_engine_id, ProxyForwarder::pdu_type type) {
  Oidx key = ProxyForwarder::make_key(context_engine_id, type);
  RegistryGuard lock(*this);
  if (lock.held()) proxies.remove(&key);
}

}  // namespace tessal
