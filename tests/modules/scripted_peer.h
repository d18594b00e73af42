// Test helper: an SNMPv1/v2c peer on loopback run by a thread of the test. It records every
// message it receives and answers through a replaceable handler (by default from a small MIB).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tessal/snmp/constants.h"
#include "tessal/snmp/message.h"
#include "tessal/snmp/pdu.h"
#include "tessal/snmp/snmp.h"

namespace tessal::testing {

// One message as the peer decoded it.
struct ReceivedMessage {
  UdpAddress from;
  snmp_version version = version1;
  std::string community;
  Pdu pdu;  // GETBULK: non-repeaters and max-repetitions in the error fields
};

// The objects the peer serves, in OID order.
using PeerMib = std::map<Oid, Vb>;

// RFC 3416 4.2 answers from `mib`: GET, GETNEXT, GETBULK (exceptions for
// SNMPv2c, noSuchName for SNMPv1), SET and INFORM echo their bindings;
// traps get no answer.
inline std::optional<Pdu> answer_from(const PeerMib& mib, const ReceivedMessage& in) {
  const Pdu& request = in.pdu;
  Pdu response;
  response.set_type(sNMP_PDU_RESPONSE);
  // The requester matches an answer to its request by this id.
  response.set_request_id(request.get_request_id());
  // upper_bound finds the first object strictly after `oid`, whether or not `oid` itself exists.
  // Past the last object the result keeps the OID asked for and carries endOfMibView.
  auto next_of = [&](const Oid& oid) {
    auto it = mib.upper_bound(oid);
    if (it != mib.end()) return it->second;
    Vb end(oid);
    end.set_exception_status(sNMP_SYNTAX_ENDOFMIBVIEW);
    return end;
  };
  switch (request.get_type()) {
    case sNMP_PDU_GET:
      for (int i = 0; i < request.get_vb_count(); ++i) {
        auto it = mib.find(request[i].get_oid());
        if (it != mib.end()) {
          response += it->second;
          continue;
        }
        // SNMPv1 fails the request as a whole: the request's bindings go back in place of the
        // values gathered so far, and the index counts from one. With the second of three objects
        // missing it is 2.
        if (in.version == version1) {
          response.set_error_status(SNMP_ERROR_NO_SUCH_NAME);
          response.set_error_index(i + 1);
          response.set_vblist(request.vbs().data(), request.get_vb_count());
          return response;
        }
        // In SNMPv2c a missing object only marks its own binding; the loop goes on with the
        // others.
        Vb missing(request[i].get_oid());
        missing.set_exception_status(sNMP_SYNTAX_NOSUCHOBJECT);
        response += missing;
      }
      return response;
    case sNMP_PDU_GETNEXT:
      for (int i = 0; i < request.get_vb_count(); ++i) response += next_of(request[i].get_oid());
      return response;
    case sNMP_PDU_GETBULK: {
      const int n = request.get_vb_count();
      // Clamped to 0 .. n: with two bindings, 5 becomes 2 and -1 becomes 0, so neither loop runs
      // outside the list.
      const int non_repeaters = std::min(std::max(0, request.get_non_repeaters()), n);
      const int reps = std::max(0, request.get_max_repetitions());
      for (int i = 0; i < non_repeaters; ++i) response += next_of(request[i].get_oid());
      // Holds the position of each repeated binding; every round moves each of them one object on,
      // which gives the row-by-row order of GETBULK.
      std::vector<Oid> last;
      for (int i = non_repeaters; i < n; ++i) last.push_back(request[i].get_oid());
      for (int r = 0; r < reps && !last.empty(); ++r) {
        for (Oid& oid : last) {
          // At the end of the MIB the OID stays where it is, so further rounds repeat endOfMibView
          // until the repetitions are used up.
          const Vb vb = next_of(oid);
          response += vb;
          oid = vb.get_oid();
        }
      }
      return response;
    }
    case sNMP_PDU_SET:
    case sNMP_PDU_INFORM:
      response.set_vblist(request.vbs().data(), request.get_vb_count());
      return response;
    default:
      return std::nullopt;
  }
}

// The thread receives and answers while the test looks on. `mutex_` guards `handler_` and
// `received_`, which both sides use; `mib_` is const and needs no lock.
class ScriptedPeer {
 public:
  using Handler = std::function<std::optional<Pdu>(const ReceivedMessage&)>;

  // Port 0 lets the system choose a free port, which address() then reports. The thread starts
  // last, when the socket is open and the handler is set.
  explicit ScriptedPeer(PeerMib mib = {}, const char* local = "127.0.0.1/0")
      : mib_(std::move(mib)), session_(status_, UdpAddress(local)) {
    EXPECT_EQ(status_, SNMP_CLASS_SUCCESS);
    handler_ = [this](const ReceivedMessage& in) { return answer_from(mib_, in); };
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPeer() {
    // The thread notices the flag after at most one receive timeout unless a handler is still
    // running. It has to be joined before the members it uses are destroyed.
    stopping_.store(true);
    thread_.join();
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  UdpAddress address() const { return session_.get_listen_address(); }
  // Replaces the answers from the MIB given at construction.
  void set_handler(Handler handler) {
    // Takes effect with the next message; one already being answered keeps the handler copied for
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<ReceivedMessage> received() const {
    // Returns a copy, so the caller can go through it while further messages arrive.
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  // Waits (at most 5 s) until `n` messages arrived; whether they did.
  bool wait_for(std::size_t n) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received().size() < n) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void run() {
    while (!stopping_.load()) {
      std::vector<unsigned char> datagram;
      UdpAddress from;
      // The 20 ms timeout is what brings the loop back to the stop flag when nothing arrives.
      if (session_.receive_raw(datagram, from, 20) != SNMP_CLASS_SUCCESS) continue;
      SnmpMessage message;
      ReceivedMessage in;
      OctetStr community;
      if (message.load(datagram.data(), static_cast<int>(datagram.size())) != SNMP_CLASS_SUCCESS ||
          message.unload(in.pdu, community, in.version) != SNMP_CLASS_SUCCESS) {
        // What cannot be decoded is neither recorded nor answered.
        continue;
      }
      in.from = from;
      in.community = community.to_string();
      Handler handler;
      {
        // The message is recorded before the reply goes out, so a requester that has its answer
        // also finds the message in received(). The handler is copied and called after the lock is
        // released, so it may itself call received() or set_handler().
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(in);
        handler = handler_;
      }
      const std::optional<Pdu> reply = handler(in);
      if (!reply) continue;
      SnmpMessage out;
      if (out.load(*reply, community, in.version) == SNMP_CLASS_SUCCESS) {
        (void)session_.send_raw(out.data(), out.len(), from);
      }
    }
  }

  const PeerMib mib_;
  // Has to stand before `session_`, whose constructor writes the result here; declared later, its
  // initializer would overwrite that result.
  int status_ = SNMP_CLASS_ERROR;
  Snmp session_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<ReceivedMessage> received_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tessal::testing
