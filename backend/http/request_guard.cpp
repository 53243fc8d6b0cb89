#include "backend/http/request_guard.h"

#include <cstdlib>
#include <optional>

#include "backend/service_messages.h"
#include "base/ascii.h"
#include "platform/peer_owner.h"

namespace tarnwick {

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

// Body limits far above anything the pages send: an uploaded background image, and a JSON
// request (the largest holds a few thousand project paths).
constexpr size_t UPLOAD_BODY_LIMIT = 64u << 20;
constexpr size_t JSON_BODY_LIMIT = 8u << 20;
// More ranges than a media player ever asks for; a request with more gets the whole file.
constexpr size_t MAX_RANGES = 4;

size_t body_limit(BodyKind kind) {
  return kind == BodyKind::Multipart ? UPLOAD_BODY_LIMIT : JSON_BODY_LIMIT;
}

// A body over its limit but within twice the limit is read to its end and dropped, so that
// the client, still sending, reads the 413 answer: closing a connection with unread data
// resets it, and the client would see a network error instead. Longer bodies are refused
// from their declared length, before they are read.
size_t drain_limit(size_t limit) { return 2 * limit; }

void send_too_large(ConnectionState& conn, httplib::Response& res, size_t limit) {
  conn.close_after = true;
  res = httplib::Response();
  res.status = 413;
  res.set_content(dump_json(fail(service_messages::body_too_large(limit >> 20))),
                  "application/json");
  // The rest of a body over the drain limit is never read: the connection cannot carry
  // another request.
  res.set_header("Connection", "close");
}

// A refusal before the body is read: the connection cannot carry another request, and is
// closed after the answer.
HandlerResponse refuse(ConnectionState& conn, httplib::Response& res, int status,
                       const std::string& text) {
  send_plain(res, status, text);
  res.set_header("Connection", "close");
  conn.close_after = true;
  return HandlerResponse::Handled;
}

// The connection's peer runs as the service's own account; asked once per connection.
bool same_user(ConnectionState& conn, const httplib::Request& req) {
  if (!conn.same_user) {
    const auto service = endpoint_of(req.local_addr, req.local_port);
    const auto peer = endpoint_of(req.remote_addr, req.remote_port);
    conn.same_user = service && peer && peer_owner(*service, *peer) == PeerOwner::Same;
  }
  return *conn.same_user;
}

// Why the request's headers cannot be taken as they stand: a header that decides a check sent
// twice (the two copies could be read differently), an empty Origin, a Sec-Fetch-Site that no
// browser sends.
std::optional<std::string> bad_headers(const ConnectionState& conn, const httplib::Request& req) {
  if (!conn.empty_header.empty()) return service_messages::header_empty(conn.empty_header).text;
  for (const char* name : {"Host", "Content-Length", "Origin", "Sec-Fetch-Site"})
    if (req.headers.count(name) > 1) return service_messages::header_repeated(name).text;
  if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = ascii_lower(req.get_header_value("Sec-Fetch-Site"));
    if (site != "cross-site" && site != "same-origin" && site != "same-site" && site != "none")
      return service_messages::bad_fetch_site().text;
  }
  return std::nullopt;
}

bool has_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

bool is_chunked(const httplib::Request& req) {
  return ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") !=
         std::string::npos;
}

// Only pages of this service, by the address it serves at, may talk to it.
bool allowed_sender(const httplib::Request& req, int service_port) {
  const std::string port = std::to_string(service_port);
  const std::string host = ascii_lower(req.get_header_value("Host"));
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
  if (req.has_header("Origin")) {
    const std::string origin = ascii_lower(req.get_header_value("Origin"));
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return false;
  }
  return true;
}

// A page that another site shows, or an <img> or link on it, carries this header from every
// browser: such requests never reach the API, whatever their method.
bool from_other_site(const httplib::Request& req) {
  const std::string site = ascii_lower(req.get_header_value("Sec-Fetch-Site"));
  return site == "cross-site" || site == "same-site";
}

bool route_matches(const Route& route, const std::string& path) {
  if (route.has_param)
    return path.size() > route.path.size() && path.compare(0, route.path.size(), route.path) == 0;
  return path == route.path;
}

bool method_listed(const Route& route, const std::string& method) {
  for (const auto& m : route.methods) {
    if (m == method || (m == "GET" && method == "HEAD")) return true;
  }
  return false;
}

// Settles the body of a POST before it is read: none without a length, 413 over the limit.
HandlerResponse check_body(const Route& route, ConnectionState& conn, httplib::Request& req,
                           httplib::Response& res) {
  if (req.method != "POST") {
    // The library reads no body of other methods: what was sent with one ends the connection.
    if (has_body(req)) conn.close_after = true;
    return HandlerResponse::Unhandled;
  }
  // A request without a length and without chunks has an empty body (the library would wait
  // for the client to close the connection instead).
  if (!req.has_header("Content-Length") && !is_chunked(req)) req.set_header("Content-Length", "0");
  const size_t limit = body_limit(route.body);
  if (!is_chunked(req)) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.size() > 19 || std::strtoull(length.c_str(), nullptr, 10) > drain_limit(limit)) {
      send_too_large(conn, res, limit);
      return HandlerResponse::Handled;
    }
  }
  return HandlerResponse::Unhandled;
}

