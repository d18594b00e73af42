// StorageType (RFC 2579) and StorageTable, a table whose rows carry a
// StorageType column; checks are O(1), reset() is one pass over the rows.
#pragma once

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"

namespace tessal {

// StorageType values (RFC 2579).
constexpr int storageType_other = 1;
constexpr int storageType_volatile = 2;
constexpr int storageType_nonVolatile = 3;
constexpr int storageType_permanent = 4;
constexpr int storageType_readOnly = 5;

// A StorageType cell. Values are 1..5; an existing row may not leave
// permanent or readOnly, nor enter them from other, volatile or nonVolatile.
// A row being created may start with any of the five.
class StorageType : public MibLeaf {
 public:
  // The given value, READCREATE, VMODE_DEFAULT.
  StorageType(const Oidx& oid, int value);
  StorageType(const StorageType&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;

  // 1 when the rows of this storage type are not saved (other, volatile).
  virtual int row_is_volatile();
  virtual long get_state();
  // Stores `s` only when it is a storage type (1..5).
  virtual void set_state(long s);

  // Whether an existing row may go from `current` to `requested` (both 1..5).
  static bool change_allowed(long current, long requested);

 private:
  // False while the cell's row is being created (its status is still 0).
  bool row_exists() const;
};

// A table with a StorageType column: rows of storage type other or volatile
// are not saved, and reset() keeps only permanent and readOnly rows. SETs
// follow RFC 2579: a manager cannot delete a permanent or readOnly row, nor
// write any column of a readOnly row (the application still can).
class StorageTable : public MibTable {
 public:
  explicit StorageTable(const Oidx& oid);
  StorageTable(const Oidx& oid, unsigned int len);
  StorageTable(const Oidx& oid, unsigned int len, int);
  StorageTable(const Oidx& oid, const index_info* index, unsigned int count);
  StorageTable(const StorageTable& other);

  MibEntry* clone() override;
  // Deletes (row_delete hooks first) every row that is not permanent or
  // readOnly; runs before the stored rows are loaded again.
  void reset() override;
  // notWritable (17) for a cell of a readOnly row; else as MibTable.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // The table's own vote: inconsistentValue (12) for the destroy of an
  // existing permanent or readOnly row.
  int is_transition_ok(MibTable* table, MibTableRow* row, const Oidx& index, int current_status,
                       int requested_status) override;

  // Records the column position of `c`, then add_col(c). Add it after every
  // column with a lower sub-identifier.
  virtual void add_storage_col(StorageType* c);
  // set_state(s) on the row's storage cell, if the row has one.
  virtual void set_storage_type(MibTableRow* row, int s);
  // The row's storage cell, or null.
  StorageType* get_storage_cell(MibTableRow* row) const;
  unsigned int get_storage_col() const { return storage_col; }
  // The row's storage type; 0 when it has no storage cell.
  long storage_type_of(MibTableRow* row) const;

 protected:
  // 0 for rows whose storage cell says volatile (or other), else 1.
  int is_persistent(MibTableRow* row) override;

  unsigned int storage_col = 0;  // position of the StorageType column
};

}  // namespace tessal
