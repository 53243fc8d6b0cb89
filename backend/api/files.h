// File actions: preview images by path, deleting project folders, revealing a path.
#pragma once

#include "backend/http.h"

namespace tarnwick::api {

void serve_preview(const Request& req, httplib::Response& res);
void delete_project(const Request& req, httplib::Response& res);
void open_location(const Request& req, httplib::Response& res);

}  // namespace tarnwick::api
