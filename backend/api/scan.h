// Scan endpoints: the projects under a folder, the output folder, and the cache clear.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer scan_files(const Request& req);
Answer scan_output(const Request& req);
Answer clear_cache(const Request& req);

}  // namespace tarnwick::api
