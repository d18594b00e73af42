// Objects for agents that simulate other devices. A process-wide
// configuration mode makes every simulated object writable and every
// simulated table accept any row, so that a manager can load a device's
// data over SNMP; in normal mode they behave as the plain classes.
#pragma once

#include <atomic>

#include "tessal/agent/mib.h"
#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/row_status.h"

namespace tessal {

// The dispatcher of a simulation agent: a Mib with nothing added, so that
// simulation agents have a type of their own.
class SimMib : public Mib {
 public:
  SimMib() = default;
  explicit SimMib(const OctetStr& path) : Mib(path) {}
};

// A leaf that is writable (read-create in a table, else read-write) while
// the process is in configuration mode, and its own access otherwise.
class SimMibLeaf : public MibLeaf {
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
  // every simulated object: 1 configuration, 0 normal.
  static std::atomic<int> configMode;
};

// A table that, in configuration mode, lets any row be created without its
// creation rules.
class SimMibTable : public MibTable {
 public:
  SimMibTable(const Oidx& oid, const index_info* index, unsigned int count) : MibTable(oid, index, count) {}
  SimMibTable(const SimMibTable&) = default;

  MibEntry* clone() override;

 protected:
  [[nodiscard]] int check_creation(Request* req, int& index) override;
};

// A row status that, in configuration mode, is writable and accepts every
// transition.
class SimRowStatus : public snmpRowStatus {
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

// Switches the configuration mode: 1 normal, 2 configuration. Applied when
// set by a SET, by set_state and when loaded from stored data.
class tessalSimMode : public MibLeaf {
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
  // Sets the process's mode from the current value.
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
