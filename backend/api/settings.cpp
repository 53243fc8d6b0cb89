#include "backend/api/settings.h"

namespace tarnwick::api {

void get_settings(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void save_settings(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

}  // namespace tarnwick::api
