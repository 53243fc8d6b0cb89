// Socket facilities that differ between operating systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

// Binds an IPv4 TCP socket to host:port and closes it again. True when the bind succeeded:
// no socket is bound or listening there. Connections in TIME_WAIT do not count.
bool try_bind_ipv4(const std::string& host, int port);

// A connected socket as the HTTP library hands it over (an int descriptor, or a SOCKET).
using SocketHandle = std::intptr_t;

// Waits up to `timeout_ms` until the socket can be read (or written): 1 when it can, 0 when
// the time passed, -1 on an error.
int wait_socket(SocketHandle sock, bool for_write, int timeout_ms);
// One recv or send; the count, 0 at the end of the stream, -1 on an error. Sending to a peer
// that left never raises a signal.
long long socket_recv(SocketHandle sock, char* data, std::size_t size);
long long socket_send(SocketHandle sock, const char* data, std::size_t size);
// False once the peer has closed its side or the socket is broken.
bool socket_alive(SocketHandle sock);
// Reads and drops what has arrived by now, without waiting.
void drop_pending_input(SocketHandle sock);
// Sends small writes at once (no Nagle delay: an answer's head and body go out as written).
void set_no_delay(SocketHandle sock);
// Ends both directions and closes the socket.
void close_socket(SocketHandle sock);
// The address text and port of the socket's own end, or of its peer's.
void socket_endpoint(SocketHandle sock, bool peer, std::string& ip, int& port);

}  // namespace tarnwick
