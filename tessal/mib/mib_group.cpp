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

namespace {

// Tag and first length octet of a block header.
constexpr std::size_t kHeaderStart = 2;
constexpr unsigned char kLongLengthForm = 0x80;
constexpr unsigned char kLengthOctetsMask = 0x7F;

}  // namespace

MibGroup::MibGroup(const Oidx& o) : MibEntry(o, NOACCESS) {}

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
  return content.add(e);
}

void MibGroup::remove(const Oidx& o) {
  for (ListCursor<MibEntry> cursor(&content); cursor.get(); cursor.next()) {
    MibEntry* e = cursor.get();
    if (*e->key() != o) continue;
    content.remove(cursor.get_cursor());
    if (registered_in) registered_in->release_entry(e);
    delete e;
    return;
  }
}

void MibGroup::clearAll() {
  while (MibEntry* e = content.removeFirst()) {
    if (registered_in) registered_in->release_entry(e);
    delete e;
  }
}

namespace {

void append_block(MibEntry& e, std::vector<char>& bytes) {
  char* buf = nullptr;
  int len = 0;
  if (!e.serialize(buf, len) || !buf) return;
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
  const std::vector<char> bytes = snapshot();
  if (write_file_atomically(path, bytes.data(), bytes.size()) == AtomicWriteResult::ok) return 1;
  LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: saving persistent data failed (file)(oid)", path, oid.get_printable());
  return 0;
}

void MibGroup::load_from_file(const char* path) {
  std::vector<char> data;
  if (!AgentTools::read_file(path, data)) return;
  load_blocks(data.data(), data.size(), path);
}

void MibGroup::offer_block(ListCursor<MibEntry>& cursor, const char* block, std::size_t len) {
  // Each entry gets the block as read, whatever an earlier one did to it.
  std::vector<char> copy;
  for (; MibEntry* e = cursor.get(); cursor.next()) {
    if (e->is_volatile()) continue;
    copy.assign(block, block + len);
    int left = static_cast<int>(len);
    if (e->deserialize(copy.data(), left)) return;
  }
}

void MibGroup::load_blocks(const char* data, std::size_t size, const char* source) {
  if (!data || size == 0) return;
  if (!source) source = "";
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t pos = 0;
  int n = 0;
  ListCursor<MibEntry> cursor(&content);
  while (MibEntry* e = cursor.get()) {
    if (e->is_volatile()) {
      cursor.next();
      continue;
    }
    const std::size_t left = size - pos;
    if (left < kHeaderStart) {
      LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: loading persistent data failed, cannot read length (file)(oid)(size)",
                  source, e->key()->get_printable(), static_cast<unsigned long>(size));
      return;
    }
    const unsigned char first_length = bytes[pos + 1];
    const std::size_t expected = (first_length & kLongLengthForm) ? (first_length & kLengthOctetsMask) : 0;
    const std::size_t further = std::min(expected, left - kHeaderStart);
    const std::size_t header_len = kHeaderStart + further;
    int content_len = static_cast<int>(header_len);
    unsigned char tag = bytes[pos];
    const unsigned char* body = further == expected ? asn_parse_header(bytes + pos, &content_len, &tag) : nullptr;
    if (!body || tag != sNMP_SYNTAX_SEQUENCE) {
      LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: loading from file failed (file)(oid)(n)(header)(type)", source,
                  e->key()->get_printable(), n, OctetStr(bytes + pos, header_len).get_printable_hex(),
                  static_cast<int>(tag));
      return;
    }
    // The announced length is trusted only as far as the data reaches.
    const std::size_t available = left - header_len;
    const auto announced = static_cast<std::size_t>(content_len);
    if (announced > available || header_len + announced > static_cast<std::size_t>(INT_MAX)) {
      LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: loading from file failed (file)(oid)(n)(read)(size)", source,
                  e->key()->get_printable(), n, static_cast<unsigned long>(available), content_len);
      return;
    }
    offer_block(cursor, data + pos, header_len + announced);
    pos += header_len + announced;
    cursor.next();
    ++n;
  }
}

}  // namespace tessal
