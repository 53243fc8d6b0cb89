#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>

namespace tarnwick {

namespace {

bool winsock_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data;
    ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

}  // namespace

// Any failure of the bind means the port is taken: a plain socket reports a port held by
// another program as WSAEADDRINUSE, one that a program holds exclusively as WSAEACCES.
// The socket stays plain on purpose: with SO_REUSEADDR, Windows lets a bind pass over another
// program's listener, so a taken port would look free; SO_EXCLUSIVEADDRUSE fails while
// connections of the port linger in TIME_WAIT.
bool try_bind_ipv4(const std::string& host, int port) {
  if (!winsock_ready()) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  bool ok = inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1 &&
            ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return ok;
}

int wait_socket(SocketHandle sock, bool for_write, int timeout_ms) {
  WSAPOLLFD fd{static_cast<SOCKET>(sock), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  int n = WSAPoll(&fd, 1, timeout_ms);
  return n < 0 ? -1 : (n > 0 ? 1 : 0);
}

long long socket_recv(SocketHandle sock, char* data, std::size_t size) {
  int n = ::recv(static_cast<SOCKET>(sock), data,
                 static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long long socket_send(SocketHandle sock, const char* data, std::size_t size) {
  int n = ::send(static_cast<SOCKET>(sock), data,
                 static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool socket_alive(SocketHandle sock) {
  int ready = wait_socket(sock, false, 0);
  if (ready == 0) return true;
  if (ready < 0) return false;
  char c;
  return ::recv(static_cast<SOCKET>(sock), &c, 1, MSG_PEEK) > 0;
}

void drop_pending_input(SocketHandle sock) {
  char buf[16384];
  for (int i = 0; i < 64 && wait_socket(sock, false, 0) == 1; ++i) {
    if (::recv(static_cast<SOCKET>(sock), buf, sizeof buf, 0) <= 0) return;
  }
}

void set_no_delay(SocketHandle sock) {
  int yes = 1;
  ::setsockopt(static_cast<SOCKET>(sock), IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&yes), sizeof yes);
}

void close_socket(SocketHandle sock) {
  ::shutdown(static_cast<SOCKET>(sock), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(sock));
}

}  // namespace tarnwick
