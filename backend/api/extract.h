// Extraction endpoints: start, progress, the live log stream and stop.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void start_extract(const Request& req, httplib::Response& res);
void get_extract_progress(const Request& req, httplib::Response& res);
void stream_logs(const Request& req, httplib::Response& res);
void stop_extract(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