// A known path with a method its rows allow goes on to the body check; a known path asked
// otherwise gets 405 with the methods it takes; an unknown path is left to the library (404).
HandlerResponse check_method(const std::vector<Route>& routes, ConnectionState& conn,
                             httplib::Request& req, httplib::Response& res) {
  bool known = false;
  std::string allow;
  for (const auto& route : routes) {
    if (!route_matches(route, req.path)) continue;
    known = true;
    if (method_listed(route, req.method)) return check_body(route, conn, req, res);
    for (const auto& m : route.methods) allow += (allow.empty() ? "" : ", ") + m;
  }
  if (!known) {
    // The library would read the body of an unknown path whole before its 404.
    if (has_body(req)) return refuse(conn, res, 404, "Not Found\n");
    return HandlerResponse::Unhandled;
  }
  res.set_header("Allow", allow);
  return refuse(conn, res, 405, "Method Not Allowed\n");
}

enum class BodyRead { Ok, TooLarge, Broken };

BodyRead read_multipart(const httplib::Request& req, const httplib::ContentReader& reader,
                        size_t limit) {
  auto& target = const_cast<httplib::Request&>(req);
  size_t total = 0;
  // Past the limit the parts are counted and dropped, up to the drain limit.
  auto counted = [&](size_t len) { return (total += len) <= drain_limit(limit); };
  std::vector<httplib::MultipartFormData> parts;
  const bool ok = reader(
      [&](const httplib::MultipartFormData& part) {
        if (!counted(part.name.size() + part.filename.size())) return false;
        if (total <= limit) parts.push_back(part);
        return true;
      },
      [&](const char* data, size_t len) {
        if (!counted(len)) return false;
        if (total > limit) return true;
        if (parts.empty()) return false;
        parts.back().content.append(data, len);
        return true;
      });
  if (total > limit) return BodyRead::TooLarge;
  if (ok) {
    for (auto& part : parts) target.files.emplace(part.name, std::move(part));
  }
  return ok ? BodyRead::Ok : BodyRead::Broken;
}

BodyRead read_plain(const httplib::Request& req, const httplib::ContentReader& reader,
                    size_t limit) {
  auto& target = const_cast<httplib::Request&>(req);
  size_t total = 0;
  std::string body;
  const bool ok = reader([&](const char* data, size_t len) {
    if ((total += len) > drain_limit(limit)) return false;
    if (total <= limit) body.append(data, len);
    return true;
  });
  if (ok) target.body = std::move(body);
  if (total > limit) return BodyRead::TooLarge;
  return ok ? BodyRead::Ok : BodyRead::Broken;
}

}  // namespace

void send_plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

HandlerResponse guard_request(const std::vector<Route>& routes, int port, ConnectionState& conn,
                              httplib::Request& req, httplib::Response& res) {
  if (!same_user(conn, req))
    return refuse(conn, res, 403, service_messages::owner_only().text + "\n");
  if (auto why = bad_headers(conn, req)) return refuse(conn, res, 400, *why + "\n");
  // Answers travel over the loopback only, where compressing them costs far more than it
  // saves (Brotli at the library's level takes seconds for a large scan answer), so the
  // client's Accept-Encoding is dropped.
  req.headers.erase("Accept-Encoding");
  if (!allowed_sender(req, port)) return refuse(conn, res, 403, "Forbidden\n");
  if (req.path.rfind("/api/", 0) == 0 && from_other_site(req))
    return refuse(conn, res, 403, "Forbidden\n");
  if (req.ranges.size() > MAX_RANGES) {
    req.ranges.clear();
    req.headers.erase("Range");
  }
  return check_method(routes, conn, req, res);
}

bool read_request_body(const Route& route, const httplib::Request& req,
                       const httplib::ContentReader& reader, Request& request,
                       httplib::Response& res) {
  const size_t limit = body_limit(route.body);
  const BodyRead read = req.is_multipart_form_data() ? read_multipart(req, reader, limit)
                                                     : read_plain(req, reader, limit);
  ConnectionState* conn = current_connection();
  ConnectionState unknown;
  if (read == BodyRead::TooLarge) {
    send_too_large(conn ? *conn : unknown, res, limit);
    return false;
  }
  if (read == BodyRead::Broken) {
    refuse(conn ? *conn : unknown, res, 400, service_messages::body_broken().text + "\n");
    return false;
  }
  if (route.body != BodyKind::Json) return true;
  auto body = read_json_body(req.get_header_value("Content-Type"), req.body);
  if (!body) {
    send_plain(res, 400, service_messages::body_not_json().text + "\n");
    return false;
  }
  request.body = std::move(*body);
  return true;
}

}  // namespace tarnwick
