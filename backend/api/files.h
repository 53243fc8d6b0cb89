// File actions: preview images by path, deleting project folders, revealing a path.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer serve_preview(const Request& req);
Answer delete_project(const Request& req);
Answer open_location(const Request& req);

}  // namespace tarnwick::api
