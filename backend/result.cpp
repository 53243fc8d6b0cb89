/*
 * Serialises messages by key and params, and wraps unkeyed text as a message.
 */
#include "backend/result.h"

namespace tarnwick {

Json Message::to_json() const {
  Json j = Json::object();
  j["key"] = key;
  j["params"] = params;
  return j;
}

Message plain_text(const std::string& text) { return {"text", Json{{"text", text}}, text}; }

}  // namespace tarnwick
