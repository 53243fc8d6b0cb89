#include "backend/http.h"

#include <sys/types.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "backend/data_dir.h"
#include "backend/app_dir.h"
#include "base/ascii.h"
#include "base/file_read.h"
#include "base/paths.h"

namespace tarnwick {

namespace {

// Starts a thread for every connection, so that open event streams never hold back other
// requests. shutdown() waits for all of them: they use the server, which goes away next.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      ++active_;
    }
    auto run = [this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      --active_;
      idle_.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: serve the connection here rather than drop it
    }
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
};

std::string regex_escape(const std::string& s) {
  static const std::string special = R"(\^$.|?*+()[]{}-/)";
  std::string out;
  for (char c : s) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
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

bool is_json_content_type(const std::string& content_type) {
  std::string type = ascii_lower(content_type);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type == "application/json") return true;
  return type.rfind("application/", 0) == 0 && type.size() > 5 &&
         type.compare(type.size() - 5, 5, "+json") == 0;
}

void send_plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

// Body limits far above anything the pages send: an uploaded background image, and a JSON
// request (the largest holds a few thousand project paths).
constexpr size_t UPLOAD_BODY_LIMIT = 64u << 20;
constexpr size_t JSON_BODY_LIMIT = 8u << 20;
// More ranges than a media player ever asks for; a request with more gets the whole file.
constexpr size_t MAX_RANGES = 4;

size_t body_limit(BodyKind kind) {
  return kind == BodyKind::Multipart ? UPLOAD_BODY_LIMIT : JSON_BODY_LIMIT;
}

void send_too_large(httplib::Response& res, size_t limit) {
  res = httplib::Response();
  res.status = 413;
  res.set_content(dump_json(fail("请求体过大（上限 " + std::to_string(limit >> 20) + " MB）")),
                  "application/json");
  // The rest of the body is never read: the connection cannot carry another request.
  res.set_header("Connection", "close");
}

bool is_chunked(const httplib::Request& req) {
  return ascii_lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

// A page that another site shows, or an <img> or link on it, carries this header from every
// browser: such requests never reach the API, whatever their method.
bool from_other_site(const httplib::Request& req) {
  const std::string site = ascii_lower(req.get_header_value("Sec-Fetch-Site"));
  return site == "cross-site" || site == "same-site";
}

enum class BodyRead { Ok, TooLarge, Broken };

// Reads the body of a POST through the content reader, at most `limit` bytes; a multipart form
// goes to req.files as the library would have put it there.
BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                   size_t limit) {
  auto& target = const_cast<httplib::Request&>(req);
  size_t total = 0;
  auto counted = [&](size_t len) { return (total += len) <= limit; };
  bool ok = false;
  if (req.is_multipart_form_data()) {
    std::vector<httplib::MultipartFormData> parts;
    ok = reader(
        [&](const httplib::MultipartFormData& part) {
          parts.push_back(part);
          return counted(part.name.size() + part.filename.size());
        },
        [&](const char* data, size_t len) {
          if (parts.empty() || !counted(len)) return false;
          parts.back().content.append(data, len);
          return true;
        });
    if (ok) {
      for (auto& part : parts) target.files.emplace(part.name, std::move(part));
    }
  } else {
    std::string body;
    ok = reader([&](const char* data, size_t len) {
      if (!counted(len)) return false;
      body.append(data, len);
      return true;
    });
    if (ok) target.body = std::move(body);
  }
  if (total > limit) return BodyRead::TooLarge;
  return ok ? BodyRead::Ok : BodyRead::Broken;
}

}  // namespace

std::optional<Json> read_json_body(const std::string& content_type, const std::string& body) {
  if (!is_json_content_type(content_type)) return std::nullopt;
  Json parsed = parse_json_keeping_bytes(body);
  if (parsed.is_discarded()) return std::nullopt;
  if (is_empty(parsed)) return Json::object();
  return parsed;
}

Json Request::get(const std::string& key, const Json& fallback) const {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  auto it = body.find(key);
  return it == body.end() ? fallback : *it;
}

bool Request::has(const std::string& key) const {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  return body.contains(key);
}

