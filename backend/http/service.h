// The service: one cpp-httplib server with the route table, one thread per connection.
//
// Routes are plain data (see app.cpp). The service registers each of them with cpp-httplib,
// guards every request before routing (see request_guard.h), and writes each handler's answer.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <vector>

#include "backend/http/connection.h"
#include "backend/http/handler.h"

namespace tarnwick {

class Service {
 public:
  explicit Service(std::vector<Route> routes);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds 127.0.0.1 (or another host) at a port; port 0 takes any free port.
  bool bind(const std::string& host, int port);
  int port() const { return port_; }
  // Serves until stop(); returns false when the service could not listen.
  bool listen_after_bind();
  void stop();
  bool is_running() const { return server_.is_running(); }

 private:
  void register_routes();

  std::vector<Route> routes_;
  GuardedServer server_;
  std::atomic<int> port_{0};
  socket_t listen_socket_ = INVALID_SOCKET;
};

}  // namespace tarnwick
