/*
 * Moves values between the polymorphic SnmpSyntax interface and the variant a binding holds
 * inline. Writers pick the alternative from the syntax tag, build a fresh copy of that type and
 * replace what was stored; typed readers look the alternative up and report SNMP_CLASS_INVALID
 * when it does not fit. Two fields share the state: while exception_ is nonzero, value_ holds
 * SnmpNull. Typed readers therefore need no exception check of their own, since none of them
 * matches SnmpNull.
 */
#include "tessal/snmp/vb.h"

#include "tessal/snmp/log.h"

namespace tessal {

namespace {

struct ExceptionName {
  uint8_t tag;
  const char* name;
};
// Serves both as the name table for printing and as the list of statuses set_exception_status
// accepts, so a tag added here becomes settable as well.
constexpr ExceptionName kExceptionNames[] = {
    {sNMP_SYNTAX_NOSUCHOBJECT, "noSuchObject"},
    {sNMP_SYNTAX_NOSUCHINSTANCE, "noSuchInstance"},
    {sNMP_SYNTAX_ENDOFMIBVIEW, "endOfMibView"},
};

const char* exception_name(uint8_t tag) {
  for (const auto& e : kExceptionNames) {
    if (e.tag == tag) return e.name;
  }
  return nullptr;
}

// Copies `source` into a new value of type T through T's assignment, which
// keeps an invalid source invalid.
template <typename T>
T converted(const SnmpSyntax& source) {
  T value;
  value = source;
  return value;
}

}  // namespace

// Dispatches on the tag the value reports, not on its C++ type. Each branch finishes its copy
// before the old alternative is destroyed, so passing the binding's own *get_value() works.
void Vb::set_value(const SnmpSyntax& value) {
  switch (value.get_syntax()) {
    case sNMP_SYNTAX_NULL:
      emplace_value(converted<SnmpNull>(value));
      return;
    case sNMP_SYNTAX_INT32:
      emplace_value(converted<SnmpInt32>(value));
      return;
    case sNMP_SYNTAX_UINT32:
      emplace_value(converted<SnmpUInt32>(value));
      return;
    case sNMP_SYNTAX_CNTR32:
      emplace_value(converted<Counter32>(value));
      return;
    case sNMP_SYNTAX_GAUGE32:
      emplace_value(converted<Gauge32>(value));
      return;
    case sNMP_SYNTAX_TIMETICKS:
      emplace_value(converted<TimeTicks>(value));
      return;
    case sNMP_SYNTAX_CNTR64:
      emplace_value(converted<Counter64>(value));
      return;
    case sNMP_SYNTAX_OPAQUE:
      emplace_value(converted<OpaqueStr>(value));
      return;
    case sNMP_SYNTAX_OID:
      emplace_value(converted<Oid>(value));
      return;
    case sNMP_SYNTAX_OCTETS: {
      // An address of this syntax (UdpAddress, a GenAddress holding one) is
      // stored in its transport form; anything else must be an OctetStr.
      const bool is_octets = dynamic_cast<const OctetStr*>(&value) != nullptr;
      // A genuine OctetStr skips the address attempt, so a plain string of 6 octets is stored as
      // it is and never read as address and port. This relies on a default UdpAddress being
      // invalid.
      const UdpAddress address = is_octets ? UdpAddress() : converted<UdpAddress>(value);
      if (address.valid()) {
        emplace_value(address.get_transport_octets());
      } else {
        emplace_value(converted<OctetStr>(value));
      }
      return;
    }
    case sNMP_SYNTAX_IPADDR: {
      const IpAddress address = converted<IpAddress>(value);
      if (address.get_ip_version() == IpAddress::version_ipv6) {
        emplace_value(OctetStr(address.data(), address.len()));
      } else {
        // emplace_value does not accept an IpAddress, so this branch has to clear the exception
        // status itself.
        exception_ = 0;
        value_.emplace<IpAddress>(address);
      }
      return;
    }
    default:
      // The exception tags end up here too: a value reporting one is stored as NULL, and the
      // status itself is set only through set_exception_status.
      LOG_MESSAGE(WARNING_LOG | 2, "Vb: value of unsupported syntax stored as NULL (syntax)",
                  static_cast<int>(value.get_syntax()));
      set_null();
      return;
  }
}

void Vb::set_null() {
  exception_ = 0;
  value_.emplace<SnmpNull>();
}

// The pointer leads into value_, so it is good only until the binding is next written or
// destroyed.
const SnmpSyntax* Vb::get_value() const {
  if (exception_) return nullptr;
  return std::visit([](const auto& v) -> const SnmpSyntax* { return &v; }, value_);
}

uint8_t Vb::get_syntax() const {
  if (exception_) return exception_;
  return std::visit([](const auto& v) { return v.get_syntax(); }, value_);
}

bool Vb::set_exception_status(uint8_t status) {
  // An unknown status is refused before anything changes. Zero passes, and so clears the stored
  // value along with the exception.
  if (status != 0 && !exception_name(status)) return false;
  value_.emplace<SnmpNull>();
  exception_ = status;
  return true;
}

std::string Vb::get_printable_value() const {
  // The name cannot be null here, because set_exception_status lets only tags from the table into
  // exception_.
  if (exception_) return exception_name(exception_);
  return get_value()->get_printable();
}

// A binding with an exception status is not valid, however good its Oid, since get_value() is then
// null.
bool Vb::valid() const { return oid_.valid() && get_value() && get_value()->valid(); }

// std::get_if matches the exact alternative and ignores base classes, so each unsigned 32-bit kind
// is asked for in turn and returned as its common base.
const SnmpUInt32* Vb::unsigned32() const {
  if (const auto* v = std::get_if<SnmpUInt32>(&value_)) return v;
  if (const auto* v = std::get_if<Counter32>(&value_)) return v;
  if (const auto* v = std::get_if<Gauge32>(&value_)) return v;
  if (const auto* v = std::get_if<TimeTicks>(&value_)) return v;
  return nullptr;
}

namespace {

// Copies the alternative T of `value` into `out`; SNMP_CLASS_INVALID when
// the binding holds another kind.
template <typename T, typename Out>
int copy_exact(const Vb::Value& value, Out& out) {
  const T* v = std::get_if<T>(&value);
  if (!v) return SNMP_CLASS_INVALID;
  out = *v;
  return SNMP_CLASS_SUCCESS;
}

}  // namespace

int Vb::get_value(SnmpInt32& value) const { return copy_exact<SnmpInt32>(value_, value); }

int Vb::get_value(int& value) const {
  const auto* v = std::get_if<SnmpInt32>(&value_);
  if (!v) return SNMP_CLASS_INVALID;
  value = v->get_value();
  return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(long& value) const {
  int v = 0;
  // Reading through a local int leaves the argument untouched on failure.
  const int status = get_value(v);
  if (status == SNMP_CLASS_SUCCESS) value = v;
  return status;
}

int Vb::get_value(SnmpUInt32& value) const {
  const SnmpUInt32* v = unsigned32();
  if (!v) return SNMP_CLASS_INVALID;
  value = SnmpUInt32(v->get_value());  // keeps the argument's own syntax
  return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(unsigned int& value) const {
  const SnmpUInt32* v = unsigned32();
  if (!v) return SNMP_CLASS_INVALID;
  value = v->get_value();
  return SNMP_CLASS_SUCCESS;
}

int Vb::get_value(unsigned long long& value) const {
  // 32-bit kinds are widened: a Gauge32 of 7 and a Counter64 of 7 both read as 7.
  if (const SnmpUInt32* v = unsigned32()) {
    value = v->get_value();
    return SNMP_CLASS_SUCCESS;
  }
  if (const auto* c = std::get_if<Counter64>(&value_)) {
    value = c->get_value();
    return SNMP_CLASS_SUCCESS;
  }
  return SNMP_CLASS_INVALID;
}

int Vb::get_value(unsigned long& value) const {
  unsigned long long v = 0;
  const int status = get_value(v);
  if (status == SNMP_CLASS_SUCCESS) value = static_cast<unsigned long>(v);
  return status;
}

// These match one kind only: a stored Gauge32 fails for a Counter32 argument, though the
// SnmpUInt32 overload would read it.
int Vb::get_value(Counter32& value) const { return copy_exact<Counter32>(value_, value); }
int Vb::get_value(Gauge32& value) const { return copy_exact<Gauge32>(value_, value); }
int Vb::get_value(TimeTicks& value) const { return copy_exact<TimeTicks>(value_, value); }
int Vb::get_value(Counter64& value) const { return copy_exact<Counter64>(value_, value); }
int Vb::get_value(OpaqueStr& value) const { return copy_exact<OpaqueStr>(value_, value); }
int Vb::get_value(Oid& value) const { return copy_exact<Oid>(value_, value); }
// An IPv6 address is not found here, because set_value stored it as an OctetStr.
int Vb::get_value(IpAddress& value) const { return copy_exact<IpAddress>(value_, value); }

int Vb::get_value(OctetStr& value) const {
  if (copy_exact<OctetStr>(value_, value) == SNMP_CLASS_SUCCESS) return SNMP_CLASS_SUCCESS;
  if (const auto* v = std::get_if<OpaqueStr>(&value_)) {
    value.set_data(v->data(), v->len());
    return SNMP_CLASS_SUCCESS;
  }
  return SNMP_CLASS_INVALID;
}

int Vb::get_value(UdpAddress& value) const {
  if (const auto* ip = std::get_if<IpAddress>(&value_)) {
    value = UdpAddress(*ip, 0);
    return SNMP_CLASS_SUCCESS;
  }
  if (const auto* octets = std::get_if<OctetStr>(&value_)) {
    // Decoded into a local first, so octets that form no address leave the argument as it was.
    const UdpAddress address(*octets);
    if (!address.valid()) return SNMP_CLASS_INVALID;
    value = address;
    return SNMP_CLASS_SUCCESS;
  }
  return SNMP_CLASS_INVALID;
}

// Unlike the typed reads, this one also checks validity: a stored but invalid value gives
// SNMP_CLASS_INVALID. The assignment comes before that check, so the argument may have changed
// even on failure.
int Vb::get_value(SnmpSyntax& value) const {
  const SnmpSyntax* stored = get_value();
  if (!stored) return SNMP_CLASS_INVALID;
  value = *stored;
  return value.valid() ? SNMP_CLASS_SUCCESS : SNMP_CLASS_INVALID;
}

}  // namespace tessal
