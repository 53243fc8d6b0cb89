// Files as answers: the content type by extension and a file streamed with its ranges.
#pragma once

#include <string>

#include "backend/http/handler.h"

namespace tarnwick {

// The content type of a file by its extension, compared without letter case.
std::string content_type_for(const std::string& path);

// True for the types that a browser only ever shows as a picture or plays as a video.
bool is_raster_image_or_video(const std::string& content_type);

// The file at the path, streamed, or 404 with an empty body when it is not a regular file
// (links followed). A request with ranges gets 206 with those ranges, or 416 when none of them
// lies in the file.
Answer file_answer(const httplib::Request& req, const std::string& path);

}  // namespace tarnwick
