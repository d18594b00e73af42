// UsmTimeTable: what this engine knows of remote authoritative engines (RFC 3414
// 2.3): boots, time, latest received time, and which address answered with which id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"

namespace tessal {

// What this engine knows of remote authoritative engines.
class UsmTimeTable {
 public:
  // RFC 3414 2.2.3: the window is 150 seconds either side.
  static constexpr uint32_t kTimeWindow = 150;
  static constexpr size_t kDefaultCapacity = 1024;

  explicit UsmTimeTable(size_t capacity = kDefaultCapacity);
  UsmTimeTable(const UsmTimeTable&) = delete;
  UsmTimeTable& operator=(const UsmTimeTable&) = delete;

  // `now` is any monotonic count of seconds, the same for every call.

  // The boots and the current time (last time plus the seconds since) to put
  // in a message to that engine; false, with 0 and 0, when it is unknown.
  bool get_time(const OctetStr& engine_id, int64_t now, uint32_t& boots, uint32_t& time) const;
  // RFC 3414 3.2 step 7b for an authenticated message from that engine:
  // learns newer boots/time, then checks the window. SNMPv3_USM_OK or
  // SNMPv3_USM_NOT_IN_TIME_WINDOW.
  [[nodiscard]] int check_time(const OctetStr& engine_id, uint32_t boots, uint32_t time, int64_t now);
  // Boots and time from an unauthenticated discovery report: used until the
  // first authenticated message from the engine replaces them.
  void add_discovered(const OctetStr& engine_id, uint32_t boots, uint32_t time, int64_t now);
  bool knows(const OctetStr& engine_id) const;
  void remove(const OctetStr& engine_id);

  // Which engine id an address answered with last, so a later request to it
  // needs no discovery.
  void remember_address(const UdpAddress& address, const OctetStr& engine_id);
  [[nodiscard]] bool lookup_engine_id(const UdpAddress& address, OctetStr& engine_id) const;

  size_t size() const;

 private:
  struct Entry {
    uint32_t boots = 0;
    uint32_t time_at_sync = 0;
    int64_t synced_at = 0;
    uint32_t latest_received = 0;
    bool verified = false;
    int64_t last_used = 0;
  };
  static uint32_t time_now(const Entry& e, int64_t now);
  // The entry for an engine, made (evicting the least recently used one
  // when full) if needed. Called with the mutex held.
  Entry& entry_for(const OctetStr& engine_id, int64_t now);

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::map<OctetStr, Entry> engines_;
  std::map<UdpAddress, OctetStr> addresses_;
};

}  // namespace tessal
