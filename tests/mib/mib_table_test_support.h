// Test helpers for the table tests: a small read-create table that records
// its row hooks, requests built from bindings, and a driver that runs the
// SET phases over one entry the way the dispatcher does.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/mib_table.h"
#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal::testing {

// A request of `type` holding `vbs`, from a v2c manager on loopback.
inline std::unique_ptr<Request> make_request(const std::vector<Vbx>& vbs, uint8_t type = sNMP_PDU_SET) {
  Pdux pdu;
  for (const Vbx& vb : vbs) pdu += vb;
  pdu.set_type(type);
  UTarget target(UdpAddress("127.0.0.1/16100"), OctetStr("public"), SNMP_SECURITY_MODEL_V2);
  target.set_version(version2c);
  return std::make_unique<Request>(pdu, target);
}

inline Vbx int_vb(const Oidx& oid, int32_t v) { return Vbx(oid, SnmpInt32(v)); }
inline Vbx str_vb(const Oidx& oid, const char* v) { return Vbx(oid, OctetStr(v)); }

struct SetOutcome {
  int status = SNMP_ERROR_SUCCESS;
  int index = -1;  // binding at fault
};

enum class AfterCommit { cleanup, undo };

// Prepare for every binding not yet ready, commit for every binding not yet
// done, then cleanup (or undo when asked, or when a commit fails); one entry
// serves every binding.
inline SetOutcome run_set(MibEntry& entry, Request& req, AfterCommit after = AfterCommit::cleanup) {
  const auto finish_with = [&](bool undo) {
    for (int i = 0; i < req.subrequests(); ++i) {
      int at = i;
      if (undo)
        (void)entry.undo_set_request(&req, at);
      else
        entry.cleanup_set_request(&req, at);
    }
  };
  for (int i = 0; i < req.subrequests(); ++i) {
    if (req.is_ready(i)) continue;
    int at = i;
    if (const int s = entry.prepare_set_request(&req, at)) {
      req.error(at, s);
      finish_with(false);
      return {s, at};
    }
  }
  for (int i = 0; i < req.subrequests(); ++i) {
    if (req.is_done(i)) continue;
    if (const int s = entry.commit_set_request(&req, i)) {
      finish_with(true);
      return {s, i};
    }
  }
  finish_with(after == AfterCommit::undo);
  return {};
}

// Table 1.3.6.1.4.1.32473.7.1.1 with an Integer32 index of one
// sub-identifier and the columns
//   2 name    OCTET STRING, read-create, required (no default)
//   3 level   Integer32, read-create, default 7
//   4 status  RowStatus
// It records every row hook as "<event>:<index>".
class RecordingTable : public MibTable {
 public:
  static constexpr index_info kIndex[] = {{sNMP_SYNTAX_INT32, 0, 1, 1}};

  RecordingTable() : MibTable(Oidx("1.3.6.1.4.1.32473.7.1.1"), kIndex, 1) {
    add_col(new MibLeaf(Oidx("2"), READCREATE, new OctetStr("")));
    add_col(new MibLeaf(Oidx("3"), READCREATE, new SnmpInt32(7), VMODE_DEFAULT));
    add_col(new snmpRowStatus(Oidx("4")));
  }

  static Oidx cell(unsigned col, unsigned row) {
    Oidx o("1.3.6.1.4.1.32473.7.1.1");
    o += col;
    o += row;
    return o;
  }
  static Oidx idx(unsigned row) {
    Oidx o;
    o += row;
    return o;
  }

  // A row in a given state: complete (name "x") and `status`, or, for
  // notReady, without a name.
  MibTableRow* make_row(unsigned row, int status) {
    MibTableRow* r = add_row(idx(row));
    if (status != rowNotReady) r->get_nth(0)->set_value(OctetStr("x"));
    r->get_row_status()->set_value(static_cast<unsigned long>(status));
    events.clear();
    return r;
  }

  int status_of(unsigned row) {
    MibTableRow* r = find_index(idx(row));
    return r ? static_cast<int>(r->get_row_status()->get()) : -1;
  }

  std::string event_list() const {
    std::string out;
    for (const std::string& e : events) out += (out.empty() ? "" : ",") + e;
    return out;
  }

  void row_added(MibTableRow*, const Oidx& idx, MibTable* source) override { record(ROW_EVENT_ADDED, idx, source); }
  void row_activated(MibTableRow*, const Oidx& idx, MibTable* source) override {
    record(ROW_EVENT_ACTIVATED, idx, source);
  }
  void row_deactivated(MibTableRow*, const Oidx& idx, MibTable* source) override {
    record(ROW_EVENT_DEACTIVATED, idx, source);
  }
  void row_delete(MibTableRow*, const Oidx& idx, MibTable* source) override { record(ROW_EVENT_DELETE, idx, source); }
  void row_init(MibTableRow*, const Oidx& idx, MibTable* source) override { record(ROW_EVENT_INIT, idx, source); }

  // Exposes the protected operations under test.
  using MibTable::check_creation;
  using MibTable::remove_obsolete_rows;
  using MibTable::remove_unused_rows;
  using MibTable::timer;

  std::vector<std::string> events;

 private:
  void record(int event, const Oidx& idx, MibTable* source) {
    events.push_back(std::to_string(event) + ":" + idx.get_printable() + (source ? "@listener" : ""));
  }
};

}  // namespace tessal::testing
