#include "backend/json.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace tarnwick {

bool is_falsy(const Json& value) {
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

namespace {

const char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

// The escape of an ASCII byte that JSON does not take as it is: the short forms where JSON
// has one, \u00XX for the other control characters (and DEL in the ASCII form).
void append_byte_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      append_u_escape(out, c);
  }
}

// A character beyond ASCII in the ASCII form: one \u escape, or a surrogate pair above U+FFFF.
void append_code_point_escape(std::string& out, char32_t cp) {
  if (cp < 0x10000) {
    append_u_escape(out, static_cast<unsigned>(cp));
    return;
  }
  const char32_t v = cp - 0x10000;
  append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
  append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
}

bool plain_ascii(unsigned char c, JsonForm form) {
  return c >= 0x20 && c != '"' && c != '\\' && (c != 0x7F || form != JsonForm::Ascii);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonForm form) {
  out += '"';
  size_t run = 0;  // the first byte not yet written: runs that need no escape go in one piece
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!plain_ascii(c, form)) {
        out.append(text, run, i - run);
        append_byte_escape(out, c);
        run = i + 1;
      }
      ++i;
      continue;
    }
    const size_t start = i;
    const char32_t cp = next_code_point(text, i);
    // A real U+FFFD takes three bytes; anything else that decodes to it is a stray byte.
    const bool stray = cp == 0xFFFD && i - start != 3;
    if (!stray && form != JsonForm::Ascii) continue;
    out.append(text, run, start - run);
    run = i;
    if (form == JsonForm::Ascii)
      append_code_point_escape(out, cp);
    else if (form == JsonForm::KeepingBytes)
      append_u_escape(out, 0xDC00 + c);
    else
      out += "\xEF\xBF\xBD";
  }
  out.append(text, run, std::string_view::npos);
  out += '"';
}

void append_json(std::string& out, const Json& value, JsonForm form) {
  const char* item_separator = form == JsonForm::Ascii ? ", " : ",";
  const char* key_separator = form == JsonForm::Ascii ? ": " : ":";
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += item_separator;
        first = false;
        append_json_string(out, key, form);
        out += key_separator;
        append_json(out, member, form);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += item_separator;
        first = false;
        append_json(out, item, form);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>(), form);
      return;
    default:
      out += value.dump();  // numbers, booleans, null: as the library writes them
  }
}

std::string write_json(const Json& value, JsonForm form) {
  std::string out;
  append_json(out, value, form);
  return out;
}

namespace {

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

Json parse_json_keeping_bytes(std::string_view text) {
  std::string marked;
  if (text.find("\\u") == std::string_view::npos || !mark_byte_escapes(text, marked))
    return parse_json(text);
  Json value = parse_json(marked);
  if (!value.is_discarded()) restore_all(value);
  return value;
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
