// Start-up and persistence: the worker pool, loading and saving every
// context through its path or a configuration format, and saving what SETs changed.
#include <string>

#include "tessal/agent/mib.h"
#include "tessal/mib/file_set.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Turns the string form kept in a ChangedEntry back into a context name. The length is passed
// along, so a zero octet inside the name does not cut it short.
OctetStr context_named(const std::string& name) {
  return OctetStr(reinterpret_cast<const unsigned char*>(name.data()), name.size());
}

}  // namespace

// Runs op on every context under one registry hold and goes on after a failure. The result is 1
// only if no op failed, so an empty context list also gives 1.
template <class Op>
int Mib::for_each_context(Op op) {
  RegistryGuard lock(*this);
  int all_ok = 1;
  for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next())
    if (!op(ctx)) all_ok = 0;
  return all_ok;
}

// Unlike for_each_context, this starts from 0: an unknown format gives 0 without calling op, while
// a known format with no contexts gives 1.
template <class Op>
int Mib::with_format(unsigned int format, Op op) {
  RegistryGuard lock(*this);
  int all_ok = 0;
  if (MibConfigFormat* f = get_config_format(format)) {
    all_ok = 1;
    // Every context is tried, also after one failed.
    for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next())
      if (!op(f, ctx)) all_ok = 0;
  }
  return all_ok;
}

// collect runs under both the registry lock and save_lock, so contexts can be neither added nor
// removed while it walks them. With persistency off it is not called, and the result is 1.
template <class Collect>
int Mib::save_files(Collect collect) {
  if (!is_persistency_activated()) return 1;
  RegistryGuard registry(*this);
  const std::lock_guard<std::mutex> saving(save_lock);
  const OctetStr path = *persistent_objects_path;
  FileSet files(path.to_string());
  collect(files, path);
  // The commit needs only the collected files, so the registry lock goes first. save_lock stays
  // held until the return, which keeps another save from committing in between.
  registry.release();
  return files.commit() ? 1 : 0;
}

int Mib::init() {
  if (!thread_pool) thread_pool = std::make_unique<ThreadPool>(4);
  if (!is_persistency_activated()) return 1;
  const OctetStr path = *persistent_objects_path;
  {
    // This scope ends before for_each_context takes the registry lock itself. Recovery is thus
    // complete, for the boot counter file and every context's files, before any context loads.
    RegistryGuard registry(*this);
    const std::lock_guard<std::mutex> saving(save_lock);
    std::vector<std::string> known{get_boot_counter_file()};
    for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next()) {
      for (std::string& f : ctx->persistency_files(path)) known.push_back(std::move(f));
    }
    (void)FileSet::recover(path.to_string(), known);
  }
  (void)for_each_context([&](MibContext* ctx) { return ctx->init_from(path); });
  return 1;
}

int Mib::save_all() {
  return save_files([this](FileSet& files, const OctetStr& path) {
    for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next()) ctx->add_files_to(files, path);
  });
}

int Mib::final_save() {
  // Nothing may change once the last save has read the groups.
  thread_pool.reset();
  save_scheduler.stop();
  // This is also 1 when persistency is off, so no error is logged then. Paths are forgotten below
  // whether or not the save succeeded.
  const int saved = save_all();
  if (!saved) LOG_MESSAGE(ERROR_LOG | 1, "Mib: final save failed (path)", get_persistent_objects_path().get_printable());
  RegistryGuard registry(*this);
  for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next()) ctx->forget_persistency_path();
  return saved;
}

int Mib::save(unsigned int format, const OctetStr& path) {
  // with_format takes this lock again, so the guard must allow nesting on one thread. Taking it
  // here first keeps the order used by save_files and init: registry, then save_lock.
  RegistryGuard registry(*this);
  const std::lock_guard<std::mutex> saving(save_lock);
  return with_format(format, [&](MibConfigFormat* f, MibContext* ctx) { return f->save(ctx, path); });
}

int Mib::load(unsigned int format, const OctetStr& path) {
  return with_format(format, [&](MibConfigFormat* f, MibContext* ctx) { return f->load(ctx, path); });
}

// ---- Saving what SETs changed -------------------------------------------------------------

void Mib::set_save_mode(SaveMode mode, unsigned int interval_ms) {
  save_scheduler.set_mode(mode, std::chrono::milliseconds(interval_ms));
}

int Mib::entry_changed(const OctetStr& context, const Oidx& oid) {
  return save_scheduler.changed({ChangedEntry{context.to_string(), oid}}) ? 1 : 0;
}

int Mib::save_changes() { return save_scheduler.flush() ? 1 : 0; }

// Only the commit decides the result. With three changed entries, one of them in a context removed
// since, the other two are still collected and the call can return true.
bool Mib::save_changed_entries(const std::set<ChangedEntry>& changed) {
  const int saved = save_files([&](FileSet& files, const OctetStr& path) {
    for (const ChangedEntry& c : changed) {
      if (MibContext* ctx = find_context(context_named(c.context))) (void)ctx->add_file_of(files, path, c.oid);
    }
  });
  if (!saved)
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: saving changed groups failed, kept for the next save (entries)",
                static_cast<int>(changed.size()));
  return saved != 0;
}

std::vector<ChangedEntry> Mib::changed_by(const Request* req) {
  std::vector<ChangedEntry> changed;
  const std::string context = req->get_context().to_string();
  // Records the key of the managing entry, not the OID of the binding. The entries must still be
  // locked by the request, as they are found through its locks.
  for (MibEntry* e : req->get_locked_entries()) changed.push_back(ChangedEntry{context, *e->key()});
  return changed;
}

void Mib::record_set_changes(Request* req, const std::vector<ChangedEntry>& changed) {
  if (save_scheduler.get_mode() == SaveMode::at_stop) return;
  // A save reads the entries under their monitors: this request must hold none.
  for (int i = 0; i < req->subrequests(); ++i) req->set_unlocked(i);
  // The SET is already committed here, so a failed save is only logged and leaves the response as
  // it is.
  if (!save_scheduler.changed(changed))
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: set request committed but not saved (tid)", req->get_transaction_id());
}

}  // namespace tessal
