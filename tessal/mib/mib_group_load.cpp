// Loading a group's file: the blocks go to the entries they belong to, and
// damage costs only the bytes it covers.
//
// Each block is one SEQUENCE written by one entry. Blocks carry the OIDs of
// what they hold (a leaf's binding names the leaf, a table row names cells
// below the table), so the entry a block belongs to can be told from its
// first OID. That tells a damaged block of an entry from a block of an
// entry the group no longer has, and lets reading resume after damage: the
// loader looks for the next offset where a block starts that names one of
// the remaining entries and that entry takes.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tessal/mib/damaged_file.h"
#include "tessal/mib/load_damage.h"
#include "tessal/mib/mib_group.h"
#include "tessal/snmp/asn1.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// Tag and first length octet of a block header.
constexpr std::size_t kHeaderStart = 2;
constexpr unsigned char kLongLengthForm = 0x80;
constexpr unsigned char kLengthOctetsMask = 0x7F;
// SEQUENCE levels above the first OID: leaf block > VarBind; table block >
// row list > VarBind.
constexpr int kLeafDepth = 2;
constexpr int kTableDepth = 3;

struct Header {
  bool readable = false;     // tag, definite length, a SEQUENCE
  std::size_t length = 0;    // header octets
  std::size_t announced = 0; // content octets the header announces
  unsigned char tag = 0;
};

Header read_header(const unsigned char* at, std::size_t left) {
  Header h;
  if (left < kHeaderStart) return h;
  const unsigned char first_length = at[1];
  const std::size_t expected = (first_length & kLongLengthForm) ? (first_length & kLengthOctetsMask) : 0;
  const std::size_t further = std::min(expected, left - kHeaderStart);
  h.length = kHeaderStart + further;
  h.tag = at[0];
  int content_len = static_cast<int>(h.length);
  unsigned char tag = at[0];
  const unsigned char* body = further == expected ? asn_parse_header(at, &content_len, &tag) : nullptr;
  h.readable = body && tag == sNMP_SYNTAX_SEQUENCE;
  h.tag = tag;
  h.announced = h.readable ? static_cast<std::size_t>(content_len) : 0;
  return h;
}

// The first OID inside the block at `at`, and how many SEQUENCE levels lie
// above it. False when none is found within `len` bytes.
bool first_oid(const unsigned char* at, std::size_t len, Oidx& oid, int& depth) {
  auto* p = const_cast<unsigned char*>(at);
  int left = static_cast<int>(std::min<std::size_t>(len, INT_MAX));
  for (depth = 0; depth <= kTableDepth && left > 0; ++depth) {
    if (*p == sNMP_SYNTAX_OID) {
      uint32_t arcs[MAX_OID_LEN];
      int count = MAX_OID_LEN;
      unsigned char tag = 0;
      if (!asn_parse_objid(p, &left, &tag, arcs, &count)) return false;
      oid = Oidx(Oid(arcs, static_cast<unsigned>(count)));
      return true;
    }
    int content = left;
    unsigned char tag = 0;
    unsigned char* body = asn_parse_header(p, &content, &tag);
    if (!body || tag != sNMP_SYNTAX_SEQUENCE) return false;
    left = std::min(content, left - static_cast<int>(body - p));
    p = body;
  }
  return false;
}

// Whether a block whose first OID is `oid`, `depth` levels down, has the
// shape of what `e` writes and names it.
bool names_entry(MibEntry* e, const Oidx& oid, int depth) {
  if (!e->key()->is_prefix_of(oid)) return false;
  switch (e->type()) {
    case MIB_LEAF: return depth == kLeafDepth && *e->key() == oid;
    case MIB_TABLE: return depth == kTableDepth && *e->key() != oid;
    default: return true;
  }
}

// What an entry did with a block offered to it.
enum class Taken { no, whole, in_part };

class GroupLoader {
 public:
  GroupLoader(const List<MibEntry>* entries, const char* data, std::size_t size, const char* source)
      : cursor_(entries), bytes_(reinterpret_cast<const unsigned char*>(data)), size_(size), source_(source) {}

