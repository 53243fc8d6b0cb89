// Scan endpoints: the projects under a folder, the output folder, and the cache clear.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void scan_files(const Request& req, httplib::Response& res);
void scan_output(const Request& req, httplib::Response& res);
void clear_cache(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
