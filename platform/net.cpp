// The socket facilities that read the same on every system, over the calls both share.
#include "platform/net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <cstdlib>

namespace tarnwick {

namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

}  // namespace

// When the system call or the conversion to text fails, ip is left empty and port is -1.
void socket_endpoint(SocketHandle sock, bool peer, std::string& ip, int& port) {
  // Holds an IPv4 or an IPv6 address; len goes in as the buffer's size and comes back as the
  // address's.
  sockaddr_storage addr{};
  AddressLength len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  const auto native = static_cast<NativeSocket>(sock);
  int rc = peer ? ::getpeername(native, sa, &len) : ::getsockname(native, sa, &len);
  ip.clear();
  port = -1;
  if (rc != 0) return;
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  // Numeric on both counts: no name lookup that could block, and a port that atoi can read.
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

}  // namespace tarnwick
