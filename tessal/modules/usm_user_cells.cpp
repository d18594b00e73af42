// The cells of usmUserTable with behaviour of their own: the protocol columns,
// usmUserCloneFrom and usmUserStatus.
#include "tessal/mib/request.h"
#include "tessal/mib/tc_value_access.h"
#include "tessal/modules/usm_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/usm.h"

namespace tessal {

namespace {

// The OID a binding holds; false for any other value.
bool oid_value(const Vbx& vb, Oid& out) {
  // The syntax is tested first, so a binding of another type fails before get_value is tried.
  return vb.get_syntax() == sNMP_SYNTAX_OID && vb.get_value(out) == SNMP_CLASS_SUCCESS;
}

// A null value or one that is no OID gives an empty Oidx. Its length 0 matches neither length test
// in protocol_acceptable, so such a cell accepts nothing but none.
Oidx current_oid(const SnmpSyntax* value) {
  const auto* o = dynamic_cast<const Oid*>(value);
  return o ? Oidx(*o) : Oidx();
}

// The rule both protocol columns share: none is always acceptable, the
// current protocol stays acceptable, and a protocol can only be chosen
// while the cell holds no protocol yet (a two-sub-identifier value).
bool protocol_acceptable(const Vbx& vb, const SnmpSyntax* current_value, const char* none, const char* base,
                         bool known(const USM*, int), const USM* usm, bool log_unknown) {
  Oid v;
  if (!oid_value(vb, v)) return false;
  const Oidx value(v);
  if (value == Oidx(none)) return true;
  const Oidx current = current_oid(current_value);
  // The length test keeps 0.0 from being accepted as its own successor: written over 0.0 it falls
  // through, protocol_number yields 0 and the value is refused.
  if (value == current && current.len() > 2) return true;
  // Example: writing base.3 to a cell that holds base.1 (none, ten sub-identifiers) stops here,
  // while over 0.0 it goes on with n = 3 to the lookup in USM. A row normally gets its protocol by
  // cloning, which writes the cell directly and does not pass this check.
  if (current.len() != 2) return false;
  const int n = usm_row::protocol_number(value, base);
  if (n != 0 && known(usm, n)) return true;
  if (log_unknown) LOG_MESSAGE(INFO_LOG | 4, "Unknown auth protocol", n);
  return false;
}

// A negative length is the sign for an unknown protocol; a length of 0 still counts as known.
bool auth_known(const USM* usm, int n) { return usm_row::auth_key_length(usm, n) >= 0; }
bool priv_known(const USM* usm, int n) { return usm_row::priv_key_length(usm, n) >= 0; }

// Whether `req` sets the column at `position` of the row `index` to `value`.
bool request_sets(Request* req, int position, const Oidx& index, const Oidx& value) {
  if (!req) return false;
  // Builds the full instance OID to look for. Position 7 (kPrivProtocol) becomes column 8, so the
  // target is usmUserEntry.8 followed by the row index.
  Oidx target(oidUsmUserEntry);
  target += static_cast<unsigned long>(position + 1);
  target += index;
  for (int k = 0; k < req->subrequests(); ++k) {
    if (!(req->get_oid(k) == target)) continue;
    Oid v;
    // The first binding for the target decides; a later duplicate is not looked at.
    return oid_value(req->get_value(k), v) && Oidx(v) == value;
  }
  return false;
}

// USM follows a protocol change of an active row.
int follow_protocol_change(MibLeaf& cell) {
  // A row that is not active has no user to update, since leaving service removes the user from
  // USM; its protocols are read when addUsmUser runs at activation. A cell outside a row or
  // outside a UsmUserTable has nothing to follow either and reports success.
  MibTableRow* row = cell.get_reference_to_row();
  auto* table = dynamic_cast<UsmUserTable*>(cell.get_reference_to_table());
  if (!row || !table || usm_row::status(row) != rowActive) return SNMP_ERROR_SUCCESS;
  return table->protocols_changed(row) == SNMPv3_USM_OK ? SNMP_ERROR_SUCCESS : SNMP_ERROR_COMITFAIL;
}

}  // namespace

// ---- usmUserAuthProtocol ---------------------------------------------------------------

usmUserAuthProtocol::usmUserAuthProtocol(const Oidx& column, USM* u)
    : MibLeaf(column, READCREATE, new Oid(oidUsmNoAuthProtocol), VMODE_DEFAULT), usm(u) {}

MibEntry* usmUserAuthProtocol::clone() { return new usmUserAuthProtocol(*this); }

// The answer depends on the cell's present value as well as on the new one, so the same binding
// can be acceptable at one time and refused at another.
int usmUserAuthProtocol::value_ok(const Vbx& vb) {
  return protocol_acceptable(vb, value, oidUsmNoAuthProtocol, oidUsmAuthProtocolBase, auth_known, usm, true) ? 1 : 0;
}

int usmUserAuthProtocol::prepare_set_request(Request* req, int& i) {
  // The general leaf checks come first, and a nonzero status from them ends the preparation before
  // the privacy rule is looked at.
  if (const int s = MibLeaf::prepare_set_request(req, i)) return s;
  // RFC 3414: no authentication while the row has privacy, unless the
  // same request removes the privacy too.
  Oid v;
  // The privacy rule concerns just a switch to none within an existing row; other values were
  // judged by the checks above.
  if (!my_row || !oid_value(req->get_value(i), v) || !(Oidx(v) == Oidx(oidUsmNoAuthProtocol)))
    return SNMP_ERROR_SUCCESS;
  const Oidx no_priv(oidUsmNoPrivProtocol);
  if (usm_row::oid(my_row, usm_row::kPrivProtocol) == no_priv) return SNMP_ERROR_SUCCESS;
  // Example: on a row with privacy, auth none alone gives an inconsistent value, but auth none
  // together with priv none for the same index passes. The whole request is searched, so the order
  // of the two bindings does not matter.
  return request_sets(req, usm_row::kPrivProtocol, *my_row->key(), no_priv) ? SNMP_ERROR_SUCCESS
                                                                             : SNMP_ERROR_INCONSIST_VAL;
}

// The cell takes the new value before USM is told, so the table finds the new protocol in the row.
// When USM refuses, the commit fails with the new value already stored, and unset has to bring the
// old one back.
int usmUserAuthProtocol::set(const Vbx& vb) {
  if (const int s = MibLeaf::set(vb)) return s;
  return follow_protocol_change(*this);
}

int usmUserAuthProtocol::unset() {
  // Must be read before the base call, which works on undo itself. Without a saved value nothing
  // was changed, so USM needs no second update and a failure there must not be reported.
  const bool restoring = undo != nullptr;
  (void)MibLeaf::unset();
  return restoring && follow_protocol_change(*this) != SNMP_ERROR_SUCCESS ? SNMP_ERROR_UNDO_FAIL
                                                                          : SNMP_ERROR_SUCCESS;
}

// ---- usmUserPrivProtocol ------------------------------------------------------------------

usmUserPrivProtocol::usmUserPrivProtocol(const Oidx& column, USM* u)
    : MibLeaf(column, READCREATE, new Oid(oidUsmNoPrivProtocol), VMODE_DEFAULT), usm(u) {}

MibEntry* usmUserPrivProtocol::clone() { return new usmUserPrivProtocol(*this); }

// Same rules as for the authentication column, with the privacy OIDs and without a log entry for
// an unknown protocol.
int usmUserPrivProtocol::value_ok(const Vbx& vb) {
  return protocol_acceptable(vb, value, oidUsmNoPrivProtocol, oidUsmPrivProtocolBase, priv_known, usm, false) ? 1
                                                                                                            : 0;
}

// These checks run before the general leaf checks, unlike in the authentication column, so an
// unknown protocol is reported as an inconsistent value. The privacy rule reads the authentication
// protocol stored in the row, not one that the same request is about to set. Switching to none
// skips both checks.
int usmUserPrivProtocol::prepare_set_request(Request* req, int& i) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  Oid v;
  if (oid_value(req->get_value(i), v) && !(Oidx(v) == Oidx(oidUsmNoPrivProtocol))) {
    // Example: base.4 gives 4, while the base itself or anything two or more sub-identifiers
    // longer gives 0 and is refused.
    const int n = usm_row::protocol_number(Oidx(v), oidUsmPrivProtocolBase);
    if (n == 0 || !priv_known(usm, n)) return SNMP_ERROR_INCONSIST_VAL;
    // Privacy needs authentication.
    if (my_row && usm_row::oid(my_row, usm_row::kAuthProtocol) == Oidx(oidUsmNoAuthProtocol))
      return SNMP_ERROR_INCONSIST_VAL;
  }
  return MibLeaf::prepare_set_request(req, i);
}

