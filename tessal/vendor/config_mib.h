// The agent's own configuration over SNMP (1.3.6.1.4.1.32473.3.3): log
// levels, source-address validation of community requests, and saving or
// loading the agent's persistent data while it runs.
#pragma once

#include <memory>

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_storage.h"
#include "tessal/mib/tc_strings.h"
#include "tessal/threads/thread.h"

namespace tessal {

class Mib;

inline constexpr const char* oidTessalConfigMib = "1.3.6.1.4.1.32473.3.3";
inline constexpr const char* oidTessalCfgLogLevelBase = "1.3.6.1.4.1.32473.3.3.1.1";
inline constexpr const char* oidTessalCfgSecSrcAddrValidation = "1.3.6.1.4.1.32473.3.3.1.2.1.0";
inline constexpr const char* oidTessalCfgStorageEntry = "1.3.6.1.4.1.32473.3.3.1.3.1.1";

// Values of the storage operation column. `failed` is what a save or load
// that did not succeed leaves behind, so that a manager never reads a
// failure as success; a new operation may be started from it.
constexpr int tessalCfgOp_failed = -1;
constexpr int tessalCfgOp_idle = 1;
constexpr int tessalCfgOp_inProgress = 2;
constexpr int tessalCfgOp_save = 3;
constexpr int tessalCfgOp_load = 4;

// The filter level (0 off .. 15) of one log class of the process-wide log,
// read from the log before every GET and written to it at commit.
class tessalCfgLogLevel : public MibLeaf {
 public:
  // `log_class` is ERROR_LOG, WARNING_LOG, EVENT_LOG, INFO_LOG or DEBUG_LOG.
  tessalCfgLogLevel(const Oidx& oid, int log_class);
  tessalCfgLogLevel(const tessalCfgLogLevel&) = default;

  MibEntry* clone() override;
  void get_request(Request* req, int index) override;
  int value_ok(const Vbx& vb) override;
  int set(const Vbx& vb) override;
  int unset() override;

  long get_state();
  void set_state(long level);
  int get_log_class() const { return log_class; }

 private:
  // The log's current filter becomes the value.
  void refresh();
  // The value becomes the log's filter.
  void apply();

  int log_class;
};

// Source-address validation of SNMPv1/v2c requests: 1 enabled, 2 disabled,
// 3 not available (the agent has no community table).
class tessalCfgSecSrcAddrValidation : public MibLeaf {
 public:
  tessalCfgSecSrcAddrValidation();
  tessalCfgSecSrcAddrValidation(const tessalCfgSecSrcAddrValidation&) = default;
  ~tessalCfgSecSrcAddrValidation() override;

  MibEntry* clone() override;
  void get_request(Request* req, int index) override;
  int value_ok(const Vbx& vb) override;
  int set(const Vbx& vb) override;

  long get_state();
  void set_state(long v);

  static tessalCfgSecSrcAddrValidation* instance;

 private:
  // The live setting: 1 or 2 from the request list, 3 without communities.
  long current() const;
};

class tessalCfgStorageEntry;

// The values of a storage row that an operation needs to put the row back
// when a load replaced the table without it.
struct StorageRowValues {
  OctetStr path;
  long format = 0;
  unsigned long last_save = 0;
  unsigned long last_load = 0;
  long storage_type = 0;
  long status = 0;
};

// Where a storage row saves to or loads from: a directory path prefix.
// With secure paths on only relative directory paths without dots are
// accepted, and they are taken below the agent's data directory.
class tessalCfgStoragePath : public SnmpDisplayString {
 public:
  explicit tessalCfgStoragePath(const Oidx& oid);
  tessalCfgStoragePath(const tessalCfgStoragePath&) = default;

  MibEntry* clone() override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;

