#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarnwick {

// SO_REUSEADDR lets the bind pass over connections of an earlier run that linger in TIME_WAIT,
// which hold no service; Linux still refuses it while any socket listens on the port, or is
// bound there without the option, so a free answer never lets two services share a port.
bool try_bind_ipv4(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

int wait_socket(SocketHandle sock, bool for_write, int timeout_ms) {
  pollfd fd{static_cast<int>(sock), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    int n = ::poll(&fd, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : (n > 0 ? 1 : 0);
  }
}

long long socket_recv(SocketHandle sock, char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(sock), data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long long socket_send(SocketHandle sock, const char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::send(static_cast<int>(sock), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool socket_alive(SocketHandle sock) {
  int ready = wait_socket(sock, false, 0);
  if (ready == 0) return true;
  if (ready < 0) return false;
  char c;
  return ::recv(static_cast<int>(sock), &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void drop_pending_input(SocketHandle sock) {
  char buf[16384];
  for (int i = 0; i < 64; ++i) {
    if (::recv(static_cast<int>(sock), buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
  }
}

void set_no_delay(SocketHandle sock) {
  int yes = 1;
  ::setsockopt(static_cast<int>(sock), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

void close_socket(SocketHandle sock) {
  ::shutdown(static_cast<int>(sock), SHUT_RDWR);
  ::close(static_cast<int>(sock));
}

}  // namespace tarnwick
