#include "tessal/modules/target_addr_ext.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tessal/mib/request.h"
#include "tessal/mib/tc_integers.h"
#include "tessal/modules/admin_rows.h"
#include "tessal/modules/target_mib.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/log.h"
#include "tessal/snmp/log_rate_limiter.h"

namespace tessal {

snmpTargetAddrExtEntry* snmpTargetAddrExtEntry::instance = nullptr;

namespace {

using namespace admin_rows;

// snmpTargetAddrName: 1..32 octets, implied length.
constexpr index_info kNameIndex[] = {{sNMP_SYNTAX_OCTETS, 1, 1, 32}};

constexpr int kDefaultMMS = 484;
constexpr unsigned long kTMaskSubId = 1;
constexpr std::size_t kMaxMaskLength = 255;

// How long a mask check waits for the target address table when another
// SET request holds it. That request may itself wait for this table, which
// the lock queue holds for the mask's request: giving up breaks the wait.
constexpr int kTargetLockAttempts = 200;
constexpr auto kTargetLockPause = std::chrono::milliseconds(5);

// What a mask is checked against: the target row of the same index.
struct TargetState {
  bool found = false;
  long status = 0;
  std::size_t address_length = 0;
};

void read_target_row(const MibTableRow* row, TargetState& state) {
  if (!row) return;
  state.found = true;
  state.status = row->has_status() ? row->get_status() : rowActive;
  state.address_length = octets_at(row, target_addr_col::kTAddress).len();
}

// The target row `index` of `targets`, read under its lock unless `held`
// (the request owns it through the lock queue). False when the lock could
// not be had.
bool read_target(snmpTargetAddrEntry& targets, const Oidx& index, bool held, TargetState& state) {
  if (held) {
    read_target_row(targets.find_index(index), state);
    return true;
  }
  for (int attempt = 0; attempt < kTargetLockAttempts; ++attempt) {
    if (targets.try_start_synch()) {
      read_target_row(targets.find_index(index), state);
      targets.end_synch();
      return true;
    }
    std::this_thread::sleep_for(kTargetLockPause);
  }
  return false;
}

// The TAddress the same request gives the target row `index`, if any.
bool requested_taddress(Request* req, const Oidx& index, std::size_t& length) {
  Oidx column(oidSnmpTargetAddrEntry);
  column += 3ul;  // snmpTargetAddrTAddress
  column += index;
  const std::unique_ptr<Vbx> vb(req ? req->search_value(column) : nullptr);
  OctetStr value;
  if (!vb || vb->get_value(value) != SNMP_CLASS_SUCCESS) return false;
  length = value.len();
  return true;
}

// The mask rules for a mask of `mask_length` octets on row `index`.
int check_mask(Request* req, const Oidx& index, std::size_t mask_length) {
  if (mask_length > kMaxMaskLength) return SNMP_ERROR_WRONG_LENGTH;
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  if (!targets) return SNMP_ERROR_SUCCESS;
  TargetState state;
  const bool held = req && req->lock_index(targets) >= 0;
  if (!read_target(*targets, index, held, state)) return SNMP_ERROR_RESOURCE_UNAVAIL;
  // A TAddress set in the same request is the one the mask must fit.
  std::size_t requested = 0;
  if (requested_taddress(req, index, requested)) state.address_length = requested;
  const bool length_ok = mask_length == 0 || (state.found || requested > 0 ? mask_length == state.address_length : true);
  if ((state.found && state.status == rowActive) || !length_ok) {
    LOG_MESSAGE(DEBUG_LOG | 7, "Setting snmpTargetAddrTMask failed (rowStatus)(maskLen)(addrLen)", state.status,
                mask_length, state.address_length);
    return SNMP_ERROR_INCONSIST_VAL;
  }
  return SNMP_ERROR_SUCCESS;
}

// Octets of `address` and `source` equal after both are masked octet by
// octet; octets beyond the mask are compared as they are.
bool masked_octets_equal(const OctetStr& address, const OctetStr& source, const OctetStr& mask, OctetStr& a_out,
                         OctetStr& s_out) {
  a_out = address;
  s_out = source;
  for (std::size_t i = 0; i < mask.len(); ++i) {
    if (i < a_out.len()) a_out[i] = static_cast<unsigned char>(a_out[i] & mask[i]);
    if (i < s_out.len()) s_out[i] = static_cast<unsigned char>(s_out[i] & mask[i]);
  }
  return a_out == s_out;
}

// `address` with its IP octets ANDed with those of `mask` (when both have
// the same length) and its port ANDed with the mask's port.
UdpAddress masked(const UdpAddress& address, const UdpAddress& mask) {
  UdpAddress out(address);
  if (mask.valid() && mask.len() == address.len()) {
    for (unsigned i = 0; i < out.len(); ++i) out[i] = static_cast<unsigned char>(out[i] & mask[i]);
  }
  out.set_port(static_cast<uint16_t>(address.get_port() & (mask.valid() ? mask.get_port() : 0)));
  return out;
}

// The row's TAddress as a UdpAddress, or invalid when its domain is not UDP.
UdpAddress udp_taddress(const MibTableRow* row) {
  if (!is_udp_domain(domain_code(oid_at(row, target_addr_col::kTDomain)))) return UdpAddress();
  return UdpAddress(octets_at(row, target_addr_col::kTAddress));
}

}  // namespace

// ---- snmpTargetAddrTMask ----------------------------------------------------------------

snmpTargetAddrTMask::snmpTargetAddrTMask(const Oidx& column) : snmpTargetAddrTAddress(column) {
  value_mode = VMODE_DEFAULT;
}

MibEntry* snmpTargetAddrTMask::clone() { return new snmpTargetAddrTMask(*this); }

int snmpTargetAddrTMask::prepare_set_request(Request* req, int& index) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  OctetStr mask;
  const Vbx vb = req->get_value(index);
  if (vb.get_syntax() != sNMP_SYNTAX_OCTETS || vb.get_value(mask) != SNMP_CLASS_SUCCESS) return SNMP_ERROR_WRONG_TYPE;
  const MibTableRow* row = get_reference_to_row();
  const Oidx row_index = row ? row->get_index() : Oidx();
  return check_mask(req, row_index, mask.len());
}

