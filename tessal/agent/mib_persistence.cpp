// Start-up and persistence: the worker pool, loading and saving every
// context through its path or a configuration format.
#include "tessal/agent/mib.h"

namespace tessal {

template <class Op>
int Mib::for_each_context(Op op) {
  RegistryGuard lock(*this);
  int all_ok = 1;
  for (OidListCursor<MibContext> c(&contexts); MibContext* ctx = c.get(); c.next())
    if (!op(ctx)) all_ok = 0;
  return all_ok;
}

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

int Mib::init() {
  if (!thread_pool) thread_pool = std::make_unique<ThreadPool>(4);
  if (!is_persistency_activated()) return 1;
  const OctetStr path = *persistent_objects_path;
  (void)for_each_context([&](MibContext* ctx) { return ctx->init_from(path); });
  return 1;
}

void Mib::save_all() {
  if (!is_persistency_activated()) return;
  const OctetStr path = *persistent_objects_path;
  (void)for_each_context([&](MibContext* ctx) { return ctx->save_to(path); });
}

int Mib::save(unsigned int format, const OctetStr& path) {
  return with_format(format, [&](MibConfigFormat* f, MibContext* ctx) { return f->save(ctx, path); });
}

int Mib::load(unsigned int format, const OctetStr& path) {
  return with_format(format, [&](MibConfigFormat* f, MibContext* ctx) { return f->load(ctx, path); });
}

}  // namespace tessal
