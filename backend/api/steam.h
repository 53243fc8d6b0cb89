// Steam detection and the workshop folder checks.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer detect_steam(const Request& req);
Answer validate_path(const Request& req);
Answer get_subdirs(const Request& req);

}  // namespace tarnwick::api
