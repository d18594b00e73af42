/*
 * Gives the user table and its cells a typed view of a row and keeps the key-change cells
 * consistent with the protocol columns. Reads go through one bounds-checked lookup and yield an
 * empty value instead of failing. Protocol OIDs are reduced to numbers, which are looked up in USM
 * for key lengths; these lengths then configure the key cells in pairs. A per-thread counter,
 * separate from the rows, tells USM callbacks that the table itself is adding a user.
 */
#include "tessal/modules/usm_user_columns.h"

#include <variant>

#include "tessal/mib/mib_leaf.h"
#include "tessal/mib/row_status.h"
#include "tessal/modules/usm_key_change.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/usm.h"

namespace tessal::usm_row {

namespace {

// A null row, a position out of range and a missing cell all give null, which the dynamic_casts in
// the readers pass on as null.
const SnmpSyntax* value_at(const MibTableRow* row, int position) {
  if (!row || position < 0 || position >= row->size()) return nullptr;
  const MibLeaf* cell = row->get_nth(position);
  return cell ? cell->get_value_object() : nullptr;
}

}  // namespace

OctetStr octets(const MibTableRow* row, int position) {
  const auto* s = dynamic_cast<const OctetStr*>(value_at(row, position));
  return s ? *s : OctetStr();
}

Oidx oid(const MibTableRow* row, int position) {
  const auto* o = dynamic_cast<const Oid*>(value_at(row, position));
  return o ? Oidx(*o) : Oidx();
}

long status(const MibTableRow* row) {
  return row ? row->get_status() : rowEmpty;
}

int protocol_number(const Oidx& value, const char* base) {
  const Oidx b(base);
  // Example: the auth base has 9 sub-identifiers, so base.3 has 10 and yields value[9] = 3. A last
  // sub-identifier of 0 yields 0, the same as no match.
  if (value.len() != b.len() + 1 || !b.is_prefix_of(value)) return 0;
  const uint32_t n = value[b.len()];
  // A larger number would not fit in an int, so it counts as no protocol.
  return n > 0x7fffffffu ? 0 : static_cast<int>(n);
}

int auth_key_length(const USM* usm, int number) {
  const Auth* auth = usm ? usm->get_auth_priv()->get_auth(number) : nullptr;
  return auth ? static_cast<int>(auth->get_hash_len()) : -1;
}

int priv_key_length(const USM* usm, int number) {
  const Priv* priv = usm ? usm->get_auth_priv()->get_priv(number) : nullptr;
  return priv ? static_cast<int>(priv->get_max_key_len()) : -1;
}

Oidx index_of(const OctetStr& engine_id, const OctetStr& user_name) {
  Oidx index = Oidx::from_string(engine_id, 1);
  index += Oidx::from_string(user_name, 1);
  return index;
}

// Reverses index_of. Example: 2.128.1.2.97.98 gives the engine ID octets 128 and 1 and the user
// name "ab". On false the outputs may be partly filled.
bool split_index(const Oidx& index, OctetStr& engine_id, OctetStr& user_name) {
  const auto take = [&](unsigned& pos, OctetStr& out) {
    if (pos >= index.len()) return false;
    const uint32_t n = index[pos++];
    // Compared with what is left, not as pos + n, which could wrap around for a length near
    // 4294967295.
    if (n > index.len() - pos) return false;
    out.clear();
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t octet = index[pos++];
      if (octet > 255) return false;
      out += static_cast<unsigned char>(octet);
    }
    return true;
  };
  unsigned pos = 0;
  // The engine ID must be taken first, as pos runs on from it; leftover sub-identifiers make the
  // index invalid.
  return take(pos, engine_id) && take(pos, user_name) && pos == index.len();
}

namespace {

// A count rather than a flag, so nested registrations on one thread stay marked until the
// outermost ends.
thread_local int self_registrations = 0;

UsmKeyChange* key_cell(MibTableRow* row, int position) {
  if (!row || position >= row->size()) return nullptr;
  return dynamic_cast<UsmKeyChange*>(row->get_nth(position));
}

// The cells of one key: the plain and the own key-change cell.
struct KeyPair {
  UsmKeyChange* plain;
  UsmKeyChange* own;
  bool complete() const { return plain && own; }
  // Dereferences both cells, so complete() must hold.
  void initialize(int key_len, int hash_protocol, int type) const {
    plain->initialize(key_len, hash_protocol, type, own);
    own->initialize(key_len, hash_protocol, type, plain);
  }
};

KeyPair auth_pair(MibTableRow* row) { return {key_cell(row, kAuthKeyChange), key_cell(row, kOwnAuthKeyChange)}; }
KeyPair priv_pair(MibTableRow* row) { return {key_cell(row, kPrivKeyChange), key_cell(row, kOwnPrivKeyChange)}; }

void relink(const KeyPair& pair) {
  if (!pair.complete()) return;
  pair.plain->initialize(pair.plain->get_key_length(), pair.plain->get_hash_protocol(), pair.plain->get_type(),
                         pair.own);
  pair.own->initialize(pair.own->get_key_length(), pair.own->get_hash_protocol(), pair.own->get_type(), pair.plain);
}

int known_length_or_zero(int length, const char* unknown, int number) {
  if (length >= 0) return length;
  LOG_MESSAGE(ERROR_LOG | 1, unknown, number);
  return 0;
}

}  // namespace

void link_key_partners(MibTableRow* row) {
  relink(auth_pair(row));
  relink(priv_pair(row));
}

void initialize_key_cells(MibTableRow* row, const USM* usm, const char* unknown_auth, const char* unknown_priv) {
  const KeyPair auth = auth_pair(row);
  const KeyPair priv = priv_pair(row);
  // Nothing is changed unless all four cells exist.
  if (!auth.complete() || !priv.complete()) return;
  // Done first because the return for a row without privacy leaves the privacy pair's lengths as
  // they were, yet its partners must already be those of this row.
  link_key_partners(row);
  const Oidx auth_oid = oid(row, kAuthProtocol);
  const int a = protocol_number(auth_oid, oidUsmAuthProtocolBase);
  if (a == 0 || auth_oid == Oidx(oidUsmNoAuthProtocol)) {
    auth.initialize(0, 0, kUsmKeyChangeAuth);
    priv.initialize(0, 0, kUsmKeyChangePriv);
    return;
  }
  auth.initialize(known_length_or_zero(auth_key_length(usm, a), unknown_auth, a), a, kUsmKeyChangeAuth);
  const Oidx priv_oid = oid(row, kPrivProtocol);
  const int b = protocol_number(priv_oid, oidUsmPrivProtocolBase);
  if (b == 0 || priv_oid == Oidx(oidUsmNoPrivProtocol)) return;
  // The hash protocol is a, not b: a privacy key change is computed with the user's authentication
  // hash.
  priv.initialize(known_length_or_zero(priv_key_length(usm, b), unknown_priv, b), a, kUsmKeyChangePriv);
}

SelfRegistration::SelfRegistration() { ++self_registrations; }
SelfRegistration::~SelfRegistration() { --self_registrations; }
bool SelfRegistration::active() { return self_registrations > 0; }

}  // namespace tessal::usm_row
