#include "backend/api/files.h"

namespace tarnwick::api {

void serve_preview(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void delete_project(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void open_location(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

}  // namespace tarnwick::api