  // 1 when `path` is a relative directory path without dots ("config/").
  static bool is_secure(const OctetStr& path);
};

// The persistence format of a storage row: 1 (BER), when the Mib has it.
class tessalCfgStorageFormat : public MibLeaf {
 public:
  explicit tessalCfgStorageFormat(const Oidx& oid);
  tessalCfgStorageFormat(const tessalCfgStorageFormat&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  long get_state();
  void set_state(long v);
};

// The operation of a storage row: writing save (3) or load (4) starts it
// on a background thread; the column reads in progress (2) until it ends,
// then idle (1), or failed (-1) when it did not succeed.
class tessalCfgStorageOperation : public MibLeaf {
 public:
  explicit tessalCfgStorageOperation(const Oidx& oid);
  tessalCfgStorageOperation(const tessalCfgStorageOperation&) = default;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  int set(const Vbx& vb) override;
  long get_state();
  void set_state(long v);
};

// The storage type of a storage row (nonVolatile by default).
class tessalCfgStorageStorageType : public StorageType {
 public:
  explicit tessalCfgStorageStorageType(const Oidx& oid);
  tessalCfgStorageStorageType(const tessalCfgStorageStorageType&) = default;
  MibEntry* clone() override;
};

// The row status of a storage row.
class tessalCfgStorageStatus : public snmpRowStatus {
 public:
  explicit tessalCfgStorageStatus(const Oidx& oid);
  tessalCfgStorageStatus(const tessalCfgStorageStatus&) = default;
  MibEntry* clone() override;
};

// One save or load of the rows's path, run on its own thread. It names its
// row by index, so a load that replaces the table's rows cannot leave it
// holding a deleted row.
class OperationTask : public Thread {
 public:
  OperationTask(int operation, tessalCfgStorageEntry* table, const Oidx& row_index);
  ~OperationTask() override;
  OperationTask(const OperationTask&) = delete;
  OperationTask& operator=(const OperationTask&) = delete;

  void run() override;

 private:
  int operation;
  tessalCfgStorageEntry* table;
  Oidx row_index;
};

// The storage table: named paths the agent's persistent data can be saved
// to and loaded from. The "primary" row is the agent's own data path: a
// manager can start operations on it but not move it or delete it. One
// operation runs at a time for the whole table.
class tessalCfgStorageEntry : public StorageTable {
 public:
  // Column positions.
  static constexpr int colPath = 0;
  static constexpr int colFormat = 1;
  static constexpr int colLastSave = 2;
  static constexpr int colLastLoad = 3;
  static constexpr int colOperation = 4;
  static constexpr int colStorageType = 5;
  static constexpr int colStatus = 6;

  tessalCfgStorageEntry();
  tessalCfgStorageEntry(const tessalCfgStorageEntry& other);
  ~tessalCfgStorageEntry() override;

  MibEntry* clone() override;
  int is_transition_ok(MibTable* table, MibTableRow* row, const Oidx& index, int current_status,
                       int requested_status) override;
  void row_init(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;

  // Stores `mib` and adds (or resets) the "primary" row for its data path.
  void set_mib(Mib* mib);
  Mib* get_mib() const { return mib; }
  void set_secure_paths(int on) { secure_paths = on; }
  int is_secure_paths() const { return secure_paths; }

  // Replaces the seven column values of `row`, in column order.
  void set_row(MibTableRow* row, const OctetStr& path, long format, unsigned long last_save,
               unsigned long last_load, long operation, long storage_type, long status);

  // Starts `operation` for the row at `index` on a new thread; false while
  // the previous operation's thread still runs.
  bool start_operation(int operation, const Oidx& index);
  // The directory an operation of the row at `index` works on; empty when
  // there is no such row. Paths of manager rows are taken below the data
  // directory while secure paths are on.
  OctetStr resolved_path(const Oidx& index);
  // The row's format, or 0 when there is no such row.
  long format_of(const Oidx& index);
  // The row's values, or false when there is no such row.
  bool row_values(const Oidx& index, StorageRowValues& values);
  // Records the end of an operation on the row at `index`: the stamp of a
  // successful save or load, and the operation column idle or failed. A
  // row that a load removed is put back from `before`, so that the result
  // stays visible.
  void finish_operation(const Oidx& index, int operation, bool succeeded, const StorageRowValues& before);
  // Waits for a running operation to end.
  void wait_for_operation();

  // The index of the "primary" row (length prefix, then the octets).
  static Oidx primary_index();

  static tessalCfgStorageEntry* instance;

 private:
  int secure_paths = 1;
  Mib* mib = nullptr;  // not owned
  std::unique_ptr<OperationTask> task;  // the most recent operation
};

// The configuration MIB group; with a Mib it also serves the storage table.
class tessal_config_mib : public MibGroup {
 public:
  tessal_config_mib();
  explicit tessal_config_mib(Mib* mib);

 private:
  void add_scalars();
};

}  // namespace tessal
