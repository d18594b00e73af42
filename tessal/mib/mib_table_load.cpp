// Loading a table block: the rows a persistence file holds for one table.
#include <memory>
#include <string>

#include "tessal/mib/load_damage.h"
#include "tessal/mib/mib_table.h"
#include "tessal/snmp/asn1.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

// The bytes of the row binding list at `at` (header included), or 0 when
// its header is unreadable or announces more than the `remaining` bytes:
// then the rest of the block cannot be split into rows.
int row_extent(unsigned char* at, int remaining) {
  int content = remaining;
  unsigned char tag = 0;
  const unsigned char* body = asn_parse_header(at, &content, &tag);
  if (!body || tag != sNMP_SYNTAX_SEQUENCE) return 0;
  const long total = static_cast<long>(body - at) + content;
  return total <= remaining ? static_cast<int>(total) : 0;
}

// One row binding list decoded from a table block.
struct DecodedRow {
  int extent = 0;  // bytes of the list, 0 when its header is unusable
  int status = SNMP_CLASS_ASN1ERROR;
  int decoded = 0;  // bindings
  std::unique_ptr<Vbx[]> vbs;
  Oidx index;  // empty unless the row is one of the table's
};

// What the rows of one block came to.
struct RowTally {
  bool owned = false;  // at least one row named a cell of this table
  bool failed = false;
  int first_status = SNMP_CLASS_SUCCESS;  // of the first row that failed
  int first_decoded = 0;                  // bindings in that row
  std::size_t lost_rows = 0;
  std::size_t lost_bytes = 0;

  void lose(const DecodedRow& row, std::size_t bytes) {
    if (!failed) {
      failed = true;
      first_status = row.status;
      first_decoded = row.decoded;
    }
    ++lost_rows;
    lost_bytes += bytes;
  }
};

}  // namespace

// Every row is one binding list with its own length and the OIDs of its
// cells, so a damaged row costs only itself: the walk goes on at the next
// offset where a row of this table decodes. A block none of whose rows is
// this table's is refused (it belongs to another entry); one that is this
// table's but lost rows is taken and the loss reported to LoadDamage.
int MibTable::deserialize(char* buf, int& len) {
  const std::string table = oid.get_printable();
  auto* data = reinterpret_cast<unsigned char*>(buf);
  int content_len = len;
  unsigned char type = 0;
  unsigned char* rows_at = (buf && len > 0) ? asn_parse_header(data, &content_len, &type) : nullptr;
  LOG_MESSAGE(DEBUG_LOG | 4, "MibTable: deserialize: reading table (table)(size)", table, content_len);
  if (!rows_at) {
    LOG_MESSAGE(ERROR_LOG | 4, "MibTable: deserialize: failed reading table header (table)", table);
    len = 0;
    return 0;
  }
  if (type != sNMP_SYNTAX_SEQUENCE) {
    LOG_MESSAGE(ERROR_LOG | 1, "MibTable: deserialize: wrong header - no sequence (table)", table);
    len = 0;
    return 0;
  }
  const int present = len - static_cast<int>(rows_at - data);
  std::size_t missing = 0;
  if (content_len > present) {
    // A file cut short: the rows that are there whole still load.
    LOG_MESSAGE(ERROR_LOG | 4, "MibTable: deserialize: table block cut short (table)(announced)(present)", table,
                content_len, present);
    missing = static_cast<std::size_t>(content_len - present);
    content_len = present;
  }
  const int after_block = present - content_len;

  const auto decode_at = [this](unsigned char* at, int remaining) {
    DecodedRow row;
    row.extent = row_extent(at, remaining);
    if (row.extent == 0) return row;
    unsigned char* cursor = at;
    int row_len = row.extent;
    Vbx* vbs = nullptr;
    row.status = Vbx::from_asn1(vbs, row.decoded, cursor, row_len);
    row.vbs.reset(vbs);
    if (row.status != SNMP_CLASS_SUCCESS || row.decoded <= 0 || row.decoded != columns.size()) return row;
    // A row must lie in this table: its first binding names a cell below
    // the table OID with a non-empty index.
    const Oidx first = row.vbs[0].get_oid();
    if (!oid.is_prefix_of(first)) {
      row.status = SNMP_CLASS_INVALID_OID;
      return row;
    }
    row.index = index(first);
    if (row.index.empty()) row.status = SNMP_CLASS_INVALID_OID;
    return row;
  };

  RowTally tally;
  unsigned char* at = rows_at;
  int remaining = content_len;
  while (remaining > 0) {
    DecodedRow row = decode_at(at, remaining);
    if (row.index.empty()) {
      // Damaged: the next row is wherever one of this table decodes again.
      int skip = 1;
      for (; skip < remaining; ++skip) {
        if (at[skip] == sNMP_SYNTAX_SEQUENCE && !decode_at(at + skip, remaining - skip).index.empty()) break;
      }
      tally.lose(row, static_cast<std::size_t>(skip));
      at += skip;
      remaining -= skip;
      continue;
    }
    at += row.extent;
    remaining -= row.extent;
    tally.owned = true;
    LOG_MESSAGE(EVENT_LOG | 4, "MibTable: deserialize: loading row (table)(index)(bytes remaining)", table,
                row.index.get_printable(), remaining);
    if (find_index(row.index))
      LOG_MESSAGE(INFO_LOG | 3, "MibTable: deserialize: row exists -> not loaded (index)", row.index.get_printable());
    else
      init_row(row.index, row.vbs.get());
  }
  if (tally.failed)
    LOG_MESSAGE(ERROR_LOG | 1, "MibTable: deserialize: decoding error (table)(col count)(size)(status)", table,
                tally.first_decoded, columns.size(), tally.first_status);
  if ((tally.failed || missing) && !tally.owned) {
    len = 0;
    return 0;
  }
  if (tally.failed || missing) LoadDamage::report(tally.lost_bytes + missing, tally.lost_rows);
  len = after_block;
  return 1;
}

}  // namespace tessal
