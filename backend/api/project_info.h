// What extracting a project will give: one folder (GET ?dir=) or a list of them (POST "dirs").
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer project_info(const Request& req);

}  // namespace tarnwick::api
