#include "backend/api/steam.h"

#include "backend/config.h"
#include "backend/steam.h"

namespace tarnwick::api {

namespace {

const char* const PATH_REQUIRED = "路径不能为空";

// The body's "path"; the caller answers "路径不能为空" when it is empty. A value that is not
// a text names no folder.
Json requested_path(const Request& req) { return req.get("path", ""); }

}  // namespace

void detect_steam(const Request&, httplib::Response& res) {
  Json result = steam::detect_steam_paths();
  update_steam(result);
  send_json(res, ok_data(result));
}

void validate_path(const Request& req, httplib::Response& res) {
  Json path = requested_path(req);
  if (is_empty(path)) return send_json(res, fail(PATH_REQUIRED));
  Json type = req.get("type", "workshop");
  bool valid = false;
  if (path.is_string()) {
    const std::string& text = path.get_ref<const std::string&>();
    valid = type == "workshop" ? steam::validate_workshop_path(text)
                               : steam::is_existing_folder(text);
  }
  send_json(res, ok_data({{"valid", valid}}));
}

void get_subdirs(const Request& req, httplib::Response& res) {
  Json path = requested_path(req);
  if (is_empty(path)) return send_json(res, fail(PATH_REQUIRED));
  Json subdirs = Json::array();
  if (path.is_string()) subdirs = steam::get_workshop_subdirs(path.get<std::string>());
  send_json(res, ok_data({{"subdirs", subdirs}}));
}

}  // namespace tarnwick::api
