// RequestList: the agent's intake and output stage. receive() decodes, counts, admits and
// access-checks one message; answer() converts, limits and sends the response. O(requests in flight).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "tessal/core/pdux.h"
#include "tessal/core/vbx.h"
#include "tessal/snmp/address.h"
#include "tessal/snmp/octet_str.h"
#include "tessal/snmp/target.h"
#include "tessal/threads/thread_manager.h"

namespace tessal {

class Request;
class Snmpx;
class Vacm;
class v3MP;

// The initial value of the library's default-community setting
// (get_default_community()), which the request list's read and write
// communities start with.
inline constexpr const char* kDefaultCommunity = "vortex";

// Owns every request from receive() until answer(), report() or
// remove_request() takes it out. receive() runs on the application's
// receive loops (one or several at once); the other operations on worker
// threads, or on a receive loop that answers a GET itself. The requests are
// kept in kShards lists by request id, each under a mutex of its own, so
// that receive loops adding and taking out requests at once rarely meet on
// one lock (a retransmission has the request id of its original and finds it
// in the same list). No list lock is ever held while a response is encoded
// or sent, nor while another one is held; the list's monitor (ThreadManager)
// guards nothing of the list.
class RequestList : public ThreadManager {
 public:
  RequestList();
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;
  // Deletes every request still in the list.
  ~RequestList() override;

  // ---- Virtual operations, in slot order ------------------------------------
  // Source-address validation of SNMPv1/v2c requests: 1 on, 0 off (default).
  virtual void set_address_validation(int on);
  // The session, the message processing and the access control; none owned.
  virtual void set_snmp(Snmpx* session);
  virtual void set_v3mp(v3MP* mp);
  virtual void set_vacm(Vacm* v);
  virtual Vacm* get_vacm();
  virtual v3MP* get_v3mp();
  // Waits up to `timeout` seconds (negative: without limit) for one message.
  // Returns a new request for the dispatcher, or null when nothing arrived
  // or the message was answered or dropped here (see receive_datagram).
  virtual Request* receive(int timeout);
  // The transaction id of the first request holding a binding with the OID
  // of `vb`; 0 when none.
  virtual unsigned long get_request_id(const Vbx& vb);
  // Finishes binding i of the request `tid` with `vb`: whether the request
  // is now finished; 0 (logged) when there is no such request.
  virtual int done(unsigned long tid, int i, const Vbx& vb);
  // Request::error on the request `tid`; 0 (logged) when there is no such
  // request, else 1.
  virtual int error(unsigned long tid, int i, int status);
  // The request with that transaction id, or null.
  virtual Request* get_request(unsigned long tid);
  // The request whose PDU has that request id, or null.
  virtual Request* find_request_on_id(unsigned long rid);
  // Converts errors for SNMPv1, counts, limits the size and sends the
  // response; takes the request out of the list without deleting it.
  virtual void answer(Request* req);
  // Sends the request's PDU as a report, takes it out and deletes it.
  virtual void report(Request* req);
  // Takes the request out without answering (forgetting its SNMPv3 state)
  // and deletes it.
  virtual void remove_request(Request* req);

  // ---- Plain operations ---------------------------------------------------------
  Snmpx* get_snmp() const { return snmp; }
  int get_address_validation() const { return address_validation; }
  // The next transaction id (ids grow by one per accepted request).
  unsigned long create_transaction_id() { return next_transaction_id.fetch_add(1, std::memory_order_relaxed); }
  // Requests currently held.
  int size();

  // Handles one datagram from `from` as receive() handles what it reads
  // (decoding through the session's Snmpx::decode): the entry for input
  // that does not come from the socket. Answers, reports and errors still
  // go out through the session.
  Request* receive_datagram(const unsigned char* data, int len, const UdpAddress& from);

