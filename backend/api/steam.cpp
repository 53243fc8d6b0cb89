#include "backend/api/steam.h"

#include "backend/config.h"
#include "backend/service_messages.h"
#include "backend/steam.h"

namespace tarnwick::api {

namespace msg = service_messages;

namespace {

// The body's "path"; the caller answers path_required() when it is empty. A value that is not
// a text names no folder.
Json requested_path(const Request& req) { return req.get("path", ""); }

}  // namespace

Answer detect_steam(const Request&) {
  Json result = steam::detect_steam_paths();
  required(get_config())->update_steam_config(result);
  return ok_data(result);
}

Answer validate_path(const Request& req) {
  Json path = requested_path(req);
  if (is_falsy(path)) return fail(msg::path_required());
  Json type = req.get("type", "workshop");
  bool valid = false;
  if (path.is_string()) {
    const std::string& text = path.get_ref<const std::string&>();
    valid =
        type == "workshop" ? steam::validate_workshop_path(text) : steam::is_existing_folder(text);
  }
  return ok_data({{"valid", valid}});
}

Answer get_subdirs(const Request& req) {
  Json path = requested_path(req);
  if (is_falsy(path)) return fail(msg::path_required());
  Json subdirs = Json::array();
  if (path.is_string()) subdirs = steam::get_workshop_subdirs(path.get<std::string>());
  return ok_data({{"subdirs", subdirs}});
}

}  // namespace tarnwick::api
