/*
 * Connects SNMP leaves to settings that live elsewhere in the agent: the log's filters and the
 * request list's address validation. A GET first copies the live setting into the leaf and then
 * lets MibLeaf answer, so the stored value acts as a cache. For a SET, value_ok() judges the value
 * and set() carries it to the live setting. Values given to set_state() change the leaf alone. The
 * group constructors create these leaves and, given a Mib, the storage table.
 */
#include "tessal/vendor/config_mib.h"

#include "tessal/agent/mib.h"
#include "tessal/agent/request_list.h"
#include "tessal/mib/request.h"
#include "tessal/modules/community_mib.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/log.h"

namespace tessal {

namespace {

constexpr int kMaxLogLevel = 15;
constexpr long kValidationOn = 1;
constexpr long kValidationOff = 2;
constexpr long kValidationNone = 3;

long leaf_long(const MibLeaf& leaf) {
  long v = 0;
  (void)leaf.get_value(v);
  return v;
}

// Returns -1 for any other syntax or a failed read, a number outside both the 0 to 15 and the 1 to
// 3 ranges checked below.
long binding_long(const Vbx& vb) {
  long v = 0;
  if (vb.get_syntax() != sNMP_SYNTAX_INT32 || vb.get_value(v) != SNMP_CLASS_SUCCESS) return -1;
  return v;
}

}  // namespace

// ---- Log levels ------------------------------------------------------------------------------

tessalCfgLogLevel::tessalCfgLogLevel(const Oidx& oid, int log_class)
    : MibLeaf(oid, READWRITE, new SnmpInt32(0)), log_class(log_class) {
  // The 0 above is a placeholder; the leaf starts with the log's current filter.
  refresh();
}

MibEntry* tessalCfgLogLevel::clone() { return new tessalCfgLogLevel(*this); }

void tessalCfgLogLevel::refresh() { set_value(SnmpInt32(DefaultLog::log()->get_filter(log_class))); }

void tessalCfgLogLevel::apply() { DefaultLog::log()->set_filter(log_class, static_cast<int>(leaf_long(*this))); }

void tessalCfgLogLevel::get_request(Request* req, int index) {
  refresh();
  MibLeaf::get_request(req, index);
}

int tessalCfgLogLevel::value_ok(const Vbx& vb) {
  const long v = binding_long(vb);
  return v >= 0 && v <= kMaxLogLevel ? 1 : 0;
}

int tessalCfgLogLevel::set(const Vbx& vb) {
  const int status = MibLeaf::set(vb);
  // The log is touched after the base class has accepted the value, so a failed set leaves its
  // filter alone.
  if (status == SNMP_ERROR_SUCCESS) apply();
  return status;
}

int tessalCfgLogLevel::unset() {
  const int status = MibLeaf::unset();
  // Pushes the value the leaf now holds to the log, whatever the status, so the two agree after an
  // undo.
  apply();
  return status;
}

long tessalCfgLogLevel::get_state() { return leaf_long(*this); }

// A loaded level is only stored: the log keeps its live filter.
void tessalCfgLogLevel::set_state(long level) { set_value(SnmpInt32(static_cast<int>(level))); }

// ---- Source-address validation -------------------------------------------------------------

tessalCfgSecSrcAddrValidation* tessalCfgSecSrcAddrValidation::instance = nullptr;

tessalCfgSecSrcAddrValidation::tessalCfgSecSrcAddrValidation()
    : MibLeaf(Oidx(oidTessalCfgSecSrcAddrValidation), READWRITE, new SnmpInt32(kValidationNone)) {
  instance = this;
}

tessalCfgSecSrcAddrValidation::~tessalCfgSecSrcAddrValidation() {
  // The defaulted copy constructor leaves instance alone, so deleting a clone must not clear a
  // pointer to another leaf.
  if (instance == this) instance = nullptr;
}

MibEntry* tessalCfgSecSrcAddrValidation::clone() { return new tessalCfgSecSrcAddrValidation(*this); }

long tessalCfgSecSrcAddrValidation::current() const {
  // Without a community table the answer is 3, even when a request list exists.
  if (!snmpCommunityEntry::instance) return kValidationNone;
  const RequestList* requests = Mib::instance ? Mib::instance->get_request_list() : nullptr;
  if (!requests) return kValidationNone;
  return requests->get_address_validation() ? kValidationOn : kValidationOff;
}

void tessalCfgSecSrcAddrValidation::get_request(Request* req, int index) {
  set_value(SnmpInt32(static_cast<int>(current())));
  MibLeaf::get_request(req, index);
}

int tessalCfgSecSrcAddrValidation::value_ok(const Vbx& vb) {
  const long v = binding_long(vb);
  if (v < kValidationOn || v > kValidationNone) return 0;
  // Enabling needs communities to act on: 1 is refused while the live state is 3, but 2 and 3 are
  // accepted.
  return v == kValidationOn && current() == kValidationNone ? 0 : 1;
}

int tessalCfgSecSrcAddrValidation::set(const Vbx& vb) {
  RequestList* requests = Mib::instance ? Mib::instance->get_request_list() : nullptr;
  // Just 1 turns validation on; 2 and 3 both turn it off.
  if (requests) requests->set_address_validation(binding_long(vb) == kValidationOn ? 1 : 0);
  return MibLeaf::set(vb);
}

long tessalCfgSecSrcAddrValidation::get_state() { return leaf_long(*this); }

void tessalCfgSecSrcAddrValidation::set_state(long v) { set_value(SnmpInt32(static_cast<int>(v))); }

// ---- The group -------------------------------------------------------------------------------

tessal_config_mib::tessal_config_mib() : MibGroup(Oidx(oidTessalConfigMib), "tessal_config_mib") {
  add_scalars();
}

tessal_config_mib::tessal_config_mib(Mib* mib) : MibGroup(Oidx(oidTessalConfigMib), "tessal_config_mib") {
  add_scalars();
  auto* storage = new tessalCfgStorageEntry();
  add(storage);
  storage->set_mib(mib);
}

void tessal_config_mib::add_scalars() {
  static constexpr struct {
    const char* oid;
    int log_class;
  } kLevels[] = {
      {"1.3.6.1.4.1.32473.3.3.1.1.1.0", ERROR_LOG}, {"1.3.6.1.4.1.32473.3.3.1.1.2.0", WARNING_LOG},
      {"1.3.6.1.4.1.32473.3.3.1.1.3.0", EVENT_LOG}, {"1.3.6.1.4.1.32473.3.3.1.1.4.0", INFO_LOG},
      {"1.3.6.1.4.1.32473.3.3.1.1.5.0", DEBUG_LOG},
  };
  for (const auto& level : kLevels) add(new tessalCfgLogLevel(Oidx(level.oid), level.log_class));
  add(new tessalCfgSecSrcAddrValidation());
}

}  // namespace tessal
