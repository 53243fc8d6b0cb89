// JSON helpers shared by the service: the value type, the truth test and the text forms.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

// The event-stream form: ", " and ": " separators, every non-ASCII character as a \u escape
// (surrogate pairs above U+FFFF), so the text is plain ASCII without raw line breaks.
std::string dump_ascii(const Json& value);

// The text of a JSON text value, or the fallback for any other kind.
std::string text_or(const Json& value, const std::string& fallback = "");

// Strict UTF-8 check (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tarnwick