Service::Service(std::vector<Route> routes) : routes_(std::move(routes)) {
  server_.new_task_queue = [] { return new ThreadPerConnection; };
  // Only SO_REUSEADDR: a second instance must fail to bind instead of sharing the port.
  server_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    listen_socket_ = sock;
  });
  server_.set_keep_alive_timeout(2);
  server_.set_keep_alive_max_count(100);

  server_.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                   std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "错误: %s %s: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
    res = httplib::Response();
    send_plain(res, 500, "Internal Server Error\n");
  });

  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Answers travel over the loopback only, where compressing them costs far more than it
    // saves (Brotli at the library's level takes seconds for a large scan answer), so the
    // client's Accept-Encoding is dropped. The request object itself is not const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!allowed_sender(req)) {
      send_plain(res, 403, "Forbidden\n");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) == 0 && from_other_site(req)) {
      send_plain(res, 403, "Forbidden\n");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    auto& request = const_cast<httplib::Request&>(req);
    if (req.ranges.size() > MAX_RANGES) {
      request.ranges.clear();
      request.headers.erase("Range");
    }
    bool known = false;
    std::string allow;
    for (const auto& route : routes_) {
      if (!route_matches(route, req.path)) continue;
      known = true;
      if (method_listed(route, req.method)) return check_body(route, request, res);
      for (const auto& m : route.methods) allow += (allow.empty() ? "" : ", ") + m;
    }
    if (!known) return httplib::Server::HandlerResponse::Unhandled;
    send_plain(res, 405, "Method Not Allowed\n");
    res.set_header("Allow", allow);
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  register_routes();
}

Service::~Service() { stop(); }

