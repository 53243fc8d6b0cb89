// The HTTP layer: the route table type, request bodies, the JSON envelope and file answers.
//
// Routes are plain data (see app.cpp). The service registers each of them with cpp-httplib and
// answers, before any handler runs, 403 to a foreign Host or Origin and to an API request that a
// browser marks as sent by another site, 405 to a known path asked with a method that its row
// does not list, and 413 to a body over its route's limit. A POST without a length has an empty
// body.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/json.h"

namespace tarnwick {

// What a route's POST handler reads from the body.
enum class BodyKind { None, Json, Multipart };

struct Request {
  const httplib::Request& http;
  // The JSON body of a POST route that reads one: an empty value reads as an empty object; any
  // other value that is not an object is kept so that the first field read fails (answer 500).
  Json body = Json::object();
  // The path parameter of a route such as "/api/preview/{filename}".
  std::string filename;

  // The body's member `key`, or `fallback` when it is missing.
  Json get(const std::string& key, const Json& fallback) const;
  bool has(const std::string& key) const;
};

// Reads a POST body as JSON: an empty or false value reads as an empty object. Nothing when
// the body is not JSON (no JSON content type, empty, malformed, invalid UTF-8).
std::optional<Json> read_json_body(const std::string& content_type, const std::string& body);

using Handler = std::function<void(const Request&, httplib::Response&)>;

struct Route {
  std::vector<std::string> methods;  // "GET", "POST"
  std::string path;                  // the exact path, or the prefix of a path parameter
  bool has_param = false;            // the rest of the decoded path is `filename`
  BodyKind body = BodyKind::Json;
  Handler handler;
};

// The service object: one cpp-httplib server with the route table, one thread per connection.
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
  bool allowed_sender(const httplib::Request& req) const;
  // Settles the body of a POST before it is read: none without a length, 413 over the limit.
  httplib::Server::HandlerResponse check_body(const Route& route, httplib::Request& req,
                                              httplib::Response& res) const;

  std::vector<Route> routes_;
  httplib::Server server_;
  std::atomic<int> port_{0};
  socket_t listen_socket_ = INVALID_SOCKET;
};

// JSON envelope answers.
Json ok();
Json ok_data(Json data);
Json ok_message(const std::string& message);
Json fail(const std::string& error);
void send_json(httplib::Response& res, const Json& body);

// The content type of a file by its extension, compared without letter case.
std::string content_type_for(const std::string& path);

// True for the types that a browser only ever shows as a picture or plays as a video.
bool is_raster_image_or_video(const std::string& content_type);

// Answers with the file at the path (streamed), or 404 with an empty body when it is not a
// regular file (links followed). A request with ranges gets 206 with those ranges, or 416
// when none of them lies in the file.
void send_file(const httplib::Request& req, httplib::Response& res, const std::string& path);
void send_not_found(httplib::Response& res);

}  // namespace tarnwick

namespace tarnwick {

// Answers with templates/{name} of the application folder as an HTML page. The templates use no
// variables, so the file is sent as it is; a missing template throws (the layer answers 500).
void render_template(httplib::Response& res, const std::string& name);

// Answers with static/{filename}; 404 when the name leads outside the static folder (also
// through a link) or names no regular file.
void serve_static(const Request& req, httplib::Response& res);

}  // namespace tarnwick
