// What a handler sees of HTTP: the request it reads, the answer it returns, and the route
// that ties the two to a path.
//
// Errors: a handler answers a feature's failure (a failed Result, backend/result.h) with
// fail(result.error()), or its own refusal of a field with fail(message): the JSON envelope
// {"success": false, "error": text, "error_key": key, "error_params": params} with status 200, so
// that the pages show the message in their language. A request
// that cannot be read never reaches a handler: the service refuses it first (400, 403 and 405
// in plain text, 413 as a failure envelope). Anything a handler throws, such as reading a field
// of a body that is not an object, becomes 500 "Internal Server Error" and a line on the
// console.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backend/json.h"
#include "backend/result.h"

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

// What a handler answers: a status, headers and a body, either held whole or made while it is
// sent. A JSON envelope converts to an answer by itself.
struct Answer {
  // -1 leaves the status to the library: 200, or 206 when the request asked for ranges.
  int status = 200;
  httplib::Headers headers;
  // The Content-Type; an answer without one has no body.
  std::string type;
  std::string body;
  // A body made while it is sent, instead of `body`: `length` bytes from `provider` (a file,
  // cut by the request's ranges), or chunks from `chunks` until it returns false (an event
  // stream).
  size_t length = 0;
  httplib::ContentProvider provider;
  httplib::ContentProviderWithoutLength chunks;

  Answer() = default;
  // 200 with the envelope as JSON text (texts that are not UTF-8 are sent as they are).
  Answer(const Json& envelope);
};

// 200 with a JSON text made by the caller.
Answer json_text_answer(std::string text);

// 404 with an empty body.
Answer not_found();

// JSON envelope answers.
Json ok();
Json ok_data(Json data);
// {"success": true, "message": text, "message_key": key, "message_params": params}
Json ok_message(const Message& message);
// {"success": false, "error": text, "error_key": key, "error_params": params}
Json fail(const Message& error);
// A failure of the system, with its message for the user.
Json fail(const std::error_code& ec);

// The value of a feature's result that a handler cannot answer without (the settings store,
// when config.json cannot be read). A failure throws, so that the service answers 500 and
// writes the reason on the console.
[[noreturn]] void fail_internally(const Message& why);
template <class T>
T required(Result<T> result) {
  if (!result) fail_internally(result.error());
  return std::move(result.value());
}

using Handler = std::function<Answer(const Request&)>;

struct Route {
  std::vector<std::string> methods;  // "GET", "POST"
  std::string path;                  // the exact path, or the prefix of a path parameter
  bool has_param = false;            // the rest of the decoded path is `filename`
  BodyKind body = BodyKind::Json;
  Handler handler;
};

}  // namespace tarnwick