 protected:
  // Appends the request with the next transaction id; null (and `req`
  // deleted) when a request with the same request id from the same address
  // is in the list already.
  virtual Request* add_request(Request* req);
  // Whether `community` may be used for a PDU of `pduType`: SET only with
  // the write community (the read community then counts
  // snmpInBadCommunityUses), everything else with either.
  virtual bool community_ok(int pduType, const OctetStr& community);
  // Sends an authenticationFailure notification when snmpEnableAuthenTraps
  // is enabled (never for SNMPv3_MP_NOT_IN_TIME_WINDOW).
  virtual void authenticationFailure(const OctetStr& context, const GenAddress& from, int code);

  // Replaces every binding of the request's PDU by its OID with NULL.
  static void null_vbs(Request* req);

  // Everything receive() does once the session returned `status` for a
  // message (pdu and sender target).
  Request* handle_received(int status, Pdux& pdu, UTarget& target);

  std::unique_ptr<OctetStr> write_community;
  std::unique_ptr<OctetStr> read_community;

 private:
  // Community admission of an SNMPv1/v2c message (request_admission.cpp):
  // with a community table, the community's row gives security name,
  // model, level and context, and the sender must pass the source-address
  // check when validation is on. False: refused (counted, logged, reported
  // as an authentication failure); the caller drops the message.
  bool admit_community(Pdux& pdu, UTarget& target);
  // Counting and dropping of a message the session could not decode.
  void count_failed(int status, const UTarget& target);
  // A message too big for its response: an empty tooBig response.
  void answer_too_big(Pdux& pdu, UTarget& target);
  // Answers a request that the access check refused (result 2 to 6).
  void answer_access_failure(int result, Pdux& pdu, UTarget& target);
  // Drops a decoded message without answering; forgets the SNMPv3 state
  // its PDU names.
  void drop(const Pdux& pdu);
  // Sends `pdu` as a response, counted as answer() counts one once it is
  // encoded and handed to the transport; a failure is logged.
  int send_response(Pdux& pdu, UTarget& target);
  // The Out counters of one response handed to the transport.
  static void count_response_sent(int error_status);
  // Sends `pdu` as a report to the SNMPv3 request it answers; snmpOutPkts
  // counts it once it is encoded. SNMPv3_MP_NOT_REPORTABLE when the request's
  // reportableFlag forbids a report.
  int send_report(Pdux& pdu, UTarget& target);
  // snmpInTotalReqVars / snmpInTotalSetVars for the answer of a request of
  // `type`, as it was sent.
  static void count_answered_bindings(uint8_t type, const Pdux& pdu);
  // Encodes and sends the answer of `req` (already typed RESPONSE), a
  // GETBULK answer (`bulk`) losing rows until it fits, any other one
  // becoming an empty tooBig.
  // `encoded` counts it once it is encoded (Snmpx::send).
  int send_answer(Request* req, bool bulk, const std::function<void()>& encoded);

  // Lists of requests, each under its own mutex; a request lives in the
  // list of its request id, which does not change while it is listed.
  static constexpr std::size_t kShards = 8;
  // The requests in arrival order, linked through the requests themselves,
  // so that adding and taking out one allocates nothing and costs O(1).
  // Each list on cache lines of its own: loops lock different lists at once.
  struct alignas(64) Shard {
    std::mutex mutex;
    Request* first = nullptr;
    Request* last = nullptr;
    int count = 0;

    // A request with the request id and requester of `req`; the caller
    // holds `mutex`.
    Request* find_duplicate(const Request* req) const;
    // Takes `req` out (nothing when it is not listed) / appends it.
    void unlink(Request* req);
    void link_last(Request* req);
  };
  // The list of requests with request id `rid`.
  Shard& shard_of(int32_t rid);
  // Takes `req` out of its list under the list's mutex (nothing when it is
  // not listed).
  void unlink(Request* req);
  // The first request for which `match` holds, found list by list with each
  // list's mutex held while it is searched; `then` runs on it under that
  // mutex. Null when none matches.
  template <typename Match, typename Then>
  Request* find_and(Match match, Then then);

  Shard shards_[kShards];
  Snmpx* snmp = nullptr;  // not owned
  Vacm* vacm = nullptr;   // not owned
  v3MP* mp = nullptr;     // not owned
  alignas(64) std::atomic<unsigned long> next_transaction_id{0};
  int address_validation = 0;
};

}  // namespace tessal