UdpAddress* snmpTargetAddrTMask::getUdpAddress() {
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  const MibTableRow* own = get_reference_to_row();
  const auto* octets = dynamic_cast<const OctetStr*>(get_value_object());
  if (!targets || !own || !octets) return nullptr;
  int code = 0;
  {
    ThreadSynchronize lock(*targets);
    const MibTableRow* target = targets->find_index(own->get_index());
    if (!target) return nullptr;
    code = domain_code(oid_at(target, target_addr_col::kTDomain));
  }
  return is_udp_domain(code) ? new UdpAddress(*octets) : nullptr;
}

// ---- snmpTargetAddrExtEntry -------------------------------------------------------------

snmpTargetAddrExtEntry::snmpTargetAddrExtEntry() : MibTable(Oidx(oidSnmpTargetAddrExtEntry), kNameIndex, 1) {
  add_col(new snmpTargetAddrTMask(Oidx("1")));
  add_col(new SnmpInt32MinMax(Oidx("2"), READCREATE, kDefaultMMS, VMODE_DEFAULT, kDefaultMMS, 2147483647));
  instance = this;
  if (snmpTargetAddrEntry::instance) {
    snmpTargetAddrEntry::instance->add_listener(this);
  } else {
    LOG_MESSAGE(WARNING_LOG | 1, "Please instantiate snmpTargetAddrEntry before snmpTargetAddrExtEntry");
  }
}

// A copy is not the agent's table: it neither listens nor sets `instance`.
snmpTargetAddrExtEntry::snmpTargetAddrExtEntry(const snmpTargetAddrExtEntry& other) : MibTable(other) {}

snmpTargetAddrExtEntry::~snmpTargetAddrExtEntry() {
  if (instance != this) return;
  instance = nullptr;
  if (snmpTargetAddrEntry::instance) snmpTargetAddrEntry::instance->remove_listener(this);
}

MibEntry* snmpTargetAddrExtEntry::clone() { return new snmpTargetAddrExtEntry(*this); }

int snmpTargetAddrExtEntry::prepare_set_request(Request* req, int& index) {
  if (!req) return SNMP_ERROR_GENERAL_VB_ERR;
  const Oidx row_index = this->index(req->get_oid(index));
  if (!find_index(row_index)) {
    Oidx status_oid(oidSnmpTargetAddrRowStatus);
    status_oid += row_index;
    const std::unique_ptr<Vbx> status(req->search_value(status_oid));
    long requested = 0;
    if (!status || status->get_value(requested) != SNMP_CLASS_SUCCESS ||
        (requested != rowCreateAndGo && requested != rowCreateAndWait)) {
      return SNMP_ERROR_INCONSIST_NAME;
    }
    // A new row's cells are not prepared by the table: check the mask here.
    const Oidx oid = req->get_oid(index);
    const unsigned column_at = Oidx(oidSnmpTargetAddrExtEntry).len();
    OctetStr mask;
    if (oid.len() > column_at && oid[column_at] == kTMaskSubId &&
        req->get_value(index).get_value(mask) == SNMP_CLASS_SUCCESS) {
      if (const int s = check_mask(req, row_index, mask.len())) return s;
    }
  }
  return MibTable::prepare_set_request(req, index);
}

