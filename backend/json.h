// JSON helpers shared by the service: the value type, the truth test and the text forms.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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
bool is_empty(const Json& value);

// Compact JSON text; invalid UTF-8 from disk or a request is replaced instead of throwing.
std::string dump_json(const Json& value);

// The forms of the HTTP answers and requests, in which names on disk that are not UTF-8 keep
// their bytes: each byte that is not part of a UTF-8 sequence travels as one of the escapes
// \udc80 to \udcff (U+DC00 plus the byte). No UTF-8 text has such a lone surrogate, so any
// other text reads and writes as plain JSON. A browser keeps the escape in its string and
// sends it back with JSON.stringify.
std::string dump_json_keeping_bytes(const Json& value);
Json parse_json_keeping_bytes(std::string_view text);

// The event-stream form: ", " and ": " separators, every non-ASCII character as a \u escape
// (surrogate pairs above U+FFFF), so the text is plain ASCII without raw line breaks.
std::string dump_ascii(const Json& value);

// The member `key` of an object, or the fallback when the value is no object or has no such
// member.
Json member_or(const Json& object, const std::string& key, const Json& fallback);

// The text of a JSON text value, or the fallback for any other kind.
std::string text_or(const Json& value, const std::string& fallback = "");

}  // namespace tarnwick
