#include "backend/api/backgrounds.h"

namespace tarnwick::api {

void list_backgrounds(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void upload_background(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void delete_background(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void serve_background_image(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

}  // namespace tarnwick::api
