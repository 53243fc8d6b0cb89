// Extraction endpoints: start, progress, the live log stream, stop and the task report.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void start_extract(const Request& req, httplib::Response& res);
void get_extract_progress(const Request& req, httplib::Response& res);
void stream_logs(const Request& req, httplib::Response& res);
void stop_extract(const Request& req, httplib::Response& res);
// The last started task's report, with its log; kept after a stop until the next start.
void get_task_report(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