void snmpTargetAddrExtEntry::row_added(MibTableRow*, const Oidx& index, MibTable* source) {
  if (!source) return;
  // A thread that locked the target table itself locks this one too (in
  // that order); a SET request's lock queue has locked both already.
  std::unique_ptr<ScopedLock> lock;
  if (source->synch_held_by_caller()) lock = std::make_unique<ScopedLock>(*this);
  if (!find_index(index)) (void)add_row(index);
}

void snmpTargetAddrExtEntry::row_delete(MibTableRow*, const Oidx& index, MibTable* source) {
  if (!source) return;
  std::unique_ptr<ScopedLock> lock;
  if (source->synch_held_by_caller()) lock = std::make_unique<ScopedLock>(*this);
  remove_row(index);
}

void snmpTargetAddrExtEntry::set_row(MibTableRow* row, const OctetStr& mask, int mms) {
  set_at(row, target_ext_col::kTMask, mask);
  set_integer_at(row, target_ext_col::kMMS, mms);
}

int snmpTargetAddrExtEntry::any_row_matches(snmpTargetAddrEntry& targets, const OctetStr& tag,
                                            const std::function<bool(const MibTableRow&, const OctetStr&)>& matches) {
  // The target rows first, then the masks: the two locks are never nested,
  // so a SET request holding both through the lock queue cannot block this.
  const std::unique_ptr<List<MibTableRow>> rows(targets.get_rows_cloned_for_tag(tag));
  std::vector<OctetStr> masks;
  std::vector<bool> extended;
  {
    ScopedLock lock(*this);
    for (ListCursor<MibTableRow> cur(rows.get()); cur.get(); cur.next()) {
      const MibTableRow* ext = find_index(cur.get()->get_index());
      extended.push_back(ext != nullptr);
      masks.push_back(octets_at(ext, target_ext_col::kTMask));
    }
  }
  std::size_t k = 0;
  for (ListCursor<MibTableRow> cur(rows.get()); cur.get(); cur.next(), ++k) {
    if (extended[k] && matches(*cur.get(), masks[k])) return 1;
  }
  return 0;
}

int snmpTargetAddrExtEntry::passes_filter(const OctetStr& source, const OctetStr& tag) {
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  if (!targets || tag.len() == 0) return 1;
  return any_row_matches(*targets, tag, [&source](const MibTableRow& row, const OctetStr& mask) {
    OctetStr t;
    OctetStr q;
    if (masked_octets_equal(octets_at(&row, target_addr_col::kTAddress), source, mask, t, q)) {
      LOG_LIMITED(INFO_LOG | 4, "snmpTargetAddrExtEntry: matched (match)(req)", t.get_printable_hex(),
                  q.get_printable_hex());
      return true;
    }
    LOG_LIMITED(DEBUG_LOG | 4, "snmpTargetAddrExtEntry: not matched (match)(req)", t.get_printable_hex(),
                q.get_printable_hex());
    return false;
  });
}

int snmpTargetAddrExtEntry::passes_filter(const OctetStr& tag, const UTarget& source) {
  snmpTargetAddrEntry* targets = snmpTargetAddrEntry::instance;
  if (!targets || tag.len() == 0) return 1;
  GenAddress from;
  source.get_address(from);
  if (from.get_type() != Address::type_udp) return 0;
  const UdpAddress sender(from.get_udp_address());
  return any_row_matches(*targets, tag, [&sender](const MibTableRow& row, const OctetStr& mask_octets) {
    const UdpAddress address = udp_taddress(&row);
    if (!address.valid()) {
      LOG_LIMITED(WARNING_LOG | 4, "snmpTargetAddrExtEntry: unsupported domain (entry)",
                  row.get_index().get_printable());
      return false;
    }
    const UdpAddress mask(mask_octets);
    const UdpAddress a = masked(address, mask);
    const UdpAddress s = masked(sender, mask);
    if (a == s) return true;
    LOG_LIMITED(DEBUG_LOG | 4, "snmpTargetAddrExtEntry: not matched (match)(addr)", a.get_printable(),
                s.get_printable());
    return false;
  });
}

}  // namespace tessal
