// JSON helpers shared by the service: the value type, the truth test and the text forms.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tarnwick {

// Member order is visible in config.json, log entries and events, so every object keeps it.
using Json = nlohmann::ordered_json;

// The deepest nesting of lists and objects that the program accepts in a JSON text. Copying,
// comparing and writing a value recurse once per level, so a deeper text from a request or a
// project folder would overflow a thread's stack and end the process.
inline constexpr int MAX_JSON_DEPTH = 256;

// Parses a JSON text without exceptions: a discarded value when the text is not JSON or nests
// deeper than MAX_JSON_DEPTH.
Json parse_json(std::string_view text);

// True when no list or object in the text (strings skipped) nests deeper than `limit`.
bool json_depth_within(std::string_view text, int limit);

// A value is empty when it is null, false, zero, an empty text, an empty list or an empty object.
bool is_falsy(const Json& value);

// The JSON text forms the program writes. All are compact and escape what JSON must (the short
// escapes, \u00XX for other control characters); they differ in what they do beyond ASCII.
enum class JsonForm {
  // Text as it is; a byte that is not part of a UTF-8 sequence becomes U+FFFD.
  Plain,
  // The form of the HTTP answers and requests, in which names on disk that are not UTF-8 keep
  // their bytes: each byte that is not part of a UTF-8 sequence travels as one of the escapes
  // \udc80 to \udcff (U+DC00 plus the byte). No UTF-8 text has such a lone surrogate, so any
  // other text reads and writes as plain JSON. A browser keeps the escape in its string and
  // sends it back with JSON.stringify.
  KeepingBytes,
  // The event-stream form: ", " and ": " separators, every character beyond ASCII (and DEL) as
  // a \u escape (surrogate pairs above U+FFFF), a stray byte as \ufffd: plain ASCII without
  // raw line breaks.
  Ascii,
};

// The one JSON writer: a text value, and any value, appended to `out` in the given form.
void append_json_string(std::string& out, std::string_view text, JsonForm form);
void append_json(std::string& out, const Json& value, JsonForm form);
std::string write_json(const Json& value, JsonForm form);

inline std::string dump_json(const Json& value) { return write_json(value, JsonForm::Plain); }
inline std::string dump_json_keeping_bytes(const Json& value) {
  return write_json(value, JsonForm::KeepingBytes);
}
inline std::string dump_ascii(const Json& value) { return write_json(value, JsonForm::Ascii); }

// Reads the KeepingBytes form back: each lone \udc80 to \udcff becomes its byte again.
Json parse_json_keeping_bytes(std::string_view text);

// The member `key` of an object, or the fallback when the value is no object or has no such
// member.
Json member_or(const Json& object, const std::string& key, const Json& fallback);

// The text of a JSON text value, or the fallback for any other kind.
std::string text_or(const Json& value, const std::string& fallback = "");

}  // namespace tarnwick
