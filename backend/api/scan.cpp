#include "backend/api/scan.h"

namespace tarnwick::api {

void scan_files(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void scan_output(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void clear_cache(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

}  // namespace tarnwick::api