// Store first, then let USM follow, as in the authentication column; an active row whose change
// USM refuses ends in a failed commit.
int usmUserPrivProtocol::set(const Vbx& vb) {
  if (const int s = MibLeaf::set(vb)) return s;
  return follow_protocol_change(*this);
}

int usmUserPrivProtocol::unset() {
  // Taken before the base call for the same reason as in usmUserAuthProtocol::unset.
  const bool restoring = undo != nullptr;
  (void)MibLeaf::unset();
  return restoring && follow_protocol_change(*this) != SNMP_ERROR_SUCCESS ? SNMP_ERROR_UNDO_FAIL
                                                                          : SNMP_ERROR_SUCCESS;
}

// ---- UsmCloneFrom -----------------------------------------------------------------------------

UsmCloneFrom::UsmCloneFrom(const Oidx& column, USM* u)
    : MibLeaf(column, READCREATE, new Oid("0.0"), VMODE_DEFAULT), usm(u) {}

MibEntry* UsmCloneFrom::clone() { return new UsmCloneFrom(*this); }

// Does not go through MibLeaf::get_request, because after a clone the cell holds the OID of the
// source row. That stored value is what set uses to recognize a second clone, so it must be kept
// but not shown.
void UsmCloneFrom::get_request(Request* req, int i) {
  if (!req) return;
  if (get_access() < READONLY) {
    req->error(i, SNMP_ERROR_NO_ACCESS);
    return;
  }
  // RFC 3414: usmUserCloneFrom always reads 0.0.
  req->finish(i, Vbx(get_oid(), Oid("0.0")));
}

