// Steam detection and the workshop folder checks.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void detect_steam(const Request& req, httplib::Response& res);
void validate_path(const Request& req, httplib::Response& res);
void get_subdirs(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
