// Settings endpoints over config.json.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer get_settings(const Request& req);
Answer save_settings(const Request& req);

}  // namespace tarnwick::api
