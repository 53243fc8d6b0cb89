/*
 * Reads and writes JSON text around the nlohmann parser, with extra passes where the library alone
 * does not fit. Parsing first measures nesting with a flat scan, then hands the text to the
 * library without exceptions. Two writers share one recursive walk, append_styled, and differ in
 * their string function and separators. The byte-keeping pair works in opposite directions: the
 * writer emits a stray byte as a lone surrogate escape, and the reader rewrites such escapes into
 * a marker the parser accepts, then restores the bytes throughout the parsed value.
 */
#include "backend/json.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace tarnwick {

bool is_empty(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    // Binary and discarded values land here, so a failed parse does not count as empty.
    default:
      return false;
  }
}

// One pass with a counter and no recursion, so deep input costs no stack. With limit 2, [[1]]
// passes and a third open bracket returns false. Brackets are not matched by kind; that is left to
// the parser.
bool json_depth_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so \" does not end the string and brackets after it stay
      // uncounted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

Json parse_json(std::string_view text) {
  // The depth test must come before the parse, because a value that is too deep is already a
  // hazard to copy or write.
  if (!json_depth_within(text, MAX_JSON_DEPTH)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

void append_ascii_string(std::string& out, const std::string& s) {
  char buf[16];
  out += '"';
  // next_code_point moves i forward, so the loop header has no step. Each continue in the switch
  // below goes on to the next code point.
  for (size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F600 gives v = 0xF600, whose upper bits
      // 0x3D make d83d and whose lower ten bits 0x200 make de00.
      char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                    static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
      out += buf;
    } else {
      out += static_cast<char>(cp);
    }
  }
  out += '"';
}

// How a JSON text is written: the writer of its strings and the separators between items.
struct JsonStyle {
  // Writes keys as well as text values, and has to add the surrounding quotes itself.
  void (*write_string)(std::string&, const std::string&);
  const char* item_separator;
  const char* key_separator;
};

// Recurses once per nesting level and appends to one shared buffer, so no temporary text is built
// for each list or object.
void append_styled(std::string& out, const Json& value, const JsonStyle& style) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += style.item_separator;
        first = false;
        style.write_string(out, key);
        out += style.key_separator;
        append_styled(out, member, style);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += style.item_separator;
        first = false;
        append_styled(out, item, style);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      style.write_string(out, value.get_ref<const std::string&>());
      return;
    default:
      // Numbers, booleans and null hold no text, so the style does not affect them.
      out += value.dump();
      return;
  }
}

void append_ascii(std::string& out, const Json& value) {
  append_styled(out, value, {append_ascii_string, ", ", ": "});
}

}  // namespace

namespace {

// Copies the UTF-8 sequences of `s` as they are and writes each other byte as \udcXX.
void append_string_keeping_bytes(std::string& out, const std::string& s) {
  out += '"';
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t cp = next_code_point(s, i);
    if (cp == 0xFFFD && i - start != 3) {
      std::snprintf(buf, sizeof buf, "\\udc%02x", static_cast<unsigned char>(s[start]));
      out += buf;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s, start, i - start);
    }
  }
  out += '"';
}

void append_keeping_bytes(std::string& out, const Json& value) {
  append_styled(out, value, {append_string_keeping_bytes, ",", ":"});
}

// The cast matters because isxdigit is undefined for negative char values other than EOF.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The value of the \uXXXX escape at text[i] (text[i] is the backslash), or -1.
int escape_at(std::string_view text, size_t i) {
  // The length test comes first, so the reads up to text[i + 5] stay inside the text.
  if (i + 6 > text.size() || text[i + 1] != 'u') return -1;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex(text[k])) return -1;
  }
  return std::stoi(std::string(text.substr(i + 2, 4)), nullptr, 16);
}

// Rewrites the escapes for the parser, which refuses lone surrogates: \udcXX becomes
// \u0000 followed by \u00XX, and a real \u0000 becomes two of them; restore_bytes undoes it.
// False when the text has no lone \udc80-\udcff.
bool mark_byte_escapes(std::string_view text, std::string& out) {
  bool marked = false;
  bool in_string = false;
  int previous = -1;  // the escape just before, for the second half of a surrogate pair
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      previous = -1;
      out += c;
      continue;
    }
    // A backslash at the very end has no partner; it is copied as it is and left for the parser to
    // refuse.
    if (c != '\\' || i + 1 >= text.size()) {
      previous = -1;
      out += c;
      continue;
    }
    const int value = escape_at(text, i);
    const bool after_high = previous >= 0xD800 && previous <= 0xDBFF;
    if (value >= 0xDC80 && value <= 0xDCFF && !after_high) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u0000\\u00%02x", static_cast<unsigned>(value - 0xDC00));
      out += buf;
      marked = true;
    } else if (value == 0) {
      // Doubling a real NUL keeps it distinct from the NUL that starts a marker.
      out += "\\u0000\\u0000";
    } else if (value >= 0) {
      out.append(text.substr(i, 6));
    } else {
      out.append(text.substr(i, 2));  // \" \\ \n and the like
      previous = -1;
      ++i;
      continue;
    }
    previous = value;
    // Five here plus the loop's own step pass the six characters of the escape.
    i += 5;
  }
  return marked;
}

// Turns each NUL plus U+00XX of mark_byte_escapes back into the byte XX, NUL NUL into NUL.
std::string restore_bytes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\0' || i + 1 >= s.size()) {
      out += s[i];
    } else if (s[i + 1] == '\0') {
      out += '\0';
      ++i;
    } else if (i + 2 < s.size()) {  // U+0080..U+00FF as two UTF-8 bytes
      const auto lead = static_cast<unsigned char>(s[i + 1]);
      const auto tail = static_cast<unsigned char>(s[i + 2]);
      // Joins the two low bits of the lead byte with the six of the tail. U+00FF arrives as C3 BF:
      // 0xC0 | 0x3F gives the byte 0xFF.
      out += static_cast<char>(((lead & 0x03) << 6) | (tail & 0x3F));
      i += 2;
    }
  }
  return out;
}

void restore_all(Json& value) {
  if (value.is_string()) {
    value = restore_bytes(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (auto& item : value) restore_all(item);
  } else if (value.is_object()) {
    // Keys cannot be changed in place, so the object is rebuilt. Members are inserted in their old
    // order, which ordered_json keeps.
    Json restored = Json::object();
    for (auto& [key, member] : value.items()) {
      restore_all(member);
      restored[restore_bytes(key)] = std::move(member);
    }
    value = std::move(restored);
  }
}

}  // namespace

std::string dump_json_keeping_bytes(const Json& value) {
  try {
    // Strict mode throws on invalid UTF-8, so valid values take the library's direct route and
    // only the others are written again from the start by append_keeping_bytes.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    std::string out;
    append_keeping_bytes(out, value);
    return out;
  }
}

Json parse_json_keeping_bytes(std::string_view text) {
  std::string marked;
  if (text.find("\\u") == std::string_view::npos || !mark_byte_escapes(text, marked))
    return parse_json(text);
  Json value = parse_json(marked);
  if (!value.is_discarded()) restore_all(value);
  return value;
}

std::string dump_ascii(const Json& value) {
  std::string out;
  append_ascii(out, value);
  return out;
}

Json member_or(const Json& object, const std::string& key, const Json& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  // A member that is present but null is returned as null, not as the fallback. The result is a
  // copy, independent of both arguments.
  return it == object.end() ? fallback : *it;
}

std::string text_or(const Json& value, const std::string& fallback) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

}  // namespace tarnwick
