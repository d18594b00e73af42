// Objects for agents that simulate other devices. A configuration mode
// makes every simulated object writable and every simulated table accept
// any row, so that a manager can load a device's data over SNMP; in normal
// mode they behave as the plain classes. The mode is process-wide unless a
// SimMib keeps one of its own, so that one process can simulate several
// devices that are loaded and switched one by one.
#pragma once

#include <atomic>

#include "tessal/agent/mib.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"

namespace tessal {

inline constexpr const char* oidTessalSimMode = "1.3.6.1.4.1.32473.2.1.1.0";

// Where a simulated object reads its configuration mode (1 configuration,
// 0 normal): the process-wide SimMibLeaf::configMode until a SimMib that
// keeps a mode of its own registers the object. Copies (clones, the cells
// of new table rows) follow the same mode as their original.
class SimModeFollower {
 public:
  SimModeFollower();

  int config_mode() const { return mode->load(std::memory_order_relaxed); }
  void switch_mode(bool configuration) { mode->store(configuration ? 1 : 0, std::memory_order_relaxed); }
  // From now on the object reads and switches `*m`, which outlives it.
  void follow(std::atomic<int>* m) { mode = m; }
  const std::atomic<int>* followed_mode() const { return mode; }

 private:
  std::atomic<int>* mode;  // not owned
};

// The dispatcher of a simulation agent. By default its objects follow the
// process-wide configuration mode. After use_own_config_mode() every
// simulated object registered with it (also inside groups and as table
// columns) follows the mode of this SimMib alone, which its tessalSimMode
// switches: the way to run several simulated devices in one process.
class SimMib : public Mib {
 public:
  SimMib();
  explicit SimMib(const OctetStr& path);

  MibEntry* add(const OctetStr& context, MibEntry* e) override;
  MibEntry* add(MibEntry* e) override;

  // Call before registering anything: entries registered earlier keep
  // following the process-wide mode, and so do objects added to a group
  // after the group was registered (register complete groups).
  void use_own_config_mode() { mode = &own_mode; }
  bool has_own_config_mode() const { return mode == &own_mode; }
  // The mode this SimMib's objects follow: 1 configuration, 0 normal.
  int get_config_mode() const { return mode->load(std::memory_order_relaxed); }

 private:
  // Lets `e` and every simulated object inside it follow `mode`.
  void bind_to_mode(MibEntry* e);
  void bind_cells(const MibTableRow& row);

  std::atomic<int> own_mode{0};
  std::atomic<int>* mode;  // &own_mode or the process-wide flag
};

// A leaf that is writable (read-create in a table, else read-write) while
// its configuration mode is on, and its own access otherwise.
class SimMibLeaf : public MibLeaf, public SimModeFollower {
 public:
  SimMibLeaf() = default;
  SimMibLeaf(const Oidx& oid, mib_access access, unsigned long syntax) : MibLeaf(oid, access, syntax) {}
  SimMibLeaf(const Oidx& oid, mib_access access, SnmpSyntax* v) : MibLeaf(oid, access, v) {}
  SimMibLeaf(const Oidx& oid, mib_access access, SnmpSyntax* v, int mode) : MibLeaf(oid, access, v, mode) {}
  SimMibLeaf(const SimMibLeaf&) = default;

  MibEntry* clone() override;
  mib_access get_access() const override;

  static void set_config_mode() { configMode.store(1, std::memory_order_relaxed); }
  static void unset_config_mode() { configMode.store(0, std::memory_order_relaxed); }
  static int get_config_mode() { return configMode.load(std::memory_order_relaxed); }

  // The configuration mode of the whole process, read without a lock by
  // every simulated object that no SimMib with a mode of its own
  // registered: 1 configuration, 0 normal.
  static std::atomic<int> configMode;
};

// A table that, in configuration mode, lets any row be created without its
// creation rules.
class SimMibTable : public MibTable, public SimModeFollower {
 public:
  SimMibTable(const Oidx& oid, const index_info* index, unsigned int count) : MibTable(oid, index, count) {}
  SimMibTable(const SimMibTable&) = default;

  MibEntry* clone() override;

