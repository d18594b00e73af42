// UDP echo on loopback: sends every datagram back to its sender unchanged, on one thread.
// The load tests drive it like an agent to show the floor of one request/response over
// loopback (two system calls and two wake-ups, no decoding): what no agent can beat.
//
//   udp_echo [--address 127.0.0.1] [--seconds N]
//
// Binds an ephemeral port, prints "listening on ADDR:PORT" and echoes until it is killed or
// N seconds (default 600, at most 3600) have passed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr long kMaxSeconds = 3600;
constexpr int kPollMs = 200;  // how often the time limit is looked at while idle
constexpr int kDrainBatch = 1024;

long monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec);
}

int run(int argc, char** argv) {
  const char* address = "127.0.0.1";
  long seconds = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--address") == 0) {
      address = argv[i + 1];
    } else if (std::strcmp(argv[i], "--seconds") == 0) {
      seconds = std::strtol(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: udp_echo [--address 127.0.0.1|::1] [--seconds N]\n");
      return 2;
    }
  }
  if (seconds < 1 || seconds > kMaxSeconds) seconds = kMaxSeconds;

  sockaddr_storage local{};
  socklen_t local_len = 0;
  const bool v6 = std::strchr(address, ':') != nullptr;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&local);
    a->sin6_family = AF_INET6;
    local_len = sizeof *a;
    if (inet_pton(AF_INET6, address, &a->sin6_addr) != 1) return 2;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&local);
    a->sin_family = AF_INET;
    local_len = sizeof *a;
    if (inet_pton(AF_INET, address, &a->sin_addr) != 1) return 2;
  }
  const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), local_len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
    std::perror("udp_echo");
    return 1;
  }
  const unsigned port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  std::printf(v6 ? "listening on [%s]:%u\n" : "listening on %s:%u\n", address, port);
  std::fflush(stdout);

  const long end = monotonic_seconds() + seconds;
  unsigned char buf[65536];
  while (monotonic_seconds() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    // Drain what is queued before polling again, as a busy agent would; the
    // clock is looked at again after a bounded number of datagrams.
    for (int k = 0; k < kDrainBatch; ++k) {
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) break;
      (void)sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
