// Feeds arbitrary bytes to the AgentX master as one subagent connection.
// The master must answer or close that connection, never crash or hang,
// and once the connection is gone no session of it may remain.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "tessal/agent/mib.h"
#include "tessal/agentx/agentx_master.h"
#include "tessal/modules/system_group.h"

namespace {

// Longest a single input may keep the connection busy.
constexpr auto kInputDeadline = std::chrono::seconds(5);

tessal::Mib &mib() {
  static tessal::Mib *instance = [] {
    auto *m = new tessal::Mib();
    m->set_persistent_objects_path(nullptr);
    // The agent's own system group: registrations over it are refused.
    m->add(new tessal::sysGroup("fuzz", tessal::Oidx("1.3.6.1.4.1.1"), 72));
    return m;
  }();
  return *instance;
}

// Entries registered in all contexts of `m`.
int entries_in(tessal::Mib &m) {
  int entries = 0;
  m.lock_mib();
  for (auto c = m.get_contexts(); tessal::MibContext *ctx = c.get(); c.next()) entries += ctx->get_num_entries();
  m.unlock_mib();
  return entries;
}

// Writes the input and reads whatever comes back until the master closes
// its end (it does once it read our end-of-input) or the deadline passes.
void exchange(int fd, const uint8_t *data, size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + kInputDeadline;
  size_t sent = 0;
  bool write_closed = false;
  uint8_t buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (sent == size && !write_closed) {
      (void)shutdown(fd, SHUT_WR);
      write_closed = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (write_closed ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, 50) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP)) {
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return;
      if (n < 0 && errno != EAGAIN) return;
    }
    if (!write_closed && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) write_closed = true;
    }
  }
  std::abort();  // the master neither finished the input nor closed the connection
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static const int own_entries = entries_in(mib());
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  {
    // A master per input: session ids start at 1, as in the seeds.
    tessal::AgentxMaster master(mib(), std::chrono::milliseconds(20));
    master.adopt(fds[0]);
    exchange(fds[1], data, size);
    close(fds[1]);
    // The connection's sessions end on the admin thread shortly after.
    for (int i = 0; i < 500 && master.session_count() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (master.session_count() != 0) std::abort();
  }
  // Stopping the master took every entry it had put into the Mib out again,
  // in every context a registration named.
  if (entries_in(mib()) != own_entries) std::abort();
  return 0;
}
