// AgentxSubagent: serves a Mib's entries to an AgentX master agent over a
// Unix-domain or TCP stream socket; reconnects with back-off and restores
// its registrations when the master restarts. One session thread per subagent.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessal/agent/notification_sender.h"
#include "tessal/agentx/agentx_pdu.h"

namespace tessal {

class Mib;
class Request;

// A subagent session with one master. The subagent reads the master's
// requests on its session thread and answers them through the Mib's
// dispatcher operations: GETs under the entries' monitors, the SET phases
// with the locks of the lock queue held from TestSet to CleanupSet or
// UndoSet. Get, GetNext and GetBulk run on a second thread, so that a read
// that waits for an entry locked by a SET of this session never keeps the
// SET's CleanupSet from being read.
class AgentxSubagent {
 public:
  // One subtree (or range of subtrees) the subagent serves (RFC 2741 6.2.3).
  struct Registration {
    OctetStr context;  // empty: the default context
    Oid subtree;
    uint8_t priority = kAgentxDefaultPriority;
    uint8_t range_subid = 0;  // 0: no range
    uint32_t upper_bound = 0;
    uint8_t timeout = 0;  // 0: the session's timeout
    bool instance = false;  // INSTANCE_REGISTRATION
  };

  // Back-off between connection attempts: starts at `first`, doubles, at most `limit`.
  struct Backoff {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds limit{8000};
  };

  // `address` is a Unix-domain socket path ("/run/agentx/master" or
  // "unix:/path") or a TCP endpoint ("tcp:127.0.0.1:705", "127.0.0.1:705",
  // "[::1]:705"). `mib` is not owned and must outlive the subagent.
  AgentxSubagent(Mib* mib, std::string address);
  AgentxSubagent(const AgentxSubagent&) = delete;
  AgentxSubagent& operator=(const AgentxSubagent&) = delete;
  // Stops the session (Close with reasonShutdown) and joins its threads.
  ~AgentxSubagent();

  // Settings; call before start().
  void set_identity(const Oid& id, const OctetStr& descr);
  void set_timeout(uint8_t seconds) { session_timeout_ = seconds; }
  void set_backoff(Backoff backoff) { backoff_ = backoff; }

  // Adds a registration; it is sent at once when the session is open, and
  // again after every reconnect. Returns the master's answer when it was
  // sent (kAgentxNoError, kAgentxDuplicateRegistration, ...), or
  // kAgentxNotOpen when it waits for the next session.
  uint16_t add_registration(const Registration& registration);
  // Removes the registration of `subtree` in `context` with that priority
  // and range and sends Unregister when open: the master's answer,
  // kAgentxNotOpen, or kAgentxUnknownRegistration when there is none.
  uint16_t remove_registration(const Registration& registration);
  // Adds an agent capability (sysORTable row at the master), also restored
  // after a reconnect.
  uint16_t add_agent_caps(const OctetStr& context, const Oid& id, const OctetStr& descr);
  uint16_t remove_agent_caps(const OctetStr& context, const Oid& id);

  // Sends a Notify: the bindings as the master expects them, snmpTrapOID.0
  // first (sysUpTime.0 before it is optional). The master's answer, or
  // kAgentxNotOpen.
  uint16_t notify(const OctetStr& context, const std::vector<Vb>& vbs);
  // Ping: kAgentxNoError while the master answers.
  uint16_t ping(const OctetStr& context = OctetStr());
  // IndexAllocate / IndexDeallocate with `flags` kAgentxNewIndex or
  // kAgentxAnyIndex (allocation only); the allocated bindings go to `result`.
  uint16_t index_allocate(const OctetStr& context, const std::vector<Vb>& vbs, uint8_t flags,
                          std::vector<Vb>* result);
  uint16_t index_deallocate(const OctetStr& context, const std::vector<Vb>& vbs);

