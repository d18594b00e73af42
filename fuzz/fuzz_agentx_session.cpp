// Feeds arbitrary bytes to a running subagent session as if its master sent
// them, over a real Unix-domain socket, then pings it: the session must
// either answer the ping (it is alive) or have closed the connection (after
// an unusable header), and must never hang or bring the process down. A
// closed session connects again, and the next input goes to the new one.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_subagent.h"
#include "tessal/mib/mib_leaf.h"
#include "tessal/snmp/log.h"

namespace {

using namespace tessal;

constexpr uint32_t kSessionId = 77;
constexpr uint32_t kPingPacket = 0xfffffff0;
constexpr auto kWait = std::chrono::seconds(5);

// Waits until `fd` is readable: false after kWait. libFuzzer's own timer
// interrupts poll() every second, so EINTR means waiting on.
bool readable(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n == 1) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Sends everything unless the peer has gone (signals interrupt, as above).
bool send_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The temporary directory of the master's socket, removed when the run ends.
std::string& socket_dir() {
  static std::string dir;
  return dir;
}
void remove_socket_dir() {
  ::unlink((socket_dir() + "/master.sock").c_str());
  ::rmdir(socket_dir().c_str());
}

// A master socket and a subagent serving a small Mib, for the whole run.
class Rig {
 public:
  Rig() : mib_(OctetStr("")) {
    DefaultLog::log()->set_filter(WARNING_LOG, 0);
    DefaultLog::log()->set_filter(INFO_LOG, 0);
    char tmpl[] = "/tmp/tessal-agentx-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    socket_dir() = tmpl;
    std::atexit(remove_socket_dir);
    path_ = socket_dir() + "/master.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path_.data(), path_.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::listen(listener_, 2) != 0)
      std::abort();
    mib_.set_persistent_objects_path(nullptr);
    mib_.add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.100.1.0"), READWRITE, new SnmpInt32(42)));
    mib_.add(new MibLeaf(Oidx("1.3.6.1.4.1.32473.100.2.0"), READWRITE, new OctetStr("text")));
    subagent_ = new AgentxSubagent(&mib_, path_);
    subagent_->set_backoff({std::chrono::milliseconds(1), std::chrono::milliseconds(5)});
    AgentxSubagent::Registration r;
    r.subtree = Oid("1.3.6.1.4.1.32473.100");
    (void)subagent_->add_registration(r);
    subagent_->start();
  }

  // Accepts the subagent and answers its Open and Register.
  void connect() {
    if (!readable(listener_)) std::abort();
    do {
      fd_ = ::accept(listener_, nullptr, nullptr);
    } while (fd_ < 0 && errno == EINTR);
    input_.clear();
    for (int i = 0; i < 2; ++i) {
      AgentxPdu pdu;
      if (!read(pdu)) std::abort();
      AgentxPdu r;
      r.header.type = AgentxType::kResponse;
      r.header.session_id = kSessionId;
      r.header.packet_id = pdu.header.packet_id;
      send(r);
    }
  }

  void feed(const uint8_t* data, size_t size) {
    if (fd_ < 0) connect();
    // Whole PDUs only: a PDU cut off at the end of the input would take
    // the ping's bytes as its own. A header the session cannot use ends
    // the stream there, as it ends the session.
    size_t whole = 0;
    bool bad_header = false;
    while (whole < size) {
      AgentxHeader header;
      const AgentxDecode d = decode_agentx_header(data + whole, size - whole, header);
      if (d == AgentxDecode::kBadHeader) {
        bad_header = true;
        whole = size;
        break;
      }
      if (d != AgentxDecode::kOk || size - whole < kAgentxHeaderSize + header.payload_length) break;
      whole += kAgentxHeaderSize + header.payload_length;
    }
    if (!send_all(fd_, data, whole)) return drop();
    AgentxPdu ping;
    ping.header.type = AgentxType::kPing;
    ping.header.session_id = kSessionId;
    ping.header.packet_id = kPingPacket;
    send(ping);
    // Alive (the ping is answered) or closed; a bad header must close it.
    for (;;) {
      AgentxPdu pdu;
      if (!read(pdu)) {
        drop();
        return;
      }
      if (pdu.type() == AgentxType::kResponse && pdu.header.packet_id == kPingPacket) {
        if (bad_header) std::abort();
        return;
      }
    }
  }

 private:
  void send(const AgentxPdu& pdu) {
    std::vector<uint8_t> bytes;
    if (!encode_agentx_pdu(pdu, bytes)) std::abort();
    (void)send_all(fd_, bytes.data(), bytes.size());
  }
  // The next PDU, or false at the end of the stream; a silent session is a hang.
  bool read(AgentxPdu& pdu) {
    for (;;) {
      size_t consumed = 0;
      const AgentxDecode d = decode_agentx_pdu(input_.data(), input_.size(), pdu, &consumed);
      if (d == AgentxDecode::kOk) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed));
        return true;
      }
      // What the subagent sends always decodes.
      if (d != AgentxDecode::kIncomplete) std::abort();
      if (!readable(fd_)) std::abort();
      uint8_t buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      input_.insert(input_.end(), buf, buf + n);
    }
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Mib mib_;
  AgentxSubagent* subagent_ = nullptr;  // runs until the process ends
  std::string path_;
  int listener_ = -1;
  int fd_ = -1;
  std::vector<uint8_t> input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static Rig* rig = new Rig();
  rig->feed(data, size);
  return 0;
}
