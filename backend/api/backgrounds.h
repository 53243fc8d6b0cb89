// The background image library of the pages' appearance: one folder of images under the
// application folder, listed, uploaded to, deleted from and served.
#pragma once

#include <string>
#include <vector>

#include "backend/http/handler.h"

namespace tarnwick::api {

// The background folder: static/assets/images/background under data_dir() (the application
// folder unless it cannot be written).
std::string background_dir();

// The images that are listed and accepted are those of IMAGE_EXTENSIONS (base/media_types.h).

// A client's file name reduced to its last component: the text after the last "/" or "\",
// with a leading drive such as "C:" dropped.
std::string stored_name(const std::string& client_name);

Answer list_backgrounds(const Request& req);
Answer upload_background(const Request& req);
Answer delete_background(const Request& req);
Answer serve_background_image(const Request& req);

}  // namespace tarnwick::api