// Turns a pointer to a cell of this table into the index of its row. usmUserEntry has 11
// sub-identifiers, so the OID must have at least 13, and the first 12 (entry and column) are cut
// off. An empty result means no row; which column was named is not checked here but in value_ok.
Oidx UsmCloneFrom::source_index(const Oid& value) {
  const Oidx entry(oidUsmUserEntry);
  if (value.len() <= entry.len() + 1 || !entry.is_prefix_of(value)) return Oidx();
  return Oidx(value).cut_left(entry.len() + 1);
}

int UsmCloneFrom::value_ok(const Vbx& vb) {
  Oid v;
  if (!oid_value(vb, v)) return 0;
  if (Oidx(v) == Oidx("0.0")) return 1;
  const Oidx entry(oidUsmUserEntry);
  // At least 14 sub-identifiers are needed: 11 for the entry, one for the column and two for the
  // length prefixes in the index. The column sits at v[11] and must be 3, usmUserSecurityName, the
  // first column a manager can read. Whether the row exists is left to prepare_set_request.
  if (v.len() >= entry.len() + 3 && entry.is_prefix_of(v)) {
    const uint32_t column = v[entry.len()];
    if (column == static_cast<uint32_t>(usm_row::kSecurityName + 1)) return 1;
    LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom: Oid should point to first accessible Object (3), but value is",
                static_cast<unsigned long>(column));
    return 0;
  }
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom::value_ok: wrong length of oid or wrong base", v.get_printable());
  return 0;
}

// The order of the checks fixes which error the manager sees: access, then type, then value, then
// the existence of the source row.
int UsmCloneFrom::prepare_set_request(Request* req, int& i) {
  if (get_access() < READWRITE) return SNMP_ERROR_NO_ACCESS;
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  const Vbx vb = req->get_value(i);
  Oid v;
  if (!oid_value(vb, v)) return SNMP_ERROR_WRONG_TYPE;
  if (!value_ok(vb)) return SNMP_ERROR_WRONG_VALUE;
  const Oidx source = source_index(v);
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom::prepare_set_request: Clone from index ", source.get_printable(),
              "current value", current_oid(value).get_printable());
  // The value 0.0 passes value_ok but gives an empty index, so it finds no row and ends in the
  // inconsistent name below.
  MibTableRow* row = (my_table && !source.empty()) ? my_table->find_index(source) : nullptr;
  if (row && usm_row::status(row) == rowActive) return SNMP_ERROR_SUCCESS;
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom: prepare_set_request: row not found or not active");
  return SNMP_ERROR_INCONSIS_NAME;
}

