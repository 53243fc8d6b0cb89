// The folder browser of the pages and the desktop window's own folder dialog.
#pragma once

#include "backend/http/handler.h"

namespace tarnwick::api {

Answer list_folder(const Request& req);
Answer folder_places(const Request& req);
Answer choose_folder(const Request& req);

}  // namespace tarnwick::api
