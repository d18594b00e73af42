// Helpers of the USM MIB tests: a process-wide v3MP with localized users of known
// keys, SET requests from a named SNMPv3 user run the way the dispatcher runs them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/mib/mib_entry.h"
#include "tessal/mib/request.h"
#include "tessal/modules/usm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp.h"

namespace tessal::testing {

using Bytes = std::vector<unsigned char>;

inline const OctetStr& usm_test_engine() {
  static const OctetStr engine = OctetStr::from_hex_string("80007ed904746573742d757365");
  return engine;
}

// `len` octets counting up from `seed`: a key that is easy to tell apart.
inline Bytes pattern(std::size_t len, unsigned char seed) {
  Bytes b(len);
  for (std::size_t i = 0; i < len; ++i) b[i] = static_cast<unsigned char>(seed + 7 * i);
  return b;
}
inline OctetStr to_octets(const Bytes& b) { return OctetStr(b.data(), b.size()); }
inline Bytes to_bytes(const OctetStr& s) { return Bytes(s.data(), s.data() + s.len()); }

// The OID of `column` (1..13) of usmUserEntry for the row `index`.
inline Oidx usm_cell(int column, const Oidx& index) {
  Oidx o(oidUsmUserEntry);
  o += static_cast<unsigned long>(column);
  o += index;
  return o;
}
inline Oidx usm_index(const char* user, const OctetStr& engine = usm_test_engine()) {
  return usm_row::index_of(engine, OctetStr(user));
}
// The value of usmUserCloneFrom that names `user`'s row.
inline Oid clone_source(const char* user) { return Oid(usm_cell(3, usm_index(user))); }

inline Vbx status_vb(const Oidx& index, int status) { return Vbx(usm_cell(13, index), SnmpInt32(status)); }

struct SetResult {
  int status = SNMP_ERROR_SUCCESS;
  int index = -1;
};

// A SET of `vbs` from the SNMPv3 user `security_name`, run over one entry as
// the dispatcher runs it: prepare every binding not marked ready, commit every
// binding not done, then cleanup (or undo when a commit fails or when asked).
inline SetResult run_usm_set(MibEntry& entry, const std::vector<Vbx>& vbs, const char* security_name = "admin",
                             bool undo_after_commit = false) {
  static std::atomic<unsigned long> transaction{5000};
  Pdux pdu;
  pdu.set_type(sNMP_PDU_SET);
  pdu.set_request_id(7);
  for (const Vbx& vb : vbs) pdu += vb;
  UTarget target(UdpAddress("127.0.0.1/16100"), OctetStr(security_name));
  target.set_version(version3);
  target.set_security_model(SNMP_SECURITY_MODEL_USM);
  Request req(pdu, target);
  req.set_transaction_id(transaction++);
  const int n = req.subrequests();
  const auto finish = [&](bool undo) {
    for (int i = 0; i < n; ++i) {
      int at = i;
      if (undo)
        (void)entry.undo_set_request(&req, at);
      else
        entry.cleanup_set_request(&req, at);
    }
  };
  for (int i = 0; i < n; ++i) {
    if (req.is_ready(i)) continue;
    int at = i;
    if (const int s = entry.prepare_set_request(&req, at)) {
      finish(false);
      return {s, at};
    }
  }
  for (int i = 0; i < n; ++i) {
    if (req.is_done(i)) continue;
    if (const int s = entry.commit_set_request(&req, i)) {
      finish(true);
      return {s, i};
    }
  }
  finish(undo_after_commit);
  return {};
}

// The binding a GET (or GETNEXT) of `oid` on `entry` answers.
inline Vbx run_usm_get(MibEntry& entry, const Oidx& oid, uint8_t type = sNMP_PDU_GET) {
  Pdux pdu;
  pdu.set_type(type);
  pdu.set_request_id(8);
  pdu += Vbx(oid);
  UTarget target(UdpAddress("127.0.0.1/16100"), OctetStr("admin"));
  target.set_version(version3);
  Request req(pdu, target);
  if (type == sNMP_PDU_GET)
    entry.get_request(&req, 0);
  else
    entry.get_next_request(&req, 0);
  return req.get_value(0);
}

// A v3MP for the test engine (the process-wide instance while it lives),
// destroyed after the table the test builds on it.
class UsmMibFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = SNMPv3_MP_ERROR;
    mp_ = std::make_unique<v3MP>(usm_test_engine(), 1, status);
    ASSERT_EQ(status, SNMPv3_MP_OK);
    usm_ = mp_->get_usm();
  }
  void TearDown() override {
    table_.reset();
    mp_.reset();
  }

  // A localized user with pattern keys of the protocols' lengths.
  void add_user(const char* name, int auth, int priv, unsigned char seed = 1, const char* security_name = nullptr) {
    const Auth* a = usm_->get_auth_priv()->get_auth(auth);
    const Priv* p = usm_->get_auth_priv()->get_priv(priv);
    const Bytes auth_key = a ? pattern(a->get_hash_len(), seed) : Bytes();
    const Bytes priv_key = p ? pattern(p->get_max_key_len(), static_cast<unsigned char>(seed + 100)) : Bytes();
    ASSERT_EQ(usm_->add_localized_user(usm_test_engine(), OctetStr(name), OctetStr(security_name ? security_name : name),
                                       auth, to_octets(auth_key), priv, to_octets(priv_key)),
              SNMPv3_USM_OK);
  }

  // The user's record in USM; false when USM has no such user.
  bool usm_user(const char* name, UsmUserRecord& out, const OctetStr& engine = usm_test_engine()) const {
    for (int i = 1; i <= usm_->get_user_count(); ++i) {
      UsmUserRecord r;
      if (usm_->get_user(i, r) && r.engine_id == engine && r.user_name == OctetStr(name)) {
        out = r;
        return true;
      }
    }
    return false;
  }

  UsmUserTable& make_table() {
    table_ = std::make_unique<UsmUserTable>();
    return *table_;
  }

  MibTableRow* row(const char* user) { return table_->get_row(usm_index(user)); }
  UsmKeyChange* key_cell(const char* user, int position) {
    MibTableRow* r = row(user);
    return r ? dynamic_cast<UsmKeyChange*>(r->get_nth(position)) : nullptr;
  }
  long row_status(const char* user) { return usm_row::status(row(user)); }

  std::unique_ptr<v3MP> mp_;
  USM* usm_ = nullptr;
  std::unique_ptr<UsmUserTable> table_;
};

}  // namespace tessal::testing
