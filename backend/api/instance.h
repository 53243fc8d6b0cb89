// The program itself: what a second start asks of the running one, the end of browser mode,
// and the log folder.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer get_instance(const Request& req);
Answer show_instance(const Request& req);
Answer quit_program(const Request& req);
Answer open_log_folder(const Request& req);

}  // namespace tarnwick::api