int UsmCloneFrom::set(const Vbx& vb) {
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom::set called");
  // The present value is saved before any check can fail, so that unset has something to go back
  // to after an error return. Deleting the old undo first avoids a leak when set runs twice.
  delete undo;
  undo = value ? value->clone() : nullptr;
  if (!vb.valid() || !(vb.get_oid() == get_oid())) return SNMP_ERROR_BAD_VALUE;
  Oid v;
  if (!oid_value(vb, v)) return SNMP_ERROR_WRONG_TYPE;
  // Once a source is stored, further sets succeed without touching the row. Otherwise a later
  // clone would overwrite keys that were changed since.
  if (!(current_oid(value) == Oidx("0.0"))) {
    LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom: clonefrom can be called only once");
    return SNMP_ERROR_SUCCESS;
  }
  // The source is looked up again rather than remembered from prepare_set_request.
  const Oidx source_idx = source_index(v);
  MibTableRow* source = (my_table && !source_idx.empty()) ? my_table->find_index(source_idx) : nullptr;
  if (!source || !my_row) return SNMP_ERROR_INCONSIS_NAME;
  // Protocols and key cells are copied with set_value, past the acceptance rules of the protocol
  // columns. A cell missing on either side is skipped.
  for (const int p : {usm_row::kAuthProtocol, usm_row::kAuthKeyChange, usm_row::kOwnAuthKeyChange,
                      usm_row::kPrivProtocol, usm_row::kPrivKeyChange, usm_row::kOwnPrivKeyChange}) {
    const SnmpSyntax* copied = source->get_nth(p) ? source->get_nth(p)->get_value_object() : nullptr;
    if (copied && my_row->get_nth(p)) my_row->get_nth(p)->set_value(*copied);
  }
  // Must follow the copying, because the key lengths and hash protocols are derived from the
  // protocol columns just written.
  usm_row::initialize_key_cells(my_row, usm, "BUG: have row with unknown auth protocol",
                                "BUG: have row with unknown priv protocol");
  LOG_MESSAGE(DEBUG_LOG | 1, "UsmCloneFrom: set success.");
  // Stored last: from here on the cell differs from 0.0, which blocks a second clone.
  return MibLeaf::set_value(vb);
}

// ---- UsmUserTableStatus ------------------------------------------------------------------------

UsmUserTableStatus::UsmUserTableStatus(const Oidx& column, int b, USM* u)
    : snmpRowStatus(column, READCREATE), base(b), usm(u) {}

// The constructor takes no table, so the reference is passed on by hand; set and unset need the
// row and the table to do their work.
MibEntry* UsmUserTableStatus::clone() {
  auto* copy = new UsmUserTableStatus(oid, base, usm);
  copy->set_reference_to_table(my_table);
  return copy;
}

// Registers the row's user in USM from the cells as they stand now, so the protocols and keys must
// be in place before it is called. The key-change cells supply the localized keys.
int UsmUserTableStatus::addUsmUser() {
  if (!usm || !my_row) return SNMPv3_USM_ERROR;
  const int auth = usm_row::protocol_number(usm_row::oid(my_row, usm_row::kAuthProtocol), oidUsmAuthProtocolBase);
  int priv = usm_row::protocol_number(usm_row::oid(my_row, usm_row::kPrivProtocol), oidUsmPrivProtocolBase);
  // Privacy without authentication does not exist: a row whose
  // authentication was just switched off loses its privacy with it.
  if (auth == SNMP_AUTHPROTOCOL_NONE) priv = SNMP_PRIVPROTOCOL_NONE;
  const OctetStr user_name = usm_row::octets(my_row, usm_row::kName);
  // Has to live until add_localized_user has returned, since the user-added callback tests it
  // during that call.
  const usm_row::SelfRegistration self;
  const int result = usm->add_localized_user(
      usm_row::octets(my_row, usm_row::kEngineID), user_name, usm_row::octets(my_row, usm_row::kSecurityName), auth,
      usm_row::octets(my_row, usm_row::kAuthKeyChange), priv, usm_row::octets(my_row, usm_row::kPrivKeyChange));
  if (result != SNMPv3_USM_OK)
    LOG_MESSAGE(ERROR_LOG | 1, "UsmUserTableStatus: USM refused the user (user_name) (result)",
                user_name.get_printable(), result);
  return result;
}

