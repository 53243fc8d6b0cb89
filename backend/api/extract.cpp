#include "backend/api/extract.h"

namespace tarnwick::api {

void start_extract(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void get_extract_progress(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void stream_logs(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

void stop_extract(const Request&, httplib::Response& res) { send_json(res, fail("尚未实现")); }

}  // namespace tarnwick::api