  // Starts the session thread: connect, Open, register, serve; reconnect
  // with back-off whenever the connection ends. False when running already.
  bool start();
  // Closes the session with reasonShutdown and joins the threads.
  void stop();
  // Waits until the session is open and every registration answered.
  bool wait_ready(std::chrono::milliseconds timeout);
  bool is_open() const { return open_.load(); }
  // Sessions opened so far (a reconnect opens a new one).
  unsigned sessions_opened() const { return sessions_opened_.load(); }
  uint32_t session_id() const { return session_id_.load(); }

  // A NotificationSender for Mib::set_notification_sender that sends every
  // notification of the Mib to the master as a Notify, and hands it to
  // `also` (owned by the sender; may be null) as well, so that the agent's
  // own notification targets keep receiving it. It refers to this
  // subagent, which must outlive the Mib's use of it.
  NotificationSender* make_notification_sender(NotificationSender* also = nullptr);

 private:
  struct Pending {
    bool answered = false;
    AgentxPdu response;
  };
  struct Transaction {
    std::unique_ptr<Request> request;
    bool committed = false;
  };

  void run();
  bool stopping();
  int connect_master();
  bool open_session();
  void restore_registrations();
  // Reads and handles PDUs until the connection ends or stop() is called.
  void serve();
  // Reads what the socket has within `wait`: false when the connection ended.
  bool read_some(std::chrono::milliseconds wait);
  // Decodes and handles every whole PDU in the input: false on a header
  // that cannot be used (the session is then closed with parseError).
  bool handle_input();
  void handle(AgentxPdu& pdu);
  void disconnect();

  // Sends a PDU from the subagent and waits for the master's Response:
  // the response's error, kAgentxNotOpen when there is no session, or
  // kAgentxProcessingError on timeout.
  uint16_t transact(AgentxPdu& pdu, AgentxPdu* response = nullptr);
  AgentxPdu new_pdu(AgentxType type, const OctetStr& context);
  // Register or Unregister for `r`.
  AgentxPdu registration_pdu(AgentxType type, const Registration& r);
  bool send(const AgentxPdu& pdu);
  void respond(const AgentxPdu& request, uint16_t error, uint16_t index, std::vector<Vb> vbs);

  // Requests of the master.
  void answer_read(const AgentxPdu& pdu);
  void read_worker();
  std::vector<Vb> get(const OctetStr& context, const std::vector<AgentxSearchRange>& ranges, int& error,
                      int& index);
  std::vector<Vb> get_next(const OctetStr& context, const std::vector<AgentxSearchRange>& ranges, int& error,
                           int& index);
  std::vector<Vb> get_bulk(const AgentxPdu& pdu, int& error, int& index);
  void test_set(const AgentxPdu& pdu);
  void commit_set(const AgentxPdu& pdu);
  void undo_set(const AgentxPdu& pdu);
  void cleanup_set(const AgentxPdu& pdu);
  // The request of the PDU's transaction, or null after answering the PDU
  // with `missing_error`.
  Request* transaction_request(const AgentxPdu& pdu, int missing_error);
  // Cleans up every transaction the master left open (the session ended).
  void abandon_transactions();

  Mib* mib_;
  std::string address_;
  Oid id_;
  OctetStr descr_;
  uint8_t session_timeout_ = 5;
  Backoff backoff_;

  std::mutex state_lock_;  // guards everything below up to the threads
  std::condition_variable state_changed_;
  std::vector<Registration> registrations_;
  struct AgentCaps {
    OctetStr context;
    Oid id;
    OctetStr descr;
  };
  std::vector<AgentCaps> agent_caps_;
  std::map<uint32_t, Pending> pending_;
  uint32_t next_packet_id_ = 1;
  bool ready_ = false;
  bool stopping_ = false;
  std::deque<AgentxPdu> reads_;  // Get, GetNext, GetBulk waiting for the read thread

  std::mutex send_lock_;  // one PDU on the socket at a time
  std::atomic<int> fd_{-1};
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> session_id_{0};
  std::atomic<unsigned> sessions_opened_{0};
  std::vector<uint8_t> input_;  // session thread only
  std::map<uint32_t, Transaction> transactions_;  // session thread only

  std::thread session_thread_;
  std::thread read_thread_;
};

}  // namespace tessal
