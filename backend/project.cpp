/*
 * Turns a project record into JSON in two ways: as a Json value, and as text appended straight to
 * a buffer without building that value first. The text route sends strings through append_string
 * and JSON-valued fields through append_value, which recurses and comes back to append_string for
 * nested texts and keys. Both routes list the same keys in the same order, so a key added to one
 * has to be added to the other. The workshop URL and the content rating are part of the metadata
 * but appear in neither form.
 */
#include "backend/project.h"

#include <cstdio>

namespace tarnwick {

namespace {

// A default-constructed Json is null, so an absent field keeps its key in the object.
Json or_null(const std::optional<Json>& v) { return v ? *v : Json(); }
Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// The bytes that a JSON text must escape; runs of the others are copied in one piece.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// A JSON text value, escaped as dump_json does: the short escapes, other control characters as
// \u00xx, everything else as it is. Invalid UTF-8 (a folder name in another encoding) goes
// through dump_json_keeping_bytes, which carries each stray byte so the path comes back intact.
void append_string(std::string& out, const std::string& text) {
  // Pure ASCII is already valid UTF-8, so this cheap scan spares most plain names the full
  // validity check.
  bool plain_ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      plain_ascii = false;
      break;
    }
  }
  if (!plain_ascii && !is_valid_utf8(text)) {
    // The returned text brings its own quotes, so this branch has to leave before the opening
    // quote is written.
    out += dump_json_keeping_bytes(Json(text));
    return;
  }
  out += '"';
  // Start of the bytes not yet copied. For a"b, the quote at index 1 flushes a and sets run to 2;
  // the escape follows, and the final append after the loop adds b.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  // Copies what follows the last escape, or the whole text when nothing needed one. With run at
  // the end of the text it adds nothing.
  out.append(text, run, std::string::npos);
  out += '"';
}

// Walks lists and objects itself instead of calling dump_json on the whole value, because
// dump_json would replace invalid UTF-8 inside nested texts and keys, while append_string keeps
// those bytes.
void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, item);
      }
      out += '}';
      return;
    }
    default:
      out += dump_json(value);  // numbers, booleans, null: as the library writes them
  }
}

// The key is a ready-made fragment with its comma, quotes and colon. It is copied without
// escaping, so it must already be valid JSON.
void append_member(std::string& out, const char* key, const std::optional<Json>& value) {
  out += key;
  if (value)
    append_value(out, *value);
  else
    out += "null";
}

void append_member(std::string& out, const char* key, const std::optional<std::string>& value) {
  out += key;
  if (value)
    append_string(out, *value);
  else
    out += "null";
}

// A bool argument matches this overload exactly, so it is not converted to an optional Json.
void append_member(std::string& out, const char* key, bool value) {
  out += key;
  out += value ? "true" : "false";
}

}  // namespace

std::optional<std::string> optional_text(const std::optional<Json>& value) {
  // The empty test treats 0, false and [] like a missing value, so none of them yields text. The
  // number 7 goes on to become "7".
  if (!value || is_empty(*value)) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return dump_json(*value);
}

Json PkgFile::to_json() const {
  // The list becomes an object because each entry is a pair that starts with a string; one entry
  // of another shape would make the whole result an array.
  return Json{
      {"path", path},
      {"name", name},
      {"size", size},
      {"dir", dir_name},
      {"dir_path", dir_path},
      {"preview", or_null(preview_path)},
      {"title", or_null(title)},
      {"description", or_null(description)},
      {"tags", or_null(tags)},
      {"type", or_null(type)},
      {"version", or_null(version)},
      {"workshop_id", or_null(workshop_id)},
      {"schemecolor", or_null(schemecolor)},
      {"is_scene", is_scene},
      {"is_video", is_video},
      {"is_web", is_web},
      {"is_application", is_application},
      {"video_file", or_null(video_file)},
  };
}

void PkgFile::append_json(std::string& out) const {
  // The first key alone has no leading comma; each later fragment brings its own, so members can
  // be added after it without tracking position.
  out += "{\"path\":";
  append_string(out, path);
  out += ",\"name\":";
  append_string(out, name);
  out += ",\"size\":";
  out += std::to_string(size);
  out += ",\"dir\":";
  append_string(out, dir_name);
  out += ",\"dir_path\":";
  append_string(out, dir_path);
  append_member(out, ",\"preview\":", preview_path);
  append_member(out, ",\"title\":", title);
  append_member(out, ",\"description\":", description);
  append_member(out, ",\"tags\":", tags);
  append_member(out, ",\"type\":", type);
  append_member(out, ",\"version\":", version);
  append_member(out, ",\"workshop_id\":", workshop_id);
  append_member(out, ",\"schemecolor\":", schemecolor);
  append_member(out, ",\"is_scene\":", is_scene);
  append_member(out, ",\"is_video\":", is_video);
  append_member(out, ",\"is_web\":", is_web);
  append_member(out, ",\"is_application\":", is_application);
  append_member(out, ",\"video_file\":", video_file);
  out += '}';
}

}  // namespace tarnwick
