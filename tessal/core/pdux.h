// Pdux: a Pdu that clones itself and resets in one call; adds no data, so a
// Pdu and a Pdux convert by copy. clone() copies every binding (O(n)).
#pragma once

#include "tessal/snmp/pdu.h"

namespace tessal {

// A Pdu that clones itself and resets in one call.
class Pdux : public Pdu {
 public:
  Pdux() = default;
  Pdux(const Vb* vbs, int count) : Pdu(vbs, count) {}
  Pdux(const Pdu& pdu) : Pdu(pdu) {}  // NOLINT: Pdu and Pdux convert freely
  Pdux(const Pdux&) = default;
  Pdux(Pdux&&) noexcept = default;
  Pdux& operator=(const Pdux&) = default;
  Pdux& operator=(Pdux&&) noexcept = default;
  ~Pdux() override = default;

  // A new heap copy; the caller owns it.
  virtual Pdux* clone() const { return new Pdux(*this); }

  Pdux& operator+=(const Vb& vb) {
    Pdu::operator+=(vb);
    return *this;
  }

  // Deletes every binding; error status and index, request id, PDU type,
  // notification timestamp and security level become 0; context name and
  // context engine id become empty. Other fields are kept.
  void clear();
};

}  // namespace tessal
