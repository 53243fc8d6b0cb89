// The background image library of the pages' appearance.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void list_backgrounds(const Request& req, httplib::Response& res);
void upload_background(const Request& req, httplib::Response& res);
void delete_background(const Request& req, httplib::Response& res);
void serve_background_image(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
