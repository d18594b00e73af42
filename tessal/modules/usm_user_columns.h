// The layout of usmUserEntry (RFC 3414) shared by the USM user table and its cells:
// column positions, protocol OIDs and typed reads of a row's cells. Every read is O(1).
#pragma once

#include "tessal/core/oidx.h"
#include "tessal/mib/mib_table_row.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class USM;

inline constexpr const char* oidUsmMIB = "1.3.6.1.6.3.15";
inline constexpr const char* oidUsmStats = "1.3.6.1.6.3.15.1.1";
inline constexpr const char* oidUsmUserSpinLock = "1.3.6.1.6.3.15.1.2.1.0";
inline constexpr const char* oidUsmUserEntry = "1.3.6.1.6.3.15.1.2.2.1";
// usmUserAuthProtocol and usmUserPrivProtocol values are these bases plus
// the protocol number; number 1 is "none".
inline constexpr const char* oidUsmAuthProtocolBase = "1.3.6.1.6.3.10.1.1";
inline constexpr const char* oidUsmPrivProtocolBase = "1.3.6.1.6.3.10.1.2";
inline constexpr const char* oidUsmNoAuthProtocol = "1.3.6.1.6.3.10.1.1.1";
inline constexpr const char* oidUsmNoPrivProtocol = "1.3.6.1.6.3.10.1.2.1";

// Key kinds of the key-change cells (the same numbers USM::update_key takes).
constexpr int kUsmKeyChangeAuth = 1;
constexpr int kUsmKeyChangePriv = 2;

namespace usm_row {

// Positions of the cells in a row; the column sub-identifier is position + 1.
constexpr int kEngineID = 0;
constexpr int kName = 1;
constexpr int kSecurityName = 2;
constexpr int kCloneFrom = 3;
constexpr int kAuthProtocol = 4;
constexpr int kAuthKeyChange = 5;
constexpr int kOwnAuthKeyChange = 6;
constexpr int kPrivProtocol = 7;
constexpr int kPrivKeyChange = 8;
constexpr int kOwnPrivKeyChange = 9;
constexpr int kPublic = 10;
constexpr int kStorageType = 11;
constexpr int kStatus = 12;
constexpr int kColumnCount = 13;

// The OCTET STRING of the cell at `position` (empty when there is none).
OctetStr octets(const MibTableRow* row, int position);
// The OBJECT IDENTIFIER of the cell at `position` (empty when there is none).
Oidx oid(const MibTableRow* row, int position);
// The row's status (rowEmpty without a row or status).
long status(const MibTableRow* row);

// The protocol number of a protocol OID: the sub-identifier after `base`
// when the OID is exactly one longer than it, else 0 (no such protocol).
int protocol_number(const Oidx& value, const char* base);

// The length of a user's authentication key (the hash length) for auth
// protocol `number`, or -1 when `usm` does not know the protocol.
int auth_key_length(const USM* usm, int number);
// The length of a user's privacy key for priv protocol `number`, or -1.
int priv_key_length(const USM* usm, int number);

// The index of a user's row: length-prefixed engine ID, then length-prefixed
// user name.
Oidx index_of(const OctetStr& engine_id, const OctetStr& user_name);
// Splits a row index into engine ID and user name; false when it is not of
// that shape.
bool split_index(const Oidx& index, OctetStr& engine_id, OctetStr& user_name);

// Makes the two cells of each key in `row` partners of each other, keeping
// their key lengths, hash protocols and types (a row copied from the column
// template starts with the template's cells as partners).
void link_key_partners(MibTableRow* row);
// Sets up the four key-change cells of `row` from its protocol columns: the
// authentication pair with the hash length of auth protocol a, the privacy
// pair with the key length of the priv protocol (both hashing with a); for
// no authentication all four get key length 0 and hash protocol 0. Unknown
// protocol numbers are logged with the given texts and give key length 0.
void initialize_key_cells(MibTableRow* row, const USM* usm, const char* unknown_auth, const char* unknown_priv);

// Marks, for the calling thread, that the user table itself is registering a
// user in USM, so the USM's user-added callback does not make a (volatile)
// mirror row of it.
class SelfRegistration {
 public:
  SelfRegistration();
  ~SelfRegistration();
  SelfRegistration(const SelfRegistration&) = delete;
  SelfRegistration& operator=(const SelfRegistration&) = delete;

  static bool active();
};

}  // namespace usm_row

}  // namespace tessal