 protected:
  [[nodiscard]] int check_creation(Request* req, int& index) override;
};

// A row status that, in configuration mode, is writable and accepts every
// transition.
class SimRowStatus : public snmpRowStatus, public SimModeFollower {
 public:
  SimRowStatus(const Oidx& oid, mib_access access) : snmpRowStatus(oid, access) {}
  SimRowStatus(const SimRowStatus&) = default;

  MibEntry* clone() override;
  mib_access get_access() const override;
  int transition_ok(const Vbx& vb) override;
};

// sysUpTime of a simulated device: whole seconds since the last
// simSysUpTime was made, in hundredths.
class simSysUpTime : public SimMibLeaf {
 public:
  simSysUpTime();
  simSysUpTime(const simSysUpTime&) = default;

  MibEntry* clone() override;
  void get_request(Request* req, int index) override;

  // Seconds since the epoch.
  static long get_currentTime();
  // (now - start) * 100.
  static long get();

  static std::atomic<long> start;
};

// The system group of a simulated device (1.3.6.1.2.1.1): every object a
// SimMibLeaf, empty until a manager loads it in configuration mode.
class simSysGroup : public MibGroup {
 public:
  simSysGroup();
};

// Switches the configuration mode it follows: 1 normal, 2 configuration.
// Applied when set by a SET, by set_state and when loaded from stored data.
class tessalSimMode : public MibLeaf, public SimModeFollower {
 public:
  tessalSimMode();
  tessalSimMode(const tessalSimMode&) = default;
  ~tessalSimMode() override;

  MibEntry* clone() override;
  int value_ok(const Vbx& vb) override;
  int set(const Vbx& vb) override;
  int unset() override;
  void init(SnmpSyntax* v, int mode) override;
  [[nodiscard]] int deserialize(char* buf, int& len) override;
  long get_state();
  void set_state(long v);

  static tessalSimMode* instance;

 private:
  // Sets the followed mode from the current value.
  void apply();
};

// Base of the two delete objects: looks up the table that manages an OID
// in the request's context.
class tessalSimDeleteBase : public MibLeaf {
 public:
  tessalSimDeleteBase(const Oidx& oid, Mib* mib);
  tessalSimDeleteBase(const tessalSimDeleteBase&) = default;

  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  [[nodiscard]] int commit_set_request(Request* req, int index) override;

 protected:
  // The table that manages `target` in the request's context, or null.
  MibTable* table_for(Request* req, const Oidx& target);
  // 1 when the change `target` asks for can be made on `table`.
  virtual bool acceptable(MibTable* table, const Oidx& target) = 0;
  // Makes the change; the table's monitor is held.
  virtual void apply(MibTable* table, const Oidx& target) = 0;

  Mib* mib;  // not owned
};

// Writing the OID of any instance in a table row deletes that row.
class tessalSimDeleteRow : public tessalSimDeleteBase {
 public:
  explicit tessalSimDeleteRow(Mib* mib);
  tessalSimDeleteRow(const tessalSimDeleteRow&) = default;
  ~tessalSimDeleteRow() override;
  MibEntry* clone() override;

  static tessalSimDeleteRow* instance;

 protected:
  bool acceptable(MibTable* table, const Oidx& target) override;
  void apply(MibTable* table, const Oidx& target) override;
};

// Writing the OID of a table (or of anything it manages) deletes its rows.
class tessalSimDeleteTableContents : public tessalSimDeleteBase {
 public:
  explicit tessalSimDeleteTableContents(Mib* mib);
  tessalSimDeleteTableContents(const tessalSimDeleteTableContents&) = default;
  ~tessalSimDeleteTableContents() override;
  MibEntry* clone() override;

  static tessalSimDeleteTableContents* instance;

 protected:
  bool acceptable(MibTable* table, const Oidx& target) override;
  void apply(MibTable* table, const Oidx& target) override;
};

// The simulation MIB group (1.3.6.1.4.1.32473.2.1); with a Mib it also
// offers row and table deletion.
class tessal_simulation_mib : public MibGroup {
 public:
  tessal_simulation_mib();
  explicit tessal_simulation_mib(Mib* mib);
};

}  // namespace tessal
