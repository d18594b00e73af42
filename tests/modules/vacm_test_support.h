// Helpers of the VACM tests: a Vacm that owns its tables without an agent, a
// multi-binding SET run the way the dispatcher runs one, and cell OIDs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "mib/tc_set_helpers.h"
#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/request.h"
#include "tessal/modules/vacm.h"
#include "tessal/modules/vacm_mib.h"
#include "tessal/modules/vacm_view_tree.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal::testing {

// A Vacm whose tables live in a VacmMIB group it owns (not registered in any
// agent), with counters of its own.
class TestVacm : public Vacm {
 public:
  TestVacm() {
    tables.contextTable = new VacmContextTable();
    tables.securityToGroupTable = new VacmSecurityToGroupTable();
    tables.accessTable = new VacmAccessTable(tables.securityToGroupTable);
    tables.viewTreeFamilyTable = new VacmViewTreeFamilyTable();
    unknown_ = std::make_unique<SnmpUnknownContexts>();
    unavailable_ = std::make_unique<SnmpUnavailableContexts>();
    tables.unknownContexts = unknown_.get();
    tables.unavailableContexts = unavailable_.get();
    group_ = std::make_unique<VacmMIB>(tables);
  }

  VacmContextTable& contexts() { return *tables.contextTable; }
  VacmSecurityToGroupTable& groups() { return *tables.securityToGroupTable; }
  VacmAccessTable& access() { return *tables.accessTable; }
  VacmViewTreeFamilyTable& views() { return *tables.viewTreeFamilyTable; }
  VacmMIB& group() { return *group_; }
  // Hands the group (and with it the four tables) to the caller; the Vacm
  // keeps pointing at the tables.
  VacmMIB* release_group() { return group_.release(); }

 private:
  std::unique_ptr<SnmpUnknownContexts> unknown_;
  std::unique_ptr<SnmpUnavailableContexts> unavailable_;
  std::unique_ptr<VacmMIB> group_;  // owns the four tables
};

// From the SNMPv3 user `manager` (or `user`) at `security_level`.
inline std::unique_ptr<Request> set_request(const std::vector<Vbx>& vbs, int security_level = 0,
                                            const char* user = "manager") {
  static std::atomic<unsigned long> transaction{1000};
  Pdux pdu;
  pdu.set_type(sNMP_PDU_SET);
  pdu.set_security_level(security_level);
  pdu.set_request_id(1);
  for (const Vbx& vb : vbs) pdu += vb;
  UTarget target(UdpAddress("127.0.0.1/16100"), user);
  target.set_version(version3);
  auto req = std::make_unique<Request>(pdu, target);
  req->set_transaction_id(transaction++);
  return req;
}

// A SET of all bindings on `entry` as the dispatcher runs it: prepare every
// binding not marked ready, commit every binding not done, then cleanup; a
// failed commit is undone instead. The first error status, or 0.
inline int run_set_all(MibEntry& entry, const std::vector<Vbx>& vbs, int security_level = 0,
                       const char* user = "manager") {
  auto req = set_request(vbs, security_level, user);
  const int n = req->subrequests();
  for (int i = 0; i < n; ++i) {
    if (req->is_ready(i)) continue;
    int at = i;
    if (const int status = entry.prepare_set_request(req.get(), at)) {
      int c = 0;
      entry.cleanup_set_request(req.get(), c);
      return status;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (req->is_done(i)) continue;
    if (const int status = entry.commit_set_request(req.get(), i)) {
      int u = 0;
      (void)entry.undo_set_request(req.get(), u);
      return status;
    }
  }
  for (int i = 0; i < n; ++i) entry.cleanup_set_request(req.get(), i);
  return SNMP_ERROR_SUCCESS;
}

// The OID of column `column` of `entry` for the row `index`.
inline Oidx cell(const char* entry, unsigned long column, const Oidx& index) {
  Oidx o(entry);
  o += column;
  o += index;
  return o;
}

// The index of a vacmSecurityToGroupEntry row.
inline Oidx group_index(int security_model, const char* security_name) {
  Oidx idx;
  idx += static_cast<unsigned long>(security_model);
  vacm_index::append_string(idx, OctetStr(security_name));
  return idx;
}

// The index of a vacmAccessEntry row.
inline Oidx access_index(const char* group, const char* context_prefix, int security_model, int security_level) {
  Oidx idx;
  vacm_index::append_string(idx, OctetStr(group));
  vacm_index::append_string(idx, OctetStr(context_prefix));
  idx += static_cast<unsigned long>(security_model);
  idx += static_cast<unsigned long>(security_level);
  return idx;
}

inline Vbx int_vb(const Oidx& oid, int32_t v) { return Vbx(oid, SnmpInt32(v)); }

// Builds an OCTET STRING from explicit octets (masks).
inline OctetStr octets(std::initializer_list<unsigned char> bytes) {
  std::vector<unsigned char> v(bytes);
  return OctetStr(v.data(), v.size());
}

}  // namespace tessal::testing
