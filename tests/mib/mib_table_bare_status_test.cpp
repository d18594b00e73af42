// Status and storage-type cells kept as bare values: the row reads and writes
// its status without the status object, builds the object only when asked,
// and a subclass of the status column keeps its object in every row.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "mib/mib_table_test_support.h"
#include "tessal/mib/column_cells.h"
#include "tessal/mib/tc_storage.h"

namespace tessal::testing {
namespace {

constexpr const char* kTable = "1.3.6.1.4.1.32473.7.11.1";

Oidx at(const std::string& suffix) {
  Oidx o(kTable);
  o += suffix.c_str();
  return o;
}

// A status column with a state of its own: its cells must stay objects.
class CountingStatus : public snmpRowStatus {
 public:
  using snmpRowStatus::snmpRowStatus;
  MibEntry* clone() override {
    auto* copy = new CountingStatus(oid, access);
    copy->set_reference_to_table(my_table);
    return copy;
  }
};

// Columns: 2 Integer32 read-create with default 3, 3 StorageType
// (nonVolatile), 4 the status (a plain snmpRowStatus unless `status` is given).
std::unique_ptr<StorageTable> make_table(snmpRowStatus* status = nullptr) {
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};
  auto table = std::make_unique<StorageTable>(Oidx(kTable), kIndex, 1);
  table->add_col(new MibLeaf(Oidx("2"), READCREATE, new SnmpInt32(3), VMODE_DEFAULT));
  table->add_storage_col(new StorageType(Oidx("3"), storageType_nonVolatile));
  table->add_col(status ? status : new snmpRowStatus(Oidx("4")));
  return table;
}

Oidx one(unsigned long index) {
  Oidx o;
  o += index;
  return o;
}

std::string answer(MibTable& table, const Oidx& o) {
  auto req = make_request({Vbx(o)}, sNMP_PDU_GET);
  table.get_request(req.get(), 0);
  const Vbx vb = req->get_value(0);
  return std::to_string(vb.get_syntax()) + " " + vb.get_printable_value();
}

TEST(MibTableBareStatus, OnlyThePlainStatusClassIsBare) {
  EXPECT_TRUE(describes_its_status_cells(snmpRowStatus(Oidx("1"))));
  EXPECT_FALSE(describes_its_status_cells(CountingStatus(Oidx("1"))));
  EXPECT_TRUE(describes_its_cells(StorageType(Oidx("1"), storageType_volatile)));

  auto plain = make_table();
  auto own = make_table(new CountingStatus(Oidx("4")));
  MibTableRow* a = plain->add_row(Oidx("1"));
  MibTableRow* b = own->add_row(Oidx("1"));
  ASSERT_EQ(a->status_position(), 2);
  ASSERT_EQ(b->status_position(), 2);
  EXPECT_TRUE(a->is_bare(2));
  EXPECT_FALSE(b->is_bare(2));
  const snmpRowStatus* own_status = b->get_row_status();
  ASSERT_NE(own_status, nullptr);
  EXPECT_EQ(typeid(*own_status), typeid(CountingStatus));
  EXPECT_TRUE(a->is_bare(1));  // the storage type
  // A new row's status is 0 and not valid, with or without its object.
  for (MibTableRow* row : {a, b}) {
    EXPECT_EQ(row->get_status(), rowEmpty);
    EXPECT_FALSE(row->cell_valid(2));
  }
  EXPECT_EQ(answer(*plain, at("4.1")), answer(*own, at("4.1")));
}

TEST(MibTableBareStatus, StatusReadAndWrittenWithoutItsObject) {
  auto table = make_table();
  MibTableRow* row = table->add_row(Oidx("1"));
  row->set_status(rowNotInService);
  EXPECT_EQ(row->get_status(), rowNotInService);
  long v = 0;
  ASSERT_TRUE(row->read_status(v));
  EXPECT_EQ(v, rowNotInService);
  EXPECT_EQ(answer(*table, at("4.1")), "2 2");
  EXPECT_TRUE(row->is_bare(2));
  EXPECT_FALSE(row->is_status_cell(row->column_of(2)));

  // The object, once asked for, holds the value and validity and stays.
  snmpRowStatus* status = row->get_row_status();
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(row->is_bare(2));
  EXPECT_EQ(status, row->get_nth(2));
  EXPECT_TRUE(row->is_status_cell(status));
  EXPECT_EQ(status->get(), rowNotInService);
  EXPECT_TRUE(status->valid());
  EXPECT_EQ(status->get_oid(), at("4.1"));
  row->set_status(rowActive);
  EXPECT_EQ(status->get(), rowActive);
  EXPECT_EQ(row->get_status(), rowActive);

  // A row without a status column.
  MibTableRow plain;
  EXPECT_FALSE(plain.has_status());
  EXPECT_EQ(plain.get_status(), rowEmpty);
  EXPECT_FALSE(plain.read_status(v));
  plain.set_status(rowActive);
  EXPECT_EQ(plain.get_row_status(), nullptr);
}

// Integer32 values of 0..7 live in the slot, others in an object of their
// own: both read, copy and turn into a cell object alike.
TEST(MibTableBareStatus, SmallAndLargeIntegersAlike) {
  struct Case {
    int32_t value;
    std::string printed;
  };
  const Case cases[] = {{0, "0"}, {7, "7"}, {8, "8"}, {-1, "-1"}, {2147483647, "2147483647"}};
  for (const Case& c : cases) {
    auto table = make_table();
    MibTableRow* row = table->add_row(Oidx("1"));
    row->set_value(0, SnmpInt32(c.value));
    EXPECT_EQ(answer(*table, at("2.1")), "2 " + c.printed) << c.value;
    const MibTableRow copy(*row);
    EXPECT_EQ(copy.cell_value(0)->get_printable(), c.printed);
    MibLeaf* cell = row->get_nth(0);
    EXPECT_EQ(cell->get_value_object()->get_printable(), c.printed);
    // The object's value is its own, not the one shared by the slots.
    cell->set_value(SnmpInt32(5));
    EXPECT_EQ(table->add_row(Oidx("2"))->cell_value(0)->get_printable(), "3");
  }
}

TEST(MibTableBareStatus, RowCopiesStartAtZeroTableCopiesKeepTheStatus) {
  auto table = make_table();
  MibTableRow* row = table->add_row(Oidx("1"));
  row->set_status(rowActive);
  // As the copy of a row with a status object: the status starts at 0.
  const MibTableRow copy(*row);
  EXPECT_EQ(copy.get_status(), rowEmpty);
  ASSERT_NE(copy.get_row_status(), nullptr);
  std::unique_ptr<MibTable> clone(static_cast<MibTable*>(table->clone()));
  EXPECT_EQ(clone->find_index(Oidx("1"))->get_status(), rowActive);
  EXPECT_EQ(answer(*clone, at("4.1")), "2 1");
}

TEST(MibTableBareStatus, SetsCreateChangeAndDestroyRowsWithBareStatus) {
  auto table = make_table();
  auto create = make_request({int_vb(at("4.5"), rowCreateAndWait)});
  ASSERT_EQ(run_set(*table, *create).status, SNMP_ERROR_SUCCESS);
  MibTableRow* row = table->find_index(Oidx("5"));
  ASSERT_NE(row, nullptr);
  // Every column has a default: the row is ready and goes notInService.
  EXPECT_EQ(row->get_status(), rowNotInService);
  // A SET of another column of a row leaves its status bare.
  MibTableRow* added = table->add_row(Oidx("1"));
  added->set_status(rowActive);
  auto other = make_request({int_vb(at("2.1"), 6)});
  ASSERT_EQ(run_set(*table, *other).status, SNMP_ERROR_SUCCESS);
  EXPECT_TRUE(added->is_bare(2));
  EXPECT_EQ(answer(*table, at("2.1")), "2 6");
  auto activate = make_request({int_vb(at("4.5"), rowActive)});
  ASSERT_EQ(run_set(*table, *activate).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table->find_index(Oidx("5"))->get_status(), rowActive);
  auto wrong = make_request({int_vb(at("4.5"), rowCreateAndGo)});
  EXPECT_EQ(run_set(*table, *wrong).status, SNMP_ERROR_INCONSIST_VAL);
  auto destroy = make_request({int_vb(at("4.5"), rowDestroy)});
  ASSERT_EQ(run_set(*table, *destroy).status, SNMP_ERROR_SUCCESS);
  EXPECT_EQ(table->find_index(Oidx("5")), nullptr);
}

TEST(MibTableBareStatus, StorageTypeReadWithoutItsObject) {
  auto table = make_table();
  struct Case {
    int storage;
    int persistent;
    bool kept_by_reset;
  };
  const Case cases[] = {{storageType_other, 0, false},
                        {storageType_volatile, 0, false},
                        {storageType_nonVolatile, 1, false},
                        {storageType_permanent, 1, true},
                        {storageType_readOnly, 1, true}};
  unsigned long index = 1;
  for (const Case& c : cases) {
    MibTableRow* row = table->add_row(one(index++));
    row->set_value(1, SnmpInt32(c.storage));
    row->set_status(rowActive);
  }
  // What the persistence saves: the rows that are not volatile.
  char* buf = nullptr;
  int len = 0;
  ASSERT_EQ(table->serialize(buf, len), 1);
  const std::unique_ptr<char[]> block(buf);
  auto loaded = make_table();
  ASSERT_EQ(loaded->deserialize(buf, len), 1);
  index = 1;
  for (const Case& c : cases) {
    const Oidx idx = one(index++);
    MibTableRow* row = table->find_index(idx);
    EXPECT_EQ(table->storage_type_of(row), c.storage);
    EXPECT_EQ(loaded->find_index(idx) != nullptr, c.persistent == 1) << c.storage;
    EXPECT_TRUE(row->is_bare(1));
  }
  // A manager cannot destroy a permanent row.
  auto destroy = make_request({int_vb(at("4.4"), rowDestroy)});
  EXPECT_EQ(run_set(*table, *destroy).status, SNMP_ERROR_INCONSIST_VAL);
  table->reset();
  index = 1;
  for (const Case& c : cases) EXPECT_EQ(table->find_index(one(index++)) != nullptr, c.kept_by_reset) << c.storage;
}

// Readers that hold no lock (the access checks read the status of VACM and
// target rows) see a whole status while the status changes and while its
// object is built under the table's monitor.
TEST(MibTableBareStatus, StatusReadWhileItChangesAndGetsItsObject) {
  auto table = make_table();
  MibTableRow* row = table->add_row(Oidx("1"));
  row->set_status(rowActive);
  std::atomic<bool> done{false};
  std::atomic<long> odd{0};
  std::thread reader([&] {
    for (long k = 0; k < 2000000 && !done.load(); ++k) {
      const long s = row->get_status();
      if (s != rowActive && s != rowNotInService) odd.fetch_add(1);
    }
  });
  for (int k = 0; k < 20000; ++k) row->set_status(k % 2 ? rowActive : rowNotInService);
  table->start_synch();
  ASSERT_NE(row->get_row_status(), nullptr);
  table->end_synch();
  done.store(true);
  reader.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(row->get_status(), rowActive);
}

}  // namespace
}  // namespace tessal::testing
