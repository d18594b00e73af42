// Pdu: one SNMP PDU: bindings, header fields, SNMPv3 scope, notification data.
// Bindings live in one vector (room for 8 reserved on first append).
#pragma once

#include <cstdint>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/integer.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/oid.h"
#include "tessal/snmp/vb.h"

namespace tessal {

// One SNMP PDU: bindings, header fields, SNMPv3 scope and notification data.
class Pdu {
 public:
  Pdu() = default;
  // Copies `count` bindings from `vbs`; a null array with a positive count,
  // or a negative count, gives an empty, invalid Pdu.
  Pdu(const Vb* vbs, int count);
  Pdu(const Pdu&) = default;
  Pdu(Pdu&&) noexcept = default;
  Pdu& operator=(const Pdu&) = default;
  Pdu& operator=(Pdu&&) noexcept = default;
  virtual ~Pdu() = default;

  // ---- Bindings ----------------------------------------------------------
  Pdu& operator+=(const Vb& vb);
  Pdu& operator+=(Vb&& vb);
  int get_vb_count() const { return static_cast<int>(vbs_.size()); }
  // Copies binding i into `vb`; false when i is out of range.
  [[nodiscard]] bool get_vb(Vb& vb, int i) const;
  // Replaces binding i; false when i is out of range.
  bool set_vb(const Vb& vb, int i);
  // Precondition: 0 <= i < get_vb_count().
  Vb& operator[](int i) { return vbs_[static_cast<std::size_t>(i)]; }
  const Vb& operator[](int i) const { return vbs_[static_cast<std::size_t>(i)]; }
  Vb& vb(int i) { return (*this)[i]; }
  const Vb& vb(int i) const { return (*this)[i]; }
  // Copies the first `count` bindings into `vbs`; false when count is
  // negative or above get_vb_count(), or vbs is null with a positive count.
  [[nodiscard]] bool get_vblist(Vb* vbs, int count) const;
  // Replaces every binding with `count` copied from `vbs`; false (and
  // nothing changed) for a negative count or a null array with count > 0.
  bool set_vblist(const Vb* vbs, int count);
  const std::vector<Vb>& vbs() const { return vbs_; }
  std::vector<Vb>& vbs() { return vbs_; }
  // Removes binding i; false when i is out of range.
  bool delete_vb(int i);
  // Removes the last n bindings; false (nothing removed) when n is negative
  // or larger than get_vb_count().
  bool trim(int n = 1);
  void reserve(int count);

  // ---- Header ------------------------------------------------------------
  uint8_t get_type() const { return type_; }
  void set_type(uint8_t type) { type_ = type; }
  int32_t get_request_id() const { return request_id_; }
  void set_request_id(int32_t id) { request_id_ = id; }
  int32_t get_error_status() const { return error_status_; }
  void set_error_status(int32_t status) { error_status_ = status; }
  int32_t get_error_index() const { return error_index_; }
  void set_error_index(int32_t index) { error_index_ = index; }
  // GETBULK fields: they occupy the wire positions of error status and
  // index, and so share their storage.
  int32_t get_non_repeaters() const { return error_status_; }
  void set_non_repeaters(int32_t n) { error_status_ = n; }
  int32_t get_max_repetitions() const { return error_index_; }
  void set_max_repetitions(int32_t n) { error_index_ = n; }

  // ---- SNMPv3 scope --------------------------------------------------------
  int get_security_level() const { return security_level_; }
  void set_security_level(int level) { security_level_ = level; }
  const OctetStr& get_context_engine_id() const { return context_engine_id_; }
  void get_context_engine_id(OctetStr& id) const { id = context_engine_id_; }
  void set_context_engine_id(const OctetStr& id) { context_engine_id_ = id; }
  const OctetStr& get_context_name() const { return context_name_; }
  void get_context_name(OctetStr& name) const { name = context_name_; }
  void set_context_name(const OctetStr& name) { context_name_ = name; }
  // Largest scoped PDU the peer accepts (msgMaxSize less the header); 0 = unknown.
  int get_maxsize_scopedpdu() const { return maxsize_scopedpdu_; }
  void set_maxsize_scopedpdu(int size) { maxsize_scopedpdu_ = size; }
  // The received SNMPv3 message this PDU belongs to (RFC 3412
  // stateReference): set when the message is decoded, it names the cached
  // security state (msgID, user, keys, level, msgMaxSize) that the answer
  // must be built with. Copies of the PDU carry it along. 0: none.
  uint64_t get_state_reference() const { return state_reference_; }
  void set_state_reference(uint64_t reference) { state_reference_ = reference; }

  // ---- Notifications -------------------------------------------------------
  // snmpTrapOID (the v1 enterprise/generic/specific in SNMPv2 form).
  void set_notify_id(const Oid& id) { notify_id_ = id; }
  void get_notify_id(Oid& id) const { id = notify_id_; }
  const Oid& get_notify_id() const { return notify_id_; }
  void set_notify_enterprise(const Oid& enterprise) { notify_enterprise_ = enterprise; }
  void get_notify_enterprise(Oid& enterprise) const { enterprise = notify_enterprise_; }
  const Oid& get_notify_enterprise() const { return notify_enterprise_; }
  // sysUpTime of the notification.
  void set_notify_timestamp(const TimeTicks& timestamp) { notify_timestamp_ = timestamp; }
  void get_notify_timestamp(TimeTicks& timestamp) const { timestamp = notify_timestamp_; }
  // agent-addr of an SNMPv1 trap; invalid (no address) until set.
  void set_v1_trap_address(const IpAddress& address) { v1_trap_address_ = address; }
  void get_v1_trap_address(IpAddress& address) const { address = v1_trap_address_; }

  // False only after construction from a bad binding array.
  bool valid() const { return valid_; }
  // Removes every binding and resets every field to its default.
  void clear();

  // Length in octets of the BER encoding of this PDU. Defined by the BER
  // codec, next to the encoder it mirrors.
  int get_asn1_length() const;

 private:
  std::vector<Vb> vbs_;
  uint8_t type_ = 0;
  int32_t request_id_ = 0;
  int32_t error_status_ = 0;
  int32_t error_index_ = 0;
  int security_level_ = 0;
  int maxsize_scopedpdu_ = 0;
  uint64_t state_reference_ = 0;
  OctetStr context_engine_id_;
  OctetStr context_name_;
  Oid notify_id_;
  Oid notify_enterprise_;
  TimeTicks notify_timestamp_;
  IpAddress v1_trap_address_;
  bool valid_ = true;
};

}  // namespace tessal
