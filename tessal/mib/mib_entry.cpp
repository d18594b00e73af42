/*
 * Supplies the default behaviour of a managed object, which serves no instance, refuses to be set
 * and has nothing to save; derived classes override the hooks they need. Two parts work as they
 * stand: loading and saving a single entry, which put file access around deserialize() and
 * serialize(), and the listener list, which notify_change() walks.
 */
#include "tessal/mib/mib_entry.h"

#include <memory>
#include <vector>

#include "tessal/mib/agent_tools.h"
#include "tessal/snmp/atomic_file.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

MibEntry::MibEntry() : access(NOACCESS) {}

MibEntry::MibEntry(const Oidx& o, mib_access a) : oid(o), access(a) {}

// A fresh monitor (ThreadManager's copy would share the source's) and no
// listeners.
MibEntry::MibEntry(const MibEntry& other) : ThreadManager(), oid(other.oid), access(other.access) {}

// The monitor is taken (and released by ThreadManager) so that nobody is
// inside the entry while it goes; a thread that holds it already keeps it.
MibEntry::~MibEntry() {
  if (!monitor().held_by_caller()) start_synch();
  notifies.clear();
}

mib_type MibEntry::type() const { return MIB_ENTRY; }

// The copy constructor leaves the listeners out, so they are appended here, in the same order. The
// copy is a plain MibEntry: a derived class must override this to keep its own type and state.
MibEntry* MibEntry::clone() {
  auto* copy = new MibEntry(*this);
  ListCursor<MibEntry> cur(&notifies);
  for (; cur.get(); cur.next()) copy->notifies.addLast(cur.get());
  return copy;
}

Oidx MibEntry::find_succ(const Oidx&, Request*) { return Oidx(); }

void MibEntry::get_request(Request*, int) {}

void MibEntry::get_next_request(Request*, int) {}

// Fails because there is nothing to commit; prepare_set_request has already refused by then. Undo
// reports success, as nothing was changed.
int MibEntry::commit_set_request(Request*, int) { return SNMP_ERROR_COMITFAIL; }

int MibEntry::prepare_set_request(Request*, int&) { return SNMP_ERROR_NO_SUCH_NAME; }

int MibEntry::undo_set_request(Request*, int&) { return SNMP_ERROR_SUCCESS; }

void MibEntry::cleanup_set_request(Request*, int&) {}

void MibEntry::load_from_file(const char* path) {
  std::vector<char> data;
  if (!AgentTools::read_file(path, data)) return;
  int len = static_cast<int>(data.size());
  // Guards the narrowing to int: a size of 4294967306 bytes would become 10, pass the first test
  // and be caught by the comparison.
  if (len <= 0 || static_cast<std::size_t>(len) != data.size()) return;
  (void)deserialize(data.data(), len);
}

int MibEntry::save_to_file(const char* path) {
  char* raw = nullptr;
  int len = 0;
  // Having nothing to save counts as success, even with a null path, and leaves an existing file
  // as it is.
  if (!serialize(raw, len)) {
    delete[] raw;
    return 1;
  }
  const std::unique_ptr<char[]> buf(raw);
  if (!path || !buf || len < 0) return 0;
  const AtomicWriteResult result = write_file_atomically(path, buf.get(), static_cast<std::size_t>(len));
  if (result == AtomicWriteResult::ok) return 1;
  LOG_MESSAGE(ERROR_LOG | 1, "MibEntry: could not save entry (oid)(path)(result)", oid.get_printable(), path,
              static_cast<int>(result));
  return 0;
}

int MibEntry::serialize(char*&, int&) { return 0; }

int MibEntry::deserialize(char*, int&) { return 0; }

int MibEntry::is_empty() const { return 0; }

// Listeners run in the calling thread, before this returns.
void MibEntry::notify_change(const Oidx& o, unsigned char kind) {
  ListCursor<MibEntry> cur(&notifies);
  for (; cur.get(); cur.next()) cur.get()->change_notification(o, kind);
}

// Null is ignored, but an entry already in the list is not looked for.
void MibEntry::register_for_notifications(MibEntry* e) {
  if (e) notifies.addLast(e);
}

// Forwards to the virtual call, so overriding register_for_notifications changes both.
void MibEntry::add_change_notification(MibEntry* e) { register_for_notifications(e); }

void MibEntry::change_notification(const Oidx&, unsigned char) {}

Oidx* MibEntry::max_key() { return key(); }

mib_access MibEntry::get_access() const { return access; }

int MibEntry::is_volatile() const { return 0; }

void MibEntry::reset() {}

bool MibEntry::waits_for_peer() const { return false; }

}  // namespace tessal
