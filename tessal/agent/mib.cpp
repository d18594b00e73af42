// Construction, ownership of the pool, sender and formats, and the boot counter.
#include "tessal/agent/mib.h"

#include "tessal/snmp/boot_counter.h"
#include "tessal/snmp/log.h"

namespace tessal {

Mib* Mib::instance = nullptr;

Mib::Mib() : Mib(OctetStr(kDefaultPersistentObjectsPath)) {}

Mib::Mib(const OctetStr& path)
    : persistent_objects_path(std::make_unique<OctetStr>(path)),
      boot_counter_file(kBootCounterFileName),
      save_scheduler([this](const std::set<ChangedEntry>& changed) { return save_changed_entries(changed); }) {
  instance = this;
  default_context = contexts.add(new MibContext());
  config_formats.push_back(std::make_unique<MibConfigBER>());
}

Mib::~Mib() {
  // Workers may still be answering requests with the registered entries.
  thread_pool.reset();
  // What it has not written yet goes with the contexts' own final saves.
  save_scheduler.stop();
  {
    RegistryGuard lock(*this);
    const std::lock_guard<std::mutex> saving(save_lock);
    contexts.clearAll();
    default_context = nullptr;
  }
  // Removed entries still pinned: no request runs any more.
  for (MibEntry* e : retired) delete e;
  retired.clear();
  notification_sender.reset();
  persistent_objects_path.reset();
  // Another agent built later is still the current one.
  if (instance == this) instance = nullptr;
  // The forwarders and formats go with their containers.
}

void Mib::set_thread_pool(ThreadPool* pool) {
  if (pool == thread_pool.get()) return;
  thread_pool.reset();  // join the old workers before the new pool starts work
  thread_pool.reset(pool);
}

void Mib::delete_thread_pool() { thread_pool.reset(); }

void Mib::set_notification_sender(NotificationSender* sender) {
  if (sender == notification_sender.get()) return;
  notification_sender.reset(sender);
}

// ---- Configuration formats ------------------------------------------------------

MibConfigFormat* Mib::add_config_format(unsigned int n, MibConfigFormat* f) {
  if (n == 0 || n > kMaxConfigFormats) {
    LOG_MESSAGE(ERROR_LOG | 1, "Mib: configuration format number out of range (n)(max)", n,
                kMaxConfigFormats);
    return f;
  }
  if (config_formats.size() < n) config_formats.resize(n);
  MibConfigFormat* previous = config_formats[n - 1].release();
  config_formats[n - 1].reset(f);
  return previous;
}

MibConfigFormat* Mib::get_config_format(unsigned int n) const {
  if (n == 0 || n > config_formats.size()) return nullptr;
  return config_formats[n - 1].get();
}

// ---- Paths and the boot counter ---------------------------------------------------

OctetStr Mib::get_persistent_objects_path() const {
  return persistent_objects_path ? *persistent_objects_path
                                 : OctetStr(kDefaultPersistentObjectsPath);
}

void Mib::set_persistent_objects_path(const OctetStr* path) {
  if (path)
    persistent_objects_path = std::make_unique<OctetStr>(*path);
  else
    persistent_objects_path.reset();
}

std::string Mib::get_boot_counter_file() const {
  return get_persistent_objects_path().to_string() + boot_counter_file.to_string();
}

int Mib::get_boot_counter(const OctetStr& engine_id, unsigned int& counter) {
  return getBootCounter(get_boot_counter_file().c_str(), engine_id, counter);
}

int Mib::set_boot_counter(const OctetStr& engine_id, unsigned int counter) {
  return saveBootCounter(get_boot_counter_file().c_str(), engine_id, counter);
}

}  // namespace tessal
