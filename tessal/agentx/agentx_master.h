// AgentxMaster: the master agent side of AgentX (RFC 2741). Accepts
// subagent connections on a Unix stream socket, keeps their sessions and
// registrations, puts an AgentxSubtreeEntry into the Mib for every
// registered subtree and forwards the agent's requests for them to the
// owning session within its timeout. A session's registrations go when it
// closes or its connection drops; its notifications leave through the
// Mib's notification sender.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessal/agentx/agentx_master_connection.h"
#include "tessal/agentx/agentx_forwarder.h"
#include "tessal/agentx/agentx_index_table.h"
#include "tessal/agentx/agentx_pdu.h"
#include "tessal/agentx/agentx_registry.h"

namespace tessal {

class Mib;
class AgentxSubtreeEntry;

// The listening socket, the subagent sessions and their registrations; the
// forwarder of every AgentxSubtreeEntry it put into the Mib.
class AgentxMaster : public AgentxForwarder {
 public:
  // The timeout of a session that names none (RFC 2741 7.1.1 leaves it to
  // the master), and the longest any session or region gets.
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
  // Timeouts in a row after which a session is closed (reason timeouts).
  static constexpr int kMaxTimeoutsInRow = 3;
  // Connections served at once; more are refused.
  static constexpr std::size_t kMaxConnections = 64;

  // Serves subagents into `mib`, which outlives the master.
  explicit AgentxMaster(Mib& mib, std::chrono::milliseconds default_timeout = kDefaultTimeout);
  AgentxMaster(const AgentxMaster&) = delete;
  AgentxMaster& operator=(const AgentxMaster&) = delete;
  // stop().
  ~AgentxMaster() override;

  // Listens on the Unix stream socket `path` (mode 0600; a stale socket
  // there is replaced, any other file is not): true, or false with `error`.
  // Connections from another user than this process's (or root) are refused.
  bool listen(const std::string& path, std::string& error);
  // Serves the connected stream socket `fd` (owned from now on).
  void adopt(int fd);
  // Closes every session (reason shutdown), removes their entries from the
  // Mib, stops listening and removes the socket file.
  void stop();

  std::size_t session_count() const;
  const AgentxRegistry& get_registry() const { return registry; }

  // ---- AgentxForwarder -------------------------------------------------------
  AgentxAnswer get(const AgentxRegion& owner, const OctetStr& context, const std::vector<Oidx>& oids) override;
  AgentxAnswer get_next(const OctetStr& context, const std::vector<AgentxSegment>& ranges) override;
  AgentxAnswer test_set(const AgentxRegion& owner, const OctetStr& context, uint32_t transaction,
                        const std::vector<Vbx>& vbs) override;
  AgentxAnswer finish_set(const AgentxRegion& owner, uint32_t transaction, AgentxSetPhase phase) override;
  uint32_t new_transaction() override;
  void entry_made() override;
  void entry_deleted() override;

 private:
  struct Session {
    uint32_t id = 0;
    std::shared_ptr<AgentxConnection> connection;
    std::chrono::milliseconds timeout{0};
    Oid identity;
    OctetStr description;
    // Timeouts in a row; the requests that were already waiting when the
    // session stalled count as one.
    int timeouts_in_row = 0;
    // After a timeout the session is stalled: requests fail at once until
    // it is heard from again (pdus_received passes heard_at_stall), except
    // one probe per timeout, which keeps kMaxTimeoutsInRow in reach.
    bool stalled = false;
    bool probing = false;
    std::chrono::steady_clock::time_point stalled_at;
    uint64_t heard_at_stall = 0;
    // Agent capabilities it added: context and sysORID.
    std::vector<std::pair<OctetStr, Oid>> capabilities;
  };
  struct Connection {
    std::shared_ptr<AgentxConnection> link;
    std::thread reader;
    bool finished = false;
  };

  // The reader of one connection; ends it when the peer goes or misbehaves.
  void serve(Connection* c);
  void accept_loop();
  void reap_finished();
  // Administrative PDUs run one at a time on the admin thread.
  void post(std::function<void()> job);
  void admin_loop();
  void handle(const std::shared_ptr<AgentxConnection>& link, const AgentxPdu& pdu);
  void respond(const std::shared_ptr<AgentxConnection>& link, const AgentxPdu& request, uint16_t error,
               uint32_t session_id, uint16_t index = 0, std::vector<Vb> vbs = {});
  uint16_t open_session(const std::shared_ptr<AgentxConnection>& link, const AgentxPdu& pdu, uint32_t& id);
  uint16_t register_subtree(const AgentxPdu& pdu, bool add);
  uint16_t notify(const AgentxPdu& pdu);
  uint16_t agent_caps(const AgentxPdu& pdu, bool add);
  void close_session(uint32_t id, uint8_t reason, bool tell_peer);
  void drop_connection(const std::shared_ptr<AgentxConnection>& link);
  // Whether an object of the agent itself (not a subagent's) lies in `subtree`.
  bool overlaps_local(const OctetStr& context, const Oidx& subtree);
  // Brings the Mib's subtree entries of `context` in line with the registry.
  // False when the Mib refused an entry (the context cannot exist).
  bool sync_entries(const OctetStr& context);

  std::shared_ptr<Session> session_of(uint32_t id) const;
  // Whether a request may go to the session now (see Session::stalled);
  // `probe` tells that it is the one probe. Takes `lock`.
  bool may_send(Session& session, std::chrono::milliseconds timeout, bool& probe);
  // Records a timeout: true when the session is to be closed. Takes `lock`.
  bool note_timeout(Session& session, bool probe);
  // Sends a request to the region's session and waits for its response.
  AgentxAnswer exchange(uint32_t session_id, uint8_t region_timeout, AgentxPdu& pdu, AgentxPdu& response);

  Mib& mib;
  const std::chrono::milliseconds default_timeout;
  AgentxRegistry registry;

  mutable std::mutex lock;  // guards sessions, connections and the ids
  std::map<uint32_t, std::shared_ptr<Session>> sessions;
  std::vector<std::unique_ptr<Connection>> connections;
  uint32_t last_session_id = 0;
  uint32_t last_transaction = 0;
  bool stopping = false;

  // Owned by the admin thread: the index values sessions allocated, and
  // the Mib entries it put there, per context.
  AgentxIndexTable index_table;
  std::map<std::string, std::map<Oidx, AgentxSubtreeEntry*>> entries;

  // AgentxSubtreeEntry objects alive; stop() waits for the last one,
  // which a request may still be using after its removal.
  std::mutex entries_lock;
  std::condition_variable entries_gone;
  int live_entries = 0;

  std::mutex jobs_lock;
  std::condition_variable jobs_ready;
  std::deque<std::function<void()>> jobs;
  bool admin_stop = false;
  std::thread admin;

  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  std::string socket_path;
  std::thread acceptor;
};

}  // namespace tessal
