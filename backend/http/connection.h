// The service's client connections: one thread each, up to a cap, each read through a stream
// that bounds what a request's head may hold, and closed when a refusal leaves data unread.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick {

// At most this many connections are served at once; past it a connection is answered 503 at
// once and closed, without a thread of its own.
inline constexpr int MAX_CONNECTIONS = 512;
// A request's line and headers together, and after them every line read of a chunked body.
inline constexpr std::size_t MAX_HEAD_BYTES = 64u << 10;
inline constexpr std::size_t MAX_CHUNK_LINE_BYTES = 1u << 20;
// A request's line and headers must have arrived within this many seconds.
inline constexpr int HEAD_TIME_LIMIT_SECONDS = 10;
// An idle connection waits this long for its next request (shorter once the service is busy).
inline constexpr int IDLE_TIMEOUT_SECONDS = 2;

// What the service knows of one connection, for every request it carries.
struct ConnectionState {
  std::optional<bool> same_user;  // the peer's account is ours: asked once, as it begins
  bool close_after = false;       // the connection ends after the current answer
  // A header of the request under way that decides a check and came with an empty value
  // (the library drops such headers): "Origin", "Sec-Fetch-Site", "Host" or "Content-Length".
  std::string empty_header;
};

// The state of the connection that this thread serves; null outside one.
ConnectionState* current_connection();

// The number of connections being served now.
int open_connections();

// cpp-httplib's server with the service's own connection loop.
class GuardedServer : public httplib::Server {
 public:
  GuardedServer();

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool wait_for_request(socket_t sock, const ConnectionState& state) const;
};

}  // namespace tarnwick
