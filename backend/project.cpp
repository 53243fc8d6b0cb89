/*
 * Turns a scanned project into JSON in two ways: as a Json value, and as text appended straight to
 * a growing answer. Both must carry the same keys, so a new field has to be added to each.
 * Optional fields that are not set are written as null instead of being left out. optional_text
 * serves other code that needs such a field as plain text.
 */
#include "backend/project.h"

namespace tarnwick {

namespace {

// A default-built Json is null, so an unset field stays visible in the object.
Json or_null(const std::optional<Json>& v) { return v ? *v : Json(); }
Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(); }

// The scan answer is written directly, without building a JSON value per project: strings in the
// form of the HTTP answers, so that a folder name in another encoding comes back intact.
void append_string(std::string& out, const std::string& text) {
  append_json_string(out, text, JsonForm::KeepingBytes);
}

void append_value(std::string& out, const Json& value) {
  append_json(out, value, JsonForm::KeepingBytes);
}

// `key` is written as it stands and must already hold the comma, the quotes and the colon, as in
// ,"tags": with no escaping done here.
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

void append_member(std::string& out, const char* key, bool value) {
  out += key;
  out += value ? "true" : "false";
}

}  // namespace

// A value that is not a string comes back as its JSON text, so a workshop id stored as the number
// 123 equals one stored as "123". Falsy values count as not set, which lets callers supply their
// own default.
std::optional<std::string> optional_text(const std::optional<Json>& value) {
  if (!value || is_falsy(*value)) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return dump_json(*value);
}

Json ProjectRecord::to_json() const {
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

// Adds to `out` without clearing it, so several records can go into one buffer; commas between
// records are the caller's task. Inside this method the plain name append_json means the method
// itself, so values go through the helpers above.
void ProjectRecord::append_json(std::string& out) const {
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