  MibGroup::LoadResult run() {
    while (MibEntry* e = cursor_.get()) {
      if (e->is_volatile()) {
        cursor_.next();
        continue;
      }
      const std::size_t left = size_ - pos_;
      if (left < kHeaderStart) {
        LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: loading persistent data failed, cannot read length (file)(oid)(size)",
                    source_, e->key()->get_printable(), static_cast<unsigned long>(size_));
        // Entries without their blocks: the file may have been cut here.
        result_.bytes_lost += left;
        ++result_.damaged_spots;
        return result_;
      }
      const Header h = read_header(bytes_ + pos_, left);
      if (!h.readable) {
        LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: loading from file failed (file)(oid)(n)(header)(type)", source_,
                    e->key()->get_printable(), n_, OctetStr(bytes_ + pos_, h.length).get_printable_hex(),
                    static_cast<int>(h.tag));
        if (!resume_after_damage(pos_ + 1, cursor_, true)) return result_;
        continue;
      }
      const std::size_t available = left - h.length;
      if (h.announced > available || h.length + h.announced > static_cast<std::size_t>(INT_MAX)) {
        LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: loading from file failed (file)(oid)(n)(read)(size)", source_,
                    e->key()->get_printable(), n_, static_cast<unsigned long>(available),
                    static_cast<unsigned long>(h.announced));
        load_cut_block(h.length + available);
        continue;
      }
      load_block(h.length + h.announced);
    }
    if (pos_ < size_) {
      LOG_MESSAGE(WARNING_LOG | 1, "MibGroup: data after the last entry ignored (file)(bytes)", source_,
                  static_cast<unsigned long>(size_ - pos_));
      lose(size_ - pos_);
    }
    return result_;
  }

 private:
  // A complete block at pos_: offered to the entry at the cursor and the
  // following ones until one takes it. A block taken in part, or refused
  // by the entry it names, is damaged, and so may be its length: reading
  // resumes at the next block an entry takes, however far that is. A block
  // that names no entry is of one the group no longer has; the entries keep
  // their place for the blocks that follow.
  void load_block(std::size_t len) {
    ListCursor<MibEntry> taker = cursor_;
    const Taken taken = offer_in_turn(pos_, len, taker);
    if (taken == Taken::whole) {
      cursor_ = taker;
      cursor_.next();
    } else if (taken == Taken::in_part) {
      // The taker counted its loss. It may also have taken what was not
      // its own (a damaged length before it): it is asked again.
      resume_after_damage(pos_ + 1, taker, false);
      return;
    } else if (ListCursor<MibEntry> owner = cursor_; find_owner(pos_, len, owner)) {
      LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: damaged block not loaded (file)(oid)(n)(bytes)", source_,
                  owner.get()->key()->get_printable(), n_, static_cast<unsigned long>(len));
      resume_after_damage(pos_ + 1, cursor_, true);
      return;
    } else {
      LOG_MESSAGE(WARNING_LOG | 1, "MibGroup: block taken by no entry, skipped (file)(n)(bytes lost)", source_, n_,
                  static_cast<unsigned long>(len));
      // Its length may be damaged too; if the next block starts right
      // after it, it was only a block of an entry the group lacks.
      resume_after_damage(pos_ + 1, cursor_, true, pos_ + len);
      return;
    }
    pos_ += len;
    ++n_;
  }

  // A block whose header announces more than the file holds: the file was
  // cut, or the length octets are damaged. What is there is offered as a
  // block (a table keeps its complete rows); then reading resumes at the
  // next block that an entry after the taker takes, which a damaged length
  // may have hidden.
  void load_cut_block(std::size_t present) {
    ListCursor<MibEntry> taker = cursor_;
    if (offer_in_turn(pos_, present, taker) == Taken::no) {
      resume_after_damage(pos_ + 1, cursor_, true);
      return;
    }
    // What the taker could not load is already counted as its loss.
    resume_after_damage(pos_ + 1, taker, false);
  }

  // Finds the first entry from `cursor` on that the block names; `cursor`
  // then stands on it.
  bool find_owner(std::size_t at, std::size_t len, ListCursor<MibEntry>& cursor) const {
    Oidx oid;
    int depth = 0;
    if (!first_oid(bytes_ + at, len, oid, depth)) return false;
    for (ListCursor<MibEntry> c = cursor; MibEntry* e = c.get(); c.next()) {
      if (!e->is_volatile() && names_entry(e, oid, depth)) {
        cursor = c;
        return true;
      }
    }
    return false;
  }

  // The block as read, to the entry at `cursor`; a loss the entry reports
  // while taking it is logged and counted.
  Taken take(const ListCursor<MibEntry>& cursor, std::size_t at, std::size_t len) {
    MibEntry* e = cursor.get();
    copy_.assign(bytes_ + at, bytes_ + at + len);
    int left = static_cast<int>(len);
    const LoadDamage damage;
    if (!e->deserialize(copy_.data(), left)) return Taken::no;
    if (damage.bytes() == 0 && damage.items() == 0) return Taken::whole;
    LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: entry loaded in part (file)(oid)(n)(bytes lost)(rows lost)", source_,
                e->key()->get_printable(), n_, static_cast<unsigned long>(damage.bytes()),
                static_cast<unsigned long>(damage.items()));
    result_.bytes_lost += damage.bytes();
    ++result_.damaged_spots;
    return Taken::in_part;
  }

  // Offers the block to the entry at the cursor and the following ones
  // until one takes it; `taker` then stands on that one. A leaf or table
  // the block does not name is not asked (its OID says the block is not
  // its own), and the entry it names is the last one asked.
  Taken offer_in_turn(std::size_t at, std::size_t len, ListCursor<MibEntry>& taker) {
    ListCursor<MibEntry> owner = cursor_;
    const bool named = find_owner(at, len, owner);
    for (ListCursor<MibEntry> c = cursor_; MibEntry* e = c.get(); c.next()) {
      if (e->is_volatile()) continue;
      const bool is_owner = named && e == owner.get();
      if (named && !is_owner && (e->type() == MIB_LEAF || e->type() == MIB_TABLE)) continue;
      const Taken taken = take(c, at, len);
      if (taken != Taken::no) {
        taker = c;
        return taken;
      }
      if (is_owner) break;
    }
    return Taken::no;
  }

  // Looks from `from` on for a block that names an entry from `first` on and
  // that entry takes; reading goes on after it. The bytes skipped are lost
  // (counted when `count_skipped`); they are damage unless the block found
  // starts at `expected` (already reported). False when no such block is left.
  bool resume_after_damage(std::size_t from, ListCursor<MibEntry> first, bool count_skipped,
                           std::size_t expected = SIZE_MAX) {
    MibEntry* damaged_at = first.get() ? first.get() : cursor_.get();
    for (std::size_t p = from; p + kHeaderStart <= size_; ++p) {
      if (bytes_[p] != sNMP_SYNTAX_SEQUENCE) continue;
      const Header h = read_header(bytes_ + p, size_ - p);
      if (!h.readable || h.announced > size_ - p - h.length) continue;
      const std::size_t len = h.length + h.announced;
      ListCursor<MibEntry> owner = first;
      if (!find_owner(p, len, owner)) continue;
      const int passed = passed_over(first, owner);
      const Taken taken = take(owner, p, len);
      if (taken == Taken::no) continue;
      if (p == expected)
        lose(p - (from - 1));
      else
        report_skipped(damaged_at, from - 1, p - (from - 1), passed, count_skipped);
      cursor_ = owner;
      cursor_.next();
      pos_ = p + len;
      ++n_;
      // A block taken in part may hide the next one, as in load_block; each
      // such step passes at least one entry.
      if (taken == Taken::in_part) return resume_after_damage(p + 1, cursor_, false);
      return true;
    }
    report_skipped(damaged_at, from - 1, size_ - (from - 1), passed_over(first, ListCursor<MibEntry>()),
                   count_skipped);
    pos_ = size_;
    cursor_ = ListCursor<MibEntry>();
    return false;
  }

  // Only what is lost is worth a message: skipped bytes not counted yet,
  // entries left without their data.
  void report_skipped(MibEntry* at, std::size_t offset, std::size_t bytes, int entries, bool counted) {
    if (!counted && entries == 0) return;
    LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: damaged data skipped (file)(oid)(offset)(bytes lost)(entries not loaded)",
                source_, at ? at->key()->get_printable() : std::string("-"), static_cast<unsigned long>(offset),
                static_cast<unsigned long>(counted ? bytes : 0), entries);
    if (counted) lose(bytes);
    ++result_.damaged_spots;
  }

  // Non-volatile entries from `from` up to (not including) `to`.
  static int passed_over(ListCursor<MibEntry> from, const ListCursor<MibEntry>& to) {
    int count = 0;
    for (; from.get() && from.get() != to.get(); from.next())
      if (!from.get()->is_volatile()) ++count;
    return count;
  }

  void lose(std::size_t bytes) {
    if (bytes == 0) return;
    result_.bytes_lost += bytes;
    ++result_.damaged_spots;
  }

  ListCursor<MibEntry> cursor_;
  const unsigned char* bytes_;
  std::size_t size_;
  const char* source_;
  std::size_t pos_ = 0;
  int n_ = 0;
  std::vector<char> copy_;  // each entry gets the block as read
  MibGroup::LoadResult result_;
};

}  // namespace

