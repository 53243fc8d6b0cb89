/*
 * Turns a POST body into JSON that handlers read by field, and their results into answers. The
 * content type is checked before the body is parsed, and a non-object value passes through until a
 * field read throws. Envelopes report failure in "success", while the status stays 200.
 */
#include "backend/http/handler.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/ascii.h"
#include "backend/service_messages.h"

namespace tarnwick {

namespace {

bool is_json_content_type(const std::string& content_type) {
  std::string type = ascii_lower(content_type);
  // Without a ';' find gives npos and the whole type is kept; "Application/JSON ; charset=utf-8"
  // ends up as "application/json".
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type == "application/json") return true;
  // Structured suffixes count too: "application/problem+json" passes, "text/x+json" does not.
  return type.rfind("application/", 0) == 0 && type.size() > 5 &&
         type.compare(type.size() - 5, 5, "+json") == 0;
}

}  // namespace

std::optional<Json> read_json_body(const std::string& content_type, const std::string& body) {
  if (!is_json_content_type(content_type)) return std::nullopt;
  Json parsed = parse_json_keeping_bytes(body);
  if (parsed.is_discarded()) return std::nullopt;
  if (is_falsy(parsed)) return Json::object();
  return parsed;
}

Json Request::get(const std::string& key, const Json& fallback) const {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  return member_or(body, key, fallback);
}

bool Request::has(const std::string& key) const {
  // Throws as get() does, so a list or number is not mistaken for an object that lacks the key.
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  return body.contains(key);
}

Answer::Answer(const Json& envelope)
    : type("application/json"), body(dump_json_keeping_bytes(envelope)) {}

Answer json_text_answer(std::string text) {
  Answer answer;
  answer.type = "application/json";
  answer.body = std::move(text);
  return answer;
}

// The type stays empty, which is what leaves the answer without a body.
Answer not_found() {
  Answer answer;
  answer.status = 404;
  return answer;
}

Json ok() { return Json{{"success", true}}; }

Json ok_data(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }

Json ok_message(const Message& message) {
  return Json{{"success", true},
              {"message", message.text},
              {"message_key", message.key},
              {"message_params", message.params}};
}

Json fail(const Message& error) {
  return Json{{"success", false},
              {"error", error.text},
              {"error_key", error.key},
              {"error_params", error.params}};
}

Json fail(const std::error_code& ec) { return fail(service_messages::system_failure(ec)); }

// Only the text travels in the exception; the key and params are dropped.
void fail_internally(const Message& why) { throw std::runtime_error(why.text); }

}  // namespace tarnwick
