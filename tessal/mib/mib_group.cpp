/*
 * Keeps the ordered entries of one group and turns them into the bytes of its file. Additions and
 * removals change the group's own list and, once the group is registered, the context's as well.
 * Saving runs from save_to_file through snapshot to append_block, which collects the blocks in
 * list order, the order in which loading hands them back.
 */
#include "tessal/mib/mib_group.h"

#include <algorithm>
#include <climits>

#include "tessal/mib/agent_tools.h"
#include "tessal/mib/mib_context.h"
#include "tessal/mib/request.h"
#include "tessal/snmp/asn1.h"
#include "tessal/snmp/atomic_file.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

MibGroup::MibGroup(const Oidx& o) : MibEntry(o, NOACCESS) {}

// Persistence depends on the pointer being set, so a group given an empty name is still saved.
MibGroup::MibGroup(const Oidx& o, const OctetStr& name)
    : MibEntry(o, NOACCESS), persistency_name(std::make_unique<OctetStr>(name)) {}

MibGroup::~MibGroup() {
  if (registered_in)
    content.clear();
  else
    content.clearAll();
}

mib_type MibGroup::type() const { return MIB_GROUP; }

OctetStr MibGroup::get_persistency_name() const { return persistency_name ? *persistency_name : OctetStr(); }

MibEntry* MibGroup::add(MibEntry* e) {
  if (!e) return nullptr;
  if (e->type() == MIB_LEAF && e->get_access() == NOACCESS) {
    LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: cannot add not-accessible MIB object (oid) to (group)",
                e->key()->get_printable(), oid.get_printable());
    return nullptr;
  }
  if (e->type() == MIB_GROUP) {
    LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: cannot add a MibGroup to a MibGroup");
    return nullptr;
  }
  // Entries of a registered group must be registered too, or nobody would
  // own them.
  if (registered_in && !registered_in->add(e)) return nullptr;
  // Reached only if the group is unregistered or the context accepted `e`, so a refused entry ends
  // up in neither list. Duplicate OIDs are not checked in an unregistered group.
  return content.add(e);
}

void MibGroup::remove(const Oidx& o) {
  for (ListCursor<MibEntry> cursor(&content); cursor.get(); cursor.next()) {
    MibEntry* e = cursor.get();
    if (*e->key() != o) continue;
    // The return below is needed: the cursor's node is gone after this. The context lets go of the
    // entry before it is deleted.
    content.remove(cursor.get_cursor());
    if (registered_in) registered_in->release_entry(e);
    delete e;
    return;
  }
}

void MibGroup::clearAll() {
  while (MibEntry* e = content.removeFirst()) {
    // The context's locks are taken anew for each entry, so lookups can run in between and find
    // the group partly cleared.
    if (registered_in) registered_in->release_entry(e);
    delete e;
  }
}

namespace {

void append_block(MibEntry& e, std::vector<char>& bytes) {
  char* buf = nullptr;
  int len = 0;
  if (!e.serialize(buf, len) || !buf) return;
  // Takes ownership before the insert, which may throw when memory runs out.
  const std::unique_ptr<char[]> owner(buf);
  if (len > 0) bytes.insert(bytes.end(), buf, buf + len);
}

}  // namespace

std::vector<char> MibGroup::serialize_entries() {
  std::vector<char> bytes;
  for (ListCursor<MibEntry> cursor(&content); MibEntry* e = cursor.get(); cursor.next()) {
    if (!e->is_volatile()) append_block(*e, bytes);
  }
  return bytes;
}

std::vector<char> MibGroup::snapshot() {
  std::vector<char> bytes;
  bool locked_any = false;
  for (ListCursor<MibEntry> cursor(&content); MibEntry* e = cursor.get(); cursor.next()) {
    if (e->is_volatile()) continue;
    // A monitor the caller already holds is neither taken again nor released here.
    const bool lock = !e->synch_held_by_caller();
    if (lock) e->start_synch();
    append_block(*e, bytes);
    if (lock) e->end_synch();
    locked_any = locked_any || lock;
  }
  // A SET lock the queue tried while a monitor was held here is retried now.
  if (locked_any) Request::wake_lock_queue();
  return bytes;
}

int MibGroup::save_to_file(const char* path) {
  if (!path) return 0;
  // The bytes are complete before the file is touched, so no entry's monitor is taken for the
  // duration of the write.
  const std::vector<char> bytes = snapshot();
  if (write_file_atomically(path, bytes.data(), bytes.size()) == AtomicWriteResult::ok) return 1;
  LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: saving persistent data failed (file)(oid)", path, oid.get_printable());
  return 0;
}

}  // namespace tessal