MibGroup::LoadResult MibGroup::load_blocks(const char* data, std::size_t size, const char* source) {
  if (!data || size == 0) return {};
  return GroupLoader(&content, data, size, source ? source : "").run();
}

bool MibGroup::read_stored(const char* path, std::vector<char>& data) {
  if (!path) return false;
  int error = 0;
  const AgentTools::ReadStatus status = AgentTools::read_file(path, data, max_file_size, &error);
  switch (status) {
    case AgentTools::ReadStatus::ok: return true;
    case AgentTools::ReadStatus::missing: return false;
    case AgentTools::ReadStatus::empty:
      // What a save of this group writes is never empty unless the group
      // has nothing to save; an empty file then is simply that.
      if (serialize_entries().empty()) return false;
      LOG_MESSAGE(WARNING_LOG | 1, "MibGroup: persistence file is empty, nothing loaded (file)(group)", path,
                  oid.get_printable());
      keep_if_damaged(path, data, LoadResult{0, 1});
      return false;
    default: break;
  }
  LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: persistence file not loaded (file)(group)(problem)(limit)(errno)", path,
              oid.get_printable(), AgentTools::describe(status), static_cast<unsigned long>(max_file_size), error);
  int moved_error = 0;
  const std::string kept = move_damaged_aside(path, moved_error);
  if (kept.empty())
    LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: cannot move the unloadable file aside (file)(errno)", path, moved_error);
  else
    LOG_MESSAGE(WARNING_LOG | 1, "MibGroup: unloadable persistence file moved aside (file)(kept as)", path, kept);
  return false;
}

void MibGroup::keep_if_damaged(const char* path, const std::vector<char>& data, const LoadResult& result) const {
  if (result.complete() || !path) return;
  int error = 0;
  const std::string kept = keep_damaged_copy(path, data, error);
  if (kept.empty())
    LOG_MESSAGE(ERROR_LOG | 1, "MibGroup: cannot keep a copy of the damaged file (file)(errno)", path, error);
  else
    LOG_MESSAGE(WARNING_LOG | 1, "MibGroup: damaged persistence file kept (file)(kept as)(bytes lost)", path, kept,
                static_cast<unsigned long>(result.bytes_lost));
}

void MibGroup::load_from_file(const char* path) {
  std::vector<char> data;
  if (!read_stored(path, data)) return;
  keep_if_damaged(path, data, load_blocks(data.data(), data.size(), path));
}

}  // namespace tessal