// The callers ignore the result, because a row that never became active may have no user to
// delete.
int UsmUserTableStatus::deleteUsmUser() {
  if (!usm || !my_row) return SNMPv3_USM_ERROR;
  return usm->delete_localized_user(usm_row::octets(my_row, usm_row::kEngineID),
                                    usm_row::octets(my_row, usm_row::kName));
}

// Keeps USM in step with the row: activation adds the user, leaving service or destruction removes
// it. Both creation values are transient, so createAndGo is stored as active and createAndWait as
// notReady.
int UsmUserTableStatus::set(const Vbx& vb) {
  delete undo;
  undo = value ? value->clone() : new SnmpInt32(rowEmpty);
  long r = 0;
  // A value that cannot be read becomes 0 and takes the default branch, which removes the user.
  if (!requested_value(vb, r)) r = 0;
  switch (r) {
    case rowActive:
    case rowCreateAndGo:
      // Status and activation hook come before the registration. If USM then refuses the user, the
      // row already reads active, and unset must take that back.
      MibLeaf::set_value(static_cast<unsigned long>(rowActive));
      if (my_table && my_row) my_table->row_activated(my_row, *my_row->key(), nullptr);
      if (addUsmUser() != SNMPv3_USM_OK) return SNMP_ERROR_COMITFAIL;
      break;
    case rowNotInService:
      MibLeaf::set_value(static_cast<unsigned long>(rowNotInService));
      if (my_table && my_row) my_table->row_deactivated(my_row, *my_row->key(), nullptr);
      (void)deleteUsmUser();
      break;
    case rowCreateAndWait: MibLeaf::set_value(static_cast<unsigned long>(rowNotReady)); break;
    // Destroy arrives here. The user is deleted while the row's cells can still supply the engine
    // ID and user name.
    default:
      (void)deleteUsmUser();
      MibLeaf::set_value(static_cast<unsigned long>(r));
      break;
  }
  return SNMP_ERROR_SUCCESS;
}

// Compares the saved status with the present one to find out what set did to USM, and reverses
// that along with the cell. Without a saved status there is nothing to reverse.
int UsmUserTableStatus::unset() {
  if (!undo) return SNMP_ERROR_SUCCESS;
  const long previous = tc::int32_value(undo);
  delete undo;
  undo = nullptr;
  const long current = get();
  const auto restore = [&](long v) { MibLeaf::set_value(static_cast<unsigned long>(v)); };
  switch (previous) {
    // The row did not exist before the request. Example: createAndGo on a new row saved rowEmpty
    // and stored active, so the user is deleted and the cell returns to rowEmpty.
    case rowEmpty:
      if (current == rowActive || current == rowCreateAndGo) (void)deleteUsmUser();
      restore(rowEmpty);
      break;
    case rowActive:
      restore(rowActive);
      // The user left USM when the row left service or was destroyed; a
      // user that cannot come back means the request was not undone.
      if (addUsmUser() != SNMPv3_USM_OK) return SNMP_ERROR_UNDO_FAIL;
      break;
    case rowCreateAndGo:
      restore(rowNotReady);
      if (check_state_change(Vbx(get_oid(), SnmpInt32(rowActive)), nullptr))
        (void)addUsmUser();
      else
        (void)deleteUsmUser();
      break;
    case rowCreateAndWait:
      if (current == rowActive) (void)deleteUsmUser();
      restore(rowNotReady);
      break;
    default:
      // Example: notInService set to active had added the user, so undoing it deletes the user and
      // restores notInService. If the row is not active now, USM is left alone.
      if (current == rowActive) (void)deleteUsmUser();
      restore(previous);
      break;
  }
  return SNMP_ERROR_SUCCESS;
}

}  // namespace tessal
