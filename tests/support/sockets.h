// Raw sockets in tests, one type and one close on both systems.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tarnwick::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
inline void close_socket(Socket s) { ::close(s); }
#endif

}  // namespace tarnwick::testing
