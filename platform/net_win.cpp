#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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

}  // namespace tarnwick
