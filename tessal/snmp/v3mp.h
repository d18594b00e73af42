// v3MP: SNMPv3 message processing (RFC 3412) for the whole process: engine id and
// boots, msgIDs, the caches of messages in flight, reports, the MPD counters. Owns the USM.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/usm.h"
#include "tessal/snmp/v3mp_cache.h"

namespace tessal {

// The MPD counters (SNMP-MPD-MIB 1.3.6.1.6.3.11.2.1).
constexpr const char* oidSnmpUnknownSecurityModels = "1.3.6.1.6.3.11.2.1.1.0";
constexpr const char* oidSnmpInvalidMsgs = "1.3.6.1.6.3.11.2.1.2.0";
constexpr const char* oidSnmpUnknownPDUHandlers = "1.3.6.1.6.3.11.2.1.3.0";

// Sends one report datagram back to the sender of the message being decoded.
using ReportSender = std::function<void(const unsigned char* data, size_t len)>;

// What decoding a message tells besides the PDU.
struct V3IncomingInfo {
  OctetStr security_engine_id;  // msgAuthoritativeEngineID
  OctetStr security_name;
  int security_model = 0;
  int security_level = 0;
  int32_t msg_id = 0;
};

// SNMPv3 message processing for the whole process; owns the USM.
class v3MP {
 public:
  // The process-wide instance: set by the constructor, cleared by the destructor.
  static v3MP* I;
  // Bounds of the two caches; entries older than the lifetime are dropped.
  static constexpr size_t kCacheCapacity = 1024;
  static constexpr int64_t kCacheLifetime = 300;
  // Each cache is split over this many locks, each holding its share of
  // the capacity: the threads answering requests seldom meet on one.
  static constexpr size_t kCacheShards = 16;

  // `engine_id` is the local snmpEngineID (5..32 octets, see make_engine_id);
  // `engine_boots` the boots of this start (see next_engine_boots); values
  // above 2^31-1 are latched there. construct_status: SNMPv3_MP_OK, or
  // SNMPv3_MP_ERROR for a bad engine id or when an instance exists already
  // (this one is then unusable and v3MP::I unchanged).
  v3MP(const OctetStr& engine_id, unsigned int engine_boots, int& construct_status);
  ~v3MP();
  v3MP(const v3MP&) = delete;
  v3MP& operator=(const v3MP&) = delete;

  // Reads the engine's boots from the boot counter file, adds one and saves
  // it, as every start must (RFC 3414 2.2.2); `boots` is the new value (1 at
  // the first start). SNMPv3_USM_OK; or the read's error when the file is
  // there but holds no usable count (empty, damaged, unreadable: saving
  // could make boots go back), or the save's error (boots is still set; the
  // next start would repeat it). The caller should not go on with either;
  // describe_boot_counter_status names the problem.
  [[nodiscard]] static int next_engine_boots(const char* file_name, const OctetStr& engine_id,
                                             unsigned int& boots);
  // An RFC 3411 engine id of the text format: 0x80 | enterprise 32473, 4,
  // then up to 27 octets of `text`.
  static OctetStr make_engine_id(const OctetStr& text);

  bool valid() const { return valid_; }
  const OctetStr& get_local_engine_id() const { return engine_id_; }
  USM* get_usm() { return usm_.get(); }
  const USM* get_usm() const { return usm_.get(); }

  // The next msgID (0..2^31-1, starting at a random value).
  int32_t get_next_msg_id();

  // Forgets the state of the received message `state_reference` names (the
  // PDU's get_state_reference()): its answer will not be sent.
  // SNMPv3_MP_OK, or SNMPv3_MP_ERROR when there is no such state (0, taken
  // by its answer, removed before, or aged out).
  int delete_from_cache(uint64_t state_reference);
  // Forgets the request this engine sent as `msg_id`: no response to it is
  // awaited any more. SNMPv3_MP_OK, or SNMPv3_MP_ERROR when unknown.
  int delete_sent_from_cache(int32_t msg_id);

  // ---- MPD statistics ---------------------------------------------------------
  // snmpUnknownSecurityModels is counted here (RFC 3412 7.2 step 3);
  // snmpInvalidMsgs and snmpUnknownPDUHandlers by whoever handles the results
  // SNMPv3_MP_INVALID_MESSAGE, _DOUBLED_MESSAGE, _UNKNOWN_MSGID and
  // _UNKNOWN_PDU_HANDLERS (the agent's request list does).
  uint32_t get_stats_unknown_security_models() const { return unknown_security_models_.load(); }
  uint32_t get_stats_invalid_msgs() const { return invalid_msgs_.load(); }
  uint32_t get_stats_unknown_pdu_handlers() const { return unknown_pdu_handlers_.load(); }
  void inc_stats_unknown_security_models() { unknown_security_models_.fetch_add(1); }
  void inc_stats_invalid_msgs() { invalid_msgs_.fetch_add(1); }
  void inc_stats_unknown_pdu_handlers() { unknown_pdu_handlers_.fetch_add(1); }

