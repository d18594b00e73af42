// Damaged files of a group with leaves and a table, damaged every way at
// every offset: loading never crashes, keeps everything the damage did not
// touch (every complete row included), keeps the file as it was beside it,
// and says so in the log naming the file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mib/mib_group_test_support.h"
#include "support/log_capture.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_table.h"

namespace tessal {
namespace {

using testing::block_of;
using testing::Bytes;
using testing::concat;
using testing::int_leaf;
using testing::int_of;
using testing::kept_copies;
using testing::LogCapture;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

constexpr int kRows = 3;
constexpr long kA = 7;
constexpr long kC = 8;

// leaf A 8.9.0, table 8.1 (index n, columns 2 Integer32 and 3 OCTET STRING), leaf C 8.10.0.
struct Module {
  std::unique_ptr<MibGroup> group;
  MibLeaf* a;
  MibTable* table;
  MibLeaf* c;
};

Module make_module(long a, long c) {
  Module m{std::make_unique<MibGroup>(Oidx("1.3.6.1.4.1.32473.8"), "damage"),
           int_leaf("1.3.6.1.4.1.32473.8.9.0", static_cast<int32_t>(a)), new MibTable(Oidx("1.3.6.1.4.1.32473.8.1"), 1),
           int_leaf("1.3.6.1.4.1.32473.8.10.0", static_cast<int32_t>(c))};
  m.table->add_col(new MibLeaf(Oidx("2"), READCREATE, new SnmpInt32(0)));
  m.table->add_col(new MibLeaf(Oidx("3"), READCREATE, new OctetStr("")));
  m.group->add(m.a);
  m.group->add(m.table);
  m.group->add(m.c);
  return m;
}

std::string row_text(unsigned n) { return "r" + std::to_string(n); }

// "number:text" of row n, or "" when the table has no such row.
std::string row_of(MibTable* table, unsigned n) {
  Oidx index;
  index += n;
  MibTableRow* row = table->find_index(index);
  if (!row) return "";
  return std::to_string(int_of(row->get_nth(0))) + ":" + testing::printable_of(row->get_nth(1));
}

std::string saved_row(unsigned n) { return std::to_string(10 * n) + ":" + row_text(n); }

// The saved file and where its parts lie.
struct Layout {
  Bytes file;
  std::size_t a_end;      // A's block is [0, a_end)
  std::size_t rows_at;    // the first row list starts here
  std::size_t row_size;   // every row list has this size
  std::size_t table_end;  // C's block is [table_end, file.size())

