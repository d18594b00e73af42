// AgentxConnection: one stream connection of the master to a subagent
// process: framing of the PDUs read, the responses waited for by packet id,
// and serialised writes. O(pending requests) state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "tessal/agentx/agentx_pdu.h"

namespace tessal {

// One subagent connection: reads whole PDUs, matches responses to the
// requests waiting for them, and writes one PDU at a time.
class AgentxConnection {
 public:
  // Takes the connected socket `fd`.
  explicit AgentxConnection(int fd);
  AgentxConnection(const AgentxConnection&) = delete;
  AgentxConnection& operator=(const AgentxConnection&) = delete;
  ~AgentxConnection();

  // Writes the PDU whole: false when the connection cannot take it (closed,
  // or the peer stopped reading for longer than the write timeout).
  bool send(const AgentxPdu& pdu);

  // Sends `pdu` with a fresh packet id, expecting no response (CleanupSet).
  bool send_unanswered(AgentxPdu& pdu);

  enum class Wait { answered, timed_out, closed };
  // Sends `pdu` with a fresh packet id and waits up to `timeout` for the
  // response carrying it.
  Wait request(AgentxPdu& pdu, std::chrono::milliseconds timeout, AgentxPdu& response);

  // Why run() returned.
  enum class End { closed, bad_header, bad_payload };
  // Reads until the peer closes, shut() is called or a PDU does not decode
  // (the connection then stays open for the Close the caller sends).
  // Responses go to the request waiting for them; every other PDU to
  // `handler`, on this thread. `bad` gets the header of an undecodable
  // payload (End::bad_payload).
  End run(const std::function<void(AgentxPdu&)>& handler, AgentxHeader& bad);
  // Ends run() and every wait (they report Wait::closed); further sends fail.
  void shut();
  bool is_closed() const;
  // PDUs read so far, responses that came too late included: a peer that
  // stalled is known to answer again when this grows.
  uint64_t pdus_received() const { return received.load(std::memory_order_acquire); }

 private:
  struct Pending {
    bool done = false;
    AgentxPdu response;
  };
  void deliver(AgentxPdu& response);
  bool read_more(std::vector<uint8_t>& buf);

  const int fd;
  std::mutex write_lock;
  mutable std::mutex lock;  // guards the members below
  std::condition_variable answered;
  std::map<uint32_t, Pending*> pending;
  uint32_t last_packet_id = 0;
  bool closed = false;
  std::atomic<uint64_t> received{0};
};

}  // namespace tessal
