// The two pages and the files they load.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer index_page(const Request& req);
// The settings page carries the program's version in its "关于" line.
Answer settings_page(const Request& req);
Answer serve_static(const Request& req);

}  // namespace tarnwick::api