  bool in_a(std::size_t k) const { return k < a_end; }
  bool in_table_header(std::size_t k) const { return k >= a_end && k < rows_at; }
  bool in_table(std::size_t k) const { return k >= a_end && k < table_end; }
  bool in_c(std::size_t k) const { return k >= table_end; }
  // Row n (1-based) is [row_start(n), row_start(n) + row_size).
  std::size_t row_start(unsigned n) const { return rows_at + (n - 1) * row_size; }
  bool in_row(std::size_t k, unsigned n) const { return k >= row_start(n) && k < row_start(n) + row_size; }
};

Layout saved_layout() {
  Module m = make_module(kA, kC);
  for (unsigned n = 1; n <= kRows; ++n) {
    Oidx index;
    index += n;
    MibTableRow* row = m.table->add_row(index);
    row->get_nth(0)->replace_value(new SnmpInt32(static_cast<int32_t>(10 * n)));
    row->get_nth(1)->replace_value(new OctetStr(row_text(n).c_str()));
  }
  Layout l;
  const Bytes a = block_of(m.a);
  const Bytes t = block_of(m.table);
  l.file = concat({a, t, block_of(m.c)});
  l.a_end = a.size();
  l.table_end = a.size() + t.size();
  const std::size_t header = (t[1] & 0x80) ? 2 + (t[1] & 0x7F) : 2;
  l.row_size = (t.size() - header) / kRows;  // all rows have the same size
  l.rows_at = l.a_end + header;
  EXPECT_EQ(header + kRows * l.row_size, t.size());
  return l;
}

// What one load of a damaged file came to.
struct Outcome {
  long a;
  long c;
  std::string rows[kRows + 1];  // by row number
  int table_size;
  std::vector<std::string> kept;
  Bytes kept_bytes;  // of the first kept copy
  int messages_naming_file;
};

Outcome load(const Bytes& bytes, LogCapture& log) {
  ScratchDir dir;
  EXPECT_TRUE(dir.ok());
  const std::string file = dir.file("damage.");
  write_bytes(file, bytes);
  Module m = make_module(0, 0);
  log.clear();
  m.group->load_from_file(file.c_str());
  Outcome o;
  o.a = int_of(m.a);
  o.c = int_of(m.c);
  for (unsigned n = 1; n <= kRows; ++n) o.rows[n] = row_of(m.table, n);
  o.table_size = m.table->size();
  o.kept = kept_copies(file);
  if (!o.kept.empty()) o.kept_bytes = read_bytes(o.kept[0]);
  o.messages_naming_file = 0;
  for (const auto& msg : log.messages()) {
    const int cls = msg.level & 0xF0;
    if ((cls == ERROR_LOG || cls == WARNING_LOG) && msg.text.find(file) != std::string::npos)
      ++o.messages_naming_file;
  }
  EXPECT_EQ(read_bytes(file), bytes);  // loading never touches the file itself
  return o;
}

// Something stored did not come back: then the file must be kept and the loss logged.
void expect_loss_reported(const Outcome& o, const Bytes& bytes) {
  ASSERT_EQ(o.kept.size(), 1u);
  EXPECT_EQ(o.kept_bytes, bytes);
  EXPECT_GT(o.messages_naming_file, 0);
}

TEST(MibGroupDamage, ACompleteFileLoadsWholeAndIsNotKept) {
  const Layout l = saved_layout();
  ASSERT_EQ(l.file[l.a_end], 0x30);
  ASSERT_EQ(l.file[l.rows_at], 0x30);
  LogCapture log;
  const Outcome o = load(l.file, log);
  EXPECT_EQ(o.a, kA);
  EXPECT_EQ(o.c, kC);
  for (unsigned n = 1; n <= kRows; ++n) EXPECT_EQ(o.rows[n], saved_row(n));
  EXPECT_TRUE(o.kept.empty());
  EXPECT_EQ(o.messages_naming_file, 0);
}

TEST(MibGroupDamage, TruncatedAtEveryOffsetKeepsEveryCompleteBlockAndRow) {
  const Layout l = saved_layout();
  LogCapture log;
  for (std::size_t k = 0; k < l.file.size(); ++k) {
    SCOPED_TRACE("cut at " + std::to_string(k) + " of " + std::to_string(l.file.size()));
    const Bytes cut(l.file.begin(), l.file.begin() + static_cast<long>(k));
    const Outcome o = load(cut, log);
    EXPECT_EQ(o.a, k >= l.a_end ? kA : 0);
    int complete_rows = 0;
    for (unsigned n = 1; n <= kRows; ++n) {
      const bool complete = k >= l.row_start(n) + l.row_size;
      EXPECT_EQ(o.rows[n], complete ? saved_row(n) : "") << "row " << n;
      complete_rows += complete ? 1 : 0;
    }
    EXPECT_EQ(o.table_size, complete_rows);
    EXPECT_EQ(o.c, 0);
    expect_loss_reported(o, cut);
  }
}

TEST(MibGroupDamage, AFlippedByteCostsAtMostWhatHoldsIt) {
  const Layout l = saved_layout();
  LogCapture log;
  for (std::size_t k = 0; k < l.file.size(); ++k) {
    SCOPED_TRACE("byte " + std::to_string(k) + " flipped");
    Bytes bytes = l.file;
    bytes[k] ^= 0xFF;
    const Outcome o = load(bytes, log);
    if (!l.in_a(k)) {
      EXPECT_EQ(o.a, kA);
    }
    if (!l.in_c(k)) {
      EXPECT_EQ(o.c, kC);
    }
    // A damaged table header costs its rows; a damaged row only itself.
    if (!l.in_table_header(k)) {
      for (unsigned n = 1; n <= kRows; ++n) {
        if (!l.in_row(k, n)) {
          EXPECT_EQ(o.rows[n], saved_row(n)) << "row " << n;
        }
      }
    }
    // A value changed in place cannot be told from a stored one; a loss can.
    if (o.a == 0 || o.c == 0 || o.table_size < kRows) expect_loss_reported(o, bytes);
  }
}

TEST(MibGroupDamage, GarbageAndOtherDamageNeverCrashAndAreKept) {
  const Layout l = saved_layout();
  std::mt19937 random(20261225);
  auto garbage = [&random](std::size_t n) {
    Bytes bytes(n);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() & 0xFF);
    return bytes;
  };
  // A table whose length also covers C's block: C is found inside it.
  const auto part = [&l](std::size_t from, std::size_t to) {
    return Bytes(l.file.begin() + static_cast<long>(from), l.file.begin() + static_cast<long>(to));
  };
  const std::size_t covered = l.file.size() - l.rows_at;
  ASSERT_LT(covered, 256u);
  const Bytes long_table = concat({part(0, l.a_end), {0x30, 0x81, static_cast<unsigned char>(covered)},
                                   part(l.rows_at, l.file.size())});
  struct Case {
    const char* name;
    Bytes bytes;
    bool leaves_back;  // A and C load
    unsigned rows_back;  // rows 1 .. rows_back load
  };
  const Case cases[] = {
      {"zero length", {}, false, 0},
      {"one byte", {0x30}, false, 0},
      {"garbage, 7 bytes", garbage(7), false, 0},
      {"garbage, 1000 bytes", garbage(1000), false, 0},
      {"SEQUENCE tags only", Bytes(4096, 0x30), false, 0},
      {"zeros", Bytes(512, 0x00), false, 0},
      {"garbage before the file", concat({garbage(5), l.file}), true, kRows},
      {"garbage after the file", concat({l.file, garbage(9)}), true, kRows},
      {"garbage between A and the table", concat({part(0, l.a_end), garbage(11), part(l.a_end, l.file.size())}),
       true, kRows},
      {"garbage between two rows",
       concat({part(0, l.row_start(2)), garbage(6), part(l.row_start(2), l.file.size())}), true,
       kRows - 1},  // the table's length now ends inside its last row
      {"table length covers C", long_table, true, kRows},
      {"the file twice", concat({l.file, l.file}), true, kRows},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = load(c.bytes, log);
    if (c.leaves_back) {
      EXPECT_EQ(o.a, kA);
      EXPECT_EQ(o.c, kC);
    }
    for (unsigned n = 1; n <= c.rows_back; ++n) EXPECT_EQ(o.rows[n], saved_row(n)) << "row " << n;
    expect_loss_reported(o, c.bytes);
  }
}

}  // namespace
}  // namespace tessal
