// snmpTargetAddrExtTable (RFC 3584 5.3): a mask and a maximum message size
// for each target address row, and the source-address check that accepts a
// community only from the addresses its transport tag selects. A check is
// O(target rows with the tag); it never holds two table locks at once.
#pragma once

#include <functional>

#include "tessal/core/list.h"
#include "tessal/core/oidx.h"
#include "tessal/mib/mib_table.h"
#include "tessal/modules/target_mib_columns.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"

namespace tessal {

class snmpTargetAddrEntry;

inline constexpr const char* oidSnmpTargetAddrExtEntry = "1.3.6.1.6.3.18.1.2.1";
// snmpTargetAddrRowStatus, the column a new extension row needs beside it.
inline constexpr const char* oidSnmpTargetAddrRowStatus = "1.3.6.1.6.3.12.1.2.1.9";

// Positions of the cells in a snmpTargetAddrExtTable row.
namespace target_ext_col {
constexpr int kTMask = 0;
constexpr int kMMS = 1;
}  // namespace target_ext_col

// snmpTargetAddrTMask: an OCTET STRING in the transport-address form of the
// TAddress it masks; each 1 bit means the bit of the address must match.
class snmpTargetAddrTMask : public snmpTargetAddrTAddress {
 public:
  // Empty string, READCREATE, VMODE_DEFAULT.
  explicit snmpTargetAddrTMask(const Oidx& column);
  snmpTargetAddrTMask(const snmpTargetAddrTMask&) = default;

  MibEntry* clone() override;
  // wrongLength over 255 octets; inconsistentValue while the target row of
  // the same index is active, or for a non-empty mask whose length is not
  // that of the TAddress (the one the same request sets, else the row's).
  // resourceUnavailable when the target table stays locked by another SET.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // The mask as a UdpAddress when the target row of the same index has a
  // UDP domain (a new object the caller deletes), else null. Takes the
  // target address table's lock: never call it holding the extension
  // table's lock.
  UdpAddress* getUdpAddress() override;
};

// snmpTargetAddrExtEntry, index snmpTargetAddrName: follows the target
// address table as its listener, so every target row added there gets an
// extension row (empty mask, MMS 484) and loses it with its target row.
class snmpTargetAddrExtEntry : public MibTable {
 public:
  // The table of the most recently built community MIB, or null.
  static snmpTargetAddrExtEntry* instance;

  snmpTargetAddrExtEntry();
  snmpTargetAddrExtEntry(const snmpTargetAddrExtEntry& other);
  ~snmpTargetAddrExtEntry() override;

  MibEntry* clone() override;
  // inconsistentName for a cell of a row that does not exist yet unless the
  // same request creates the target row (createAndGo or createAndWait);
  // a new row's mask is checked as snmpTargetAddrTMask checks one.
  [[nodiscard]] int prepare_set_request(Request* req, int& index) override;
  // As a listener of the target address table (`source` not null): adds or
  // removes the row of the same index.
  void row_added(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;
  void row_delete(MibTableRow* row, const Oidx& index, MibTable* source = nullptr) override;

  // Replaces the two values of `row`. No lock, no check.
  virtual void set_row(MibTableRow* row, const OctetStr& mask, int mms);
  // 1 when `source` (transport-address octets) matches, octet by octet
  // under the mask, the TAddress of an active target row holding `tag`;
  // 1 also without a target table or for an empty tag; else 0.
  virtual int passes_filter(const OctetStr& source, const OctetStr& tag);
  // 1 when the UDP address of `source` lies, under its row's mask, at the
  // address of an active target row holding `tag` (an empty mask compares
  // the IP addresses only); 1 also without a target table or for an empty
  // tag; 0 for any other address kind or when no row matches.
  virtual int passes_filter(const OctetStr& tag, const UTarget& source);

 private:
  // 1 when `matches` accepts an active target row holding `tag` that has an
  // extension row, given that row's mask; rows in index order.
  int any_row_matches(snmpTargetAddrEntry& targets, const OctetStr& tag,
                      const std::function<bool(const MibTableRow&, const OctetStr&)>& matches);
};

}  // namespace tessal
