// The KeyChange cells of usmUserTable (RFC 3414 section 5): a manager changes a user's
// localized key without sending it; GET shows nothing. A SET costs L / hash length hashes.
#pragma once

#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

class USM;

// usmUserAuthKeyChange and usmUserPrivKeyChange: the value is the user's
// current localized key (authentication for type 1, privacy for type 2).
// The two cells of one key in one row are partners and always hold the same
// key. Until initialize() gives it a key length (the row was cloned), a cell
// accepts a KeyChange only together with usmUserCloneFrom of its row.
class UsmKeyChange : public MibLeaf {
 public:
  // Uninitialized: type 0, key length -1, hash protocol -1, no partner.
  UsmKeyChange(const Oidx& column, USM* usm);
  UsmKeyChange(const Oidx& column, int keyLength, int hashProtocol, int type, UsmKeyChange* partner, USM* usm);
  // Copies value, type, key length, hash protocol, partner and USM.
  UsmKeyChange(const UsmKeyChange& other);
  ~UsmKeyChange() override;

  MibEntry* clone() override;

  void initialize(int keyLength, int hashProtocol, int type, UsmKeyChange* partner);

  // Always the zero-length string; noAccess below READONLY.
  void get_request(Request* req, int index) override;
  // 1 for an OCTET STRING.
  int value_ok(const Vbx& vb) override;
  // noAccess, wrongType, inconsistentName (not initialized and no clone in
  // the request, or no key), wrongLength (not 2 * key length), wrongValue.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // Computes the new key from the KeyChange value, stores it here and in the
  // partner, and in USM while the row is active: 0, badValue (3), wrongType
  // (7) or inconsistentValue (12, USM refused the key).
  int set(const Vbx& vb) override;
  // Puts the old key back here, in the partner and in USM: 0 or undoFailed (15).
  int unset() override;

  int get_type() const { return type; }
  int get_key_length() const { return key_len; }
  int get_hash_protocol() const { return hash_protocol; }
  UsmKeyChange* get_partner() const { return partner; }
  // A copy of the current key (empty when there is none).
  OctetStr get_key() const;

 protected:
  // RFC 3414 section 5: the new key from the current one and `keyChange`
  // (random | delta, 2 * key length octets) becomes the cell's value. 1 on
  // success, 0 (logged) when the cell cannot compute it.
  [[nodiscard]] int process_key_change(OctetStr& keyChange);
  // Tells USM about a key of an active row; SNMPv3_USM_OK when there is
  // nothing to tell.
  int update_usm_key(const OctetStr& key);

  int type = 0;            // kUsmKeyChangeAuth or kUsmKeyChangePriv; 0 before initialization
  int key_len = -1;        // octets; -1 before initialization
  int hash_protocol = -1;  // auth protocol whose hash KeyChange uses; -1 before initialization
  UsmKeyChange* partner = nullptr;  // not owned
  USM* usm = nullptr;               // not owned
};

// usmUserOwnAuthKeyChange and usmUserOwnPrivKeyChange: as UsmKeyChange, but
// only a requester whose security name is the row's usmUserSecurityName may
// set them (others get noAccess).
class UsmOwnKeyChange : public UsmKeyChange {
 public:
  UsmOwnKeyChange(const Oidx& column, USM* usm);
  UsmOwnKeyChange(const Oidx& column, int keyLength, int hashProtocol, int type, UsmKeyChange* partner, USM* usm);
  UsmOwnKeyChange(const UsmOwnKeyChange& other) = default;

  MibEntry* clone() override;
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
};

}  // namespace tessal
