/*
 * Opens the stream socket to the master and writes whole buffers to it. connect_agentx_master()
 * sorts the address text into a Unix path or a host and port, then calls the matching connect
 * function. A failed attempt closes its descriptor and gives -1; a successful one hands the open
 * descriptor to the caller, who owns it.
 */
#include "tessal/agentx/agentx_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessal {

namespace {

// "unix:/path" or a path; "tcp:host:port", "host:port", "[v6]:port".
struct MasterAddress {
  bool unix_socket = false;
  std::string path;
  std::string host;
  std::string port;
};

MasterAddress parse_address(const std::string& text) {
  MasterAddress a;
  std::string rest = text;
  if (rest.rfind("unix:", 0) == 0) {
    a.unix_socket = true;
    a.path = rest.substr(5);
    return a;
  }
  if (rest.rfind("tcp:", 0) == 0) {
    rest = rest.substr(4);
  } else if (rest.find('/') != std::string::npos || rest.find(':') == std::string::npos) {
    // Without a prefix, a slash or the lack of a colon means a path, so a bare "localhost" is
    // taken as a socket file.
    a.unix_socket = true;
    a.path = rest;
    return a;
  }
  // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:705" gives
  // host "::1", once the brackets are removed, and port "705".
  const size_t colon = rest.rfind(':');
  a.host = rest.substr(0, colon);
  a.port = rest.substr(colon + 1);
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  return a;
}

int connect_unix(const std::string& path) {
  sockaddr_un sa{};
  // A path that fills sun_path is refused too, as one byte must remain for the terminating zero,
  // which the zeroed structure supplies.
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) return -1;
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_tcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the resolved addresses in order until one connects, so a host with an unreachable IPv6
  // address can still be reached over IPv4.
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

bool send_all_bytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send() may take only part of the data, so the loop goes on from there. Callers sharing a
    // socket must serialize their calls, or their bytes could interleave.
    done += static_cast<size_t>(n);
  }
  return true;
}

int connect_agentx_master(const std::string& address) {
  const MasterAddress a = parse_address(address);
  return a.unix_socket ? connect_unix(a.path) : connect_tcp(a.host, a.port);
}

}  // namespace tessal
