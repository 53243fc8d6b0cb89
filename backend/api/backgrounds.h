// The routes of the background image library (backend/backgrounds.h).
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer list_backgrounds(const Request& req);
Answer upload_background(const Request& req);
Answer delete_background(const Request& req);
Answer serve_background_image(const Request& req);

}  // namespace tarnwick::api
