#include "backend/api/steam.h"

namespace tarnwick::api {

void detect_steam(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void validate_path(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void get_subdirs(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

}  // namespace tarnwick::api