httplib::Server::HandlerResponse Service::check_body(const Route& route, httplib::Request& req,
                                                     httplib::Response& res) const {
  if (req.method != "POST") return httplib::Server::HandlerResponse::Unhandled;
  // A request without a length and without chunks has an empty body (the library would wait
  // for the client to close the connection instead).
  if (!req.has_header("Content-Length") && !is_chunked(req))
    req.set_header("Content-Length", "0");
  const size_t limit = body_limit(route.body);
  if (!is_chunked(req)) {
    const std::string length = req.get_header_value("Content-Length");
    if (length.size() > 19 || std::strtoull(length.c_str(), nullptr, 10) > limit) {
      send_too_large(res, limit);
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

bool Service::allowed_sender(const httplib::Request& req) const {
  const std::string port = std::to_string(port_.load());
  const std::string host = ascii_lower(req.get_header_value("Host"));
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
  if (req.has_header("Origin")) {
    const std::string origin = ascii_lower(req.get_header_value("Origin"));
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return false;
  }
  return true;
}

void Service::register_routes() {
  for (const Route& route : routes_) {
    std::string pattern = regex_escape(route.path) + (route.has_param ? R"(([\s\S]+))" : "");
    auto handle = [&route](const httplib::Request& req, httplib::Response& res) {
      Request request{req, Json::object(), {}};
      if (route.has_param && req.matches.size() > 1) request.filename = req.matches[1];
      route.handler(request, res);
    };
    // POST bodies are read here, within the route's limit, chunked ones included.
    auto handle_post = [&route](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
      const size_t limit = body_limit(route.body);
      switch (read_body(req, reader, limit)) {
        case BodyRead::TooLarge:
          return send_too_large(res, limit);
        case BodyRead::Broken:
          send_plain(res, 400, "请求体不完整或格式错误\n");
          res.set_header("Connection", "close");
          return;
        case BodyRead::Ok:
          break;
      }
      Request request{req, Json::object(), {}};
      if (route.has_param && req.matches.size() > 1) request.filename = req.matches[1];
      if (route.body == BodyKind::Json) {
        auto body = read_json_body(req.get_header_value("Content-Type"), req.body);
        if (!body) {
          send_plain(res, 400, "请求体不是有效的 JSON\n");
          return;
        }
        request.body = std::move(*body);
      }
      route.handler(request, res);
    };
    for (const auto& method : route.methods) {
      if (method == "GET") server_.Get(pattern, handle);
      else if (method == "POST") server_.Post(pattern, handle_post);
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

Json ok() { return Json{{"success", true}}; }

Json ok_data(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

Json ok_message(const std::string& message) {
  return Json{{"success", true}, {"message", message}};
}

Json fail(const std::string& error) { return Json{{"success", false}, {"error", error}}; }

void send_json(httplib::Response& res, const Json& body) {
  res.status = 200;
  res.set_content(dump_json_keeping_bytes(body), "application/json");
}

std::string content_type_for(const std::string& path) {
  static const std::unordered_map<std::string, std::string> types = {
      {".js", "application/javascript"}, {".mjs", "application/javascript"},
      {".css", "text/css"}, {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"}, {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"}, {".tif", "image/tiff"}, {".tiff", "image/tiff"},
      {".mp4", "video/mp4"}, {".webm", "video/webm"}, {".mkv", "video/x-matroska"},
      {".avi", "video/x-msvideo"}, {".mov", "video/quicktime"}, {".wmv", "video/x-ms-wmv"},
      {".flv", "video/x-flv"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"}, {".ogg", "audio/ogg"},
  };
  std::string name = last_component(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  auto it = types.find(ascii_lower(name.substr(dot)));
  return it == types.end() ? "application/octet-stream" : it->second;
}

bool is_raster_image_or_video(const std::string& content_type) {
  const std::string type = ascii_lower(content_type);
  if (type.rfind("video/", 0) == 0) return true;
  // An SVG opened on its own is a document that runs scripts.
  return type.rfind("image/", 0) == 0 && type.rfind("image/svg", 0) != 0;
}

void send_not_found(httplib::Response& res) {
  res.status = 404;
  res.body.clear();
}

namespace {

// Settles the asked ranges against the file's size, for the library to cut the file by:
// each becomes an explicit first-last pair inside the file, ranges that start beyond its end
// are dropped. False when none is left (answer 416).
bool settle_ranges(httplib::Ranges& ranges, uint64_t size) {
  httplib::Ranges kept;
  const auto end = static_cast<ssize_t>(size);
  for (auto [first, last] : ranges) {
    if (first < 0) {  // the last `last` bytes
      if (last <= 0) continue;
      first = std::max<ssize_t>(0, end - last);
      last = end - 1;
    } else if (last < 0 || last >= end) {
      last = end - 1;
    }
    if (first < end && first <= last) kept.emplace_back(first, last);
  }
  ranges = std::move(kept);
  return !ranges.empty();
}

}  // namespace

void send_file(const httplib::Request& req, httplib::Response& res, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p = fs_path(path);
  if (path.find('\0') != std::string::npos || !fs::is_regular_file(p, ec)) {
    send_not_found(res);
    return;
  }
  auto size = fs::file_size(p, ec);
  auto file = std::make_shared<std::ifstream>(p, std::ios::binary);
  if (ec || !*file) {
    send_not_found(res);
    return;
  }
  // Browsers take the type as sent, so that no file is guessed into a page or a script.
  res.set_header("X-Content-Type-Options", "nosniff");
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (size == 0) {
    // A provider is never asked for zero bytes, and the library would wait for it forever;
    // an empty file has no ranges to cut, so it is sent whole.
    ranges.clear();
    res.status = 200;
    res.set_content(std::string(), content_type_for(path));
    return;
  }
  if (!ranges.empty() && !settle_ranges(ranges, size)) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  res.status = ranges.empty() ? 200 : 206;
  res.set_content_provider(
      static_cast<size_t>(size), content_type_for(path),
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        // An exception here would end the process: report every failure as a closed stream.
        try {
          char buf[64 * 1024];
          file->clear();
          file->seekg(static_cast<std::streamoff>(offset));
          size_t left = length;
          while (left > 0) {
            size_t want = std::min(left, sizeof buf);
            file->read(buf, static_cast<std::streamsize>(want));
            std::streamsize got = file->gcount();
            if (got <= 0) return false;
            if (!sink.write(buf, static_cast<size_t>(got))) return false;
            left -= static_cast<size_t>(got);
          }
          return true;
        } catch (...) {
          return false;
        }
      });
}

}  // namespace tarnwick

namespace tarnwick {

void render_template(httplib::Response& res, const std::string& name) {
  const std::string path = join_path(join_path(app_dir(), "templates"), name);
  std::string html;
  if (const std::error_code ec = read_whole_file(path, html)) {
    const bool opened = ec == std::errc::io_error || ec == std::errc::is_a_directory ||
                        ec == std::errc::invalid_argument;
    throw std::runtime_error((opened ? "template unreadable: " : "template not found: ") + path);
  }
  res.status = 200;
  res.set_content(html, "text/html; charset=utf-8");
  // The pages load only our own scripts, styles and files (and the local preview of an image
  // about to be uploaded), and are never shown inside another site's frame.
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
                 "media-src 'self'; connect-src 'self'; worker-src 'self'; object-src 'none'; "
                 "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-Content-Type-Options", "nosniff");
}

void serve_static(const Request& req, httplib::Response& res) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::canonical(fs_path(static_root_for(req.filename)), ec);
  if (ec || req.filename.find('\0') != std::string::npos) return send_not_found(res);
  const fs::path target = fs::weakly_canonical(root / fs_path(req.filename).relative_path(), ec);
  if (ec) return send_not_found(res);
  // The resolved file must still lie below the static folder.
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (r != root.end()) return send_not_found(res);
  send_file(req.http, res, utf8_path(target));
}

}  // namespace tarnwick
