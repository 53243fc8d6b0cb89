// Settings endpoints over config.json.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void get_settings(const Request& req, httplib::Response& res);
void save_settings(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
