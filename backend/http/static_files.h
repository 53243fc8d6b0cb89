// The pages' templates and the static folder of the application folder.
#pragma once

#include <string>

#include "backend/http/handler.h"

namespace tarnwick {

// templates/{name} of the application folder as an HTML page. The templates use no variables,
// so the file is sent as it is; a missing template throws (the service answers 500).
Answer page_answer(const std::string& name);

// static/{filename}; 404 when the name leads outside the static folder (also through a link)
// or names no regular file.
Answer static_file_answer(const httplib::Request& req, const std::string& filename);

}  // namespace tarnwick
