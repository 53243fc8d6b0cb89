#include "backend/http/service.h"

#include <sys/types.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cstdio>
#include <exception>
#include <functional>
#include <regex>

#include "backend/http/connection.h"
#include "backend/http/request_guard.h"
#include "backend/log_file.h"

namespace tarnwick {

namespace {

// 500 with no details for a handler that threw; what went wrong goes to the console.
void answer_exception(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  std::string what = "unknown error";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  const std::string line = req.method + " " + req.path + ": " + what;
  std::fprintf(stderr, "错误: %s\n", line.c_str());
  write_log_line("服务", "错误: " + line);
  res = httplib::Response();
  send_plain(res, 500, "Internal Server Error\n");
}

void write_answer(Answer answer, httplib::Response& res) {
  res.status = answer.status;
  for (auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.provider) {
    res.set_content_provider(answer.length, answer.type, std::move(answer.provider));
  } else if (answer.chunks) {
    res.set_chunked_content_provider(answer.type, std::move(answer.chunks));
  } else if (!answer.type.empty()) {
    res.set_content(std::move(answer.body), answer.type);
  }
}

std::string regex_escape(const std::string& s) {
  static const std::string special = R"(\^$.|?*+()[]{}-/)";
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// The handler's request: the path parameter taken from the match.
Request handler_request(const Route& route, const httplib::Request& req) {
  Request request{req, Json::object(), {}};
  if (route.has_param && req.matches.size() > 1) request.filename = req.matches[1];
  return request;
}

}  // namespace

Service::Service(std::vector<Route> routes) : routes_(std::move(routes)) {
  // Only SO_REUSEADDR: a second instance must fail to bind instead of sharing the port.
  server_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    listen_socket_ = sock;
  });
  server_.set_keep_alive_timeout(IDLE_TIMEOUT_SECONDS);
  server_.set_keep_alive_max_count(100);
  server_.set_exception_handler(answer_exception);
  // The request object itself is not const.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    ConnectionState* connection = current_connection();
    ConnectionState unknown;
    return guard_request(routes_, port_.load(), connection ? *connection : unknown,
                         const_cast<httplib::Request&>(req), res);
  });
  register_routes();
}

Service::~Service() { stop(); }

void Service::register_routes() {
  for (const Route& route : routes_) {
    std::string pattern = regex_escape(route.path) + (route.has_param ? R"(([\s\S]+))" : "");
    auto handle = [&route](const httplib::Request& req, httplib::Response& res) {
      write_answer(route.handler(handler_request(route, req)), res);
    };
    // POST bodies are read here, within the route's limit, chunked ones included.
    auto handle_post = [&route](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
      Request request = handler_request(route, req);
      if (!read_request_body(route, req, reader, request, res)) return;
      write_answer(route.handler(request), res);
    };
    for (const auto& method : route.methods) {
      if (method == "GET")
        server_.Get(pattern, handle);
      else if (method == "POST")
        server_.Post(pattern, handle_post);
    }
  }
}

bool Service::bind(const std::string& host, int port) {
  if (port == 0) {
    port = server_.bind_to_any_port(host);
    if (port < 0) return false;
  } else if (!server_.bind_to_port(host, port)) {
    return false;
  }
  port_ = port;
  // The library listens with a queue of 5, so a burst of clients waits for SYN retries;
  // listening again on the bound socket only enlarges the queue.
  if (listen_socket_ != INVALID_SOCKET) ::listen(listen_socket_, SOMAXCONN);
  return true;
}

bool Service::listen_after_bind() { return server_.listen_after_bind(); }

void Service::stop() { server_.stop(); }

}  // namespace tarnwick
