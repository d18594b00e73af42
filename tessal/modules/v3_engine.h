// The SNMPv3 engine group of SNMP-FRAMEWORK-MIB (1.3.6.1.6.3.10.2.1) and the statistics of
// SNMP-MPD-MIB (1.3.6.1.6.3.11.2.1): read-only scalars that read the engine on every GET.
#pragma once

#include "tessal/mib/mib_group.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/constants.h"

namespace tessal {

class USM;
class v3MP;

inline constexpr const char* oidSnmpEngine = "1.3.6.1.6.3.10.2.1";
inline constexpr const char* oidSnmpEngineID = "1.3.6.1.6.3.10.2.1.1.0";
inline constexpr const char* oidSnmpEngineBoots = "1.3.6.1.6.3.10.2.1.2.0";
inline constexpr const char* oidSnmpEngineTime = "1.3.6.1.6.3.10.2.1.3.0";
inline constexpr const char* oidSnmpEngineMaxMessageSize = "1.3.6.1.6.3.10.2.1.4.0";
inline constexpr const char* oidSnmpMPDStats = "1.3.6.1.6.3.11.2.1";

// The largest message this engine takes and sends (snmpEngineMaxMessageSize,
// RFC 3411): what its transport accepts and its msgMaxSize announces.
constexpr int kEngineMaxMessageSize = MAX_SNMP_PACKET;

// The engine objects do not own what they read. Built without an engine (or
// with a null pointer), a scalar reads the process-wide v3MP::I at each GET
// and keeps its initial value while there is none. The engine must outlive
// the groups that were given it.

// snmpEngineID: the local engine id (OCTET STRING).
class V3SnmpEngineID : public MibLeaf {
 public:
  explicit V3SnmpEngineID(const v3MP* mp);
  V3SnmpEngineID(const V3SnmpEngineID&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  void get_request(Request* req, int index) override;

 private:
  const v3MP* mp;
};

// snmpEngineBoots: how often the engine has started (Integer32).
class V3SnmpEngineBoots : public MibLeaf {
 public:
  explicit V3SnmpEngineBoots(const USM* usm);
  V3SnmpEngineBoots(const V3SnmpEngineBoots&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  void get_request(Request* req, int index) override;

 private:
  const USM* usm;
};

// snmpEngineTime: seconds since the last engine boot (Integer32).
class V3SnmpEngineTime : public MibLeaf {
 public:
  explicit V3SnmpEngineTime(const USM* usm);
  V3SnmpEngineTime(const V3SnmpEngineTime&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  void get_request(Request* req, int index) override;

 private:
  const USM* usm;
};

// snmpEngineMaxMessageSize: always kEngineMaxMessageSize (Integer32).
class V3SnmpEngineMaxMessageSize : public MibLeaf {
 public:
  V3SnmpEngineMaxMessageSize();
  V3SnmpEngineMaxMessageSize(const V3SnmpEngineMaxMessageSize&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
};

// One of the three MPD counters kept by v3MP (Counter32).
class MPDGroupCounter : public MibLeaf {
 public:
  // Which v3MP statistic a scalar shows.
  enum Statistic { unknownSecurityModels, invalidMsgs, unknownPDUHandlers };

  MPDGroupCounter(const Oidx& oid, Statistic statistic, const v3MP* mp);
  MPDGroupCounter(const MPDGroupCounter&) = default;
  MibEntry* clone() override;
  int is_volatile() const override { return 1; }
  void get_request(Request* req, int index) override;

 private:
  Statistic statistic;
  const v3MP* mp;
};

// snmpUnknownSecurityModels (1.3.6.1.6.3.11.2.1.1.0).
class MPDGroupSnmpUnknownSecurityModels : public MPDGroupCounter {
 public:
  explicit MPDGroupSnmpUnknownSecurityModels(const v3MP* mp);
};

// snmpInvalidMsgs (1.3.6.1.6.3.11.2.1.2.0).
class MPDGroupSnmpInvalidMsgs : public MPDGroupCounter {
 public:
  explicit MPDGroupSnmpInvalidMsgs(const v3MP* mp);
};

// snmpUnknownPDUHandlers (1.3.6.1.6.3.11.2.1.3.0).
class MPDGroupSnmpUnknownPDUHandlers : public MPDGroupCounter {
 public:
  explicit MPDGroupSnmpUnknownPDUHandlers(const v3MP* mp);
};

// The snmpEngine group (not saved): engine id, boots, time and maximum
// message size of the process-wide engine v3MP::I.
class V3SnmpEngine : public MibGroup {
 public:
  // Logs an error when there is no engine (or it has no USM); the scalars
  // are registered all the same.
  V3SnmpEngine();
  V3SnmpEngine(const V3SnmpEngine&) = delete;
  V3SnmpEngine& operator=(const V3SnmpEngine&) = delete;
};

// The snmpMPDStats group (not saved) of the process-wide engine v3MP::I.
class MPDGroup : public MibGroup {
 public:
  // Logs an error when there is no engine; the scalars are registered all the same.
  MPDGroup();
  MPDGroup(const MPDGroup&) = delete;
  MPDGroup& operator=(const MPDGroup&) = delete;
};

}  // namespace tessal
