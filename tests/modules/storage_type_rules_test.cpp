// RFC 2579 StorageType rules in every table with a StorageType column: a
// manager cannot delete a permanent or readOnly row, nor write any column of
// a readOnly row; the storage type of such a row cannot change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/usm_test_support.h"
#include "modules/vacm_test_support.h"
#include "tessal/mib/tc_storage.h"

namespace tessal {
namespace {

using namespace testing;

// One table under test: how to make a row of a storage type, and its columns.
struct StorageTableCase {
  const char* name;
  StorageTable* table;
  const char* entry;                                 // entry OID
  std::function<Oidx(const char*, int)> make_row;    // (name, storage type) -> index
  unsigned long writable;                            // a read-create column
  Vbx (*new_value)(const Oidx&);                     // a value for it
  unsigned long storage;                             // the StorageType column
  unsigned long status;                              // the RowStatus column
};

// One SET on a row of each storage type, and its expected results.
struct Operation {
  const char* name;
  int non_volatile;
  int permanent;
  int read_only;
};

// clang-format off
constexpr Operation kOperations[] = {
  //                        nonVolatile               permanent                  readOnly
  {"write a column",        SNMP_ERROR_SUCCESS,       SNMP_ERROR_SUCCESS,        SNMP_ERROR_NOT_WRITEABLE},
  {"take out of service",   SNMP_ERROR_SUCCESS,       SNMP_ERROR_SUCCESS,        SNMP_ERROR_NOT_WRITEABLE},
  {"destroy",               SNMP_ERROR_SUCCESS,       SNMP_ERROR_INCONSIST_VAL,  SNMP_ERROR_NOT_WRITEABLE},
  {"make volatile",         SNMP_ERROR_SUCCESS,       SNMP_ERROR_WRONG_VALUE,    SNMP_ERROR_NOT_WRITEABLE},
};
// clang-format on

Vbx octets_value(const Oidx& o) { return Vbx(o, OctetStr("changed")); }
Vbx excluded_value(const Oidx& o) { return Vbx(o, SnmpInt32(2)); }

class StorageTypeRulesTest : public UsmMibFixture {};

TEST_F(StorageTypeRulesTest, EveryStorageTableRefusesWhatItsRowsStorageTypeForbids) {
  TestVacm vacm;
  UsmUserTable& users = make_table();
  const OctetStr key = to_octets(pattern(20, 9));
  const StorageTableCase tables[] = {
      {"vacmSecurityToGroupTable", &vacm.groups(), oidVacmSecurityToGroupEntry,
       [&](const char* name, int storage) {
         EXPECT_EQ(vacm.groups().addNewRow(SNMP_SECURITY_MODEL_USM, OctetStr(name), OctetStr("g"), storage), 1);
         return group_index(SNMP_SECURITY_MODEL_USM, name);
       },
       3, octets_value, 4, 5},
      {"vacmAccessTable", &vacm.access(), oidVacmAccessEntry,
       [&](const char* name, int storage) {
         EXPECT_EQ(vacm.access().addNewRow(OctetStr(name), OctetStr(""), SNMP_SECURITY_MODEL_USM,
                                           SNMP_SECURITY_LEVEL_AUTH_NOPRIV, 1, OctetStr("r"), OctetStr("w"),
                                           OctetStr("n"), storage),
                   1);
         return access_index(name, "", SNMP_SECURITY_MODEL_USM, SNMP_SECURITY_LEVEL_AUTH_NOPRIV);
       },
       5, octets_value, 8, 9},
      {"vacmViewTreeFamilyTable", &vacm.views(), oidVacmViewTreeFamilyEntry,
       [&](const char* name, int storage) {
         EXPECT_EQ(vacm.views().addNewRow(OctetStr(name), Oidx("1.3.6.1"), OctetStr(""), 1, storage), 1);
         return vacm_index::view_family(OctetStr(name), Oidx("1.3.6.1"));
       },
       4, excluded_value, 5, 6},
      {"usmUserTable", &users, oidUsmUserEntry,
       [&](const char* name, int storage) {
         MibTableRow* row = users.addNewRow(usm_test_engine(), OctetStr(name), SNMP_AUTHPROTOCOL_HMACSHA, key,
                                            SNMP_PRIVPROTOCOL_NONE, OctetStr(), 1);
         EXPECT_NE(row, nullptr);
         users.set_storage_type(row, storage);
         return usm_index(name);
       },
       11, octets_value, 12, 13},
  };

  for (const StorageTableCase& t : tables) {
    int made = 0;
    for (const Operation& op : kOperations) {
      for (const auto& [storage, expected] : {std::pair{storageType_nonVolatile, op.non_volatile},
                                              std::pair{storageType_permanent, op.permanent},
                                              std::pair{storageType_readOnly, op.read_only}}) {
        SCOPED_TRACE(std::string(t.name) + ": " + op.name + " of a row of storage type " + std::to_string(storage));
        const std::string row_name = "row" + std::to_string(++made);
        const Oidx idx = t.make_row(row_name.c_str(), storage);
        const std::vector<Vbx> sets[] = {
            {t.new_value(cell(t.entry, t.writable, idx))},
            {int_vb(cell(t.entry, t.status, idx), rowNotInService)},
            {int_vb(cell(t.entry, t.status, idx), rowDestroy)},
            {int_vb(cell(t.entry, t.storage, idx), storageType_volatile)},
        };
        const auto at = static_cast<std::size_t>(&op - kOperations);
        EXPECT_EQ(run_usm_set(*t.table, sets[at]).status, expected);

        MibTableRow* row = t.table->find_index(idx);
        const bool destroyed = expected == SNMP_ERROR_SUCCESS && at == 2;
        ASSERT_EQ(row == nullptr, destroyed);
        if (!destroyed && expected != SNMP_ERROR_SUCCESS) {
          // A refused SET left the row as it was.
          ASSERT_NE(t.table->get_storage_cell(row), nullptr);
          EXPECT_EQ(t.table->get_storage_cell(row)->get_state(), storage);
          EXPECT_EQ(row->get_row_status()->get(), rowActive);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessal
