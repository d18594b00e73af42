/*
 * Replaces a user's localized key by SET and can take the change back. prepare_set_request checks
 * access, type, length and that there is a key to start from; set then derives the new key from
 * the stored one and writes it to this cell, to USM while the row is active, and last to the
 * partner cell. unset puts the old key back in the same places from the copy that set kept. The
 * own-key variant puts a requester check in front of this path. Since each new key is computed
 * from the old one, partners that disagreed would compute different keys from the same SET.
 */
#include "tessal/modules/usm_key_change.h"

#include "tessal/mib/request.h"
#include "tessal/mib/row_status.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/modules/usm_user_columns.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/secure_buffer.h"
#include "tessal/snmp/usm.h"

namespace tessal {

namespace {

// A null row counts as not active, so a cell outside any row does not reach USM.
bool row_is_active(const MibTableRow* row) { return row && usm_row::status(row) == rowActive; }

}  // namespace

// ---- UsmKeyChange -------------------------------------------------------------------

UsmKeyChange::UsmKeyChange(const Oidx& column, USM* u)
    : MibLeaf(column, READCREATE, new OctetStr(), VMODE_DEFAULT), usm(u) {}

UsmKeyChange::UsmKeyChange(const Oidx& column, int keyLength, int hashProtocol, int t, UsmKeyChange* p, USM* u)
    : MibLeaf(column, READCREATE, new OctetStr(), VMODE_DEFAULT),
      type(t),
      key_len(keyLength),
      hash_protocol(hashProtocol),
      partner(p),
      usm(u) {}

UsmKeyChange::UsmKeyChange(const UsmKeyChange& other) = default;

// The value (a key) is an OctetStr, which wipes its octets when freed.
UsmKeyChange::~UsmKeyChange() = default;

// The copy still points at the original's partner until initialize() gives it another one.
MibEntry* UsmKeyChange::clone() { return new UsmKeyChange(*this); }

// Changes the parameters only. The key itself stays as it is, so the caller has to store a key of
// the new length separately, as set_key_pair does.
void UsmKeyChange::initialize(int keyLength, int hashProtocol, int t, UsmKeyChange* p) {
  key_len = keyLength;
  hash_protocol = hashProtocol;
  type = t;
  partner = p;
}

OctetStr UsmKeyChange::get_key() const {
  // The cast also gives null for a null value, so a missing key and a value of another type both
  // read as empty.
  const auto* key = dynamic_cast<const OctetStr*>(value);
  return key ? *key : OctetStr();
}

void UsmKeyChange::get_request(Request* req, int i) {
  if (!req) return;
  if (get_access() < READONLY) {
    req->error(i, SNMP_ERROR_NO_ACCESS);
    return;
  }
  // RFC 3414: reading a KeyChange object always gives the zero-length string.
  req->finish(i, Vbx(get_oid(), OctetStr()));
}

int UsmKeyChange::value_ok(const Vbx& vb) {
  const OctetStr* v = tc::octets_of(vb);
  if (!v) return 0;
  // The length is only logged here; prepare_set_request compares it with the key length.
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmKeyChange: value_ok (len) (key_len) ", v->len(), key_len);
  return 1;
}

int UsmKeyChange::prepare_set_request(Request* req, int& i) {
  if (get_access() < READWRITE) return SNMP_ERROR_NO_ACCESS;
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  const Vbx vb = req->get_value(i);
  const OctetStr* v = tc::octets_of(vb);
  if (!v) return SNMP_ERROR_WRONG_TYPE;
  if (key_len < 0) {
    // Not cloned yet: acceptable only when the same request clones the row
    // (the commit then finds the cell initialized, if the clone comes first).
    if (!my_row) return SNMP_ERROR_INCONSIS_NAME;
    // Positions count from 0 and column numbers from 1, hence the + 1. The row index then
    // completes the OID of this row's own clone-from cell.
    Oidx clone_from(oidUsmUserEntry);
    clone_from += static_cast<unsigned long>(usm_row::kCloneFrom + 1);
    clone_from += *my_row->key();
    // The length cannot be judged yet because the key length arrives with the clone.
    // process_key_change checks it again at commit time.
    for (int k = 0; k < req->subrequests(); ++k)
      if (req->get_oid(k) == clone_from) return SNMP_ERROR_SUCCESS;
    return SNMP_ERROR_INCONSIS_NAME;
  }
  // The value is a random part and a delta, each as long as the key: a 16-octet key needs 32
  // octets. With key length 0 an empty value passes this test and is stopped by the empty-key test
  // below.
  const std::size_t expected = 2 * static_cast<std::size_t>(key_len);
  if (v->len() != expected) {
    LOG_MESSAGE(DEBUG_LOG | 1, "Keychange value has wrong length (len) (expected)", v->len(), expected);
    return SNMP_ERROR_WRONG_LENGTH;
  }
  if (get_key().empty()) return SNMP_ERROR_INCONSIS_NAME;
  return value_ok(vb) ? SNMP_ERROR_SUCCESS : SNMP_ERROR_WRONG_VALUE;
}

int UsmKeyChange::process_key_change(OctetStr& keyChange) {
  if (hash_protocol == SNMP_AUTHPROTOCOL_NONE) {
    LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: Key change requested, but user is noAuthNoPriv.");
    return 0;
  }
  if (hash_protocol == -1) {
    LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: not initialized for key change.");
    return 0;
  }
  // The hash is looked up among the authentication protocols for privacy keys too.
  const Auth* auth = usm ? usm->get_auth_priv()->get_auth(hash_protocol) : nullptr;
  if (!auth) {
    LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: User has unknown auth protocol", hash_protocol);
    return 0;
  }
  LOG_MESSAGE(DEBUG_LOG | 0, "UsmKeyChange: old key is ");
  const auto* old_key = dynamic_cast<const OctetStr*>(value);
  // A key_len of -1 turns into a huge unsigned number here; the key_len <= 0 test below rejects it
  // before len is used.
  const auto len = static_cast<unsigned>(key_len);
  // The stored key and the KeyChange value must have the lengths the
  // computation reads; anything else would read past one of them.
  if (key_len <= 0 || len > AuthPriv::kMaxKeyLength || !old_key || old_key->len() != len ||
      keyChange.len() != 2 * static_cast<std::size_t>(len)) {
    LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: key or KeyChange value of wrong length (key) (keychange) (key_len)",
                old_key ? old_key->len() : 0, keyChange.len(), key_len);
    return 0;
  }
  // The result goes to a separate buffer, so a failed computation leaves the stored key unchanged.
  SecureArray<AuthPriv::kMaxKeyLength> new_key;
  if (auth->apply_key_change(old_key->data(), len, keyChange.data(), 2 * len, new_key.data()) != SNMPv3_USM_OK) {
    LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: key computation failed", hash_protocol);
    return 0;
  }
  replace_value(new OctetStr(new_key.data(), len));
  return 1;
}

int UsmKeyChange::update_usm_key(const OctetStr& key) {
  // Nothing to do for an inactive row: its key stays in the cell and is handed over when the row's
  // user is registered on activation.
  if (!row_is_active(my_row)) return SNMPv3_USM_OK;
  if (!usm) return SNMPv3_USM_ERROR;
  return usm->update_key(usm_row::octets(my_row, usm_row::kName), usm_row::octets(my_row, usm_row::kEngineID), key,
                         type);
}

int UsmKeyChange::set(const Vbx& vb) {
  // Saved before the first check, so that unset() has the old value to restore even when this set
  // fails part way.
  delete undo;
  undo = value ? value->clone() : nullptr;
  if (!vb.valid() || !(vb.get_oid() == get_oid())) return SNMP_ERROR_BAD_VALUE;
  const OctetStr* change = tc::octets_of(vb);
  if (!change) return SNMP_ERROR_WRONG_TYPE;
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmKeyChange: set: (str)", get_oid().get_printable());
  OctetStr key_change(*change);
  if (!process_key_change(key_change)) return SNMP_ERROR_BAD_VALUE;
  LOG_MESSAGE(DEBUG_LOG | 2, "UsmKeyChange: set new key to ");
  const OctetStr key = get_key();
  if (row_is_active(my_row)) {
    LOG_MESSAGE(DEBUG_LOG | 1, "UsmKeyChange: Updating Key in USM");
    // On a refusal this cell already holds the new key while the partner still has the old one;
    // unset() brings the two together again.
    if (update_usm_key(key) != SNMPv3_USM_OK) {
      LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: Could not update key in USM!");
      return SNMP_ERROR_INCONSIST_VAL;
    }
  }
  // Stored directly rather than through the partner's set(), which would apply the change a second
  // time and come back to this cell.
  if (partner) partner->replace_value(new OctetStr(key));
  return SNMP_ERROR_SUCCESS;
}

int UsmKeyChange::unset() {
  // Without a saved value there is no key change to take back in the partner or USM, so the base
  // class handles it alone.
  if (!undo) return MibLeaf::unset();
  const auto* saved = dynamic_cast<const OctetStr*>(undo);
  const OctetStr old_key = saved ? *saved : OctetStr();
  if (partner) partner->replace_value(new OctetStr(old_key));
  int result = SNMP_ERROR_SUCCESS;
  if (row_is_active(my_row)) {
    LOG_MESSAGE(DEBUG_LOG | 1, "UsmKeyChange: undo key update in USM");
    if (update_usm_key(old_key) != SNMPv3_USM_OK) {
      LOG_MESSAGE(ERROR_LOG | 1, "UsmKeyChange: Could not unset key in USM!");
      result = SNMP_ERROR_UNDO_FAIL;
    }
  } else if (usm && my_row) {
    // A row that is not active has no user in USM.
    (void)usm->delete_localized_user(usm_row::octets(my_row, usm_row::kEngineID),
                                     usm_row::octets(my_row, usm_row::kName));
  }
  // The cell keeps the old key even when USM could not be brought back.
  const int restored = MibLeaf::unset();
  // A USM failure takes precedence over the result of restoring the cell.
  return result != SNMP_ERROR_SUCCESS ? result : restored;
}

// ---- UsmOwnKeyChange ----------------------------------------------------------------

UsmOwnKeyChange::UsmOwnKeyChange(const Oidx& column, USM* u) : UsmKeyChange(column, u) {}

UsmOwnKeyChange::UsmOwnKeyChange(const Oidx& column, int keyLength, int hashProtocol, int t, UsmKeyChange* p,
                                 USM* u)
    : UsmKeyChange(column, keyLength, hashProtocol, t, p, u) {}

MibEntry* UsmOwnKeyChange::clone() { return new UsmOwnKeyChange(*this); }

int UsmOwnKeyChange::prepare_set_request(Request* req, int& i) {
  OctetStr requester;
  if (req) req->get_security_name(requester);
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmOwnKeyChange: prepare_set_request: (security_name) ", requester.get_printable());
  // Compared with the row's security name, which may differ from its user name. The test runs
  // before the others, so a foreign requester gets noAccess whatever value was sent.
  if (!my_row || !(requester == usm_row::octets(my_row, usm_row::kSecurityName))) return SNMP_ERROR_NO_ACCESS;
  return UsmKeyChange::prepare_set_request(req, i);
}

}  // namespace tessal