  // ---- Message processing -------------------------------------------------------
  // Encodes an outgoing message into `out`; `msg_id` gets its msgID.
  // - RESPONSE and REPORT answer a received request (RFC 3412 7.1 with
  //   stateReference): the cached state the PDU's get_state_reference()
  //   names supplies msgID, user and keys, level, context and the peer's
  //   msgMaxSize. One thread at a time builds with it, and it is taken out
  //   once the message is built, so no other answer can use it. A REPORT
  //   for a message whose reportableFlag was clear is refused with
  //   SNMPv3_MP_NOT_REPORTABLE (RFC 3412 6.4), and its state is dropped.
  // - TRAP (SNMPv2): this engine is authoritative: local engine id, boots, time.
  // - GET, GETNEXT, GETBULK, SET, INFORM: `engine_id` is the receiver's
  //   (discover it first when empty); its boots and time come from what
  //   this engine learned (0, 0 before that). The request is remembered by
  //   msgID until its response arrives.
  // The security level is the PDU's (0 counts as noAuthNoPriv). An empty
  // context engine id becomes the authoritative engine's id.
  // Results: SNMP_CLASS_SUCCESS; SNMPv3_MP_NOT_REPORTABLE; SNMP_ERROR_TOO_BIG (over the peer's
  // msgMaxSize or 4096 octets; the cache entry stays for a smaller retry);
  // SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL; SNMPv3_MP_INVALID_ENGINEID (a
  // request without engine id); SNMPv3_MP_UNKNOWN_MSGID (a response with no
  // cached request, or whose state another thread is using);
  // SNMPv3_MP_MATCH_ERROR (the state belongs to another security name);
  // SNMPv3_MP_NOT_INITIALIZED; SNMP_CLASS_INVALID_PDU (an SNMPv1 trap, or a
  // report for an unreportable message); SNMPv3_USM_UNKNOWN_SECURITY_NAME,
  // SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL and the encoder's errors.
  [[nodiscard]] int prepare_outgoing_message(const Pdu& pdu, const OctetStr& engine_id,
                                             const OctetStr& security_name, int security_model,
                                             std::vector<unsigned char>& out, int32_t& msg_id);
  // RFC 3414 4: a GET with no bindings, empty engine id and user name,
  // noAuthNoPriv, reportable. The receiver answers with a
  // usmStatsUnknownEngineIDs report carrying its engine id, boots and time.
  [[nodiscard]] int prepare_discovery_probe(int32_t request_id, std::vector<unsigned char>& out,
                                            int32_t& msg_id);

  // Decodes a received message (RFC 3412 7.2, RFC 3414 3.2). Reports that
  // the RFCs ask for go through `send_report` (when set) if the message is
  // reportable. On success `pdu` has the security level, context engine id
  // and name, and maxsize_scopedpdu: the largest PDU (as get_asn1_length
  // counts it) whose response fits min(msgMaxSize, 4096) with this
  // message's security overhead. Requests are cached for their response,
  // under the state reference the PDU then carries. A copy of an open
  // request (same msgID, user and engine, from the same transport address)
  // is a doubled message; from another address it is a request of its own.
  // Reports and responses must match a request this engine sent (by msgID,
  // and for responses engine id, user and level); they update the remote
  // engine's boots and time, and the address's engine id.
  // Results: SNMP_CLASS_SUCCESS; SNMP_ERROR_TOO_BIG (a GET, GETNEXT, SET or
  // INFORM whose bindings alone exceed that room: answer with tooBig);
  // SNMP_CLASS_BADVERSION; SNMPv3_MP_PARSE_ERROR;
  // SNMPv3_MP_UNSUPPORTED_SECURITY_MODEL; SNMPv3_MP_INVALID_MESSAGE;
  // SNMPv3_MP_INVALID_ENGINEID (report sent); SNMPv3_MP_WRONG_USER_NAME
  // (report sent); SNMPv3_USM_UNSUPPORTED_SECURITY_LEVEL,
  // SNMPv3_USM_AUTHENTICATION_FAILURE, SNMPv3_USM_DECRYPTION_ERROR (report
  // sent); SNMPv3_MP_NOT_IN_TIME_WINDOW (authenticated report sent for a
  // request); SNMPv3_MP_DOUBLED_MESSAGE; SNMPv3_MP_UNKNOWN_MSGID;
  // SNMPv3_MP_MATCH_ERROR; SNMPv3_USM_AUTHENTICATION_ERROR; SNMPv3_MP_USM_ERROR.
  [[nodiscard]] int prepare_data_elements(std::span<const uint8_t> message, const UdpAddress& from,
                                          Pdu& pdu, V3IncomingInfo& info, const ReportSender& send_report);

 private:
  int64_t now() const { return usm_->now(); }
  int build_response(const Pdu& pdu, const OctetStr& security_name, std::vector<unsigned char>& out,
                     int32_t& msg_id);
  int build_request(const Pdu& pdu, const OctetStr& engine_id, const OctetStr& security_name,
                    std::vector<unsigned char>& out, int32_t& msg_id);
  void send_report(const V3MessageView& view, const UsmIncoming& in, const ReportSender& sender);
  // Takes the user over from `in` into the request's cached state.
  int finish_request(const V3MessageView& view, UsmIncoming& in, const UdpAddress& from, Pdu& pdu);
  int finish_response(const V3MessageView& view, const UsmIncoming& in, const V3CacheEntry& sent,
                      const UdpAddress& from, Pdu& pdu);

  OctetStr engine_id_;
  bool valid_ = false;
  std::unique_ptr<USM> usm_;
  std::atomic<uint32_t> next_msg_id_{0};
  V3MessageCache received_;
  V3MessageCache sent_;
  std::atomic<uint32_t> unknown_security_models_{0};
  std::atomic<uint32_t> invalid_msgs_{0};
  std::atomic<uint32_t> unknown_pdu_handlers_{0};
};

}  // namespace tessal
