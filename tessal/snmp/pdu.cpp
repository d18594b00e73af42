/*
 * Edits and copies the binding list of a Pdu and resets its fields. Indexes and counts are signed
 * and checked before the list is touched, so a call that returns false has changed nothing. The
 * array constructor lowers valid_ when set_vblist refuses its input; a later successful set_vblist
 * does not raise it, but clear does.
 */
#include "tessal/snmp/pdu.h"

namespace tessal {

namespace {
// Most requests carry a handful of bindings: one step avoids regrowth.
constexpr std::size_t kInitialBindings = 8;
}  // namespace

Pdu::Pdu(const Vb* vbs, int count) {
  if (!set_vblist(vbs, count)) valid_ = false;
}

Pdu& Pdu::operator+=(const Vb& vb) {
  if (vbs_.capacity() == 0) vbs_.reserve(kInitialBindings);
  vbs_.push_back(vb);
  return *this;
}

Pdu& Pdu::operator+=(Vb&& vb) {
  if (vbs_.capacity() == 0) vbs_.reserve(kInitialBindings);
  vbs_.push_back(std::move(vb));
  return *this;
}

bool Pdu::get_vb(Vb& vb, int i) const {
  if (i < 0 || i >= get_vb_count()) return false;
  vb = vbs_[static_cast<std::size_t>(i)];
  return true;
}

bool Pdu::set_vb(const Vb& vb, int i) {
  if (i < 0 || i >= get_vb_count()) return false;
  vbs_[static_cast<std::size_t>(i)] = vb;
  return true;
}

bool Pdu::get_vblist(Vb* vbs, int count) const {
  if (count < 0 || count > get_vb_count() || (count > 0 && !vbs)) return false;
  for (int i = 0; i < count; ++i) vbs[i] = vbs_[static_cast<std::size_t>(i)];
  return true;
}

bool Pdu::set_vblist(const Vb* vbs, int count) {
  if (count < 0 || (count > 0 && !vbs)) return false;
  vbs_.clear();
  // Reserves the larger of count and 8: 3 bindings reserve 8, 20 reserve 20.
  vbs_.reserve(static_cast<std::size_t>(count) > kInitialBindings ? static_cast<std::size_t>(count)
                                                                   : kInitialBindings);
  vbs_.assign(vbs, vbs + count);
  return true;
}

bool Pdu::delete_vb(int i) {
  if (i < 0 || i >= get_vb_count()) return false;
  // Later bindings move down one place, so a forward loop must not advance after a deletion.
  vbs_.erase(vbs_.begin() + i);
  return true;
}

bool Pdu::trim(int n) {
  if (n < 0 || n > get_vb_count()) return false;
  vbs_.resize(vbs_.size() - static_cast<std::size_t>(n));
  return true;
}

void Pdu::reserve(int count) {
  // A negative count cast to size_t would become a huge request, so it is ignored.
  if (count > 0) vbs_.reserve(static_cast<std::size_t>(count));
}

// Clearing the state reference also detaches the Pdu from the message it was received in. A new
// field needs its reset added here.
void Pdu::clear() {
  vbs_.clear();
  type_ = 0;
  request_id_ = 0;
  error_status_ = 0;
  error_index_ = 0;
  security_level_ = 0;
  maxsize_scopedpdu_ = 0;
  state_reference_ = 0;
  context_engine_id_.clear();
  context_name_.clear();
  notify_id_.clear();
  notify_enterprise_.clear();
  notify_timestamp_ = 0u;
  v1_trap_address_.clear();
  valid_ = true;
}

}  // namespace tessal
