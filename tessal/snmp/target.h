// Targets: where and how to send a request. SnmpTarget holds the address,
// version, timeout and retries; CTarget adds communities, UTarget USM identity.
#pragma once

#include "tessal/snmp/address.h"
#include "tessal/snmp/constants.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// The kind of a target object, returned by get_type().
enum target_type : int {
  TARGET_BASE = 0,       // SnmpTarget
  TARGET_COMMUNITY = 1,  // CTarget
  TARGET_USER = 2,       // UTarget
};

// Where and how to send a request: address, version, timeout and retries.
class SnmpTarget {
 public:
  // Hundredths of a second to wait for a response, and resends after the first.
  static constexpr unsigned long kDefaultTimeout = 100;
  static constexpr int kDefaultRetries = 1;

  SnmpTarget() = default;
  explicit SnmpTarget(const Address& address) { set_address(address); }
  SnmpTarget(const SnmpTarget&) = default;
  SnmpTarget& operator=(const SnmpTarget&) = default;
  virtual ~SnmpTarget() = default;

  virtual int get_type() const { return TARGET_BASE; }
  // A new heap copy of the same kind; the caller owns it.
  virtual SnmpTarget* clone() const { return new SnmpTarget(*this); }
  // True when the target has a valid address.
  virtual bool valid() const { return address_.valid(); }

  // False (address unchanged) when `address` is not valid.
  bool set_address(const Address& address);
  const GenAddress& get_address() const { return address_; }
  void get_address(GenAddress& address) const { address = address_; }
  // The address with its port (port 0 when it was given without one).
  const UdpAddress& get_udp_address() const { return address_.get_udp_address(); }

  snmp_version get_version() const { return version_; }
  void set_version(snmp_version version) { version_ = version; }
  unsigned long get_timeout() const { return timeout_; }
  void set_timeout(unsigned long hundredths) { timeout_ = hundredths; }
  int get_retry() const { return retries_; }
  // Negative counts are taken as 0.
  void set_retry(int retries) { retries_ = retries < 0 ? 0 : retries; }

 protected:
  explicit SnmpTarget(snmp_version version) : version_(version) {}

 private:
  GenAddress address_;
  snmp_version version_ = version1;
  unsigned long timeout_ = kDefaultTimeout;
  int retries_ = kDefaultRetries;
};

// A community-based (SNMPv1/v2c) target; both communities default to "public".
class CTarget : public SnmpTarget {
 public:
  CTarget() : SnmpTarget(version1) {}
  explicit CTarget(const Address& address, const OctetStr& read_community = "public",
                   const OctetStr& write_community = "public");
  CTarget(const CTarget&) = default;
  CTarget& operator=(const CTarget&) = default;

  int get_type() const override { return TARGET_COMMUNITY; }
  SnmpTarget* clone() const override { return new CTarget(*this); }

  const OctetStr& get_readcommunity() const { return read_community_; }
  void get_readcommunity(OctetStr& community) const { community = read_community_; }
  void set_readcommunity(const OctetStr& community) { read_community_ = community; }
  const OctetStr& get_writecommunity() const { return write_community_; }
  void get_writecommunity(OctetStr& community) const { community = write_community_; }
  void set_writecommunity(const OctetStr& community) { write_community_ = community; }

 private:
  OctetStr read_community_ = "public";
  OctetStr write_community_ = "public";
};

// A USM (SNMPv3) target: security name, security model (default USM) and the
// authoritative engine id (empty: discover it first).
class UTarget : public SnmpTarget {
 public:
  UTarget() : SnmpTarget(version3) {}
  explicit UTarget(const Address& address, const OctetStr& security_name = OctetStr(),
                   int security_model = SNMP_SECURITY_MODEL_USM);
  UTarget(const UTarget&) = default;
  UTarget& operator=(const UTarget&) = default;

  int get_type() const override { return TARGET_USER; }
  SnmpTarget* clone() const override { return new UTarget(*this); }

  const OctetStr& get_security_name() const { return security_name_; }
  void get_security_name(OctetStr& name) const { name = security_name_; }
  void set_security_name(const OctetStr& name) { security_name_ = name; }
  int get_security_model() const { return security_model_; }
  void set_security_model(int model) { security_model_ = model; }
  const OctetStr& get_engine_id() const { return engine_id_; }
  void get_engine_id(OctetStr& id) const { id = engine_id_; }
  void set_engine_id(const OctetStr& id) { engine_id_ = id; }

 private:
  OctetStr security_name_;
  int security_model_ = SNMP_SECURITY_MODEL_USM;
  OctetStr engine_id_;
};

}  // namespace tessal
